// The background-music dialog (with its nested local-music dialog) and the packaging dialog of the
// settings tab. Each has one busy flag: every command sets it, answers with the whole library,
// which replaces the shown one, and puts a failure's text on the dialog's message line.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { assetUrl, invoke, messageOf, openDialog } from '../bridge';
import { copyText } from '../shared/clipboard';
import { useDropEvents } from '../ui/useDropEvents';
import { ConfirmDialog, Modal } from '../ui/Modal';
import { useAlive } from '../ui/useAlive';
import { usePitchWindow } from '../ui/useListWindow';
import { CloseIcon, CopyIcon } from '../ui/icons';
import {
  RESOURCE_KINDS, bgmResourceCount, candidateLabel, detailRows, kindCount, kindLabel, packageName, readBgmLibrary,
  readCandidates, readPackagingLibrary, songName, sourceLabel, timeText,
  type BgmItem, type BgmLibrary, type BgmPackage, type PackagingLibrary, type PackagingPackage, type PresetCandidate,
  type ResourceKind,
} from './libraries';

export const MUSIC_FILTER = { name: '背景音乐', extensions: ['mp3', 'wav', 'm4a', 'aac'] };

// One dialog's command runner: busy for the call's duration, the message cleared first (unless
// `keepMessage`), the answer read into the library, a failure's text as the message.
function useLibraryCommands<T>(read: (answer: unknown) => T, setLibrary: (library: T) => void) {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const busyRef = useRef(false);
  const alive = useAlive();
  const run = useCallback(async (command: string, args: Record<string, unknown> = {}, keepMessage = false): Promise<boolean> => {
    if (busyRef.current) return false;
    busyRef.current = true;
    setBusy(true);
    if (!keepMessage) setMessage('');
    try {
      const library = read(await invoke(command, args));
      if (alive.current) setLibrary(library);
      return true;
    } catch (reason) {
      if (alive.current) setMessage(messageOf(reason));
      return false;
    } finally {
      busyRef.current = false;
      if (alive.current) setBusy(false);
    }
  }, [read, setLibrary]);
  return { busy, message, setMessage, run };
}

interface DialogProps<T> {
  library: T | null;
  setLibrary(library: T): void;
  onClose(): void;
}

// A dialog's library: opening loads it and the preset candidates together; the import row's
// choice; the command runner. `working` covers the opening load too.
function usePresetLibrary<T>(listCommand: string, candidatesCommand: string, read: (answer: unknown) => T, setLibrary: (library: T) => void) {
  const [candidates, setCandidates] = useState<PresetCandidate[]>([]);
  const [chosen, setChosen] = useState('');
  const commands = useLibraryCommands(read, setLibrary);
  const { setMessage } = commands;
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let alive = true;
    Promise.all([invoke(listCommand), invoke(candidatesCommand)])
      .then(([library, candidates]) => {
        if (!alive) return;
        setLibrary(read(library));
        setCandidates(readCandidates(candidates));
      })
      .catch((reason) => alive && setMessage(messageOf(reason)))
      .finally(() => alive && setLoading(false));
    return () => {
      alive = false;
    };
  }, []);
  return { ...commands, candidates, chosen, setChosen, working: commands.busy || loading };
}

function ImportRow({ candidates, chosen, setChosen, busy, onImport, onDone }: {
  candidates: PresetCandidate[];
  chosen: string;
  setChosen(value: string): void;
  busy: boolean;
  onImport(): void;
  onDone(): void;
}) {
  return (
    <div className="rd-import">
      <select className="rd-select" aria-label="剪映个人组合预设" value={chosen} disabled={busy} onChange={(event) => setChosen(event.target.value)}>
        <option value="">选择剪映个人组合预设…</option>
        {candidates.map((candidate) => (
          <option key={candidate.folder_path} value={candidate.folder_path}>{candidateLabel(candidate)}</option>
        ))}
      </select>
      <button type="button" className="button primary" disabled={!chosen || busy} onClick={onImport}>{busy ? '处理中' : '加载解析'}</button>
      <button type="button" className="button" onClick={onDone}>完成</button>
    </div>
  );
}

