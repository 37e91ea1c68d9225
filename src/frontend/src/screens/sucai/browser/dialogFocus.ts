// While a browser dialog is open the rest of the page is inert, and focus sits on the first
// enabled button of the topmost dialog; closing the last dialog restores both.
import { useEffect, useRef } from 'react';

const DIALOG = '.modal-backdrop';

function focusTopmost() {
  const dialogs = document.querySelectorAll<HTMLElement>(DIALOG);
  const top = dialogs[dialogs.length - 1];
  top?.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
}

// `top` names the topmost dialog; a change moves focus into the new one.
export function useDialogFocus(open: boolean, top: string) {
  const saved = useRef<{ focus: Element | null; inert: HTMLElement[] } | null>(null);

  useEffect(() => {
    if (!open) return undefined;
    const inert: HTMLElement[] = [];
    for (const child of Array.from(document.body.children)) {
      if (child instanceof HTMLElement && !child.matches(DIALOG) && !child.inert) {
        child.inert = true;
        inert.push(child);
      }
    }
    saved.current = { focus: document.activeElement, inert };
    return () => {
      for (const element of inert) element.inert = false;
      const focus = saved.current?.focus;
      saved.current = null;
      if (focus instanceof HTMLElement && focus.isConnected) focus.focus();
    };
  }, [open]);

  useEffect(() => {
    if (open) focusTopmost();
  }, [open, top]);
}
