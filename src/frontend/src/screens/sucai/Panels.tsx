// The panels of the material screen, one open at a time over the page, and its confirmations.
import { Modal } from '../../ui/Modal';
import type { SucaiLibrary } from '../../sucai/snapshot';
import { MAX_USAGE_COUNTS, RECENT_VIDEO_COUNTS, type MatchingPolicy } from '../../sucai/policy';
import { addResultText, embeddingText, indexTitle } from './texts';

export type PanelId = 'create' | 'add' | 'addResult' | 'organizeGuide' | 'embeddingConfirm' | 'storageResult' | 'dedup' | 'guide';

const CLOSE = '关闭素材库面板';

export function CreatePanel(props: { name: string; setName(name: string): void; onCreate(): void; onClose(): void }) {
  return (
    <Modal title="创建素材库" closeLabel={CLOSE} onClose={props.onClose} className="sucai-panel">
      <form className="sucai-form" onSubmit={(event) => { event.preventDefault(); props.onCreate(); }}>
        <label className="sucai-field">
          <span>给素材库取个名字</span>
          <input value={props.name} placeholder="云南旅游素材" onChange={(event) => props.setName(event.target.value)} autoFocus />
        </label>
        <button type="submit" className="button primary">创建并进入详情页</button>
      </form>
    </Modal>
  );
}

export interface AddPanelProps {
  library: SucaiLibrary;
  paths: string;
  setPaths(text: string): void;
  dropActive: boolean;
  onWebDrag(active: boolean): void;
  onWebDrop(transfer: DataTransfer | null): void;
  importing: boolean;
  onImport(): void;
  onClose(): void;
}

export function AddPanel(props: AddPanelProps) {
  return (
    <Modal title="添加素材" closeLabel={CLOSE} onClose={props.onClose} className="sucai-panel">
      <p className="sucai-muted">当前素材库：{props.library.name}</p>
      <p className="sucai-muted">素材会先登记到待整理列表，处理完成后才保存到正式素材库。</p>
      <div
        className={`sucai-drop${props.dropActive ? ' active' : ''}`}
        onDragEnter={(event) => { event.preventDefault(); props.onWebDrag(true); }}
        onDragOver={(event) => { event.preventDefault(); props.onWebDrag(true); }}
        onDragLeave={() => props.onWebDrag(false)}
        onDrop={(event) => { event.preventDefault(); props.onWebDrop(event.dataTransfer); }}
      >
        把文件或文件夹拖到这里
      </div>
      <label className="sucai-field">
        <span>素材来源路径</span>
        <textarea rows={5} value={props.paths} placeholder="等待拖入目录..." onChange={(event) => props.setPaths(event.target.value)} />
      </label>
      <div className="sucai-row">
        <span>添加到待整理列表</span>
        <button type="button" className="button primary" disabled={props.importing} onClick={props.onImport}>
          {props.importing ? '添加中...' : '添加素材'}
        </button>
      </div>
    </Modal>
  );
}

export function AddResultPanel(props: { result: { importedCount: number; skippedCount: number }; onMore(): void; onCopy(): void; onClose(): void }) {
  return (
    <Modal title="开始整理" closeLabel={CLOSE} onClose={props.onClose} className="sucai-panel">
      <p className="sucai-result">{addResultText(props.result)}</p>
      <div className="sucai-row">
        <div>
          <strong>继续添加，或发送给 Agent</strong>
          <p className="sucai-muted">可以继续分批添加素材；全部添加完成后，再复制提示词发送给 Agent 开始整理。</p>
        </div>
      </div>
      <div className="sucai-actions">
        <button type="button" className="button" onClick={props.onMore}> 继续添加素材</button>
        <button type="button" className="button primary" onClick={props.onCopy}> 复制提示词</button>
      </div>
    </Modal>
  );
}

export function OrganizeGuidePanel(props: { onCopy(): void; onClose(): void }) {
  return (
    <Modal title="开始分析" closeLabel={CLOSE} onClose={props.onClose} className="sucai-panel">
      <p className="sucai-muted">复制提示词发送给 Agent，完成当前素材库还没有处理的素材。</p>
      <div className="sucai-actions">
        <button type="button" className="button primary" onClick={props.onCopy}>复制提示词</button>
      </div>
    </Modal>
  );
}

export function EmbeddingPanel(props: { library: SucaiLibrary; busy: boolean; onStart(): void; onClose(): void }) {
  const analysed = Number(props.library.analyzed_count) > 0;
  return (
    <Modal title={indexTitle(props.library)} closeLabel={CLOSE} onClose={props.onClose} className="sucai-panel">
      <p className="sucai-muted">{embeddingText(props.library)}</p>
      <div className="sucai-actions">
        <button type="button" className="button primary" disabled={props.busy || !analysed} onClick={props.onStart}>
          {props.busy ? '处理中' : '开始更新'}
        </button>
      </div>
    </Modal>
  );
}