function StatusButton({ enabled, disabled, onToggle, label }: { enabled: boolean; disabled: boolean; onToggle(): void; label?: string }) {
  return (
    <button type="button" className={`packaging-status-button ${enabled ? 'enabled' : 'disabled'}`} aria-pressed={enabled}
      aria-label={label} disabled={disabled} onClick={onToggle}>
      {enabled ? '已启用' : '已停用'}
    </button>
  );
}

// A package of either library: name, source line, status button, delete button for user packages.
function PackageCard({ pack, detail, deleteTitle, working, onToggle, onDelete, children }: {
  pack: { package_id: string; name?: string; source_type?: string; enabled?: boolean };
  detail: string;
  deleteTitle: string;
  working: boolean;
  onToggle(): void;
  onDelete(): void;
  children: ReactNode;
}) {
  return (
    <article className="rd-package" data-package-id={pack.package_id}>
      <div className="rd-package-head">
        <div className="rd-package-title">
          <strong>{packageName(pack)}</strong>
          <span>{detail}</span>
        </div>
        <StatusButton enabled={pack.enabled === true} disabled={working} onToggle={onToggle} />
        {pack.source_type !== 'builtin' && (
          <button type="button" className="rd-icon rd-delete" title={deleteTitle} aria-label={`删除 ${packageName(pack)}`}
            disabled={working} onClick={onDelete}><CloseIcon /></button>
        )}
      </div>
      {children}
    </article>
  );
}

// ---- background music -------------------------------------------------------------------

// Each song row is SONG_PITCH px apart (height and margin in the style sheet).
const SONG_PITCH = 44;
const songLayout = () => ({ pitch: SONG_PITCH, columns: 1 });

function PlayIcon({ playing }: { playing: boolean }) {
  return (
    <svg viewBox="0 0 24 24" width="12" height="12" fill="currentColor" aria-hidden="true">
      <path d={playing ? 'M7 5h3.5v14H7zM13.5 5H17v14h-3.5z' : 'M8 5v14l11-7z'} />
    </svg>
  );
}

// Mounted only with its row, which is drawn only in or near view: each audio element is one
// media pipeline in the window.
function CompactPlayer({ item, known, onKnown }: {
  item: BgmItem;
  known: { position: number; duration: number } | undefined;
  onKnown(times: { position: number; duration: number }): void;
}) {
  const audio = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const name = songName(item);
  const report = () => {
    const element = audio.current;
    if (element) onKnown({ position: element.currentTime, duration: element.duration });
  };
  const toggle = () => {
    const element = audio.current;
    if (!element) return;
    if (playing) {
      element.pause();
      setPlaying(false);
      return;
    }
    element.play().then(() => setPlaying(true), () => setPlaying(false));
  };
  return (
    <span className="rd-player">
      <button type="button" className="rd-play" title={`${playing ? '暂停' : '播放'} ${name}`} aria-label={`${playing ? '暂停' : '播放'} ${name}`}
        disabled={!item.file_path} onClick={toggle}><PlayIcon playing={playing} /></button>
      {item.file_path && (
        <audio ref={audio} src={assetUrl(item.file_path)} preload="metadata" onLoadedMetadata={report} onTimeUpdate={report}
          onEnded={() => {
            if (audio.current) audio.current.currentTime = 0;
            setPlaying(false);
            report();
          }} />
      )}
      <span className="rd-time">{known ? `${timeText(known.position)} / ${timeText(known.duration)}` : ''}</span>
    </span>
  );
}

