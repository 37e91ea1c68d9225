// Platform layer: facilities the rest of the system reaches through narrow interfaces.
#pragma once

#include <string_view>

namespace kanvo::platform {

// Name of the running operating system as the system reports it ("linux" here).
std::string_view platform_name();

}  // namespace kanvo::platform
