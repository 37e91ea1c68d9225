/*
 * Embeds the file at the build's KANVO_DRAG_ICON_PATH into read-only data and exposes it as a
 * span, sized by the distance between two labels.
 */
#include "material_search/sucai_drag.h"

#ifndef KANVO_DRAG_ICON_PATH
#error "KANVO_DRAG_ICON_PATH must be set by the build"
#endif

// .previous restores the section in use before, so what follows does not land in .rodata.
__asm__(".section .rodata\n.balign 16\nkanvo_sucai_drag_icon_start:\n.incbin \"" KANVO_DRAG_ICON_PATH
        "\"\nkanvo_sucai_drag_icon_end:\n.previous\n");
extern "C" const unsigned char kanvo_sucai_drag_icon_start[];
extern "C" const unsigned char kanvo_sucai_drag_icon_end[];

namespace kanvo::material_search {

std::span<const unsigned char> builtin_drag_icon_png() {
  return {kanvo_sucai_drag_icon_start,
          static_cast<std::size_t>(kanvo_sucai_drag_icon_end - kanvo_sucai_drag_icon_start)};
}

}  // namespace kanvo::material_search