function LocalMusicDialog({ library, busy, message, run, setMessage, onClose }: {
  library: BgmLibrary;
  busy: boolean;
  message: string;
  run(command: string, args?: Record<string, unknown>): Promise<boolean>;
  setMessage(text: string): void;
  onClose(): void;
}) {
  const [deleting, setDeleting] = useState<BgmItem | null>(null);
  const [list, setList] = useState<HTMLElement | null>(null);
  const [times, setTimes] = useState<Record<string, { position: number; duration: number }>>({});
  const items = library.items ?? [];
  const shown = usePitchWindow(list, list, items.length, songLayout);

  const add = async (paths: string[]) => {
    if (paths.length === 0) return;
    if (await run('import_user_bgm_files', { paths })) setMessage('BGM 已保存到用户数据目录。');
  };
  const dragging = useDropEvents(true, (paths) => void add(paths));

  // Files dropped onto the page itself would make the web view open them.
  useEffect(() => {
    const swallow = (event: DragEvent) => event.preventDefault();
    window.addEventListener('dragover', swallow);
    window.addEventListener('drop', swallow);
    return () => {
      window.removeEventListener('dragover', swallow);
      window.removeEventListener('drop', swallow);
    };
  }, []);

  const pick = async () => {
    try {
      const chosen = await openDialog({ title: '添加本地 MP3', directory: false, multiple: true, filters: [MUSIC_FILTER] });
      await add(Array.isArray(chosen) ? chosen : typeof chosen === 'string' ? [chosen] : []);
    } catch (reason) {
      setMessage(messageOf(reason));
    }
  };
  const copy = async (name: string) => {
    setMessage((await copyText(name)) ? `已复制：${name}` : '复制失败，请手动选择文件名。');
  };
  return (
    <Modal title="本地 MP3" closeLabel="关闭本地 BGM 管理" className="rd-dialog rd-local" onClose={onClose}
      footer={<button type="button" className="button primary" onClick={onClose}>完成</button>}>
      <p className="ai-muted">拖入用户自己的音乐并保存到 Kanvo 用户数据中。</p>
      <button type="button" className={`rd-drop${dragging ? ' is-active' : ''}`} disabled={busy} onClick={() => void pick()}>
        <strong>{busy ? '正在处理音乐…' : '把音乐拖到这里'}</strong>
        <span>也可以点击选择 MP3、WAV、M4A 或 AAC</span>
      </button>
      {message && <p className="rd-message">{message}</p>}
      {/* Spacers, not padding: the list is its own scroll box, and its padding would stretch it. */}
      <ul className="rd-songs" ref={setList}>
        {shown.padTop > 0 && <li className="rd-spacer" aria-hidden="true" style={{ height: shown.padTop }} />}
        {items.slice(shown.first, shown.last).map((item) => {
          const name = songName(item);
          return (
            <li key={item.bgm_id} className="rd-song" data-bgm-id={item.bgm_id}>
              <button type="button" className="rd-icon" title="复制文件名" aria-label={`复制 ${name}`} onClick={() => void copy(name)}><CopyIcon /></button>
              <span className="rd-song-name" title={name}>{name}</span>
              <CompactPlayer item={item} known={times[item.bgm_id]}
                onKnown={(known) => setTimes((current) => ({ ...current, [item.bgm_id]: known }))} />
              <button type="button" className="rd-icon rd-delete" title="删除这首 BGM" aria-label={`删除 ${name}`} disabled={busy}
                onClick={() => setDeleting(item)}><CloseIcon /></button>
            </li>
          );
        })}
        {shown.padBottom > 0 && <li className="rd-spacer" aria-hidden="true" style={{ height: shown.padBottom }} />}
      </ul>
      {!busy && items.length === 0 && <p className="ai-empty">还没有本地 BGM，拖入音乐即可自动保存。</p>}
      {deleting && (
        <ConfirmDialog title="删除这首 BGM？" paragraphs={[`将从用户 BGM 库和本地托管目录中删除“${songName(deleting)}”。`]}
          confirmLabel="确认删除" busyLabel="删除中" danger busy={busy}
          onCancel={() => setDeleting(null)}
          onConfirm={() => void run('delete_user_bgm', { bgmId: deleting.bgm_id }).then(() => setDeleting(null))} />
      )}
    </Modal>
  );
}

