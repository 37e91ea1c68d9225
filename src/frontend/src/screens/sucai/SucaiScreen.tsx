// The material library screen: the libraries, the global search, the storage and matching
// settings, and one library's detail page. Its own state starts afresh on every entry; the
// material state layer holds everything that outlives it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { messageOf, openDialog } from '../../bridge';
import { useFrame } from '../../app/frameContext';
import { copyText } from '../../shared/clipboard';
import { displayPath } from '../../shared/displayPath';
import { formatCount, sucaiStateLabel } from '../../sucai/labels';
import type { MatchingPolicy } from '../../sucai/policy';
import { startOrganizingPrompt, thisLibraryPrompt } from '../../sucai/prompts';
import { countOf, findLibrary, librariesOf, textOf, type SucaiLibrary } from '../../sucai/snapshot';
import { useSucaiState } from '../../sucai/useSucai';
import { ConfirmDialog } from '../../ui/Modal';
import { useDropEvents } from '../../ui/useDropEvents';
import { BrowserSlot, type SearchRequest } from './BrowserSlot';
import { SearchField } from './browser/SearchField';
import { MoreMenu } from './MoreMenu';
import { useMaterialTable } from './table/useMaterialTable';
import {
  AddPanel,
  AddResultPanel,
  CreatePanel,
  DedupPanel,
  EmbeddingPanel,
  GuidePanel,
  OrganizeGuidePanel,
  StorageResultPanel,
  type PanelId,
} from './Panels';
import { addSourcePaths, dataTransferPaths, sourcePathsOf } from './paths';
import {
  analysisDisabled,
  clearPendingText,
  deleteLibraryText,
  HINT_CLEAR_MS,
  HINTS,
  indexItemLabel,
  libraryCountsLine,
  storageSaveLabel,
} from './texts';
import './sucai.css';

type Tab = 'libraries' | 'search' | 'settings';
type Confirm = 'delete' | 'clearPending' | 'storageMove' | null;

const TABS: { id: Tab; label: string }[] = [
  { id: 'libraries', label: '我的素材库' },
  { id: 'search', label: '搜索' },
  { id: 'settings', label: '设置' },
];

const DROP_WARNING = 'Failed to register sucai drag drop handler';
export const USAGE_CLEAR_QUESTION = '确定清空所有素材库的使用记录吗？这不会删除素材或分析数据。';

// A message strip that clears itself a fixed time after it was last set.
function useHint(): [string, (text: string) => void] {
  const [hint, setHintText] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const setHint = useCallback((text: string) => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    setHintText(text);
    if (text) timer.current = setTimeout(() => setHintText(''), HINT_CLEAR_MS);
  }, []);
  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);
  return [hint, setHint];
}

