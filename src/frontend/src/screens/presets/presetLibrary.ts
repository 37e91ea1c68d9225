// The state and operations of the preset screens, kept for the page's life: the scans, the
// catalogue pages and their cache, the filters, the favourites index and the online install
// paths. Components read it with usePresetState; the preset actions (install, favourites, menu)
// change it through the operations marked for them.
import { messageOf } from '../../bridge';
import { createObservable } from '../../service/observable';
import type { PresetFilterOptions, PresetPage, ServiceApi } from '../../service/endpoints';
import {
  CATALOGUE_LIMIT_MS,
  createPageCache,
  EMPTY_PAGE,
  hasMorePages,
  pageCacheKey,
  pageQuery,
  type CatalogueSelection,
} from './catalogue';
import { emptyFavoriteIndex, indexFromLegacyList, normalizeFavoriteIndex, stripVanishedPaths, type FavoriteIndex } from './favorites';
import { countText, sourceList, visiblePresets, normalizeTopics, type PresetView } from './filters';
import { categoryMapOf, EMPTY_SCAN, fromCatalogue, normalizeScan, type PresetRecord, type ScanResult } from './presetRecord';

export type DiscoverTab = 'online' | 'favorites';
export type MediaRatio = 'portrait' | 'landscape';

export interface PresetState {
  screen: 'discover' | 'local' | 'other';
  discoverPresetTab: DiscoverTab;
  filter: string;
  sort: string;
  query: string;
  topics: string[];
  tags: string[];
  localScan: ScanResult;
  builtinScan: ScanResult;
  page: PresetPage | null;
  catalogue: PresetRecord[];
  filterOptions: PresetFilterOptions | null;
  loading: boolean;
  remotePresetsLoading: boolean;
  remotePresetsLoadingMore: boolean;
  mediaRatios: Record<string, MediaRatio>;
  favorites: FavoriteIndex;
  favoritesLoaded: boolean;
  installPaths: Record<string, string>;
}

// What the library tells the frame; bound once the root has mounted.
export interface PresetFrame {
  settingsMessage(): string;
  setError(text: string): void;
  setNotice(text: string): void;
  setToast(text: string): void;
  setSearchLoading(loading: boolean): void;
  setScanWarnings(warnings: { local: readonly string[]; builtin: readonly string[] }): void;
  setFavoritesLoaded(loaded: boolean): void;
  closeMenu(): void;
  presetDir(): string;
  savePresetDir(dir: string): Promise<void>;
}

export interface PresetStore {
  readFavoriteIndex(): Record<string, unknown> | undefined;
  readLegacyFavorites(): string[];
  writeFavoriteIndex(index: FavoriteIndex): void;
  readInstallPaths(): Record<string, string>;
  writeInstallPaths(paths: Record<string, string>): void;
}

export interface PresetLibraryDeps {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  service: Pick<ServiceApi, 'fetchPresetPage' | 'fetchPresetFilterOptions'>;
  store: PresetStore;
  now(): number;
  // The catalogue bound; read at each request so a test may lower it.
  limitMs?(): number;
}

const NO_FRAME: PresetFrame = {
  settingsMessage: () => '',
  setError: () => {},
  setNotice: () => {},
  setToast: () => {},
  setSearchLoading: () => {},
  setScanWarnings: () => {},
  setFavoritesLoaded: () => {},
  closeMenu: () => {},
  presetDir: () => '',
  savePresetDir: async () => {},
};

function isAbort(reason: unknown, signal: AbortSignal): boolean {
  return signal.aborted || (reason instanceof DOMException && reason.name === 'AbortError');
}

