// Drag-out of a material file into other applications. A mouse press on a drag surface becomes a
// native drag once the pointer has moved 6 px; the click that ends such a gesture is swallowed so
// it does not also open the preview. The web view's own dragging stays off on these surfaces.
import { useCallback, useEffect, useRef, useState, type DragEvent, type PointerEvent } from 'react';
import { invoke, messageOf } from '../../../bridge';
import type { SucaiMaterial } from '../../../sucai/search';
import { textOf } from '../../../sucai/snapshot';

export const DRAG_THRESHOLD_PX = 6;
// The video's own controls sit in its lowest strip; presses there are for them.
export const VIDEO_CONTROLS_PX = 48;

interface Press {
  materialId: string;
  pointerId: number;
  pointerType: string;
  button: number;
  isPrimary: boolean;
  clientX: number;
  clientY: number;
  target: Element;
}

export interface DragSurfaceProps {
  draggable: false;
  onPointerDownCapture(event: PointerEvent<HTMLElement>): void;
  onPointerMove(event: PointerEvent<HTMLElement>): void;
  onPointerUp(event: PointerEvent<HTMLElement>): void;
  onPointerCancel(event: PointerEvent<HTMLElement>): void;
  onLostPointerCapture(event: PointerEvent<HTMLElement>): void;
  onDragStart(event: DragEvent<HTMLElement>): void;
}

export function dragErrorText(material: SucaiMaterial, error: string): string {
  return `无法拖出素材（${textOf(material.file_name) || material.id}）：${error}`;
}

export function useDragOut(onError: (text: string) => void) {
  const [activeMaterial, setActiveMaterial] = useState<string | null>(null);
  const press = useRef<Press | null>(null);
  const active = useRef<string | null>(null);
  const suppressClick = useRef(false);
  const alive = useRef(true);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const drop = useCallback(() => {
    const pending = press.current;
    press.current = null;
    if (pending?.target.hasPointerCapture?.(pending.pointerId)) pending.target.releasePointerCapture(pending.pointerId);
  }, []);

  useEffect(() => {
    const options = { capture: true } as const;
    const onPointerDown = () => {
      if (!active.current) suppressClick.current = false;
    };
    const onClick = (event: MouseEvent) => {
      if (!active.current && !suppressClick.current) return;
      suppressClick.current = false;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Enter' || event.key === ' ') suppressClick.current = false;
      if (event.key === 'Escape') drop();
    };
    document.addEventListener('pointerdown', onPointerDown, options);
    document.addEventListener('click', onClick, options);
    document.addEventListener('keydown', onKey, options);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, options);
      document.removeEventListener('click', onClick, options);
      document.removeEventListener('keydown', onKey, options);
    };
  }, [drop]);

  const begin = useCallback((material: SucaiMaterial) => {
    active.current = material.id;
    suppressClick.current = true;
    setActiveMaterial(material.id);
    invoke('start_sucai_material_drag', { materialId: material.id })
      .catch((reason) => {
        if (alive.current) onErrorRef.current(dragErrorText(material, messageOf(reason)));
      })
      .finally(() => {
        active.current = null;
        if (alive.current) setActiveMaterial(null);
      });
  }, []);

  const surface = useCallback(
    (material: SucaiMaterial, options: { video?: boolean } = {}): DragSurfaceProps => ({
      draggable: false,
      onPointerDownCapture(event) {
        if (active.current || event.pointerType !== 'mouse' || !event.isPrimary || event.button !== 0) return;
        if (options.video) {
          const rect = event.currentTarget.getBoundingClientRect();
          if (event.clientY >= rect.bottom - VIDEO_CONTROLS_PX) return;
        }
        const target = event.currentTarget;
        press.current = {
          materialId: material.id, pointerId: event.pointerId, pointerType: event.pointerType, button: event.button,
          isPrimary: event.isPrimary, clientX: event.clientX, clientY: event.clientY, target,
        };
        target.setPointerCapture?.(event.pointerId);
      },
      onPointerMove(event) {
        const pending = press.current;
        if (!pending || pending.pointerId !== event.pointerId || pending.materialId !== material.id) return;
        if ((event.buttons & 1) === 0) {
          drop();
          return;
        }
        if (Math.hypot(event.clientX - pending.clientX, event.clientY - pending.clientY) < DRAG_THRESHOLD_PX) return;
        event.preventDefault();
        event.stopPropagation();
        drop();
        begin(material);
      },
      onPointerUp(event) {
        if (press.current?.pointerId === event.pointerId) drop();
      },
      onPointerCancel(event) {
        if (press.current?.pointerId === event.pointerId) drop();
      },
      onLostPointerCapture(event) {
        if (press.current?.pointerId === event.pointerId) press.current = null;
      },
      onDragStart(event) {
        event.preventDefault();
      },
    }),
    [begin, drop],
  );

  return { activeMaterial, surface };
}
