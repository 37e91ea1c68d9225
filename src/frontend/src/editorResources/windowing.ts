// Long lists draw only the rows in or near view: a library of thousands of layout templates or
// songs would otherwise lay out (and, for songs, start a media pipeline for) every row.
// Exports: visibleRows, itemWindow, useWindowedItems.
import { useEffect, useState } from 'react';

export interface RowWindow {
  first: number;
  last: number; // exclusive
}

// Rows of `pitch` px starting `offset` px into the scrolled content; `overscan` rows either side.
export function visibleRows(scrollTop: number, viewport: number, offset: number, pitch: number, rows: number, overscan: number): RowWindow {
  if (rows <= 0) return { first: 0, last: 0 };
  if (!(pitch > 0)) return { first: 0, last: Math.min(rows, overscan * 2 + 1) };
  const top = Math.max(0, scrollTop - offset);
  const bottom = scrollTop - offset + Math.max(0, viewport);
  const first = Math.max(0, Math.floor(top / pitch) - overscan);
  const last = Math.max(0, Math.min(rows, Math.ceil(bottom / pitch) + overscan));
  return { first: Math.min(first, last), last };
}

export interface ItemWindow {
  first: number;
  last: number; // exclusive
  padTop: number;
  padBottom: number;
}

// The items of the visible rows of a list laid out `columns` to a row, and the space the rows
// above and below would take.
export function itemWindow(rows: RowWindow, count: number, columns: number, pitch: number): ItemWindow {
  const perRow = Math.max(1, Math.floor(columns));
  const total = Math.ceil(count / perRow);
  return {
    first: Math.min(count, rows.first * perRow),
    last: Math.min(count, rows.last * perRow),
    padTop: rows.first * pitch,
    padBottom: Math.max(0, total - rows.last) * pitch,
  };
}

export interface Layout {
  pitch: number;
  columns: number;
}

// Follows the scroll box and the list element (the same element when the list scrolls itself);
// `measure` gives the row pitch and the columns. Returns the items to draw.
export function useWindowedItems(box: HTMLElement | null, list: HTMLElement | null, count: number,
  measure: () => Layout, overscan = 3): ItemWindow {
  const [state, setState] = useState<{ rows: RowWindow; layout: Layout }>({ rows: { first: 0, last: 8 }, layout: { pitch: 0, columns: 1 } });
  useEffect(() => {
    if (!box || !list) return;
    let frame = 0;
    const update = () => {
      frame = 0;
      const layout = measure();
      const offset = list === box ? 0 : list.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
      const rows = visibleRows(box.scrollTop, box.clientHeight, offset, layout.pitch, Math.ceil(count / Math.max(1, layout.columns)), overscan);
      setState((current) => (current.rows.first === rows.first && current.rows.last === rows.last &&
        current.layout.pitch === layout.pitch && current.layout.columns === layout.columns ? current : { rows, layout }));
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(update);
    };
    update();
    box.addEventListener('scroll', schedule, { passive: true });
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    resized?.observe(box);
    resized?.observe(list);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      box.removeEventListener('scroll', schedule);
      resized?.disconnect();
    };
  }, [box, list, count, measure, overscan]);
  return itemWindow(state.rows, count, state.layout.columns, state.layout.pitch);
}
