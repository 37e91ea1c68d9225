// Window arithmetic for a grid that draws only the rows in and near view. Rows are as tall as
// their tallest card; cards not yet drawn count at an estimate until they have been measured.

export interface GridWindowInput {
  count: number; // cards in the list
  columns: number;
  rowHeight(row: number): number;
  gap: number; // between rows
  top: number; // top of the viewport, measured from the grid's content top (may be negative)
  height: number; // viewport height
  overscan: number; // rows drawn beyond each edge of the viewport
}

export interface GridWindow {
  start: number; // first card drawn
  end: number; // one past the last card drawn
  padTop: number; // space standing in for the rows above the window
  padBottom: number; // and below it
}

export function rowCount(count: number, columns: number): number {
  return count > 0 ? Math.ceil(count / Math.max(1, columns)) : 0;
}

// Cards drawn from the row of `start` to the row of `end - 1`, with the space of the rows outside
// them. `end` past `start` always: an empty window has no gap to stand for.
function paddingFor(input: Pick<GridWindowInput, 'count' | 'columns' | 'rowHeight' | 'gap'>, start: number, end: number): GridWindow {
  const columns = Math.max(1, input.columns);
  const rows = rowCount(input.count, columns);
  const first = Math.min(rows, Math.floor(Math.max(0, start) / columns));
  const last = Math.min(rows, Math.ceil(Math.min(input.count, end) / columns));
  let padTop = 0;
  for (let row = 0; row < first; row += 1) padTop += input.rowHeight(row) + input.gap;
  let padBottom = 0;
  for (let row = Math.max(last, first); row < rows; row += 1) padBottom += input.gap + input.rowHeight(row);
  return { start: first * columns, end: Math.min(input.count, Math.max(last, first) * columns), padTop, padBottom };
}

// The rows meeting [top, top + height], widened by `overscan` rows each way. One pass over the
// rows, so a scroll costs time in the rows of the list, never in the cards drawn before.
export function gridWindow(input: GridWindowInput): GridWindow {
  const columns = Math.max(1, input.columns);
  const rows = rowCount(input.count, columns);
  if (rows === 0) return { start: 0, end: 0, padTop: 0, padBottom: 0 };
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
  if (first < 0) first = rows - 1; // scrolled past the end: keep the last row
  last = Math.max(first, last);
  first = Math.max(0, first - input.overscan);
  last = Math.min(rows - 1, last + input.overscan);
  return paddingFor(input, first * columns, (last + 1) * columns);
}

// Columns of a grid from its computed track list ("140px 140px …"); `fallback` when there is none.
export function trackCount(template: string, fallback: number): number {
  const tracks = template.trim() === '' || template === 'none' ? 0 : template.trim().split(/\s+/).length;
  return tracks > 0 ? tracks : Math.max(1, fallback);
}
