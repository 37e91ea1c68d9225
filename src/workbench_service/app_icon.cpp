/*
 * Embeds the icon file named by KANVO_WORKBENCH_ICON_PATH in the program's read-only data at build
 * time and returns it as a span, so serving it reads no file.
 */
#include "workbench_service/pages.h"

#ifndef KANVO_WORKBENCH_ICON_PATH
#error "KANVO_WORKBENCH_ICON_PATH must be set by the build"
#endif

// The closing .previous returns the assembler to the section that was active before.
__asm__(".section .rodata\n.balign 16\nkanvo_workbench_icon_start:\n.incbin \"" KANVO_WORKBENCH_ICON_PATH
        "\"\nkanvo_workbench_icon_end:\n.previous\n");
extern "C" const unsigned char kanvo_workbench_icon_start[];
extern "C" const unsigned char kanvo_workbench_icon_end[];

namespace kanvo::workbench_service {

std::span<const unsigned char> workbench_app_icon_png() {
  return {kanvo_workbench_icon_start, static_cast<std::size_t>(kanvo_workbench_icon_end - kanvo_workbench_icon_start)};
}

}  // namespace kanvo::workbench_service
