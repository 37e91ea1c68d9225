// Where JianyingPro keeps its combination presets on this machine: the folder the user chose,
// read the way people name it, or JianyingPro's default location.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kanvo::preset_library {

struct PresetDirChoice {
  std::filesystem::path dir;
  // True when the folder comes from the user's custom folder.
  bool custom = false;
};

// The combination preset folder. A custom folder (trimmed; blank counts as none) may name the
// preset folder itself, `Combination`, its `Resources`, JianyingPro's `Presets` folder or one
// above it; the last two names are compared in ASCII lower case. Without one, the default
// below LOCALAPPDATA, else below HOME/Movies; neither set gives the empty path, which never
// exists. Reads the environment and looks at folders; never fails and changes nothing.
PresetDirChoice resolve_preset_dir(std::optional<std::string_view> custom_dir);

}  // namespace kanvo::preset_library
