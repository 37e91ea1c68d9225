/*
 * Embeds the icon file into the read-only data section at assembly time and exposes its bytes as a
 * span that stays valid for the whole run.
 */
#include "frontend/app_icon.h"

#ifndef KANVO_APP_ICON_PATH
#error "KANVO_APP_ICON_PATH must be set by the build"
#endif

__asm__(".section .rodata\n.balign 16\nkanvo_app_icon_start:\n.incbin \"" KANVO_APP_ICON_PATH
        "\"\nkanvo_app_icon_end:\n.previous\n");
extern "C" const unsigned char kanvo_app_icon_start[];
extern "C" const unsigned char kanvo_app_icon_end[];

namespace kanvo::frontend {

std::span<const unsigned char> app_icon_png() {
  // The length is the distance between the two labels.
  return {kanvo_app_icon_start, static_cast<std::size_t>(kanvo_app_icon_end - kanvo_app_icon_start)};
}

}  // namespace kanvo::frontend
