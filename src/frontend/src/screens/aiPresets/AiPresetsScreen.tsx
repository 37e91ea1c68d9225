// The `aiPresets` sub-page: the highlight-subtitle presets of the index, searchable, each enabled or
// disabled for AI editing, previewed inline or enlarged, and removed from the list (its files stay).
// Search, playing entry, menu and pending delete are the page's own and go when it is left.
import { memo, useMemo, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { useFrame } from '../../app/frameContext';
import { ConfirmDialog } from '../../ui/Modal';
import { CopyIcon } from '../../ui/icons';
import { PreviewButton } from '../../ui/preview/PreviewDialog';
import { copyText } from '../../shared/clipboard';
import { assetUrl } from '../../bridge';
import { aiPresetStore, useAiPresetState } from '../presets/instance';
import type { AiPresetEntry } from '../presets/presetEntries';
import { menuPosition, removeEntry, searchPresets, setEnabled, shownText, tooltipLines } from './aiPresetTexts';
import { recommendedInstall, useRecommendedInstall } from './instance';
import '../templates/templates.css';
import './aiPresets.css';

// Web, data and blob addresses are used as they are; anything else is a local file the shell serves.
export function aiMediaUrl(value: string | undefined): string {
  if (!value) return '';
  return /^(https?:|data:|blob:)/i.test(value) ? value : assetUrl(value);
}

interface MenuState {
  entry: AiPresetEntry;
  left: number;
  top: number;
}

function change(next: (index: ReturnType<typeof aiPresetStore.index>) => ReturnType<typeof aiPresetStore.index>): void {
  void aiPresetStore.set(next(aiPresetStore.index()));
}

const toggleEnabled = (id: string, enabled: boolean) => change((index) => setEnabled(index, id, enabled));

interface CardProps {
  entry: AiPresetEntry;
  enabled: boolean;
  playing: boolean;
  onPlay(id: string | null): void;
  onMenu(entry: AiPresetEntry, event: MouseEvent): void;
}

const AiPresetCard = memo(function AiPresetCard({ entry, enabled, playing, onPlay, onMenu }: CardProps) {
  const [coverFailed, setCoverFailed] = useState(false);
  const name = entry.name || entry.preset_id;
  const cover = coverFailed ? '' : aiMediaUrl(entry.cover_path);
  const preview = aiMediaUrl(entry.preview_path);
  const toggle = () => onPlay(playing ? null : entry.preset_id);
  const onKey = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    toggle();
  };
  return (
    <article className="tpl-card ai-preset-card" data-key={entry.preset_id} onContextMenu={(event) => {
      event.preventDefault();
      onMenu(entry, event);
    }}>
      <div className={`tpl-picture ai-preset-media${cover || (playing && preview) ? '' : ' empty-media'}`}
        {...(preview ? { role: 'button', tabIndex: 0, title: '点击预览', onClick: toggle, onKeyDown: onKey } : {})}>
        {playing && preview ? (
          <video className="tpl-media" src={preview} poster={cover || undefined} autoPlay playsInline onEnded={() => onPlay(null)} />
        ) : cover ? (
          <img className="tpl-media" src={cover} alt={name} loading="lazy" draggable={false} onError={() => setCoverFailed(true)} />
        ) : (
          <span className="ai-no-cover">无封面</span>
        )}
        <input type="checkbox" className="ai-preset-check" checked={enabled} title={enabled ? '停用' : '启用'} aria-label={enabled ? '停用' : '启用'}
          onClick={(event) => event.stopPropagation()} onKeyDown={(event) => event.stopPropagation()}
          onChange={(event) => toggleEnabled(entry.preset_id, event.currentTarget.checked)} />
        {preview && <PreviewButton className="tpl-zoom" title={name} src={preview} poster={cover || undefined} onOpen={() => onPlay(null)} />}
      </div>
      <div className="ai-preset-body">
        <h3 className="ai-preset-name" title={name}>{name}</h3>
        <span className="tpl-info" tabIndex={0} role="note" aria-label="预设信息">
          i
          <span className="tpl-info-pop" aria-hidden="true">
            {tooltipLines(entry, enabled).map((line) => <span key={line}>{line}</span>)}
          </span>
        </span>
      </div>
    </article>
  );
});

