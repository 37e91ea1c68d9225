// The material tooltip: the file name, library, description and (from the preview) keywords,
// shown 450 ms after the pointer enters and hidden by anything that moves the page under it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import type { SucaiMaterial } from '../../../sucai/search';
import { tooltipLines, tooltipPosition } from './previewModel';

export const TOOLTIP_DELAY_MS = 450;

interface Tip {
  lines: string[];
  x: number;
  y: number;
  shown: boolean;
}

export interface MaterialTooltip {
  prepare(material: SucaiMaterial, withKeywords: boolean, event: MouseEvent): void;
  move(event: MouseEvent): void;
  hide(): void;
  element: ReactNode;
}

export function useMaterialTooltip(): MaterialTooltip {
  const [tip, setTip] = useState<Tip | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const box = useRef<HTMLDivElement>(null);

  const hide = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setTip(null);
  }, []);

  const prepare = useCallback((material: SucaiMaterial, withKeywords: boolean, event: MouseEvent) => {
    if (event.buttons !== 0) return;
    if (timer.current) clearTimeout(timer.current);
    setTip({ lines: tooltipLines(material, withKeywords), x: event.clientX, y: event.clientY, shown: false });
    timer.current = setTimeout(() => {
      timer.current = null;
      setTip((current) => (current ? { ...current, shown: true } : current));
    }, TOOLTIP_DELAY_MS);
  }, []);

  const move = useCallback((event: MouseEvent) => {
    const { clientX, clientY } = event;
    setTip((current) => (current ? { ...current, x: clientX, y: clientY } : current));
  }, []);

  const active = tip !== null;
  useEffect(() => {
    if (!active) return undefined;
    const options = { capture: true } as const;
    const events: [EventTarget, string][] = [
      [window, 'blur'], [window, 'resize'], [document, 'scroll'], [document, 'pointerdown'], [document, 'keydown'],
    ];
    for (const [target, name] of events) target.addEventListener(name, hide, options);
    return () => {
      for (const [target, name] of events) target.removeEventListener(name, hide, options);
    };
  }, [active, hide]);

  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  // Placed after layout, once the box's own size is known.
  useLayoutEffect(() => {
    const element = box.current;
    if (!element || !tip?.shown) return;
    const rect = element.getBoundingClientRect();
    const { left, top } = tooltipPosition(tip.x, tip.y, { width: rect.width, height: rect.height }, window.innerWidth, window.innerHeight);
    element.style.left = `${left}px`;
    element.style.top = `${top}px`;
    element.style.visibility = 'visible';
  });

  const element = tip?.shown
    ? createPortal(
        <div ref={box} className="sucai-tooltip" role="tooltip" style={{ visibility: 'hidden', left: 0, top: 0 }}>
          {tip.lines.map((line, index) => <div key={index} className={index === 0 ? 'sucai-tooltip-title' : ''}>{line}</div>)}
        </div>,
        document.body,
      )
    : null;
  return { prepare, move, hide, element };
}
