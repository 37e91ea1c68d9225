// The "画面版式模板" sub-page: the installed layout templates as cards, the package's install
// button, and a switch per template that allows or stops its use by AI editing.
import { useCallback, useEffect, useMemo, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { assetUrl, invoke, messageOf } from '../bridge';
import { useFrame } from '../app/frameContext';
import { useStore } from '../screens/useStore';
import { copyText } from '../shared/clipboard';
import { ConfirmDialog } from '../ui/Modal';
import { trackCount } from '../ui/listWindow';
import { useAlive } from '../ui/useAlive';
import { usePitchWindow } from '../ui/useListWindow';
import { PreviewButton } from '../ui/preview/PreviewDialog';
import { installButtonLabel, reinstallNeedsConfirmation } from './layoutPackage';
import { installLayoutPackage, layoutPackage, refreshLayoutPackage } from './instance';
import {
  layoutInfoLines, layoutMenuPosition, layoutName, matchesLayoutSearch, mediaUrl, metadataArgs, readLayoutList,
  type LayoutTemplateRecord,
} from './layoutRecords';
import { SearchRow } from './shared';
import './editorResources.css';

// The gap between grid rows in the style sheet.
const GRID_GAP = 10;

interface MenuState {
  record: LayoutTemplateRecord;
  left: number;
  top: number;
}

function InstallButton({ onInstall }: { onInstall(): void }) {
  const { status, descriptor, installing } = useStore(layoutPackage);
  return (
    <button type="button" className="button primary" disabled={installing || status?.development === true} onClick={onInstall}>
      {installButtonLabel(status, descriptor, installing)}
    </button>
  );
}

function LayoutCard({ record, playing, saving, onPlay, onStop, onToggle, onMenu }: {
  record: LayoutTemplateRecord;
  playing: boolean;
  saving: boolean;
  onPlay(): void;
  onStop(): void;
  onToggle(enabled: boolean): void;
  onMenu(event: MouseEvent): void;
}) {
  const name = layoutName(record);
  const cover = mediaUrl(record.cover_path, assetUrl);
  const preview = mediaUrl(record.preview_path, assetUrl);
  const toggle = () => (playing ? onStop() : onPlay());
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    toggle();
  };
  const enabled = record.enabled === true;
  return (
    <article className={`lr-card${enabled ? '' : ' is-off'}`} onContextMenu={onMenu} data-layout-id={record.layout_id}>
      <div className={`lr-media${cover || playing ? '' : ' empty-media'}`}
        {...(preview ? { role: 'button', tabIndex: 0, title: '点击预览', onClick: toggle, onKeyDown } : {})}>
        {playing ? (
          <video src={preview} muted autoPlay playsInline onEnded={onStop} />
        ) : cover ? (
          <img src={cover} alt="" loading="lazy" decoding="async" />
        ) : (
          <span className="lr-no-cover">无封面</span>
        )}
        <input type="checkbox" className="lr-check" checked={enabled} disabled={saving} title={enabled ? '停用' : '启用'}
          aria-label={`${name}：${enabled ? '停用' : '启用'}`}
          onClick={(event) => event.stopPropagation()}
          onKeyDown={(event) => event.stopPropagation()}
          onChange={(event) => onToggle(event.target.checked)} />
        {preview && <PreviewButton className="lr-preview" title={name} src={preview} poster={cover || undefined} onOpen={onStop} />}
      </div>
      <div className="lr-body">
        <span className="lr-name" title={name}>{name}</span>
        <span className="lr-info" role="img" tabIndex={0} aria-label="版式信息" data-tip={layoutInfoLines(record).join('\n')}
          title={layoutInfoLines(record).join('\n')}>i</span>
      </div>
    </article>
  );
}