function PresetMenu({ menu, enabled, onClose, onDelete }: { menu: MenuState; enabled: boolean; onClose(): void; onDelete(): void }) {
  const name = menu.entry.name || menu.entry.preset_id;
  return createPortal(
    <div className="preset-context-menu ai-preset-menu" role="menu" style={{ left: menu.left, top: menu.top }}
      onMouseDown={(event) => event.stopPropagation()} onContextMenu={(event) => event.preventDefault()}>
      <button type="button" role="menuitem" className="ai-menu-name" title={name} onClick={() => {
        void copyText(name).catch(() => false);
        onClose();
      }}>
        <span className="ai-menu-text">{name}</span>
        <CopyIcon />
      </button>
      <button type="button" role="menuitem" onClick={() => {
        toggleEnabled(menu.entry.preset_id, !enabled);
        onClose();
      }}>
        {enabled ? '停用 AI 使用' : '启用 AI 使用'}
      </button>
      <button type="button" role="menuitem" className="ai-menu-danger" onClick={onDelete}>删除预设</button>
    </div>,
    document.body,
  );
}

export function AiPresetsScreen() {
  const frame = useFrame();
  const { index } = useAiPresetState();
  const { installing } = useRecommendedInstall();
  const [query, setQuery] = useState('');
  const [playing, setPlaying] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [pendingDelete, setPendingDelete] = useState<AiPresetEntry | null>(null);

  const enabledIds = useMemo(() => new Set(index.enabled_preset_ids), [index.enabled_preset_ids]);
  const shown = useMemo(() => searchPresets(index.presets, query), [index.presets, query]);
  const total = index.presets.length;
  const installLabel = installing ? '安装中' : total > 0 ? '重新安装' : '安装推荐';
  const openMenu = useMemo(() => (entry: AiPresetEntry, event: MouseEvent) =>
    setMenu({ entry, ...menuPosition({ x: event.clientX, y: event.clientY }, { width: window.innerWidth, height: window.innerHeight }) }), []);

  return (
    <div className="screen-page ai-presets-page">
      <div className="ai-presets-toolbar">
        <button type="button" className="button" onClick={() => frame.navigate('videoTemplates')}>返回 AI 剪辑设置</button>
        <input type="search" className="ai-presets-search" placeholder="搜索预设" title="搜索预设 ID、名称和标签" value={query}
          onChange={(event) => setQuery(event.currentTarget.value)} />
        <button type="button" className="button primary" disabled={installing} onClick={recommendedInstall.onInstallRecommended}>{installLabel}</button>
      </div>
      {query !== '' && (
        <div className="ai-presets-filter-row">
          <span>{shownText(shown.length, total)}</span>
          <button type="button" className="button" onClick={() => setQuery('')}>清除搜索</button>
        </div>
      )}
      {total === 0 ? (
        <div className="tpl-empty ai-presets-empty">
          <p>还没有重点字幕预设。请先安装一套推荐预设。</p>
          <button type="button" className="button primary" disabled={installing} onClick={recommendedInstall.onInstallRecommended}>
            {installing ? '安装中' : '安装推荐预设'}
          </button>
        </div>
      ) : shown.length === 0 ? (
        <div className="tpl-empty">没有符合当前筛选条件的预设。</div>
      ) : (
        <div className="tpl-grid ai-presets-grid">
          {shown.map((entry) => (
            <AiPresetCard key={entry.preset_id} entry={entry} enabled={enabledIds.has(entry.preset_id)} playing={playing === entry.preset_id}
              onPlay={setPlaying} onMenu={openMenu} />
          ))}
        </div>
      )}
      {menu && (
        <PresetMenu menu={menu} enabled={enabledIds.has(menu.entry.preset_id)} onClose={() => setMenu(null)}
          onDelete={() => {
            setPendingDelete(menu.entry);
            setMenu(null);
          }} />
      )}
      {pendingDelete && (
        <ConfirmDialog title="删除重点字幕预设？" danger
          paragraphs={[`会从 AI 剪辑的重点字幕预设列表中移除“${pendingDelete.name || pendingDelete.preset_id}”，不会删除剪映中的原预设。`]}
          confirmLabel="确认删除" onCancel={() => setPendingDelete(null)}
          onConfirm={() => {
            change((current) => removeEntry(current, pendingDelete.preset_id));
            setPendingDelete(null);
          }} />
      )}
    </div>
  );
}
