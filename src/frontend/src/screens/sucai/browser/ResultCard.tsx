// One grid card: the thumbnail (through the asset road), the duration of a video and the card
// actions. A file the road refuses or the browser cannot decode shows the placeholder; a new path
// tries again. The media button is a drag surface: a short press opens the preview, a drag takes
// the file out.
import { useState, type MouseEvent, type ReactElement } from 'react';
import { assetUrl } from '../../../bridge';
import type { SucaiMaterial } from '../../../sucai/search';
import { textOf } from '../../../sucai/snapshot';
import { CopyIcon, EditIcon, FolderIcon, ImageIcon } from '../../../ui/icons';
import type { DragSurfaceProps } from './dragOut';
import { durationBadge } from './model';

export interface ResultCardProps {
  material: SucaiMaterial;
  thumbnail?: string;
  dragging?: boolean;
  surface?: DragSurfaceProps;
  onOpen?(material: SucaiMaterial): void;
  onLocate?(material: SucaiMaterial): void;
  onCopyPath?(material: SucaiMaterial): void;
  onEdit?(material: SucaiMaterial): void;
  onTooltip?(material: SucaiMaterial, event: MouseEvent): void;
  onTooltipMove?(event: MouseEvent): void;
  onTooltipHide?(): void;
}

function Thumbnail({ path, name }: { path: string; name: string }) {
  const [failed, setFailed] = useState(false);
  if (!path || failed) {
    return (
      <span className="sucai-thumb-empty">
        <ImageIcon />
        <small>暂无缩略图</small>
      </span>
    );
  }
  return <img src={assetUrl(path)} alt={name} loading="lazy" decoding="async" draggable={false} onError={() => setFailed(true)} />;
}

export function ResultCard(props: ResultCardProps) {
  const { material, thumbnail = '', onOpen, onLocate, onCopyPath, onEdit } = props;
  const name = textOf(material.file_name) || material.id;
  const badge = material.type === 'video' ? durationBadge(material.duration_sec) : '';
  const action = (label: string, handler: ((m: SucaiMaterial) => void) | undefined, icon: ReactElement) => (
    <button type="button" className="sucai-card-action" aria-label={`${label}：${name}`} title={label}
      disabled={!handler} onClick={() => handler?.(material)}>
      {icon}
    </button>
  );
  return (
    <li className={`sucai-result${props.dragging ? ' dragging' : ''}`} data-material={material.id}>
      <button type="button" className="sucai-result-media" aria-label={`预览或拖出 ${name}`} {...props.surface}
        onClick={() => onOpen?.(material)}
        onMouseEnter={(event) => props.onTooltip?.(material, event)}
        onMouseMove={props.onTooltipMove} onMouseLeave={props.onTooltipHide}>
        <Thumbnail key={thumbnail} path={thumbnail} name={name} />
        {badge && <span className="sucai-duration">{badge}</span>}
      </button>
      <div className="sucai-result-foot">
        <span className="sucai-result-name" title={name}>{name}</span>
        {action('定位文件', onLocate, <FolderIcon />)}
        {action('复制路径', onCopyPath, <CopyIcon />)}
        {action('编辑详情', onEdit, <EditIcon />)}
      </div>
    </li>
  );
}
