// The material results browser: the search form, the filters, the result summary and notes, the
// thumbnail grid (or the list view's slot) and the pages. On a library's page it lists that
// library's finished materials even without a query; on the global page it searches only once a
// query is given. Every search goes through one cycle keyed by what it asks for, so a reply for an
// older question is dropped and a refresh of the same question keeps the shown page until the new
// one arrives.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { invoke, messageOf } from '../../../bridge';
import { idOf, isRecord, type SucaiLibrary } from '../../../sucai/snapshot';
import type { MediaType, SucaiMaterial, SucaiSearchReply, SucaiSearchRequest } from '../../../sucai/search';
import {
  effectiveLibrary,
  emptyText,
  offsetOf,
  pageCount,
  pastLastPage,
  rangeText,
  requestKey,
  summaryText,
  PAGE_SIZE,
  type Scope,
} from './model';
import { ResultCard } from './ResultCard';
import { SearchField } from './SearchField';
import { searchText } from '../../../sucai/recentSearches';
import { copyText } from '../../../shared/clipboard';
import { useDialogFocus } from './dialogFocus';
import { useDragOut } from './dragOut';
import { MaterialPreview, type PreviewControl } from './MaterialPreview';
import { JobDialog, useThumbnailJob } from './thumbnailJob';
import { useMaterialTooltip } from './tooltip';

export interface SearchRequest {
  query: string;
  version: number;
}

type View = 'grid' | 'list';

// What the delete of a shown material leaves behind so the page comes back where it was once the
// same question is answered again.
export interface ScrollRestore {
  key: string;
  top: number;
}

export interface ResultsBrowserProps {
  // null on the global search page.
  libraryId: string | null;
  libraries?: readonly SucaiLibrary[];
  active: boolean;
  searchRequest?: SearchRequest;
  refreshKey?: unknown;
  onSearch(request: SucaiSearchRequest): Promise<SucaiSearchReply>;
  onResults?(materials: SucaiMaterial[]): void;
  onClearSelection?(): void;
  onEdit?(material: SucaiMaterial): void;
  onDelete?(material: SucaiMaterial): Promise<boolean>;
  // Above the list view.
  selectionToolbar?: ReactNode;
  // The material table of the list view.
  listContent?: ReactNode;
  thumbnailRequestVersion?: number;
}

const NO_LIBRARIES: readonly SucaiLibrary[] = [];

function scrollParentOf(element: HTMLElement | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    if (node.scrollHeight > node.clientHeight && getComputedStyle(node).overflowY !== 'visible') return node;
  }
  return null;
}

