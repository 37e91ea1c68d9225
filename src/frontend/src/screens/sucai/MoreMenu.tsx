// The detail page's "更多" menu: opens on click or hover; closes when the pointer leaves it (unless
// focus is inside), when focus leaves it, on Escape (focus back on its button) and on a press
// outside it. The page closes it on a library, collection or tab change through `open`.
import { useEffect, useRef, type ReactNode } from 'react';

export interface MoreMenuProps {
  open: boolean;
  setOpen(open: boolean): void;
  children: ReactNode;
}

export function MoreMenu({ open, setOpen, children }: MoreMenuProps) {
  const wrap = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      if (!wrap.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [open, setOpen]);

  return (
    <div
      ref={wrap}
      className="sucai-more"
      onMouseEnter={() => setOpen(true)}
      onMouseLeave={() => {
        if (!wrap.current?.contains(document.activeElement)) setOpen(false);
      }}
      onBlur={(event) => {
        if (!wrap.current?.contains(event.relatedTarget as Node | null)) setOpen(false);
      }}
      onKeyDown={(event) => {
        if (event.key === 'Escape' && open) {
          event.stopPropagation();
          setOpen(false);
          button.current?.focus();
        }
      }}
    >
      <button ref={button} type="button" className="button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(true)}>
        更多
      </button>
      {open && (
        <div className="sucai-menu" role="menu" aria-label="素材库更多操作">
          {children}
        </div>
      )}
    </div>
  );
}
