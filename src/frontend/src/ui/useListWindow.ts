// The two hooks drawing a long list a window at a time (the arithmetic is in listWindow.ts):
// usePitchWindow for rows of one pitch the caller knows or reads off the first card, and
// useMeasuredWindow for a card grid whose rows are as tall as their tallest card.
// Exports: usePitchWindow, useMeasuredWindow, PitchLayout.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { gridWindow, itemsOfRows, pitchRows, trackCount, type ItemWindow, type RowWindow } from './listWindow';

// Calls `onScroll` on each scroll of `scroller` and `onResize` when one of `observed` changes size;
// returns the release.
function followScroll(scroller: HTMLElement | Window, observed: readonly Element[], onScroll: () => void, onResize: () => void): () => void {
  scroller.addEventListener('scroll', onScroll, { passive: true });
  const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(onResize) : null;
  for (const element of observed) resized?.observe(element);
  return () => {
    scroller.removeEventListener('scroll', onScroll);
    resized?.disconnect();
  };
}

function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return null;
}

export interface PitchLayout {
  pitch: number; // a row's height and the gap after it
  columns: number;
}

// Follows the scroll box and the list element (the same element when the list scrolls itself);
// `measure` gives the row pitch and the columns. Returns the items to draw, a frame at most after
// each scroll.
export function usePitchWindow(box: HTMLElement | null, list: HTMLElement | null, count: number,
  measure: () => PitchLayout, overscan = 3): ItemWindow {
  const [state, setState] = useState<{ rows: RowWindow; layout: PitchLayout }>({ rows: { first: 0, last: 8 }, layout: { pitch: 0, columns: 1 } });
  useEffect(() => {
    if (!box || !list) return;
    let frame = 0;
    const update = () => {
      frame = 0;
      const layout = measure();
      const offset = list === box ? 0 : list.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
      const rows = pitchRows(box.scrollTop, box.clientHeight, offset, layout.pitch, Math.ceil(count / Math.max(1, layout.columns)), overscan);
      setState((current) => (current.rows.first === rows.first && current.rows.last === rows.last &&
        current.layout.pitch === layout.pitch && current.layout.columns === layout.columns ? current : { rows, layout }));
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(update);
    };
    update();
    const release = followScroll(box, [box, list], schedule, schedule);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      release();
    };
  }, [box, list, count, measure, overscan]);
  return itemsOfRows(state.rows, count, state.layout.columns, state.layout.pitch);
}

const OVERSCAN_ROWS = 2;
const FIRST_GUESS = { columns: 4, cardHeight: 260, gap: 12 };

// Draws a card grid (in its nearest scrolling ancestor, else the window) a window at a time. Card
// heights are measured as cards are drawn (and again when a cover changes a card's shape) and kept
// by card key (each card's `data-key`), so a rescan of the same list keeps its layout and its
// scroll position; cards never drawn count at the mean measured height.
export function useMeasuredWindow(keys: readonly string[]): ItemWindow & { gridRef: (element: HTMLDivElement | null) => void } {
  const grid = useRef<HTMLDivElement | null>(null);
  const heights = useRef(new Map<string, number>());
  const total = useRef({ sum: 0, n: 0 });
  const view = useRef({ top: 0, height: 0, columns: FIRST_GUESS.columns, gap: FIRST_GUESS.gap });
  const keysRef = useRef(keys);
  keysRef.current = keys;
  const drawn = useRef<ItemWindow>({ first: 0, last: 0, padTop: 0, padBottom: 0 });
  const [, redraw] = useState(0);

  const compute = useCallback((): ItemWindow => {
    const list = keysRef.current;
    const { columns, gap, top, height } = view.current;
    const guess = total.current.n ? total.current.sum / total.current.n : FIRST_GUESS.cardHeight;
    return gridWindow({
      count: list.length,
      columns,
      gap,
      top,
      height: height || window.innerHeight,
      overscan: OVERSCAN_ROWS,
      rowHeight: (row) => {
        let tallest = 0;
        for (let i = row * columns, end = Math.min(list.length, i + columns); i < end; i += 1) {
          tallest = Math.max(tallest, heights.current.get(list[i]) ?? guess);
        }
        return tallest;
      },
    });
  }, []);

  const setHeight = (key: string | undefined, height: number): boolean => {
    if (!key || height <= 0) return false;
    const old = heights.current.get(key);
    if (old !== undefined && Math.abs(old - height) < 0.5) return false;
    heights.current.set(key, height);
    total.current.sum += height - (old ?? 0);
    if (old === undefined) total.current.n += 1;
    return true;
  };

  // Reads the viewport (and, when asked, the drawn cards) and draws again if the window or the
  // space around it moved.
  const measure = useCallback((cards: boolean) => {
    const element = grid.current;
    if (!element) return;
    const style = getComputedStyle(element);
    const scroller = scrollParent(element);
    const top = scroller ? scroller.getBoundingClientRect().top - element.getBoundingClientRect().top : -element.getBoundingClientRect().top;
    view.current = {
      top,
      height: scroller ? scroller.clientHeight : window.innerHeight,
      columns: trackCount(style.gridTemplateColumns, view.current.columns),
      gap: parseFloat(style.rowGap) || 0,
    };
    let changed = false;
    if (cards) {
      for (const card of Array.from(element.children) as HTMLElement[]) {
        changed = setHeight(card.dataset.key, card.getBoundingClientRect().height) || changed;
      }
    }
    const next = compute();
    const was = drawn.current;
    if (changed || next.first !== was.first || next.last !== was.last || next.padTop !== was.padTop || next.padBottom !== was.padBottom) {
      redraw((n) => n + 1);
    }
  }, [compute]);

  const win = compute();
  drawn.current = win;

  // After each drawing: measure the new cards before the browser paints them.
  useLayoutEffect(() => measure(true));

  const release = useRef<(() => void) | null>(null);
  const gridRef = useCallback((element: HTMLDivElement | null) => {
    release.current?.();
    release.current = null;
    grid.current = element;
    if (!element) return;
    const scroller = scrollParent(element);
    release.current = followScroll(scroller ?? window, scroller ? [element, scroller] : [element],
      () => measure(false), () => measure(true));
  }, [measure]);

  return { ...win, gridRef };
}
