// Where a card's context menu opens: at the pointer, pulled back so the menu (240 wide; 310 high
// on the local tab, 230 online) stays 8 pixels inside the window.
export const MENU_WIDTH = 240;
export const MENU_MARGIN = 8;

export function menuHeight(tab: 'online' | 'local'): number {
  return tab === 'local' ? 310 : 230;
}

export function menuPosition(
  pointer: { x: number; y: number },
  windowSize: { width: number; height: number },
  tab: 'online' | 'local',
): { left: number; top: number } {
  return {
    left: Math.min(pointer.x, windowSize.width - MENU_WIDTH - MENU_MARGIN),
    top: Math.min(pointer.y, windowSize.height - menuHeight(tab) - MENU_MARGIN),
  };
}