export function LayoutResourcesPage() {
  const frame = useFrame();
  const { status, descriptor } = useStore(layoutPackage);
  const [templates, setTemplates] = useState<LayoutTemplateRecord[]>([]);
  const [warnings, setWarnings] = useState<string[]>([]);
  const [message, setMessage] = useState('');
  const [scanning, setScanning] = useState(false);
  const [search, setSearch] = useState('');
  const [playing, setPlaying] = useState('');
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [saving, setSaving] = useState<ReadonlySet<string>>(new Set());
  const [confirming, setConfirming] = useState(false);
  const installing = useStore(layoutPackage).installing;
  const alive = useAlive();
  const [grid, setGrid] = useState<HTMLDivElement | null>(null);
  const [box, setBox] = useState<HTMLElement | null>(null);
  useEffect(() => setBox(document.querySelector<HTMLElement>('.screen-body')), []);
  // The grid's columns as laid out, and the row pitch of its first card.
  const gridLayout = useCallback(() => {
    if (!grid) return { pitch: 0, columns: 1 };
    const columns = trackCount(getComputedStyle(grid).gridTemplateColumns, 1);
    const card = grid.querySelector<HTMLElement>('.lr-card');
    return { pitch: card ? card.offsetHeight + GRID_GAP : 0, columns };
  }, [grid]);

  // The scan and the save both answer with the list; a failure's text goes to the message line.
  const applyList = async (answer: Promise<unknown>) => {
    try {
      const list = readLayoutList(await answer);
      if (!alive.current) return;
      setTemplates(list.templates);
      setWarnings(list.warnings);
    } catch (reason) {
      if (alive.current) setMessage(messageOf(reason));
    }
  };
  const scan = async () => {
    setScanning(true);
    await applyList(invoke('scan_layout_templates'));
    if (alive.current) setScanning(false);
  };

  useEffect(() => {
    void scan();
    void refreshLayoutPackage();
  }, []);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (event: globalThis.KeyboardEvent) => event.key === 'Escape' && close();
    window.addEventListener('mousedown', close);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', close);
      window.removeEventListener('keydown', onKey);
    };
  }, [menu]);

  const runInstall = async (force: boolean) => {
    const usable = await installLayoutPackage(force);
    setConfirming(false);
    if (usable && alive.current) await scan();
  };
  const onInstall = () => {
    if (reinstallNeedsConfirmation(status, descriptor)) setConfirming(true);
    else void runInstall(false);
  };

  const save = async (record: LayoutTemplateRecord, enabled: boolean) => {
    setMenu(null);
    if (saving.has(record.layout_id)) return;
    setSaving((current) => new Set(current).add(record.layout_id));
    setMessage('');
    await applyList(invoke('save_layout_template_metadata', metadataArgs(record, enabled)));
    if (alive.current) {
      setSaving((current) => {
        const next = new Set(current);
        next.delete(record.layout_id);
        return next;
      });
    }
  };

  const shown = useMemo(() => templates.filter((record) => matchesLayoutSearch(record, search)), [templates, search]);
  const drawn = usePitchWindow(box, grid, shown.length, gridLayout);
  return (
    <div className="er-page lr-page">
      <div className="er-toolbar">
        <button type="button" className="button" onClick={() => frame.navigate('videoTemplates')}>返回 AI 剪辑设置</button>
        <input className="er-search" type="search" placeholder="搜索版式" title="搜索版式 ID、名称和说明" aria-label="搜索版式"
          value={search} onChange={(event) => setSearch(event.target.value)} />
        <button type="button" className="button" disabled={scanning} onClick={() => void scan()}>{scanning ? '刷新中' : '刷新'}</button>
        <InstallButton onInstall={onInstall} />
      </div>
      {message && <p className="er-message" role="alert">{message}</p>}
      {warnings.map((warning, index) => <p key={index} className="er-warning">{warning}</p>)}
      {search.trim() !== '' && <SearchRow shown={shown.length} total={templates.length} onClear={() => setSearch('')} />}
      {templates.length === 0 ? (
        !scanning && (
          <div className="er-empty">
            <p>尚未安装画面版式模板资源包。</p>
            <InstallButton onInstall={onInstall} />
          </div>
        )
      ) : shown.length === 0 ? (
        <p className="er-empty">没有符合当前筛选条件的模板。</p>
      ) : (
        <div className="lr-grid" ref={setGrid} style={{ paddingTop: drawn.padTop, paddingBottom: drawn.padBottom }}>
          {shown.slice(drawn.first, drawn.last).map((record) => (
            <LayoutCard key={record.layout_id} record={record} playing={playing === record.layout_id}
              saving={saving.has(record.layout_id)}
              onPlay={() => setPlaying(record.layout_id)}
              onStop={() => setPlaying((current) => (current === record.layout_id ? '' : current))}
              onToggle={(enabled) => void save(record, enabled)}
              onMenu={(event) => {
                event.preventDefault();
                setMenu({ record, ...layoutMenuPosition({ x: event.clientX, y: event.clientY }, { width: window.innerWidth, height: window.innerHeight }) });
              }} />
          ))}
        </div>
      )}
      {menu && (
        <div className="er-menu" role="menu" style={{ left: menu.left, top: menu.top }} onMouseDown={(event) => event.stopPropagation()}>
          <button type="button" role="menuitem" title="复制名称" onClick={() => {
            void copyText(layoutName(menu.record)).catch(() => false);
            setMenu(null);
          }}>{layoutName(menu.record)}</button>
          <button type="button" role="menuitem" disabled={saving.has(menu.record.layout_id)}
            onClick={() => void save(menu.record, menu.record.enabled !== true)}>
            {menu.record.enabled === true ? '关闭 AI 使用' : '开启 AI 使用'}
          </button>
        </div>
      )}
      {confirming && (
        <ConfirmDialog title="确认重新安装画面版式模板？"
          paragraphs={['当前画面版式模板已经安装，重新安装会再次下载资源包并覆盖本地版式资源。', '如果当前可以正常使用，建议保留现有安装，避免重复下载。']}
          confirmLabel="继续操作" busy={installing}
          onConfirm={() => void runInstall(true)} onCancel={() => setConfirming(false)} />
      )}
    </div>
  );
}
