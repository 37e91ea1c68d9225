// Long lists and grids draw only the rows in or near view, with padding standing in for the rest:
// thousands of cards or songs would otherwise all be laid out (songs each start a media pipeline).
// Two rules pick the rows, one for rows of a single known pitch and one for rows as tall as their
// tallest measured card; the items of the picked rows and the padding are the same for both.
// Exports: rowCount, trackCount, itemsOfRows, pitchRows, gridWindow.

export interface RowWindow {
  first: number;
  last: number; // exclusive
}

export interface ItemWindow {
  first: number; // first item drawn
  last: number; // one past the last item drawn
  padTop: number; // space standing in for the rows above the window
  padBottom: number; // and below it
}

const perRow = (columns: number) => Math.max(1, Math.floor(columns));

export function rowCount(count: number, columns: number): number {
  return count > 0 ? Math.ceil(count / perRow(columns)) : 0;
}

// Columns of a grid from its computed track list ("140px 140px …"); `fallback` when there is none.
export function trackCount(template: string, fallback: number): number {
  const tracks = template.trim() === '' || template === 'none' ? 0 : template.trim().split(/\s+/).length;
  return tracks > 0 ? tracks : Math.max(1, fallback);
}

// The items of `rows` in a list laid out `columns` to a row, and the space the rows above and
// below take. `span` is a row's height with the gap that follows it: one pitch for every row, or
// each row's own.
export function itemsOfRows(rows: RowWindow, count: number, columns: number, span: number | ((row: number) => number)): ItemWindow {
  const each = perRow(columns);
  const total = rowCount(count, each);
  const items = { first: Math.min(count, rows.first * each), last: Math.min(count, rows.last * each) };
  if (typeof span === 'number') {
    return { ...items, padTop: rows.first * span, padBottom: Math.max(0, total - rows.last) * span };
  }
  let padTop = 0;
  for (let row = 0; row < rows.first; row += 1) padTop += span(row);
  let padBottom = 0;
  for (let row = Math.max(rows.last, rows.first); row < total; row += 1) padBottom += span(row);
  return { ...items, padTop, padBottom };
}

// Rows of one pitch: those meeting the viewport of `viewport` px at `scrollTop`, the list starting
// `offset` px into the scrolled content, `overscan` rows either side. Plain arithmetic, so a list of
// thousands costs nothing per scroll; a list out of reach draws nothing, and before the pitch is
// measured a first screenful is drawn so it can be.
export function pitchRows(scrollTop: number, viewport: number, offset: number, pitch: number, rows: number, overscan: number): RowWindow {
  if (rows <= 0) return { first: 0, last: 0 };
  if (!(pitch > 0)) return { first: 0, last: Math.min(rows, overscan * 2 + 1) };
  const top = Math.max(0, scrollTop - offset);
  const bottom = scrollTop - offset + Math.max(0, viewport);
  const first = Math.max(0, Math.floor(top / pitch) - overscan);
  const last = Math.max(0, Math.min(rows, Math.ceil(bottom / pitch) + overscan));
  return { first: Math.min(first, last), last };
}

export interface GridWindowInput {
  count: number; // cards in the list
  columns: number;
  rowHeight(row: number): number;
  gap: number; // between rows
  top: number; // top of the viewport, measured from the grid's content top (may be negative)
  height: number; // viewport height
  overscan: number; // rows drawn beyond each edge of the viewport
}

// Rows of their own heights: those meeting [top, top + height], widened by `overscan` rows each
// way. One pass over the rows, so a scroll costs time in the rows of the list, never in the cards
// drawn before. At least one row is always drawn, the last one when scrolled past the end.
export function gridWindow(input: GridWindowInput): ItemWindow {
  const rows = rowCount(input.count, input.columns);
  if (rows === 0) return { first: 0, last: 0, padTop: 0, padBottom: 0 };
  const bottom = input.top + Math.max(0, input.height);
  let first = -1;
  let last = rows - 1;
  let y = 0;
  for (let row = 0; row < rows; row += 1) {
    const end = y + input.rowHeight(row);
    if (first < 0 && end >= input.top) first = row;
    if (y > bottom) {
      last = row - 1;
      break;
    }
    y = end + input.gap;
  }
  if (first < 0) first = rows - 1;
  last = Math.max(first, last);
  first = Math.max(0, first - input.overscan);
  last = Math.min(rows - 1, last + input.overscan);
  return itemsOfRows({ first, last: last + 1 }, input.count, input.columns, (row) => input.rowHeight(row) + input.gap);
}
