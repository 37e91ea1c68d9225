// Pure rules of the notice dock and the help popover's placement.

export interface PresetScanWarnings {
  local: readonly string[];
  builtin: readonly string[];
}

// Local scan warnings first, then built-in ones, minus those the user closed during this page life.
export function visibleScanWarnings(warnings: PresetScanWarnings, dismissed: ReadonlySet<string>): string[] {
  return [...warnings.local, ...warnings.builtin].filter((text) => !dismissed.has(text));
}

export const HELP_POPOVER_WIDTH = 280;

// The popover opens at the help button's lower right corner and stays inside the window.
export function helpPopoverPosition(
  anchor: { right: number; bottom: number },
  windowSize: { width: number; height: number },
): { x: number; y: number } {
  return {
    x: Math.min(Math.max(12, anchor.right - HELP_POPOVER_WIDTH), Math.max(12, windowSize.width - 292)),
    y: Math.min(Math.max(12, anchor.bottom + 6), Math.max(12, windowSize.height - 260)),
  };
}