export function createPresetLibrary(deps: PresetLibraryDeps) {
  const changes = createObservable();
  // Cover orientations change one card at a time as covers load; they have their own signal so a
  // loaded cover redraws its card, not the whole gallery.
  const ratioChanges = createObservable();
  const cache = createPageCache(deps.now);
  const limitMs = () => deps.limitMs?.() ?? CATALOGUE_LIMIT_MS;
  let frame = NO_FRAME;
  let pageController: AbortController | null = null;
  let moreController: AbortController | null = null;
  let state: PresetState = {
    screen: 'other',
    discoverPresetTab: 'online',
    filter: '全部',
    sort: '推荐排序',
    query: '',
    topics: [],
    tags: [],
    localScan: EMPTY_SCAN,
    builtinScan: EMPTY_SCAN,
    page: null,
    catalogue: [],
    filterOptions: null,
    loading: true,
    remotePresetsLoading: false,
    remotePresetsLoadingMore: false,
    mediaRatios: {},
    favorites: emptyFavoriteIndex(deps.now()),
    favoritesLoaded: false,
    installPaths: deps.store.readInstallPaths(),
  };

  function update(patch: Partial<PresetState>): void {
    state = { ...state, ...patch };
    if ('remotePresetsLoading' in patch) frame.setSearchLoading(state.remotePresetsLoading);
    if ('localScan' in patch || 'builtinScan' in patch) frame.setScanWarnings({ local: state.localScan.warnings, builtin: state.builtinScan.warnings });
    changes.notify();
  }

  const categories = () => categoryMapOf(state.filterOptions?.category_options);
  const selection = (): CatalogueSelection => state;
  const onlineTabOpen = () => state.screen === 'discover' && state.discoverPresetTab === 'online';

  // Every change of the index is kept, so favourites outlive the page.
  function setFavorites(index: FavoriteIndex): void {
    deps.store.writeFavoriteIndex(index);
    update({ favorites: index });
  }

  function setInstallPaths(paths: Record<string, string>): void {
    deps.store.writeInstallPaths(paths);
    update({ installPaths: paths });
  }

  function showPage(page: PresetPage, append: boolean): void {
    const records = fromCatalogue(page.presets, categories());
    update({
      page: append && state.page ? { presets: [...state.page.presets, ...page.presets], pagination: page.pagination } : page,
      catalogue: append ? [...state.catalogue, ...records] : records,
    });
  }

  async function scanLocal(): Promise<ScanResult> {
    const dir = frame.presetDir().trim();
    return normalizeScan(await deps.invoke('scan_local_presets', { customDir: dir || null }), 'local');
  }

  async function refreshOnlineCache(): Promise<Record<string, string>> {
    const answer = await deps.invoke<unknown>('scan_online_preset_cache');
    const paths: Record<string, string> = {};
    if (answer && typeof answer === 'object' && !Array.isArray(answer)) {
      for (const [name, path] of Object.entries(answer)) if (typeof path === 'string' && path.trim()) paths[name] = path;
    }
    setInstallPaths(paths);
    const stripped = stripVanishedPaths(state.favorites, paths);
    if (stripped !== state.favorites) setFavorites(stripped);
    return paths;
  }

  async function fullScan(): Promise<void> {
    update({ loading: true });
    frame.setError(frame.settingsMessage());
    frame.setNotice('');
    frame.setToast('');
    const errors: string[] = [];
    const local = scanLocal().then(
      async (scan) => {
        update({ localScan: scan });
        const configured = frame.presetDir().trim();
        const detected = scan.presetDir.trim();
        if (configured && scan.exists && detected && detected !== configured) await frame.savePresetDir(detected);
      },
      (reason) => errors.push(messageOf(reason)),
    );
    const builtin = deps.invoke('scan_builtin_presets').then(
      (answer) => update({ builtinScan: normalizeScan(answer, 'builtin') }),
      (reason) => errors.push(messageOf(reason)),
    );
    const online = refreshOnlineCache().catch((reason) => errors.push(messageOf(reason)));
    await Promise.all([local.catch((reason) => errors.push(messageOf(reason))), builtin, online]);
    if (errors.length) frame.setError(errors[0]);
    update({ loading: false });
  }

  async function rescanLocal(clearNotice = false): Promise<void> {
    update({ loading: true });
    frame.setError('');
    if (clearNotice) frame.setNotice('');
    try {
      update({ localScan: await scanLocal() });
    } catch (reason) {
      frame.setError(messageOf(reason));
    }
    update({ loading: false });
  }

  // The settings screen's check of a typed folder (null: the editor's own): its answer becomes the
  // last scan; a failure is the caller's to show.
  async function scanPresetFolder(dir: string | null): Promise<ScanResult> {
    update({ loading: true });
    try {
      const scan = normalizeScan(await deps.invoke('scan_local_presets', { customDir: dir }), 'local');
      update({ localScan: scan });
      return scan;
    } finally {
      update({ loading: false });
    }
  }

  async function loadFavorites(): Promise<void> {
    const stored = deps.store.readFavoriteIndex();
    const legacy = stored === undefined ? deps.store.readLegacyFavorites() : [];
    const first = stored !== undefined ? normalizeFavoriteIndex(stored, deps.now()) : indexFromLegacyList(legacy, deps.now());
    update({ favorites: first });
    let answer: FavoriteIndex;
    try {
      answer = normalizeFavoriteIndex(await deps.invoke('load_local_favorite_preset_index'), deps.now());
    } catch {
      answer = emptyFavoriteIndex(deps.now());
    }
    // A kept index is the record of the user's changes; the backend's file is only read when there is none.
    if (stored === undefined) update({ favorites: answer });
    update({ favoritesLoaded: true });
    frame.setFavoritesLoaded(true);
  }

  async function loadFilterOptions(): Promise<void> {
    try {
      const options = await deps.service.fetchPresetFilterOptions({ timeoutMs: limitMs() });
      update({ filterOptions: options && typeof options === 'object' ? options : null });
      if (state.page) showPage(state.page, false);
    } catch (reason) {
      console.warn('读取预设筛选项失败：', messageOf(reason));
    }
  }

  async function fetchPage(page: number, signal: AbortSignal, force = false): Promise<PresetPage> {
    const key = pageCacheKey(page, selection());
    const hit = force ? null : cache.get(key);
    if (hit) return hit;
    const answer = await deps.service.fetchPresetPage(pageQuery(page, selection()), { signal, timeoutMs: limitMs() });
    cache.put(key, answer);
    return answer;
  }

  async function loadCatalogue(force = false): Promise<void> {
    pageController?.abort();
    moreController?.abort();
    pageController = null;
    if (state.remotePresetsLoadingMore) update({ remotePresetsLoadingMore: false });
    if (!onlineTabOpen()) {
      if (state.remotePresetsLoading) update({ remotePresetsLoading: false });
      return;
    }
    if (state.filter === '默认') {
      update({ remotePresetsLoading: false });
      showPage(EMPTY_PAGE, false);
      return;
    }
    const hit = force ? null : cache.get(pageCacheKey(1, selection()));
    if (hit) {
      update({ remotePresetsLoading: false });
      showPage(hit, false);
      return;
    }
    const controller = new AbortController();
    pageController = controller;
    update({ remotePresetsLoading: true });
    try {
      const page = await fetchPage(1, controller.signal, true);
      if (pageController === controller) showPage(page, false);
    } catch (reason) {
      if (!isAbort(reason, controller.signal)) console.warn('读取在线预设失败：', messageOf(reason));
    } finally {
      if (pageController === controller) {
        pageController = null;
        update({ remotePresetsLoading: false });
      }
    }
  }

  async function loadMoreRemotePresets(): Promise<void> {
    if (state.remotePresetsLoadingMore || state.filter === '默认') return;
    const next = Number(state.page?.pagination?.page ?? 1) + 1;
    const hit = cache.get(pageCacheKey(next, selection()));
    if (hit) {
      showPage(hit, true);
      return;
    }
    const controller = new AbortController();
    moreController = controller;
    update({ remotePresetsLoadingMore: true });
    try {
      const page = await fetchPage(next, controller.signal);
      if (moreController === controller) showPage(page, true);
    } catch (reason) {
      if (!isAbort(reason, controller.signal)) console.warn('读取更多在线预设失败：', messageOf(reason));
    } finally {
      if (moreController === controller) {
        moreController = null;
        update({ remotePresetsLoadingMore: false });
      }
    }
  }

  // Changing what the list shows closes the preset menu and, on the online tab, reloads page 1.
  function select(patch: Partial<Pick<PresetState, 'filter' | 'sort' | 'query' | 'topics' | 'tags' | 'discoverPresetTab'>>): void {
    const changed = (Object.keys(patch) as (keyof typeof patch)[]).some((key) => JSON.stringify(patch[key]) !== JSON.stringify(state[key]));
    if (!changed) return;
    update(patch);
    frame.closeMenu();
    void loadCatalogue();
  }

  function view(): PresetView {
    return state.screen === 'local' ? 'local' : state.discoverPresetTab === 'favorites' ? 'favorites' : 'online';
  }

  function listInputs() {
    return {
      view: view(),
      catalogue: state.catalogue,
      builtins: state.builtinScan.presets,
      locals: state.localScan.presets,
      favorites: state.favorites,
      filter: state.filter,
      sort: state.sort,
      query: state.query,
      topics: state.topics,
      tags: state.tags,
      topicList: normalizeTopics(state.filterOptions),
    };
  }

  return {
    state: (): PresetState => state,
    subscribe: changes.subscribe,
    bindFrame(next: PresetFrame | null): void {
      frame = next ?? NO_FRAME;
    },

    // Start-up: the full scan, the favourites and the filter options, independently.
    start(): void {
      void fullScan();
      void loadFavorites();
      void loadFilterOptions();
    },

    // The screen on show and the title bar's applied query.
    setScreen(screen: PresetState['screen'], query: string): void {
      const screenChanged = screen !== state.screen;
      if (!screenChanged && query === state.query) return;
      update({ screen, query });
      frame.closeMenu();
      if (screenChanged && screen === 'local') void rescanLocal();
      void loadCatalogue();
    },
    select,
    setMediaRatio(key: string, ratio: MediaRatio): void {
      if (state.mediaRatios[key] === ratio) return;
      state = { ...state, mediaRatios: { ...state.mediaRatios, [key]: ratio } };
      ratioChanges.notify();
    },
    mediaRatio: (key: string): MediaRatio | undefined => state.mediaRatios[key],
    subscribeMediaRatios: ratioChanges.subscribe,
    loadMoreRemotePresets,
    hasMoreRemotePresets: (): boolean => hasMorePages(state.page, state.filter, onlineTabOpen()),

    async refresh(): Promise<void> {
      const discover = state.screen === 'discover';
      if (discover) cache.clear();
      await Promise.all([
        rescanLocal(true),
        refreshOnlineCache().catch((reason) => frame.setError(messageOf(reason))),
        ...(discover ? [loadCatalogue(true), loadFilterOptions()] : []),
      ]);
    },
    rescanLocal,
    scanPresetFolder,
    refreshOnlineCache,
    fullScan,

    visiblePresets: (): PresetRecord[] => visiblePresets(listInputs()),
    sourceList: (): PresetRecord[] => sourceList(listInputs()),
    view,
    countText(visible: number): string {
      const total = state.page?.pagination?.total;
      return countText(view(), state.filter, visible, typeof total === 'number' ? total : undefined, state.catalogue.length);
    },

    // For the preset actions: every change of the favourites or install paths goes through here.
    setFavorites,
    setInstallPaths,
  };
}

export type PresetLibrary = ReturnType<typeof createPresetLibrary>;
