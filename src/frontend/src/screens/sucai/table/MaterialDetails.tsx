// The material details dialog: the file, the preview and the two texts the outside agent wrote,
// with save, re-analyse and delete. Each action's confirmation sits above it.
import type { SucaiMaterial } from '../../../sucai/search';
import { textOf } from '../../../sucai/snapshot';
import { ConfirmDialog, Modal } from '../../../ui/Modal';
import { previewSource } from './model';

export type DetailsConfirm = 'reset' | 'delete' | null;

// The open record, the two texts being edited, and the busy and confirmation flags.
export interface DetailsState {
  material: SucaiMaterial;
  description: string;
  tags: string;
  saving: boolean;
  confirm: DetailsConfirm;
  // The confirmed re-analyse or delete runs.
  running: boolean;
}

export interface MaterialDetailsProps extends DetailsState {
  setDescription(text: string): void;
  setTags(text: string): void;
  setConfirm(confirm: DetailsConfirm): void;
  onSave(): void;
  onReset(): void;
  onDelete(): void;
  onClose(): void;
}

function Preview({ material }: { material: SucaiMaterial }) {
  const path = textOf(material.path);
  if (!path) return <p className="sucai-details-nopreview">没有可预览的素材文件</p>;
  const source = previewSource(path);
  const name = textOf(material.file_name);
  return material.type === 'video'
    ? <video key={source} src={source} controls preload="metadata" />
    : <img key={source} src={source} alt={name} />;
}

export function MaterialDetails(props: MaterialDetailsProps) {
  const { material, saving, confirm, running } = props;
  const originalName = textOf(material.original_file_name);
  return (
    <>
      <Modal title="素材详情" closeLabel="关闭素材详情" busy={saving} onClose={props.onClose} className="sucai-details"
        footer={
          <>
            <button type="button" className="button danger" disabled={saving} onClick={() => props.setConfirm('delete')}>删除素材</button>
            <button type="button" className="button" disabled={saving} onClick={() => props.setConfirm('reset')}>重新分析</button>
            <button type="button" className="button primary" disabled={saving} onClick={props.onSave}>{saving ? '保存中' : '保存修改'}</button>
          </>
        }>
        <dl className="sucai-details-files">
          <div>
            <dt>文件名称：</dt>
            <dd title={textOf(material.path)}>{textOf(material.file_name)}</dd>
          </div>
          <div>
            <dt>原始文件：</dt>
            <dd title={textOf(material.original_path)}>{originalName || '未记录'}</dd>
          </div>
        </dl>
        <div className="sucai-details-preview">
          <Preview material={material} />
        </div>
        <textarea className="sucai-details-text" rows={3} value={props.description} placeholder="写一句话描述这个素材"
          onChange={(event) => props.setDescription(event.target.value)} />
        <textarea className="sucai-details-text" rows={3} value={props.tags} placeholder="多个标签可用逗号、顿号或换行分隔"
          onChange={(event) => props.setTags(event.target.value)} />
      </Modal>
      {confirm === 'reset' && (
        <ConfirmDialog title="重新分析这个素材？" paragraphs={['会清空当前描述、标签、片段和向量，把它改为待分析。下次发送给 Agent 时会重新处理。']}
          confirmLabel="确认重新分析" busyLabel="处理中" busy={running} onConfirm={props.onReset} onCancel={() => props.setConfirm(null)} />
      )}
      {confirm === 'delete' && (
        <ConfirmDialog title="删除这个素材？" paragraphs={['会永久删除素材库中的本地文件及其记录；素材库外的原始来源文件不受影响。']}
          confirmLabel="确认删除" busyLabel="删除中" danger busy={running} onConfirm={props.onDelete} onCancel={() => props.setConfirm(null)} />
      )}
    </>
  );
}
