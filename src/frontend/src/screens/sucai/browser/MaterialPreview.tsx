// The preview of one material: the title row with its actions, the video or image sized to the
// window, the status line, and the delete confirmation. Deleting releases the video first so the
// file is no longer held open; a refused delete rebuilds it at the remembered time.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { assetUrl, messageOf } from '../../../bridge';
import type { SucaiMaterial } from '../../../sucai/search';
import { textOf } from '../../../sucai/snapshot';
import { Modal } from '../../../ui/Modal';
import { CloseIcon, CopyIcon, FolderIcon } from '../../../ui/icons';
import type { DragSurfaceProps } from './dragOut';
import { previewRatio, previewSize, type Size } from './previewModel';

export const DELETE_FALSE_TEXT = '素材未能删除，请稍后重试。';

// What the browser needs to steer the preview from its Escape handler.
export interface PreviewControl {
  deleting: boolean;
  confirmOpen: boolean;
  closeConfirm(): void;
}

export interface MaterialPreviewProps {
  material: SucaiMaterial;
  actionMessage: string;
  dragError: string;
  dragging: boolean;
  control: { current: PreviewControl | null };
  surface(material: SucaiMaterial, options?: { video?: boolean }): DragSurfaceProps;
  onTooltip(material: SucaiMaterial, event: ReactMouseEvent): void;
  onTooltipMove(event: ReactMouseEvent): void;
  onTooltipHide(): void;
  onLocate(material: SucaiMaterial): void;
  onCopyPath(material: SucaiMaterial): void;
  onClose(): void;
  // Called before the delete command; the browser keeps its scroll record.
  onDeleteStart(): void;
  // Resolves true when the material is gone; rejects with the reason otherwise.
  onDelete(material: SucaiMaterial): Promise<boolean>;
  onDeleted(): void;
  onDeleteFailed(): void;
  // Raised when the confirmation opens or closes, so focus moves to the topmost dialog.
  onTopChange(top: string): void;
}

