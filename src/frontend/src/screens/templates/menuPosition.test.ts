// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { menuPosition } from './menuPosition';

const WINDOW = { width: 660, height: 655 };

describe('context menu position', () => {
  it.each([
    ['at the pointer in the open', { x: 100, y: 120 }, 'online', { left: 100, top: 120 }],
    ['pulled left near the right edge', { x: 600, y: 120 }, 'online', { left: 412, top: 120 }],
    ['pulled up near the bottom, online height 230', { x: 100, y: 600 }, 'online', { left: 100, top: 417 }],
    ['pulled up near the bottom, local height 310', { x: 100, y: 600 }, 'local', { left: 100, top: 337 }],
    ['in the bottom-right corner', { x: 659, y: 654 }, 'local', { left: 412, top: 337 }],
  ] as const)('%s', (_name, pointer, tab, expected) => {
    expect(menuPosition(pointer, WINDOW, tab)).toEqual(expected);
  });
});
