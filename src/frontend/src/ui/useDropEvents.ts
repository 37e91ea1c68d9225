// A screen's subscription to files dragged onto the window, held only while the screen (or the
// dialog calling it) is shown. Enter and over mark the drop zone active; leave and drop clear it;
// a drop hands over the absolute paths.
import { useEffect, useRef, useState } from 'react';
import { messageOf, onDragDrop, type DragDropEvent } from '../bridge';

export function dropZoneActive(event: DragDropEvent): boolean {
  return event.type === 'enter' || event.type === 'over';
}

// `failureWarning` replaces the console warning written when the subscription cannot be made.
export function useDropEvents(enabled: boolean, onDrop: (paths: string[]) => void, failureWarning?: string): boolean {
  const [active, setActive] = useState(false);
  const latest = useRef(onDrop);
  latest.current = onDrop;

  useEffect(() => {
    if (!enabled) return;
    let stop: (() => void) | null = null;
    let alive = true;
    onDragDrop((event) => {
      if (!alive) return;
      setActive(dropZoneActive(event));
      if (event.type === 'drop') latest.current(Array.isArray(event.paths) ? event.paths : []);
    })
      .then((unlisten) => {
        if (alive) stop = unlisten;
        else unlisten();
      })
      .catch((reason) => {
        if (failureWarning) console.warn(failureWarning, messageOf(reason));
        else console.warn('订阅拖放事件失败：', messageOf(reason));
      });
    return () => {
      alive = false;
      stop?.();
      setActive(false);
    };
  }, [enabled]);

  return active;
}
