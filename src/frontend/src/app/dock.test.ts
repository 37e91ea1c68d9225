// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { helpPopoverPosition, visibleScanWarnings } from './dock';

describe('preset-scan warnings', () => {
  it('lists local then built-in warnings and keeps a dismissed one hidden after a rescan', () => {
    const dismissed = new Set(['坏预设 A']);
    expect(visibleScanWarnings({ local: ['坏预设 A', '坏预设 B'], builtin: ['内置 C'] }, dismissed)).toEqual(['坏预设 B', '内置 C']);
    expect(visibleScanWarnings({ local: ['坏预设 A'], builtin: [] }, dismissed)).toEqual([]);
  });
});

describe('help popover position', () => {
  const window = { width: 660, height: 700 };
  it.each([
    { name: 'in the middle', anchor: { right: 400, bottom: 100 }, size: window, expected: { x: 120, y: 106 } },
    { name: 'near the left edge', anchor: { right: 100, bottom: 100 }, size: window, expected: { x: 12, y: 106 } },
    { name: 'near the right edge', anchor: { right: 655, bottom: 100 }, size: window, expected: { x: 368, y: 106 } },
    { name: 'near the bottom', anchor: { right: 400, bottom: 680 }, size: window, expected: { x: 120, y: 440 } },
    { name: 'in a tiny window', anchor: { right: 100, bottom: 100 }, size: { width: 200, height: 200 }, expected: { x: 12, y: 12 } },
    { name: 'near the top', anchor: { right: 400, bottom: -20 }, size: window, expected: { x: 120, y: 12 } },
  ])('$name', ({ anchor, size, expected }) => {
    expect(helpPopoverPosition(anchor, size)).toEqual(expected);
  });
});
