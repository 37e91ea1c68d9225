// The dialog every screen uses: a backdrop that closes the dialog on a click outside it, unless
// its operation is running; and the confirmation built on it (title, paragraphs, two buttons).
import { useId, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export interface ModalProps {
  title: string;
  busy?: boolean;
  onClose(): void;
  children: ReactNode;
  footer?: ReactNode;
  className?: string;
  closeLabel?: string;
}

export function Modal({ title, busy = false, onClose, children, footer, className, closeLabel }: ModalProps) {
  const titleId = useId();
  // The dialog sits above the page; its mouse-downs never reach a drag zone of the frame below.
  return createPortal(
    <div className="modal-backdrop" onMouseDown={(event) => {
      event.stopPropagation();
      if (event.target === event.currentTarget && !busy) onClose();
    }}>
      <section className={`modal${className ? ` ${className}` : ''}`} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <header className="modal-head">
          <h2 id={titleId}>{title}</h2>
          {closeLabel && (
            <button type="button" className="modal-close" aria-label={closeLabel} title="关闭" disabled={busy} onClick={onClose}>
              ×
            </button>
          )}
        </header>
        <div className="modal-body">{children}</div>
        {footer && <footer className="modal-foot">{footer}</footer>}
      </section>
    </div>,
    document.body,
  );
}

export interface ConfirmDialogProps {
  title: string;
  paragraphs: readonly string[];
  confirmLabel: string;
  busyLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  busy?: boolean;
  // The confirm button alone is off (nothing to act on); the dialog still closes.
  confirmDisabled?: boolean;
  onConfirm(): void;
  onCancel(): void;
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  const { title, paragraphs, confirmLabel, busyLabel, cancelLabel = '取消', danger, busy = false, confirmDisabled = false, onConfirm, onCancel } = props;
  return (
    <Modal
      title={title}
      busy={busy}
      onClose={onCancel}
      className="confirm-dialog"
      footer={
        <>
          <button type="button" className="button" disabled={busy} onClick={onCancel}>{cancelLabel}</button>
          <button type="button" className={`button ${danger ? 'danger' : 'primary'}`} disabled={busy || confirmDisabled} onClick={onConfirm}>
            {busy && busyLabel ? busyLabel : confirmLabel}
          </button>
        </>
      }
    >
      {paragraphs.map((text) => <p key={text}>{text}</p>)}
    </Modal>
  );
}
