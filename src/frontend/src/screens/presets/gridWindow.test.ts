import { describe, expect, it } from 'vitest';
import { gridWindow, rowCount, trackCount, type GridWindowInput } from './gridWindow';

const uniform = (height: number) => () => height;
const base: GridWindowInput = { count: 30, columns: 3, rowHeight: uniform(100), gap: 10, top: 0, height: 250, overscan: 1 };

describe('gridWindow', () => {
  it.each([
    ['an empty list', { count: 0 }, { start: 0, end: 0, padTop: 0, padBottom: 0 }],
    ['the top of the list', {}, { start: 0, end: 12, padTop: 0, padBottom: 660 }],
    ['the middle, rows touching the edges drawn', { top: 550, height: 200 }, { start: 12, end: 24, padTop: 440, padBottom: 220 }],
    ['a viewport inside one gap', { top: 102, height: 5, overscan: 0 }, { start: 3, end: 6, padTop: 110, padBottom: 880 }],
    ['scrolled past the end keeps the last rows', { top: 5000 }, { start: 24, end: 30, padTop: 880, padBottom: 0 }],
    ['a short last row', { count: 28, top: 5000 }, { start: 24, end: 28, padTop: 880, padBottom: 0 }],
    ['the grid below the viewport top', { top: -100, overscan: 0 }, { start: 0, end: 6, padTop: 0, padBottom: 880 }],
    ['one column', { columns: 1, count: 5, top: 220, height: 0, overscan: 0 }, { start: 2, end: 3, padTop: 220, padBottom: 220 }],
    ['no columns counts as one', { columns: 0, count: 2, overscan: 0 }, { start: 0, end: 2, padTop: 0, padBottom: 0 }],
    ['rows of their own heights', { rowHeight: (row: number) => (row === 1 ? 300 : 100), top: 420, height: 10, overscan: 0 }, { start: 6, end: 9, padTop: 420, padBottom: 770 }],
    ['overscan beyond both ends', { count: 6, overscan: 5 }, { start: 0, end: 6, padTop: 0, padBottom: 0 }],
  ])('%s', (_name, change, expected) => {
    expect(gridWindow({ ...base, ...change })).toEqual(expected);
  });

  it('keeps the drawn rows and the padding at the full height of the list', () => {
    const heights = [120, 80, 200, 95, 130, 60, 150];
    const input = { ...base, count: 20, rowHeight: (row: number) => heights[row], gap: 12, overscan: 1 };
    const full = heights.reduce((sum, h) => sum + h, 0) + 12 * (heights.length - 1);
    for (const top of [-50, 0, 130, 400, 700, 2000]) {
      const win = gridWindow({ ...input, top });
      const rows = heights.slice(win.start / 3, Math.ceil(win.end / 3));
      const drawn = rows.reduce((sum, h) => sum + h, 0) + 12 * (rows.length - 1);
      expect(win.padTop + drawn + win.padBottom, `top ${top}`).toBe(full);
    }
  });
});

describe('rowCount and trackCount', () => {
  it.each([
    [0, 4, 0], [1, 4, 1], [8, 4, 2], [9, 4, 3], [5, 0, 5],
  ])('%i cards in %i columns make %i rows', (count, columns, rows) => {
    expect(rowCount(count, columns)).toBe(rows);
  });

  it.each([
    ['140px 140px 140px', 4, 3],
    ['  152.5px 152.5px ', 4, 2],
    ['none', 4, 4],
    ['', 3, 3],
    ['', 0, 1],
  ])('tracks "%s" (fallback %i) give %i columns', (template, fallback, columns) => {
    expect(trackCount(template, fallback)).toBe(columns);
  });
});