function useWindowSize(): Size {
  const [size, setSize] = useState<Size>({ width: window.innerWidth, height: window.innerHeight });
  useEffect(() => {
    const update = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, []);
  return size;
}

export function MaterialPreview(props: MaterialPreviewProps) {
  const { material, onTopChange } = props;
  const name = textOf(material.file_name) || material.id;
  const path = textOf(material.path);
  const video = material.type === 'video';
  const [mediaError, setMediaError] = useState('');
  const [natural, setNatural] = useState<Size | null>(null);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [deleteError, setDeleteError] = useState('');
  const [released, setReleasedState] = useState(false);
  // The media error of a released element is not the user's concern; the handler reads this.
  const releasedRef = useRef(false);
  const setReleased = (value: boolean) => {
    releasedRef.current = value;
    setReleasedState(value);
  };
  const [videoBuild, setVideoBuild] = useState(0);
  const resumeAt = useRef<number | null>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const windowSize = useWindowSize();

  // Another record starts from a clean slate (the browser clears its own drag and action texts).
  useEffect(() => {
    setMediaError('');
    setNatural(null);
    setConfirmOpen(false);
    setDeleting(false);
    setDeleteError('');
    releasedRef.current = false;
    setReleasedState(false);
    resumeAt.current = null;
  }, [material.id]);

  useEffect(() => {
    onTopChange(confirmOpen ? 'confirm' : 'preview');
  }, [confirmOpen, onTopChange]);

  props.control.current = { deleting, confirmOpen, closeConfirm: () => setConfirmOpen(false) };

  const ratio = previewRatio(material, natural);
  const { frame, dialogWidth } = previewSize(ratio, windowSize.width, windowSize.height);

  const openConfirm = () => {
    const element = videoRef.current;
    if (element) {
      element.pause();
      resumeAt.current = element.currentTime;
    }
    props.onTooltipHide();
    setConfirmOpen(true);
  };

  const runDelete = async () => {
    props.onDeleteStart();
    setDeleting(true);
    setDeleteError('');
    const element = videoRef.current;
    if (element) {
      element.pause();
      element.removeAttribute('src');
      element.load();
    }
    setReleased(true);
    let failure = '';
    try {
      if (!(await props.onDelete(material))) failure = DELETE_FALSE_TEXT;
    } catch (reason) {
      failure = messageOf(reason) || DELETE_FALSE_TEXT;
    }
    if (!alive.current) return;
    setDeleting(false);
    if (!failure) {
      props.onDeleted();
      return;
    }
    props.onDeleteFailed();
    setDeleteError(failure);
    setMediaError('');
    setReleased(false);
    setVideoBuild((value) => value + 1);
  };

  const status = props.dragError
    ? { text: props.dragError, role: 'alert' as const }
    : mediaError
      ? { text: mediaError, role: 'alert' as const }
      : props.actionMessage
        ? { text: props.actionMessage, role: 'status' as const }
        : null;

  const loaded = (width: number, height: number) => {
    if (width > 0 && height > 0) setNatural({ width, height });
  };
  const busy = deleting;
  const url = path ? assetUrl(path) : '';

  let media;
  if (!path) {
    media = <p className="sucai-preview-missing">素材文件路径不可用</p>;
  } else if (video) {
    media = (
      <video key={videoBuild} ref={videoRef} className="sucai-preview-media" src={released ? undefined : url}
        controls preload="metadata" autoPlay={!confirmOpen} {...props.surface(material, { video: true })}
        onLoadedMetadata={(event) => {
          const element = event.currentTarget;
          loaded(element.videoWidth, element.videoHeight);
          if (resumeAt.current !== null && videoBuild > 0) {
            element.currentTime = resumeAt.current;
            resumeAt.current = null;
          }
        }}
        onError={() => {
          if (!releasedRef.current) setMediaError('暂时无法播放，可尝试定位原文件。');
        }} />
    );
  } else {
    media = (
      <img className="sucai-preview-media" src={url} alt={name} {...props.surface(material)}
        onLoad={(event) => loaded(event.currentTarget.naturalWidth, event.currentTarget.naturalHeight)}
        onError={() => setMediaError('暂时无法显示图片，可尝试定位原文件。')} />
    );
  }

  const enter = (event: ReactMouseEvent) => props.onTooltip(material, event);
  const tooltipProps = { onMouseEnter: enter, onMouseMove: props.onTooltipMove, onMouseLeave: props.onTooltipHide };

  return (
    <>
      {createPortal(
        <div className="modal-backdrop sucai-layer sucai-preview-backdrop" onMouseDown={(event) => {
          event.stopPropagation();
          if (event.target === event.currentTarget && !busy) props.onClose();
        }}>
          <section className="modal sucai-preview" role="dialog" aria-modal="true" aria-label={`预览 ${name}`}
            style={{ width: dialogWidth }}>
            <header className="sucai-preview-head">
              <h2 className="sucai-preview-title" {...tooltipProps}>{name}</h2>
              <button type="button" className="sucai-card-action" aria-label="定位文件" title="定位文件" disabled={busy}
                onClick={() => props.onLocate(material)}><FolderIcon /></button>
              <button type="button" className="sucai-card-action" aria-label="复制路径" title="复制路径" disabled={busy}
                onClick={() => props.onCopyPath(material)}><CopyIcon /></button>
              <button type="button" className="button danger sucai-preview-delete" disabled={busy || confirmOpen}
                onClick={openConfirm}>删除素材</button>
              <button type="button" className="sucai-card-action" aria-label="关闭预览" title="关闭预览" disabled={busy}
                onClick={props.onClose}><CloseIcon /></button>
            </header>
            <div className={`sucai-preview-frame${props.dragging ? ' dragging' : ''}`} {...tooltipProps}
              style={{ width: frame.width, height: frame.height }}>
              {media}
            </div>
            <p className="sucai-preview-status" role={status?.role} aria-live={status?.role === 'status' ? 'polite' : undefined}
              title={status?.text}>
              {status?.text ?? ''}
            </p>
          </section>
        </div>,
        document.body,
      )}
      {confirmOpen && (
        <Modal title="删除这个素材？" busy={busy} onClose={() => setConfirmOpen(false)} className="confirm-dialog sucai-layer"
          footer={
            <>
              <button type="button" className="button" disabled={busy} onClick={() => setConfirmOpen(false)}>取消</button>
              <button type="button" className="button danger" disabled={busy} onClick={runDelete}>
                {busy ? '删除中…' : '确认删除'}
              </button>
            </>
          }>
          <p className="sucai-confirm-name">{name}</p>
          <p>将永久删除本地素材文件及数据库中的分析、索引记录，无法恢复。</p>
          {deleteError && <p className="sucai-job-error" role="alert">{deleteError}</p>}
        </Modal>
      )}
    </>
  );
}
