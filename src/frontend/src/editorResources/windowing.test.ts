import { describe, expect, it } from 'vitest';
import { itemWindow, visibleRows } from './windowing';

describe('the rows drawn', () => {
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
    expect(visibleRows(scrollTop, viewport, offset, pitch, rows, overscan)).toEqual({ first, last });
  });

  it.each([
    ['grid of 4 columns', { first: 2, last: 5 }, 30, 4, 100, { first: 8, last: 20, padTop: 200, padBottom: 300 }],
    ['last row partly filled', { first: 6, last: 8 }, 30, 4, 100, { first: 24, last: 30, padTop: 600, padBottom: 0 }],
    ['one column', { first: 0, last: 3 }, 5, 1, 44, { first: 0, last: 3, padTop: 0, padBottom: 88 }],
    ['columns below one count as one', { first: 0, last: 2 }, 5, 0, 10, { first: 0, last: 2, padTop: 0, padBottom: 30 }],
  ])('%s', (_name, rows, count, columns, pitch, expected) => {
    expect(itemWindow(rows, count, columns, pitch)).toEqual(expected);
  });
});
