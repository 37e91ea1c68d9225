// The application icon (512 x 512, 8-bit RGBA PNG) carried in the executable.
#pragma once

#include <span>

namespace kanvo::frontend {

std::span<const unsigned char> app_icon_png();

}  // namespace kanvo::frontend
