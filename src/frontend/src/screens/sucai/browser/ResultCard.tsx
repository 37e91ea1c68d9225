// One grid card: the thumbnail (through the asset road), the duration of a video and the card
// actions. A file the road refuses or the browser cannot decode shows the placeholder; a new path
// tries again.
import { useState, type ReactElement } from 'react';
import { assetUrl } from '../../../bridge';
import type { SucaiMaterial } from '../../../sucai/search';
import { textOf } from '../../../sucai/snapshot';
import { CopyIcon, EditIcon, FolderIcon, ImageIcon } from '../../../ui/icons';
import { durationBadge } from './model';

export interface ResultCardProps {
  material: SucaiMaterial;
  thumbnail?: string;
  onOpen?(material: SucaiMaterial): void;
  onLocate?(material: SucaiMaterial): void;
  onCopyPath?(material: SucaiMaterial): void;
  onEdit?(material: SucaiMaterial): void;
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

export function ResultCard({ material, thumbnail = '', onOpen, onLocate, onCopyPath, onEdit }: ResultCardProps) {
  const name = textOf(material.file_name) || material.id;
  const badge = material.type === 'video' ? durationBadge(material.duration_sec) : '';
  const action = (label: string, handler: ((m: SucaiMaterial) => void) | undefined, icon: ReactElement) => (
    <button type="button" className="sucai-card-action" aria-label={`${label}：${name}`} title={label}
      disabled={!handler} onClick={() => handler?.(material)}>
      {icon}
    </button>
  );
  return (
    <li className="sucai-result">
      <button type="button" className="sucai-result-media" aria-label={`预览或拖出 ${name}`} onClick={() => onOpen?.(material)}>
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