export function MusicDialog({ library, setLibrary, onClose }: DialogProps<BgmLibrary>) {
  const [localOpen, setLocalOpen] = useState(false);
  const [deleting, setDeleting] = useState<BgmPackage | null>(null);
  const { busy, working, message, setMessage, run, candidates, chosen, setChosen } =
    usePresetLibrary('list_user_bgm_library', 'list_bgm_preset_candidates', readBgmLibrary, setLibrary);
  const shown = library ?? {};
  const items = shown.items ?? [];
  const packages = shown.resource_packages ?? [];

  const parse = async () => {
    if (await run('import_bgm_resource_preset', { presetDir: chosen })) setMessage('剪映 BGM 资源已解析并写入索引；暂未接入实际剪辑使用。');
  };
  const remove = async (pack: BgmPackage) => {
    const done = await run('delete_bgm_resource_package', { packageId: pack.package_id });
    setDeleting(null);
    if (done) setMessage(`已删除资源索引：${packageName(pack)}`);
  };
  return (
    <Modal title="BGM 背景音乐" closeLabel="关闭 BGM 背景音乐" className="rd-dialog" onClose={onClose}>
      <p className="ai-muted">这里只负责导入、解析和管理音乐；实际剪辑使用规则后续统一设置。</p>
      <ImportRow candidates={candidates} chosen={chosen} setChosen={setChosen} busy={working} onImport={() => void parse()} onDone={onClose} />
      <div className="rd-local-row">
        <button type="button" className="button" onClick={() => setLocalOpen(true)}>添加本地 MP3</button>
        {items.length > 0 && <span className="state-pill ok">{items.length} 首</span>}
      </div>
      {message && <p className="rd-message">{message}</p>}
      <div className="rd-summary">
        <span>剪映资源 {bgmResourceCount(shown)} 首</span>
        <span>本地音乐 {items.length} 首</span>
      </div>
      <div className="rd-packages">
        {packages.map((pack) => (
          <PackageCard key={pack.package_id} pack={pack} detail={`${sourceLabel(pack)} · ${pack.resources?.length ?? 0} 首`}
            deleteTitle="删除这个 BGM 资源索引" working={working} onDelete={() => setDeleting(pack)}
            onToggle={() => void run('set_bgm_resource_package_enabled', { packageId: pack.package_id, enabled: pack.enabled !== true })}>
            <ul className="rd-resource-names">
              {(pack.resources ?? []).map((resource, index) => (
                <li key={`${resource.bgm_ref ?? ''}-${index}`} title={resource.name ?? ''}>{resource.name ?? ''}</li>
              ))}
            </ul>
          </PackageCard>
        ))}
      </div>
      {!working && packages.length === 0 && <p className="ai-empty">还没有剪映 BGM 资源，可选择包含音乐的组合预设进行解析。</p>}
      {deleting && (
        <ConfirmDialog title="删除这个 BGM 资源索引？"
          paragraphs={[`将移除“${packageName(deleting)}”的解析记录，不会删除剪映中的原个人预设。`]}
          confirmLabel="确认删除" busyLabel="删除中" danger busy={busy}
          onCancel={() => setDeleting(null)} onConfirm={() => void remove(deleting)} />
      )}
      {localOpen && (
        <LocalMusicDialog library={shown} busy={busy} message={message} run={run} setMessage={setMessage}
          onClose={() => setLocalOpen(false)} />
      )}
    </Modal>
  );
}

// ---- packaging ----------------------------------------------------------------------------

