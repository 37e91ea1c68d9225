// Draws a long card grid a window at a time: the rows in and near the scrolled view, with padding
// standing in for the rest. Card heights are measured as cards are drawn (and again when a cover
// changes a card's shape) and kept by card key, so a rescan of the same list keeps its layout and
// its scroll position; cards never drawn count at the mean measured height.
import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { gridWindow, trackCount, type GridWindow } from './gridWindow';

const OVERSCAN_ROWS = 2;
const FIRST_GUESS = { columns: 4, cardHeight: 260, gap: 12 };

function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return null;
}

export function useGridWindow(keys: readonly string[]): GridWindow & { gridRef: (element: HTMLDivElement | null) => void } {
  const grid = useRef<HTMLDivElement | null>(null);
  const heights = useRef(new Map<string, number>());
  const total = useRef({ sum: 0, n: 0 });
  const view = useRef({ top: 0, height: 0, columns: FIRST_GUESS.columns, gap: FIRST_GUESS.gap });
  const keysRef = useRef(keys);
  keysRef.current = keys;
  const drawn = useRef<GridWindow>({ start: 0, end: 0, padTop: 0, padBottom: 0 });
  const [, redraw] = useState(0);

  const compute = useCallback((): GridWindow => {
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
    if (changed || next.start !== was.start || next.end !== was.end || next.padTop !== was.padTop || next.padBottom !== was.padBottom) {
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
    const onScroll = () => measure(false);
    (scroller ?? window).addEventListener('scroll', onScroll, { passive: true });
    const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(() => measure(true)) : null;
    resize?.observe(element);
    if (scroller) resize?.observe(scroller);
    release.current = () => {
      (scroller ?? window).removeEventListener('scroll', onScroll);
      resize?.disconnect();
    };
  }, [measure]);

  return { ...win, gridRef };
}
