// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { gridWindow, itemsOfRows, pitchRows, rowCount, trackCount, type GridWindowInput } from './listWindow';

describe('rows of one pitch', () => {
  it.each([
    // scrollTop, viewport, offset, pitch, rows, overscan -> first, last
    ['top of a long list', 0, 400, 0, 44, 5000, 3, 0, 13],
    ['middle of a long list', 44 * 1000, 440, 0, 44, 5000, 3, 997, 1013],
    ['end of a long list', 44 * 4990, 440, 0, 44, 5000, 3, 4987, 5000],
    ['list below the view, out of reach', 0, 300, 600, 100, 50, 2, 0, 0],
    ['list below the view, within the overscan', 0, 300, 400, 100, 50, 2, 0, 1],
    ['list below a toolbar, scrolled into', 800, 300, 500, 100, 50, 2, 1, 8],
    ['short list', 0, 1000, 0, 44, 3, 3, 0, 3],
    ['empty list', 0, 400, 0, 44, 0, 3, 0, 0],
    ['pitch not measured yet', 0, 400, 0, 0, 100, 3, 0, 7],
    ['scrolled past a shrunk list', 99999, 400, 0, 44, 10, 3, 10, 10],
  ])('%s', (_name, scrollTop, viewport, offset, pitch, rows, overscan, first, last) => {
    expect(pitchRows(scrollTop, viewport, offset, pitch, rows, overscan)).toEqual({ first, last });
  });
});

const uniform = (height: number) => () => height;
const base: GridWindowInput = { count: 30, columns: 3, rowHeight: uniform(100), gap: 10, top: 0, height: 250, overscan: 1 };

describe('rows of their own heights', () => {
  it.each([
    ['an empty list', { count: 0 }, { first: 0, last: 0, padTop: 0, padBottom: 0 }],
    ['the top of the list', {}, { first: 0, last: 12, padTop: 0, padBottom: 660 }],
    ['the middle, rows touching the edges drawn', { top: 550, height: 200 }, { first: 12, last: 24, padTop: 440, padBottom: 220 }],
    ['a viewport inside one gap', { top: 102, height: 5, overscan: 0 }, { first: 3, last: 6, padTop: 110, padBottom: 880 }],
    ['scrolled past the end keeps the last rows', { top: 5000 }, { first: 24, last: 30, padTop: 880, padBottom: 0 }],
    ['a short last row', { count: 28, top: 5000 }, { first: 24, last: 28, padTop: 880, padBottom: 0 }],
    ['the grid below the viewport top', { top: -100, overscan: 0 }, { first: 0, last: 6, padTop: 0, padBottom: 880 }],
    ['one column', { columns: 1, count: 5, top: 220, height: 0, overscan: 0 }, { first: 2, last: 3, padTop: 220, padBottom: 220 }],
    ['no columns counts as one', { columns: 0, count: 2, overscan: 0 }, { first: 0, last: 2, padTop: 0, padBottom: 0 }],
    ['rows of their own heights', { rowHeight: (row: number) => (row === 1 ? 300 : 100), top: 420, height: 10, overscan: 0 }, { first: 6, last: 9, padTop: 420, padBottom: 770 }],
    ['overscan beyond both ends', { count: 6, overscan: 5 }, { first: 0, last: 6, padTop: 0, padBottom: 0 }],
  ])('%s', (_name, change, expected) => {
    expect(gridWindow({ ...base, ...change })).toEqual(expected);
  });

  it('keeps the drawn rows and the padding at the full height of the list', () => {
    const heights = [120, 80, 200, 95, 130, 60, 150];
    const input = { ...base, count: 20, rowHeight: (row: number) => heights[row], gap: 12, overscan: 1 };
    const full = heights.reduce((sum, h) => sum + h, 0) + 12 * (heights.length - 1);
    for (const top of [-50, 0, 130, 400, 700, 2000]) {
      const win = gridWindow({ ...input, top });
      const rows = heights.slice(win.first / 3, Math.ceil(win.last / 3));
      const drawn = rows.reduce((sum, h) => sum + h, 0) + 12 * (rows.length - 1);
      expect(win.padTop + drawn + win.padBottom, `top ${top}`).toBe(full);
    }
  });
});

describe('the items and padding of the rows drawn', () => {
  // Each case holds for one pitch given as a number and as every row's own span.
  it.each([
    ['grid of 4 columns', { first: 2, last: 5 }, 30, 4, 100, { first: 8, last: 20, padTop: 200, padBottom: 300 }],
    ['last row partly filled', { first: 6, last: 8 }, 30, 4, 100, { first: 24, last: 30, padTop: 600, padBottom: 0 }],
    ['one column', { first: 0, last: 3 }, 5, 1, 44, { first: 0, last: 3, padTop: 0, padBottom: 88 }],
    ['columns below one count as one', { first: 0, last: 2 }, 5, 0, 10, { first: 0, last: 2, padTop: 0, padBottom: 30 }],
    ['nothing drawn', { first: 0, last: 0 }, 5, 1, 10, { first: 0, last: 0, padTop: 0, padBottom: 50 }],
  ])('%s', (_name, rows, count, columns, pitch, expected) => {
    expect(itemsOfRows(rows, count, columns, pitch)).toEqual(expected);
    expect(itemsOfRows(rows, count, columns, uniform(pitch))).toEqual(expected);
  });

  it('sums each row\'s own span above and below', () => {
    const spans = [50, 70, 90, 110];
    expect(itemsOfRows({ first: 1, last: 3 }, 8, 2, (row) => spans[row])).toEqual({ first: 2, last: 6, padTop: 50, padBottom: 110 });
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