export function PackagingDialog({ library, setLibrary, onClose }: DialogProps<PackagingLibrary>) {
  const [expanded, setExpanded] = useState(false);
  const [tab, setTab] = useState<ResourceKind | 'all'>('all');
  const [deleting, setDeleting] = useState<PackagingPackage | null>(null);
  const { busy, working, message, setMessage, run, candidates, chosen, setChosen } =
    usePresetLibrary('list_packaging_resource_library', 'list_packaging_preset_candidates', readPackagingLibrary, setLibrary);
  const shown = library ?? {};
  const packages = shown.packages ?? [];
  const rows = detailRows(shown, tab);
  const anyEnabled = packages.some((pack) => pack.enabled === true);

  const parse = async () => {
    if (await run('import_packaging_resource_preset', { presetDir: chosen })) setMessage('包装资源已解析并保存到用户数据目录。');
  };
  const remove = async (pack: PackagingPackage) => {
    const done = await run('delete_packaging_resource_package', { packageId: pack.package_id });
    setDeleting(null);
    if (done) setMessage(`已删除：${packageName(pack)}`);
  };
  return (
    <Modal title="音效花字包装" closeLabel="关闭音效花字包装" className="rd-dialog" onClose={onClose}>
      <p className="ai-muted">这里只负责导入、解析和管理资源；实际剪辑使用规则后续单独设置。</p>
      <ImportRow candidates={candidates} chosen={chosen} setChosen={setChosen} busy={working} onImport={() => void parse()} onDone={onClose} />
      {message && <p className="rd-message">{message}</p>}
      <div className="rd-packages">
        {packages.map((pack) => (
          <PackageCard key={pack.package_id} pack={pack} detail={sourceLabel(pack)} deleteTitle="删除这个用户资源包" working={working}
            onDelete={() => setDeleting(pack)}
            onToggle={() => void run('set_packaging_resource_package_enabled', { packageId: pack.package_id, enabled: pack.enabled !== true }, true)}>
            <div className="rd-counts">
              {RESOURCE_KINDS.map(([kind, label]) => <span key={kind}>{label} {kindCount(pack, kind)}</span>)}
            </div>
          </PackageCard>
        ))}
      </div>
      <button type="button" className="button rd-expand" aria-expanded={expanded} onClick={() => setExpanded((open) => !open)}>
        {expanded ? '收起资源明细' : '展开资源明细'}
      </button>
      {expanded && (
        <div className="rd-details">
          <div className="rd-tabs" role="tablist" aria-label="资源类型">
            {([['all', '全部'], ...RESOURCE_KINDS] as [ResourceKind | 'all', string][]).map(([kind, label]) => (
              <button key={kind} type="button" role="tab" aria-selected={tab === kind} className={`rd-tab${tab === kind ? ' is-active' : ''}`}
                onClick={() => setTab(kind)}>{label}</button>
            ))}
          </div>
          {anyEnabled ? (
            <div className="rd-grid">
              {rows.map(({ resource, pack }) => (
                <div key={`${pack.package_id}:${resource.resource_ref}`} className="rd-resource">
                  <strong title={resource.name ?? ''}>{resource.name ?? ''}</strong>
                  <StatusButton enabled={resource.enabled === true} disabled={working} label={`${resource.name ?? ''}：${resource.enabled === true ? '已启用' : '已停用'}`}
                    onToggle={() => void run('set_packaging_resource_enabled', { resourceRef: resource.resource_ref, enabled: resource.enabled !== true }, true)} />
                  <span>{packageName(pack)} · {kindLabel(resource.kind)}</span>
                </div>
              ))}
            </div>
          ) : (
            <p className="ai-empty">当前没有启用的包装资源包。</p>
          )}
        </div>
      )}
      {deleting && (
        <ConfirmDialog title="删除用户包装资源？"
          paragraphs={[`将删除“${packageName(deleting)}”及其解析出的全部资源记录，不会删除剪映中的原个人预设。`]}
          confirmLabel="确认删除" busyLabel="删除中" danger busy={busy}
          onCancel={() => setDeleting(null)} onConfirm={() => void remove(deleting)} />
      )}
    </Modal>
  );
}
