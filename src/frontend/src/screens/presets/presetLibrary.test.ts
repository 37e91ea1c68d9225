// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../../bridge';
import { createServiceApi } from '../../service/endpoints';
import { createRuntimePlatformQuery } from '../../service/platform';
import { createServiceTransport } from '../../service/request';
import { createFakeClock } from '../../testing/fakeClock';
import { createFakeFetch, htmlResponse, jsonResponse, type FakeRoute } from '../../testing/fakeFetch';
import { installFakeTransport, type FakeAnswer } from '../../testing/fakeTransport';
import { createPresetLibrary, type PresetFrame } from './presetLibrary';
import type { FavoriteIndex } from './favorites';

const BASE = 'https://svc.example';
const OPTIONS = `${BASE}/api/presets/filter-options`;
const pageUrl = (page: number, extra = '') => `${BASE}/api/presets?page=${page}&page_size=50&sort=latest${extra}`;
const page = (ids: number[], pageNo: number, total: number) =>
  jsonResponse({ presets: ids.map((id) => ({ id, slug: `s${id}`, name: `P${id}` })), pagination: { page: pageNo, page_size: 50, total } });
const SCAN = { preset_dir: '/j/Presets', store_path: '', exists: true, categories: [], warnings: [], presets: [{ id: 'l1', name: '本地', folder_name: 'l1', folder_path: '/j/Presets/l1' }] };
const BUILTIN = { preset_dir: '/r', store_path: '', exists: true, categories: [], warnings: ['内置警告'], presets: [{ id: 'b1', name: '内置', folder_name: 'b1', folder_path: '/r/b1' }] };

let restore: (() => void) | null = null;
afterEach(() => {
  restore?.();
  restore = null;
  vi.restoreAllMocks();
});

function setup(options: { routes?: Record<string, FakeRoute>; commands?: Record<string, FakeAnswer>; stored?: Record<string, unknown>; legacy?: string[]; presetDir?: string } = {}) {
  const fetch = createFakeFetch({ [OPTIONS]: jsonResponse({ category_options: [], tags: [], topics: [] }), ...options.routes });
  const clock = createFakeClock(Date.UTC(2026, 2, 5));
  const service = createServiceApi({
    transport: createServiceTransport({ fetch, baseUrls: () => [BASE], clock }),
    token: () => '',
    platform: createRuntimePlatformQuery(async () => ({ platform: 'linux', arch: 'x86_64' })),
  });
  const shell = installFakeTransport({
    scan_local_presets: SCAN,
    scan_builtin_presets: BUILTIN,
    scan_online_preset_cache: {},
    load_local_favorite_preset_index: {},
    ...options.commands,
  });
  restore = shell.restore;
  const written: FavoriteIndex[] = [];
  const saved: string[] = [];
  const events = { errors: [] as string[], closes: 0, loaded: [] as boolean[], warnings: [] as string[][] };
  let presetDir = options.presetDir ?? '';
  const frame: PresetFrame = {
    settingsMessage: () => '',
    setError: (text) => void (text && events.errors.push(text)),
    setNotice: () => {},
    setToast: () => {},
    setSearchLoading: () => {},
    setScanWarnings: (warnings) => events.warnings.push([...warnings.local, ...warnings.builtin]),
    setFavoritesLoaded: (loaded) => events.loaded.push(loaded),
    closeMenu: () => void (events.closes += 1),
    presetDir: () => presetDir,
    savePresetDir: async (dir) => {
      saved.push(dir);
      presetDir = dir;
    },
  };
  const library = createPresetLibrary({
    invoke,
    service,
    now: () => clock.now(),
    store: {
      readFavoriteIndex: () => options.stored,
      readLegacyFavorites: () => options.legacy ?? [],
      writeFavoriteIndex: (index) => void written.push(index),
      readInstallPaths: () => ({}),
      writeInstallPaths: () => {},
    },
  });
  library.bindFrame(frame);
  return { library, fetch, clock, shell, written, saved, events };
}

