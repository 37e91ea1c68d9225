// Platform layer: facilities the rest of the system reaches through narrow interfaces.
#include "platform/platform.h"

namespace kanvo::platform {

std::string_view platform_name() { return "linux"; }

}  // namespace kanvo::platform