export function SucaiScreen() {
  const frame = useFrame();
  const layer = frame.sucai;
  const state = useSucaiState(layer);
  const libraries = librariesOf(state.sucaiDbStatus);

  const [tab, setTab] = useState<Tab>('libraries');
  const [panel, setPanel] = useState<PanelId | null>(null);
  const [confirm, setConfirm] = useState<Confirm>(null);
  const [enteredId, setEnteredId] = useState(state.selectedSucaiLibraryId);
  const [homeSearch, setHomeSearch] = useState('');
  const [searchRequest, setSearchRequest] = useState<SearchRequest>({ query: '', version: 0 });
  const [searchMounted, setSearchMounted] = useState(false);
  const [thumbnailVersion, setThumbnailVersion] = useState(0);
  const [menuOpen, setMenuOpen] = useState(false);
  const [createName, setCreateName] = useState('');
  const [sourcePaths, setSourcePaths] = useState('');
  const [addResult, setAddResult] = useState<{ importedCount: number; skippedCount: number } | null>(null);
  const [webDropActive, setWebDropActive] = useState(false);
  const [importing, setImporting] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [clearingUsage, setClearingUsage] = useState(false);
  const [newStorageDir, setNewStorageDir] = useState('');
  const [storageError, setStorageError] = useState('');
  const [hint, setHint] = useHint();
  const materials = useMaterialTable({
    layer,
    setNotice: frame.setNotice,
    setHint,
    shownPage: tab === 'search' ? 'search' : 'library',
    resetKey: JSON.stringify([enteredId, state.selectedSucaiCollectionId, tab]),
  });

  const entered = enteredId ? findLibrary(state.sucaiDbStatus, enteredId) : undefined;
  const agentFile = displayPath(frame.agentContextFile);
  const dbPath = textOf(state.sucaiDbStatus?.db_path);
  const baseDir = textOf(state.sucaiStorageStatus?.library_base_dir);
  const storageMaterials = countOf(state.sucaiStorageStatus?.material_count);

  // Scroll positions of the home and search pages, kept across tab changes.
  const homeRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLDivElement>(null);
  const homeScroll = useRef(0);
  const searchScroll = useRef(0);
  const showingHome = tab === 'libraries' && !entered;
  const showingSearch = tab === 'search';
  useLayoutEffect(() => {
    if (showingHome && homeRef.current) homeRef.current.scrollTop = homeScroll.current;
  }, [showingHome]);
  useLayoutEffect(() => {
    if (showingSearch && searchRef.current) searchRef.current.scrollTop = searchScroll.current;
  }, [showingSearch, searchRequest.version]);

  // The menu closes when the library, the collection or the tab changes.
  useEffect(() => setMenuOpen(false), [enteredId, state.selectedSucaiCollectionId, tab]);

  const addOpen = panel === 'add' && Boolean(entered);
  const addPaths = useCallback((paths: string[]) => {
    setSourcePaths((current) => addSourcePaths(current, paths));
    setAddResult(null);
    setHint('');
  }, [setHint]);
  const nativeDropActive = useDropEvents(addOpen, addPaths, DROP_WARNING);

  const closePanel = () => setPanel(null);
  const chooseTab = (next: Tab) => {
    if (tab === 'libraries' && !entered && homeRef.current) homeScroll.current = homeRef.current.scrollTop;
    if (tab === 'search' && searchRef.current) searchScroll.current = searchRef.current.scrollTop;
    if (next === 'search') setSearchMounted(true);
    if (next === 'settings') {
      setEnteredId('');
      layer.selectSucaiLibrary('');
    }
    setTab(next);
  };
  const enterLibrary = (id: string) => {
    if (homeRef.current) homeScroll.current = homeRef.current.scrollTop;
    setTab('libraries');
    setEnteredId(id);
    layer.selectSucaiLibrary(id);
  };
  const leaveLibrary = () => {
    setEnteredId('');
    layer.selectSucaiLibrary('');
    layer.selectSucaiCollection('');
  };

  // The field has trimmed, cut and remembered the text.
  const submitSearch = (query: string) => {
    setSearchRequest((last) => ({ query, version: last.version + 1 }));
    searchScroll.current = 0;
    chooseTab('search');
  };

  const copy = async (text: string, notice: string): Promise<boolean> => {
    if (!(await copyText(text))) return false;
    frame.setNotice(notice);
    return true;
  };
  const copyOrganizing = async (library: SucaiLibrary) => {
    const text = startOrganizingPrompt({ agentContextFile: agentFile, dbPath, library });
    if (await copy(text, '开始整理提示词已复制，可以直接粘贴给 Agent。')) closePanel();
  };

  const createLibrary = async () => {
    const name = createName.trim();
    if (!name) {
      setHint(HINTS.nameMissing);
      return;
    }
    const id = await layer.createSucaiLibrary(name);
    if (!id) return;
    setTab('libraries');
    setEnteredId(id);
    setCreateName('');
    closePanel();
  };

  const importPaths = async (library: SucaiLibrary) => {
    const paths = sourcePathsOf(sourcePaths);
    if (paths.length === 0) {
      setHint(HINTS.pathsMissing);
      return;
    }
    setImporting(true);
    const result = await layer.importSucaiMaterials(library, paths);
    setImporting(false);
    if (!result) return;
    setAddResult(result);
    setSourcePaths('');
    setPanel('addResult');
    setHint('');
    frame.setNotice('素材已添加到待整理列表，可以复制提示词给 Agent 开始整理。');
  };

  const onWebDrop = (transfer: DataTransfer | null) => {
    setWebDropActive(false);
    const paths = dataTransferPaths(transfer);
    if (paths.length === 0) setHint(HINTS.nothingDropped);
    else addPaths(paths);
  };

  const deleteLibrary = async (library: SucaiLibrary) => {
    setDeleting(true);
    const ok = await layer.deleteSucaiLibrary(library);
    setDeleting(false);
    if (!ok) return;
    setConfirm(null);
    setMenuOpen(false);
    leaveLibrary();
  };

  const clearPending = async (library: SucaiLibrary) => {
    setClearing(true);
    const result = await layer.clearSucaiPendingSources(library);
    setClearing(false);
    if (!result) return;
    setConfirm(null);
    frame.setNotice(`已清除 ${formatCount(result.clearedCount)} 个待整理素材。`);
  };

  const chooseStorageDir = async () => {
    let chosen: string | string[] | null;
    try {
      chosen = await openDialog({ directory: true, multiple: false, defaultPath: baseDir });
    } catch (reason) {
      layer.setSucaiMessage(messageOf(reason));
      return;
    }
    const path = typeof chosen === 'string' ? chosen.trim() : '';
    if (!path) return;
    setNewStorageDir(path);
    setStorageError('');
    setHint('');
  };

  const runStorageChange = async () => {
    const folder = newStorageDir.trim();
    if (!folder) {
      setStorageError(HINTS.folderMissing);
      setHint(HINTS.folderMissing);
      return;
    }
    const hadMaterials = storageMaterials > 0;
    setStorageError('');
    const result = await layer.updateSucaiStorageDir(folder);
    if (!result.ok) {
      setStorageError(result.error || '保存目录没有更新，请检查后重试。');
      return;
    }
    setConfirm(null);
    setNewStorageDir('');
    if (hadMaterials) {
      setPanel('storageResult');
    } else {
      setPanel(null);
      frame.setNotice('素材库保存目录已更新。');
    }
  };
  const saveStorage = () => {
    if (!newStorageDir.trim()) {
      setStorageError(HINTS.folderMissing);
      setHint(HINTS.folderMissing);
    } else if (storageMaterials > 0) {
      setConfirm('storageMove');
    } else {
      void runStorageChange();
    }
  };

  const changePolicy = (change: Partial<MatchingPolicy>) => {
    layer.updateSucaiMatchingPolicy({ ...layer.getState().sucaiMatchingPolicy, ...change });
  };
  const clearUsage = async () => {
    if (!window.confirm(USAGE_CLEAR_QUESTION)) return;
    setClearingUsage(true);
    try {
      const { clearedCount } = await frame.clearSucaiUsageHistory();
      frame.setNotice(`已清空 ${clearedCount} 条素材使用记录。`);
    } catch (reason) {
      frame.setNotice(`清空素材使用记录失败：${messageOf(reason)}`);
    } finally {
      setClearingUsage(false);
    }
  };

  const guideButton = (
    <button type="button" className="button sucai-guide-button" onClick={() => setPanel('guide')}>使用指南</button>
  );
  const tabsHeader = (
    <header className="sucai-head">
      <div role="tablist" aria-label="素材库页面" className="sucai-tabs">
        {TABS.map((item) => (
          <button key={item.id} type="button" role="tab" aria-selected={tab === item.id} className={tab === item.id ? 'active' : ''}
            onClick={() => chooseTab(item.id)}>
            {item.label}
          </button>
        ))}
      </div>
      {guideButton}
    </header>
  );

  const home = (
    <div className="sucai-page" ref={homeRef}>
      {tabsHeader}
      <SearchField value={homeSearch} onChange={setHomeSearch} onSubmit={submitSearch} enabled={showingHome}
        placeholder="搜索全部素材库中的画面…" label="搜索全部素材库" submitLabel="搜索素材" />
      <div className="sucai-toolbar">
        <button type="button" className="button primary" onClick={() => setPanel('create')}> 创建素材库</button>
        <button type="button" className="button" onClick={() => void layer.refreshSucaiStatus()}> 刷新</button>
      </div>
      {libraries.length === 0 ? (
        <div className="sucai-empty">
          <strong>还没有素材库</strong>
          <p>先创建一个素材库，再进入详情页添加素材。</p>
          <button type="button" className="button primary" onClick={() => setPanel('create')}> 创建素材库</button>
        </div>
      ) : (
        <ul className="sucai-cards">
          {libraries.map((library) => {
            const isDefault = library.id === state.defaultSucaiLibraryId;
            return (
              <li key={library.id} className="sucai-card">
                <div className="sucai-card-head">
                  <strong className="sucai-name" title={library.name}>{library.name}</strong>
                  <span className="sucai-state">{sucaiStateLabel(library)}</span>
                </div>
                <p className="sucai-muted">{libraryCountsLine(library)}</p>
                <div className="sucai-card-actions">
                  <button type="button" className="button primary" onClick={() => enterLibrary(library.id)}>进入素材库</button>
                  <button type="button" className="button"
                    onClick={() => void copy(thisLibraryPrompt({ agentContextFile: agentFile, library }), `素材库“${library.name}”提示词已复制，可以发送给 Agent 使用。`)}>
                     复制提示词
                  </button>
                  <button type="button" className={`button${isDefault ? ' pressed' : ''}`} aria-pressed={isDefault}
                    onClick={() => { if (!isDefault) layer.setDefaultSucaiLibrary(library.id); }}>
                    {isDefault ? '默认素材库' : '设为默认'}
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );

  const detail = entered && (
    <div className="sucai-page">
      <header className="sucai-head sucai-detail-head">
        <button type="button" className="button" onClick={leaveLibrary}>返回素材库</button>
        <strong className="sucai-name" title={entered.name}>{entered.name}</strong>
        <span className="sucai-state">{sucaiStateLabel(entered)}</span>
        <span className="sucai-spacer" />
        <button type="button" className="button" onClick={() => void layer.refreshSucaiStatus()}>刷新素材库</button>
        {guideButton}
      </header>
      <div className="sucai-stats">
        <span>
          {`待整理 ${formatCount(entered.pending_source_count)}`}
          {countOf(entered.pending_source_count) > 0 && (
            <button type="button" className="sucai-link" onClick={() => setConfirm('clearPending')}>清除</button>
          )}
        </span>
        <span>{`已整理 ${formatCount(entered.material_count)}`}</span>
        <span>{`可匹配 ${formatCount(entered.embedded_count)} / ${formatCount(entered.analyzed_count)}`}</span>
      </div>
      <div className="sucai-toolbar">
        <button type="button" className="button primary" onClick={() => setPanel('add')}>添加素材</button>
        <button type="button" className="button" disabled={analysisDisabled(entered)} onClick={() => setPanel('organizeGuide')}>开始分析</button>
        <MoreMenu open={menuOpen} setOpen={setMenuOpen}>
          <button type="button" role="menuitem" disabled={state.sucaiEmbeddingBusy}
            onClick={() => { setMenuOpen(false); setPanel('embeddingConfirm'); }}>
            {indexItemLabel(entered, state.sucaiEmbeddingBusy)}
          </button>
          <button type="button" role="menuitem" disabled={countOf(entered.material_count) === 0}
            onClick={() => { setMenuOpen(false); setThumbnailVersion((version) => version + 1); }}>
            补全缩略图
          </button>
          <button type="button" role="menuitem" className="danger" onClick={() => { setMenuOpen(false); setConfirm('delete'); }}>
            删除此素材库
          </button>
        </MoreMenu>
      </div>
      <BrowserSlot key={entered.id} libraryId={entered.id} active={tab === 'libraries'} thumbnailRequestVersion={thumbnailVersion}
        table={materials.slot('library')} />
    </div>
  );

  const settings = (
    <div className="sucai-page">
      {tabsHeader}
      <section className="sucai-card sucai-storage">
        <div className="sucai-row">
          <div className="sucai-grow">
            <strong>当前保存目录</strong>
            <p className="sucai-path" title={baseDir}>{baseDir || '未设置'}</p>
          </div>
          <button type="button" className="button" onClick={() => void chooseStorageDir()}> 更换目录</button>
        </div>
        {newStorageDir && (
          <div className="sucai-row">
            <div className="sucai-grow">
              <strong>新保存目录</strong>
              <p className="sucai-path" title={newStorageDir}>{newStorageDir}</p>
            </div>
            <button type="button" className="button primary" disabled={state.updatingSucaiStorage || !newStorageDir.trim()} onClick={saveStorage}>
              {storageSaveLabel(state.updatingSucaiStorage, state.sucaiStorageStatus?.material_count)}
            </button>
          </div>
        )}
        <div className="sucai-row sucai-meta">
          <span>已有素材</span>
          <span>{`${formatCount(state.sucaiStorageStatus?.library_count)} 个素材库 / ${formatCount(state.sucaiStorageStatus?.material_count)} 个素材`}</span>
          <button type="button" className="button" onClick={() => void layer.openSucaiStorageDir()}> 打开目录</button>
        </div>
      </section>
      <button type="button" className="sucai-card sucai-policy" onClick={() => setPanel('dedup')}>
        <span className="sucai-grow">
          <strong>素材去重</strong>
          <small className="sucai-muted">
            {state.sucaiMatchingPolicy.enabled ? '已开启，批量生成时减少重复使用相同画面。' : '已关闭，按最佳匹配结果选择素材。'}
          </small>
        </span>
        <span className={`sucai-badge${state.sucaiMatchingPolicy.enabled ? ' on' : ''}`}>{state.sucaiMatchingPolicy.enabled ? '已开启' : '已关闭'}</span>
      </button>
    </div>
  );

  return (
    <div className="sucai-screen">
      {tab === 'libraries' && (entered ? detail : home)}
      {tab === 'settings' && settings}
      {searchMounted && (
        <div className="sucai-page" ref={searchRef} hidden={tab !== 'search'}>
          {tabsHeader}
          <BrowserSlot libraryId={null} active={tab === 'search'} searchRequest={searchRequest} table={materials.slot('search')} />
        </div>
      )}
      {hint && <div className="sucai-hint" role="status">{hint}</div>}
      {materials.dialogs}

      {panel === 'create' && <CreatePanel name={createName} setName={setCreateName} onCreate={() => void createLibrary()} onClose={closePanel} />}
      {panel === 'add' && entered && (
        <AddPanel library={entered} paths={sourcePaths} dropActive={nativeDropActive || webDropActive}
          setPaths={(text) => { setSourcePaths(text); setAddResult(null); }}
          onWebDrag={setWebDropActive} onWebDrop={onWebDrop} importing={importing}
          onImport={() => void importPaths(entered)} onClose={closePanel} />
      )}
      {panel === 'addResult' && entered && addResult && (
        <AddResultPanel result={addResult}
          onMore={() => { setSourcePaths(''); setHint(HINTS.nextBatch); setPanel('add'); }}
          onCopy={() => void copyOrganizing(entered)} onClose={closePanel} />
      )}
      {panel === 'organizeGuide' && entered && <OrganizeGuidePanel onCopy={() => void copyOrganizing(entered)} onClose={closePanel} />}
      {panel === 'embeddingConfirm' && entered && (
        <EmbeddingPanel library={entered} busy={state.sucaiEmbeddingBusy} onClose={closePanel}
          onStart={() => { void layer.batchCreateSucaiEmbeddings(entered); closePanel(); }} />
      )}
      {panel === 'storageResult' && <StorageResultPanel onClose={closePanel} />}
      {panel === 'dedup' && (
        <DedupPanel policy={state.sucaiMatchingPolicy} onChange={changePolicy} clearing={clearingUsage}
          onClearUsage={() => void clearUsage()} onClose={closePanel} />
      )}
      {panel === 'guide' && <GuidePanel onClose={closePanel} />}

      {confirm === 'delete' && entered && (
        <ConfirmDialog title="删除素材库？" paragraphs={[deleteLibraryText(entered)]} confirmLabel="确认删除" busyLabel="删除中" danger
          busy={deleting} onConfirm={() => void deleteLibrary(entered)} onCancel={() => setConfirm(null)} />
      )}
      {confirm === 'clearPending' && entered && (
        <ConfirmDialog title="清除待整理素材？" paragraphs={[clearPendingText(entered)]} confirmLabel="确认清除" busyLabel="清除中" danger
          busy={clearing} onConfirm={() => void clearPending(entered)} onCancel={() => setConfirm(null)} />
      )}
      {confirm === 'storageMove' && (
        <ConfirmDialog title="确认更换保存目录？"
          paragraphs={['素材会复制到新的空目录，数据库会同步更新。旧目录中的素材不会自动删除，你可以手动处理。', ...(storageError ? [storageError] : [])]}
          confirmLabel="确认移动" busyLabel="处理中" busy={state.updatingSucaiStorage}
          onConfirm={() => void runStorageChange()} onCancel={() => setConfirm(null)} />
      )}
    </div>
  );
}