export function ResultsBrowser(props: ResultsBrowserProps) {
  const { libraryId, active } = props;
  const libraries = props.libraries ?? NO_LIBRARIES;
  const [input, setInput] = useState('');
  const [query, setQuery] = useState('');
  const [scope, setScope] = useState<Scope>('library');
  const [libraryFilter, setLibraryFilter] = useState('');
  const [mediaType, setMediaType] = useState<MediaType>('');
  const [view, setView] = useState<View>('grid');
  const [page, setPage] = useState(1);
  const [searchCounter, setSearchCounter] = useState(0);
  const [reply, setReply] = useState<SucaiSearchReply | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const [thumbnails, setThumbnails] = useState<Record<string, string>>({});
  const [thumbnailError, setThumbnailError] = useState('');
  const [preview, setPreview] = useState<SucaiMaterial | null>(null);
  const [actionMessage, setActionMessage] = useState('');
  const [dragError, setDragError] = useState('');
  const [topDialog, setTopDialog] = useState('preview');
  const previewControl = useRef<PreviewControl | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const rootRef = useRef<HTMLDivElement>(null);

  // The owner's callbacks change identity on every render; the cycle reads the latest ones.
  const latest = useRef(props);
  latest.current = props;
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const tooltip = useMaterialTooltip();
  const drag = useDragOut(setDragError);
  const job = useThumbnailJob(active, () => setPreview(null));
  const thumbnailRefresh = job.refresh;

  const effective = effectiveLibrary(libraryId, scope, libraryFilter, libraries);

  const lastKey = useRef<string | null>(null);
  const cycle = useRef(0);
  const scrollRestore = useRef<ScrollRestore | null>(null);

  useEffect(() => {
    const input = { pageLibrary: libraryId, query, effectiveLibrary: effective, mediaType, page };
    const key = requestKey(input);
    const id = ++cycle.current;
    setError('');
    if (key !== lastKey.current && scrollRestore.current?.key !== key) {
      setReply(null);
      latest.current.onResults?.([]);
    }
    lastKey.current = key;
    if (!libraryId && !query) {
      setLoading(false);
      return;
    }
    setLoading(true);
    const settle = (apply: () => void) => {
      if (!alive.current || id !== cycle.current) return;
      apply();
      setLoading(false);
    };
    latest.current
      .onSearch({ query, libraryId: effective, mediaType, offset: offsetOf(page), limit: PAGE_SIZE })
      .then(
        (answer) =>
          settle(() => {
            const target = pastLastPage(page, answer.total);
            if (target !== null) {
              if (scrollRestore.current) scrollRestore.current.key = requestKey({ ...input, page: target });
              setPage(target);
              return;
            }
            setReply(answer);
            latest.current.onResults?.(answer.materials);
            const restore = scrollRestore.current;
            if (restore?.key === key) {
              scrollRestore.current = null;
              requestAnimationFrame(() => {
                const scroller = scrollParentOf(rootRef.current);
                if (scroller) scroller.scrollTop = Math.min(restore.top, scroller.scrollHeight - scroller.clientHeight);
              });
            }
          }),
        (reason) => settle(() => setError(messageOf(reason))),
      );
  }, [libraryId, query, effective, mediaType, page, props.refreshKey, searchCounter]);

  const submit = useCallback((text: string) => {
    const entry = searchText(text);
    setInput(entry);
    setQuery(entry);
    setPage(1);
    setSearchCounter((count) => count + 1);
    inputRef.current?.focus();
  }, []);

  // Each new request object from the owner searches its text over all libraries.
  const request = props.searchRequest;
  useEffect(() => {
    if (!request || request.version === 0) return;
    setLibraryFilter('');
    submit(request.query);
  }, [request, submit]);

  // A chosen library that went away: back to all libraries.
  const filterGone = libraryFilter !== '' && !libraries.some((library) => idOf(library) === libraryFilter);
  useEffect(() => {
    if (!filterGone) return;
    setLibraryFilter('');
    setPage(1);
    latest.current.onClearSelection?.();
  }, [filterGone]);

  // Thumbnails of the shown page; a reply for an older id list is dropped.
  const ids = reply?.materials.map((material) => material.id) ?? [];
  const idsKey = ids.join('\n');
  useEffect(() => {
    setThumbnails({});
    setThumbnailError('');
    const materialIds = idsKey ? idsKey.split('\n') : [];
    if (materialIds.length === 0) return undefined;
    let current = true;
    invoke('get_sucai_thumbnails', { materialIds }).then(
      (answer) => {
        if (!current || !alive.current) return;
        const map = isRecord(answer) && isRecord(answer.thumbnails) ? answer.thumbnails : {};
        setThumbnails(Object.fromEntries(Object.entries(map).filter(([, path]) => typeof path === 'string')) as Record<string, string>);
      },
      (reason) => {
        if (current && alive.current) setThumbnailError(messageOf(reason));
      },
    );
    return () => {
      current = false;
    };
  }, [idsKey, thumbnailRefresh]);

  // A new detail-page request starts the job for the page's library.
  const thumbnailRequest = props.thumbnailRequestVersion ?? 0;
  const startJob = job.start;
  // The value a browser is created with is an old request, not a new one.
  const seenRequest = useRef(thumbnailRequest);
  useEffect(() => {
    if (thumbnailRequest === seenRequest.current) return;
    seenRequest.current = thumbnailRequest;
    startJob(libraryId);
    // Only a new request value starts a job; a browser's library never changes.
  }, [thumbnailRequest]);

  // A hidden browser closes its preview and tooltip; the job dialog waits for its return.
  const hideTooltip = tooltip.hide;
  useEffect(() => {
    if (active) return;
    setPreview(null);
    hideTooltip();
  }, [active, hideTooltip]);
  useEffect(() => hideTooltip(), [preview, job.open, drag.activeMaterial, idsKey, hideTooltip]);

  const dialogOpen = active && (preview !== null || job.open);
  useDialogFocus(dialogOpen, job.open ? `job:${job.starting}:${job.job?.status ?? ''}` : topDialog);

  // Escape closes the topmost thing it may close: the confirmation, an idle job dialog, the preview.
  const jobClose = job.close;
  const jobOpen = job.open;
  const jobBusy = job.starting || job.job?.status === 'running' || job.job?.status === 'stopping';
  useEffect(() => {
    if (!dialogOpen) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      const control = previewControl.current;
      if (preview && control?.deleting) return;
      if (preview && control?.confirmOpen) control.closeConfirm();
      else if (jobOpen) {
        if (!jobBusy) jobClose();
      } else setPreview(null);
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [dialogOpen, preview, jobOpen, jobBusy, jobClose]);

  const open = (material: SucaiMaterial) => {
    setActionMessage('');
    setDragError('');
    setPreview(material);
  };
  const locate = (material: SucaiMaterial) => {
    setActionMessage('');
    invoke('reveal_sucai_material', { materialId: material.id }).catch((reason) => {
      if (alive.current) setActionMessage(messageOf(reason));
    });
  };
  // Paths are written as the platform spells them; this system's separator is "/".
  const copyPath = (material: SucaiMaterial) => {
    void copyText(typeof material.path === 'string' ? material.path : '').then((copied) => {
      if (alive.current) setActionMessage(copied ? '已复制素材路径。' : '复制失败，请从素材详情中复制文件路径。');
    });
  };

  const clearSelection = () => latest.current.onClearSelection?.();
  const materials = reply?.materials ?? [];
  const total = reply?.total ?? 0;
  const pages = pageCount(total);
  const listView = view === 'list';
  const showList = listView && (libraryId !== null || query !== '');
  const showEmpty = !loading && !error && materials.length === 0 && (!listView || (!libraryId && !query));

  return (
    <div className="sucai-browser" ref={rootRef} data-library={libraryId ?? ''}>
      <SearchField value={input} onChange={setInput} onSubmit={submit} enabled={active} inputRef={inputRef}
        placeholder={libraryId ? '搜索画面描述或关键词，如海边日落、游客赶海' : '搜索素材，可输入关键词或一句文案'}
        label="搜索素材" submitLabel="搜索" submitDisabled={loading} />

      <div className="sucai-browser-tools">
        {libraryId ? (
          <select aria-label="搜索范围" value={scope} onChange={(event) => { setScope(event.target.value as Scope); setPage(1); }}>
            <option value="library">当前素材库</option>
            <option value="all">全部素材库</option>
          </select>
        ) : (
          <select aria-label="搜索素材库" value={libraryFilter}
            onChange={(event) => { setLibraryFilter(event.target.value); setPage(1); clearSelection(); }}>
            <option value="">全部素材库</option>
            {libraries.map((library) => <option key={library.id} value={library.id}>{library.name}</option>)}
          </select>
        )}
        <select aria-label="素材类型" value={mediaType} onChange={(event) => { setMediaType(event.target.value as MediaType); setPage(1); }}>
          <option value="">全部类型</option>
          <option value="video">视频</option>
          <option value="image">图片</option>
        </select>
        <div className="sucai-view-switch" role="group" aria-label="展示方式">
          <button type="button" aria-pressed={!listView} className={listView ? '' : 'pressed'}
            onClick={() => { setView('grid'); clearSelection(); }}>网格</button>
          <button type="button" aria-pressed={listView} className={listView ? 'pressed' : ''} onClick={() => setView('list')}>列表</button>
        </div>
      </div>

      <div className="sucai-browser-summary" role="status" aria-live="polite">
        <span>{summaryText(loading, reply, query)}</span>
        {query && !loading && reply && (
          <button type="button" className="sucai-link"
            onClick={() => { setInput(''); setQuery(''); setPage(1); }}>清除搜索</button>
        )}
      </div>

      {reply?.message && <p className="sucai-browser-note">{reply.message}</p>}
      {error && <p className="sucai-browser-note error" role="alert">{error}</p>}
      {thumbnailError && <p className="sucai-browser-note">{`缩略图暂不可用，可先预览原素材。${thumbnailError}`}</p>}
      {actionMessage && <p className="sucai-browser-note" role="status">{actionMessage}</p>}
      {dragError && !preview && <p className="sucai-browser-note error" role="alert">{dragError}</p>}

      {listView && props.selectionToolbar}
      {showList ? (
        props.listContent ?? null
      ) : (
        materials.length > 0 && (
          <ul className="sucai-grid">
            {materials.map((material) => (
              <ResultCard key={material.id} material={material} thumbnail={thumbnails[material.id]} onEdit={props.onEdit}
                onOpen={open} onLocate={locate} onCopyPath={copyPath} dragging={drag.activeMaterial === material.id}
                surface={drag.surface(material)} onTooltip={(m, event) => tooltip.prepare(m, false, event)}
                onTooltipMove={tooltip.move} onTooltipHide={tooltip.hide} />
            ))}
          </ul>
        )
      )}
      {showEmpty && <p className="sucai-browser-empty">{emptyText(libraryId, query)}</p>}

      {active && preview && (
        <MaterialPreview material={preview} actionMessage={actionMessage} dragError={dragError}
          dragging={drag.activeMaterial === preview.id} control={previewControl} surface={drag.surface}
          onTooltip={(m, event) => tooltip.prepare(m, true, event)} onTooltipMove={tooltip.move} onTooltipHide={tooltip.hide}
          onLocate={locate} onCopyPath={copyPath} onClose={() => setPreview(null)} onTopChange={setTopDialog}
          onDeleteStart={() => {
            const scroller = scrollParentOf(rootRef.current);
            scrollRestore.current = { key: lastKey.current ?? '', top: scroller?.scrollTop ?? 0 };
          }}
          onDelete={(material) => latest.current.onDelete?.(material) ?? Promise.resolve(false)}
          onDeleted={() => {
            setPreview(null);
            setSearchCounter((count) => count + 1);
            latest.current.onClearSelection?.();
          }}
          onDeleteFailed={() => {
            scrollRestore.current = null;
          }} />
      )}
      {active && job.open && <JobDialog state={job} />}
      {tooltip.element}

      {reply && total > PAGE_SIZE && (
        <nav className="sucai-pages" aria-label="分页">
          <span className="sucai-muted">{rangeText(reply)}</span>
          <span className="sucai-spacer" />
          <button type="button" className="button" disabled={loading || page <= 1} onClick={() => setPage((p) => Math.max(1, p - 1))}>上一页</button>
          <span>{`${page} / ${pages}`}</span>
          <button type="button" className="button" disabled={loading || !reply.has_more} onClick={() => setPage((p) => p + 1)}>下一页</button>
        </nav>
      )}
    </div>
  );
}