// Whole event-loop turns, not microtask ticks: a fetched body is read through streams, whose steps
// a fixed count of microtask ticks does not always cover.
const settle = async () => {
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

describe('start-up', () => {
  it('scans, saves the detected folder in place of a configured root, loads favourites and options', async () => {
    const { library, shell, saved, events } = setup({ presetDir: '/j' });
    library.start();
    await settle();
    expect(shell.callsTo('scan_local_presets')[0].args).toEqual({ customDir: '/j' });
    expect(saved).toEqual(['/j/Presets']);
    expect(library.state()).toMatchObject({ loading: false, favoritesLoaded: true });
    expect(library.state().builtinScan.presets.map((item) => item.key)).toEqual(['builtin:b1']);
    expect(events.loaded).toEqual([true]);
    expect(events.warnings.at(-1)).toEqual(['内置警告']);
  });

  it.each([
    ['no folder configured', '', []],
    ['the same folder', '/j/Presets', []],
  ])('saves nothing with %s', async (_name, dir, expected) => {
    const { library, saved } = setup({ presetDir: dir });
    library.start();
    await settle();
    expect(saved).toEqual(expected);
  });

  it('puts a scan failure on the error line', async () => {
    const { library, events } = setup({ commands: { scan_builtin_presets: () => { throw new Error('坏了'); } } });
    library.start();
    await settle();
    expect(events.errors).toEqual(['坏了']);
    expect(library.state().loading).toBe(false);
  });

  it.each([
    ['the backend’s index without a kept one', undefined, [], ['online:9']],
    ['a kept index over the backend’s', { presets: [{ preset_id: 'online:1' }] }, [], ['online:1']],
    ['the backend’s index over the older list', undefined, ['online:5'], ['online:9']],
  ])('favourites: %s', async (_name, stored, legacy, expected) => {
    const { library } = setup({ stored, legacy, commands: { load_local_favorite_preset_index: { presets: [{ preset_id: 'online:9' }] } } });
    library.start();
    await settle();
    expect(library.state().favorites.presets.map((entry) => entry.preset_id)).toEqual(expected);
  });

  it('an unreadable backend answer gives the empty index and still marks favourites loaded', async () => {
    const { library, events } = setup({ commands: { load_local_favorite_preset_index: () => { throw new Error('x'); } } });
    library.start();
    await settle();
    expect(library.state().favorites.presets).toEqual([]);
    expect(events.loaded.at(-1)).toBe(true);
  });

  it('writes the index when the cache refresh strips vanished paths', async () => {
    const stored = { presets: [{ preset_id: 'online:1', preset_path: '/d/com.molan.tevani/presets/a' }] };
    const { library, written } = setup({ stored });
    library.start();
    await settle();
    expect(library.state().favorites.presets[0].preset_path).toBeUndefined();
    expect(written.at(-1)?.presets[0].preset_id).toBe('online:1');
  });
});

describe('catalogue loading', () => {
  it('makes no request for 默认 and serves repeated selections from the cache', async () => {
    const { library, fetch } = setup({ routes: { [pageUrl(1)]: page([1], 1, 120), [pageUrl(1, '&keyword=q')]: page([2], 1, 1) } });
    library.setScreen('discover', '');
    await settle();
    expect(library.state().catalogue.map((item) => item.key)).toEqual(['online:1']);
    expect(library.hasMoreRemotePresets()).toBe(true);
    library.select({ filter: '默认' });
    await settle();
    expect(library.state().catalogue).toEqual([]);
    expect(library.hasMoreRemotePresets()).toBe(false);
    library.select({ filter: '全部' });
    library.setScreen('discover', 'q');
    library.setScreen('discover', '');
    await settle();
    expect(fetch.requests.map((request) => request.url).filter((url) => url.includes('/api/presets?'))).toEqual([pageUrl(1), pageUrl(1, '&keyword=q')]);
    expect(library.state().catalogue.map((item) => item.key)).toEqual(['online:1']);
  });

  it('appends page 2 on load more', async () => {
    const { library } = setup({ routes: { [pageUrl(1)]: page([1], 1, 60), [pageUrl(2)]: page([2], 2, 60) } });
    library.setScreen('discover', '');
    await settle();
    await library.loadMoreRemotePresets();
    expect(library.state().catalogue.map((item) => item.key)).toEqual(['online:1', 'online:2']);
    expect(library.hasMoreRemotePresets()).toBe(false);
  });

  it.each([
    ['an HTML answer', () => htmlResponse(200)],
    ['a hung service past the bound', () => 'hang' as const],
  ])('%s keeps the previous list and ends the loading flag', async (_name, failure) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { library, fetch, clock } = setup({ routes: { [pageUrl(1)]: page([1], 1, 1) } });
    library.setScreen('discover', '');
    await settle();
    fetch.route(pageUrl(1, '&ai_editing_ready=1'), failure);
    library.select({ filter: 'AI剪辑' });
    expect(library.state().remotePresetsLoading).toBe(true);
    await clock.advance(15_000);
    await settle();
    expect(library.state().remotePresetsLoading).toBe(false);
    expect(library.state().catalogue.map((item) => item.key)).toEqual(['online:1']);
    expect(warn).toHaveBeenCalled();
  });

  it('closes the menu on every change of what the list shows', async () => {
    const { library, events } = setup({ routes: { [pageUrl(1)]: page([], 1, 0), [`${BASE}/api/presets?page=1&page_size=50&sort=hot`]: page([], 1, 0) } });
    library.setScreen('discover', '');
    library.select({ sort: '热门下载' });
    library.select({ sort: '热门下载' });
    library.select({ tags: ['a'] });
    await settle();
    expect(events.closes).toBe(3);
  });

  it('rescans local presets each time the local screen opens', async () => {
    const { library, shell } = setup();
    library.setScreen('local', '');
    library.setScreen('discover', '');
    library.setScreen('local', '');
    await settle();
    expect(shell.callsTo('scan_local_presets')).toHaveLength(2);
    expect(library.visiblePresets().map((item) => item.key)).toEqual(['local:l1']);
    expect(library.countText(1)).toBe('本地 1 个');
  });
});

describe('cover orientations', () => {
  it('keeps each measured orientation and tells only the orientation listeners', () => {
    const { library } = setup();
    const seen = { list: 0, ratios: 0 };
    library.subscribe(() => (seen.list += 1));
    library.subscribeMediaRatios(() => (seen.ratios += 1));
    expect(library.mediaRatio('local:l1')).toBeUndefined();
    library.setMediaRatio('local:l1', 'landscape');
    library.setMediaRatio('local:l1', 'landscape');
    library.setMediaRatio('builtin:b1', 'portrait');
    expect([library.mediaRatio('local:l1'), library.mediaRatio('builtin:b1')]).toEqual(['landscape', 'portrait']);
    expect(library.state().mediaRatios).toEqual({ 'local:l1': 'landscape', 'builtin:b1': 'portrait' });
    expect(seen).toEqual({ list: 0, ratios: 2 });
  });
});
