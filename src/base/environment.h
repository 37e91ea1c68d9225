// Reading the process environment as the data-folder rules do.
#pragma once

#include <optional>
#include <string>

namespace kanvo {

// The variable's value when it is set and holds valid UTF-8 (an empty value counts as set).
std::optional<std::string> unicode_env(const char* name);

}  // namespace kanvo
