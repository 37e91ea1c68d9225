// The enlarged preview of a template, preset or layout video, shared by every card with a preview:
// the "放大预览" button and the dialog it opens (sized to the video, in the frame's theme, with the
// template note by kind, focus kept inside until it closes).
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { useFrame } from '../../app/frameContext';
import { previewFrameSize } from './previewSize';
import './preview.css';

export type TemplateNoteKind = 'hot' | 'standard' | 'replica';

export const TEMPLATE_NOTES: Record<TemplateNoteKind, string> = {
  hot: '预览画面已做模糊处理，使用时替换为实际素材即可。',
  standard: '使用模板的标题、字幕样式，搭配软件内置的重点字幕预设和花字。',
  replica: '使用软件内置的标题、字幕、音效、花字等效果。',
};

export const PLAYBACK_ERROR = '视频暂时无法播放，请稍后重试。';

export interface PreviewSource {
  title: string;
  src: string;
  poster?: string;
  noteKind?: TemplateNoteKind;
}

interface PreviewDialogProps extends PreviewSource {
  theme: 'dark' | 'light';
  onClose(): void;
}

function PreviewDialog({ title, src, poster, noteKind, theme, onClose }: PreviewDialogProps) {
  const titleId = useId();
  const [videoSize, setVideoSize] = useState({ width: 9, height: 16 });
  const [windowSize, setWindowSize] = useState({ width: window.innerWidth, height: window.innerHeight });
  const [failed, setFailed] = useState(false);
  const closeRef = useRef<HTMLButtonElement>(null);
  const noteRef = useRef<HTMLButtonElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);

  useEffect(() => {
    closeRef.current?.focus();
    const onResize = () => setWindowSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  const close = () => {
    videoRef.current?.pause();
    onClose();
  };

  const size = previewFrameSize(videoSize.width, videoSize.height, windowSize.width, windowSize.height);
  const firstControl = () => noteRef.current ?? closeRef.current;

  // Key presses stay in the dialog; Tab cycles between its first control and the video.
  const onKeyDown = (event: KeyboardEvent) => {
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
      return;
    }
    if (event.key !== 'Tab') return;
    const first = firstControl();
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      videoRef.current?.focus();
    } else if (!event.shiftKey && document.activeElement === videoRef.current) {
      event.preventDefault();
      first?.focus();
    }
  };

  const note = noteKind ? TEMPLATE_NOTES[noteKind] : '';
  return createPortal(
    <div
      className="modal-backdrop preview-backdrop"
      data-theme={theme}
      onMouseDown={(event) => {
        event.stopPropagation();
        if (event.target === event.currentTarget) close();
      }}
      onClick={(event) => event.stopPropagation()}
      onContextMenu={(event) => event.stopPropagation()}
      onKeyDown={onKeyDown}
    >
      <section className="preview-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} style={{ width: size.dialogWidth }}>
        <header className="preview-head">
          <h2 id={titleId} title={title}>{title}</h2>
          {note && (
            <button ref={noteRef} type="button" className="preview-note" title={note}>
              模板说明
            </button>
          )}
          <button ref={closeRef} type="button" className="modal-close" aria-label="关闭预览" title="关闭预览" onClick={close}>
            ×
          </button>
        </header>
        <div className="preview-frame" style={{ width: size.width, height: size.height }}>
          <video
            ref={videoRef}
            src={src}
            poster={poster || undefined}
            controls
            autoPlay
            playsInline
            preload="metadata"
            onLoadedMetadata={(event) => {
              const video = event.currentTarget;
              setVideoSize({ width: video.videoWidth, height: video.videoHeight });
            }}
            onError={() => setFailed(true)}
          />
          {failed && <p className="preview-error" role="alert">{PLAYBACK_ERROR}</p>}
        </div>
      </section>
    </div>,
    document.body,
  );
}

// The small "放大预览" button of a card and the dialog it opens; `onOpen` runs first (the template
// cards stop their inline preview).
export function PreviewButton({ onOpen, className, ...source }: PreviewSource & { onOpen?(): void; className?: string }) {
  const frame = useFrame();
  const [open, setOpen] = useState<{ theme: 'dark' | 'light' } | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const close = () => {
    setOpen(null);
    // Focus goes back to the button when it is still on the page.
    requestAnimationFrame(() => {
      if (buttonRef.current?.isConnected) buttonRef.current.focus();
    });
  };
  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className={`preview-open${className ? ` ${className}` : ''}`}
        aria-label={`放大预览：${source.title}`}
        aria-haspopup="dialog"
        title="放大预览"
        onKeyDown={(event) => event.stopPropagation()}
        onClick={(event) => {
          event.stopPropagation();
          onOpen?.();
          setOpen({ theme: frame.darkTheme ? 'dark' : 'light' });
        }}
      >
        放大预览
      </button>
      {open && <PreviewDialog {...source} theme={open.theme} onClose={close} />}
    </>
  );
}
