// The media type a served file is announced with, chosen by its extension.
#pragma once

#include <string_view>

namespace kanvo::platform {

// Media type by extension; unknown extensions are served as bytes.
std::string_view mime_type_for(std::string_view path);

}  // namespace kanvo::platform
