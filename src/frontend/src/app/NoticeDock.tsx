// The notice dock: progress line, toast, error line, notice line, the material notice (on the
// material library only) and the preset-scan warnings, in that order; hidden when all are empty.
import type { ReactNode } from 'react';
import { CheckCircleIcon, CloseIcon } from '../ui/icons';
import type { TimedTextState } from './timedText';

export interface NoticeDockProps {
  progressLine: string;
  toast: TimedTextState;
  errorText: string;
  noticeText: string;
  materialNotice: ReactNode;
  warnings: string[];
  onToastClick(): void;
  onCloseError(): void;
  onCloseNotice(): void;
  onDismissWarning(text: string): void;
}

export function NoticeDock(props: NoticeDockProps) {
  const { progressLine, toast, errorText, noticeText, materialNotice, warnings } = props;
  if (!progressLine && !toast.text && !errorText && !noticeText && !materialNotice && warnings.length === 0) return null;
  return (
    <div className="notice-dock" aria-live="polite">
      {progressLine && <div className="dock-line progress-line">{progressLine}</div>}
      {toast.text && (
        <button type="button" className="dock-line toast" onClick={props.onToastClick}>
          <CheckCircleIcon />
          <span className="toast-body">
            <span className="toast-title">
              {toast.title && <strong>{toast.title}</strong>}
              <span className="toast-counter">{toast.counter}</span>
            </span>
            <span className="toast-text">{toast.text}</span>
          </span>
        </button>
      )}
      {errorText && (
        <div className="dock-line error-line" role="alert">
          <span>{errorText}</span>
          <button type="button" className="dock-close" title="关闭" aria-label="关闭错误" onClick={props.onCloseError}><CloseIcon /></button>
        </div>
      )}
      {noticeText && (
        <div className="dock-line notice-line">
          <span>{noticeText}</span>
          <button type="button" className="dock-close" title="关闭" aria-label="关闭提示" onClick={props.onCloseNotice}><CloseIcon /></button>
        </div>
      )}
      {materialNotice}
      {warnings.map((text) => (
        <div key={text} className="dock-line warning-line">
          <span>{text}</span>
          <button type="button" className="dock-close" title="关闭" aria-label="关闭提醒" onClick={() => props.onDismissWarning(text)}><CloseIcon /></button>
        </div>
      ))}
    </div>
  );
}