export function StorageResultPanel(props: { onClose(): void }) {
  return (
    <Modal title="保存目录已更新" closeLabel={CLOSE} onClose={props.onClose} className="sucai-panel">
      <p className="sucai-muted">素材库已复制到新的保存目录，数据库路径已同步更新。</p>
      <div className="sucai-actions">
        <button type="button" className="button primary" onClick={props.onClose}>知道了</button>
      </div>
    </Modal>
  );
}

const MODES: { id: MatchingPolicy['mode']; title: string; tag?: string; line: string }[] = [
  { id: 'smart', title: '智能去重', tag: '（推荐）', line: '优先使用没用过或使用较少的素材。' },
  { id: 'recent', title: '最近视频不重复', line: '最近生成的视频用过的素材暂不再用。' },
  { id: 'limit', title: '限制使用次数', line: '素材达到指定使用次数后自动排除。' },
];

export interface DedupPanelProps {
  policy: MatchingPolicy;
  onChange(change: Partial<MatchingPolicy>): void;
  clearing: boolean;
  onClearUsage(): void;
  onClose(): void;
}

export function DedupPanel({ policy, onChange, clearing, onClearUsage, onClose }: DedupPanelProps) {
  const state = policy.enabled ? '已开启' : '已关闭';
  return (
    <Modal title="素材去重" closeLabel={CLOSE} onClose={onClose} className="sucai-panel sucai-dedup"
      footer={
        <>
          <span className="sucai-muted sucai-foot-note">清空记录不会删除素材或分析数据。</span>
          <button type="button" className="button" title="清空所有素材库的使用记录" disabled={clearing} onClick={onClearUsage}>
            {clearing ? '清空中...' : '清空使用记录'}
          </button>
          <button type="button" className="button primary" onClick={onClose}>完成</button>
        </>
      }
    >
      <p className="sucai-muted">设置批量生成视频时如何减少重复画面。</p>
      <div className="sucai-card sucai-switch-card">
        <div>
          <strong>开启素材去重</strong>
          <p className="sucai-muted">关闭后，系统会按最佳匹配结果选择素材。</p>
        </div>
        <span className="sucai-state">{state}</span>
        <button type="button" className={`sucai-switch${policy.enabled ? ' on' : ''}`} aria-label="开启素材去重" aria-pressed={policy.enabled}
          onClick={() => onChange({ enabled: !policy.enabled })}>
          <span />
        </button>
      </div>
      {policy.enabled && (
        <>
          <p className="sucai-label">选择去重方式</p>
          <div role="radiogroup" aria-label="素材复用策略" className="sucai-modes">
            {MODES.map((mode) => (
              <label key={mode.id} className={`sucai-mode${policy.mode === mode.id ? ' active' : ''}`}>
                <input type="radio" name="sucai-mode" checked={policy.mode === mode.id} onChange={() => onChange({ mode: mode.id })} />
                <span>
                  <strong>{mode.title}{mode.tag && <em>{mode.tag}</em>}</strong>
                  <small>{mode.line}</small>
                </span>
              </label>
            ))}
          </div>
          {policy.mode === 'recent' && (
            <label className="sucai-field">
              <span>不重复范围</span>
              <small className="sucai-muted">在最近多少条成功生成的视频中不重复</small>
              <select value={policy.recent_video_count} onChange={(event) => onChange({ recent_video_count: Number(event.target.value) })}>
                {RECENT_VIDEO_COUNTS.map((count) => <option key={count} value={count}>{`最近 ${count} 条视频`}</option>)}
              </select>
            </label>
          )}
          {policy.mode === 'limit' && (
            <label className="sucai-field">
              <span>最多使用次数</span>
              <small className="sucai-muted">同一素材达到次数后自动排除</small>
              <select value={policy.max_usage_count} onChange={(event) => onChange({ max_usage_count: Number(event.target.value) })}>
                {MAX_USAGE_COUNTS.map((count) => <option key={count} value={count}>{`${count} 次`}</option>)}
              </select>
            </label>
          )}
          <p className="sucai-label">素材不足时</p>
          <div className="sucai-fallbacks">
            <label><input type="radio" name="sucai-fallback" checked={policy.fallback === 'least_used'} onChange={() => onChange({ fallback: 'least_used' })} /> 使用重复次数最少的素材（推荐）</label>
            <label><input type="radio" name="sucai-fallback" checked={policy.fallback === 'manual'} onChange={() => onChange({ fallback: 'manual' })} /> 不自动匹配，留给我手动选择</label>
          </div>
        </>
      )}
    </Modal>
  );
}

const GUIDE_ROWS = [
  ['创建素材库', '创建素材库和进入素材详情页。'],
  ['添加素材', '进入某个素材库后，拖入素材进行添加。'],
  ['分析素材', '对添加的素材进行分析和处理。'],
];

export function GuidePanel(props: { onClose(): void }) {
  return (
    <Modal title="使用指南" closeLabel={CLOSE} onClose={props.onClose} className="sucai-panel">
      <p className="sucai-label">素材库怎么用</p>
      <ol className="sucai-guide">
        {GUIDE_ROWS.map(([title, line]) => (
          <li key={title}><strong>{title}</strong><span>{line}</span></li>
        ))}
      </ol>
    </Modal>
  );
}

