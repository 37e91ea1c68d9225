// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createAiPresetStore } from './aiPresetStore';
import { emptyFavoriteIndex, type FavoriteIndex } from './favorites';
import { createPresetActions, INSTALLED_IN_EDITOR, NO_IMPORT_PATHS, NOT_IN_EDITOR, type PresetActionFrame } from './presetActions';
import { NO_TEXT_SLOTS } from './presetEntries';
import { EMPTY_SCAN, type PresetRecord, type ScanResult } from './presetRecord';

const NOW = 1_700_000_000_000;
const CACHE = '/data/com.molan.tevani/presets/yellow';

function item(fields: Partial<PresetRecord> = {}): PresetRecord {
  return {
    key: 'online:7', source: 'online', id: '7', name: '黄字', folderName: 'yellow', folderPath: '', category: '通用口播',
    categoryIds: ['default'], tags: [], filterTags: [], status: 'online', coverPath: 'https://h/c.png', previewPath: '',
    aiEditingReady: false, subtitlePosition: 'unspecified', subtitleStyleType: 'unspecified', ...fields,
  };
}

type Handler = (args: Record<string, unknown>) => unknown;

function setup(options: { presetDir?: string; exists?: boolean; handlers?: Record<string, Handler>; ticket?: () => unknown; gateBusy?: boolean } = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const lines = { error: '', notice: '', toast: '' };
  const handlers: Record<string, Handler> = {
    install_online_preset: () => ({ cache_path: CACHE, target_path: '/jy/墨岚剪辑/yellow' }),
    install_builtin_preset: () => ({ target_path: '/jy/墨岚剪辑/b' }),
    cache_local_preset_as_ai_preset: (args) => ({ preset_path: `/ai/${String(args.presetName)}`, cover_path: null, preview_path: '/ai/p.mp4' }),
    analyze_ai_preset_from_dir: () => ({ slot_count: 2, slot_max_chars: [8, 8] }),
    save_local_ai_preset_index: () => ({}),
    load_local_ai_preset_index: () => ({}),
    ...options.handlers,
  };
  const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    const handler = handlers[name];
    if (!handler) throw new Error(`unexpected ${name}`);
    return handler(args);
  });
  const localScan: ScanResult = { ...EMPTY_SCAN, exists: options.exists ?? true };
  const libraryState = { favorites: emptyFavoriteIndex(NOW) as FavoriteIndex, installPaths: {} as Record<string, string>, localScan };
  const library = {
    state: () => libraryState,
    setFavorites: vi.fn((index: FavoriteIndex) => void (libraryState.favorites = index)),
    setInstallPaths: vi.fn((paths: Record<string, string>) => void (libraryState.installPaths = paths)),
    fullScan: vi.fn(async () => {}),
    refreshOnlineCache: vi.fn(async () => ({})),
    rescanLocal: vi.fn(async () => {}),
  };
  let busy = options.gateBusy ? 'other' : '';
  const gate = {
    installingKey: '',
    beginGate: (text: string, toast: (text: string) => void) => {
      if (busy) {
        toast('busy');
        return false;
      }
      busy = text;
      return true;
    },
    endGate: () => void (busy = ''),
    setInstallingKey(key: string) {
      gate.installingKey = key;
    },
  };
  const frame: PresetActionFrame = {
    setError: (text) => void (lines.error = text),
    setNotice: (text) => void (lines.notice = text),
    setToast: (text) => void (lines.toast = text),
    presetDir: () => options.presetDir ?? '/jy',
    openPresetDirSettings: vi.fn(),
    savedAsTemplate: vi.fn(),
    copy: vi.fn(async () => true),
    windowSize: () => ({ width: 660, height: 655 }),
  };
  const ticket = vi.fn(async () => (options.ticket ? options.ticket() : { download_url: 'http://127.0.0.1/down/x.zip', sha256: 'ab' }));
  const aiPresets = createAiPresetStore({ invoke: invoke as never });
  const actions = createPresetActions({
    invoke: invoke as never, service: { requestTemplateDownload: ticket } as never, library, aiPresets, gate, frame: () => frame, now: () => NOW,
  });
  const names = () => calls.map(([name]) => name);
  return { actions, calls, names, lines, library, gate, frame, ticket, aiPresets, isBusy: () => busy !== '' };
}

describe('installing from the card', () => {
  it.each([
    ['no folder configured', { presetDir: '' }],
    ['the configured folder is missing', { exists: false }],
  ])('an online install with %s opens the prompt; "仅供 AI 剪辑" installs into the cache only', async (_name, options) => {
    const t = setup(options);
    await t.actions.handlePresetAction(item());
    expect(t.actions.state().folderPrompt?.key).toBe('online:7');
    expect(t.calls).toEqual([]);
    await t.actions.installForAiOnly();
    expect(t.actions.state().folderPrompt).toBeNull();
    expect(t.ticket).toHaveBeenCalledWith({ type: 'preset', slug: 'yellow', purpose: 'normal' }, { timeoutMs: 15_000 });
    expect(t.calls[0]).toEqual(['install_online_preset', {
      downloadUrl: 'http://127.0.0.1/down/x.zip', sha256: 'ab', folderName: 'yellow', customDir: null, syncToJianying: false, installKind: 'preset',
    }]);
    expect(t.library.state().installPaths).toEqual({ 'online:7': CACHE, yellow: CACHE });
    expect(t.library.refreshOnlineCache).toHaveBeenCalled();
    expect(t.lines.notice).toBe(NOT_IN_EDITOR);
    expect([t.isBusy(), t.gate.installingKey]).toEqual([false, '']);
  });

  it('with the folder configured the install syncs, moves favourites and runs the full scan', async () => {
    const t = setup({ presetDir: ' /jy ', handlers: { install_online_preset: () => ({ target_path: '/jy/墨岚剪辑/yellow' }) } });
    t.library.state().favorites = { ...emptyFavoriteIndex(NOW), presets: [{ preset_id: 'online:7', name: 'x', slot_count: 0, slot_max_chars: [], duration_ms: 0, tags: [], ai_editing_ready: false, category_ids: ['default'], subtitle_position: 'unspecified', subtitle_style_type: 'unspecified', favorite_group_ids: ['default'] }] };
    await t.actions.handlePresetAction(item());
    expect(t.calls[0][1]).toMatchObject({ customDir: '/jy', syncToJianying: true });
    expect(t.library.state().favorites.presets[0]).toMatchObject({ preset_path: '/jy/墨岚剪辑/yellow', cover_path: '/jy/墨岚剪辑/yellow/yellow.jpeg' });
    expect(t.library.fullScan).toHaveBeenCalled();
    expect(t.lines.notice).toBe(INSTALLED_IN_EDITOR);
  });

  it.each([
    ['the gate refuses a second install', { gateBusy: true }, item(), '', 'busy', []],
    ['a built-in item without a folder name', {}, item({ source: 'builtin', key: 'builtin:b', folderName: '' }), '未找到内置预设目录。', '', []],
    ['the backend refuses an answer without download_url', { ticket: () => ({}), handlers: { install_online_preset: (args: Record<string, unknown>) => { throw new Error(args.downloadUrl === '' ? '下载地址无效' : 'x'); } } }, item(), '下载地址无效', '', ['install_online_preset']],
  ])('%s', async (_name, options, record, error, toast, names) => {
    const t = setup(options);
    await t.actions.handlePresetAction(record);
    expect([t.lines.error, t.lines.toast]).toEqual([error, toast]);
    expect(t.names()).toEqual(names);
    expect(t.gate.installingKey).toBe('');
  });

  it('a local item opens its folder, or says it has none', async () => {
    const t = setup({ handlers: { open_local_folder: () => null } });
    await t.actions.handlePresetAction(item({ source: 'local', key: 'local:/p', folderPath: '/p' }));
    expect(t.calls).toEqual([['open_local_folder', { path: '/p' }]]);
    await t.actions.handlePresetAction(item({ source: 'local', key: 'local:x', folderPath: '' }));
    expect(t.lines.error).toBe('未找到预设目录。');
  });
});

describe('favourites', () => {
  it('the heart downloads a never-installed online preset first, a built-in one never', async () => {
    const t = setup();
    await t.actions.toggleFavorite(item());
    expect(t.names()).toEqual(['install_online_preset']);
    expect(t.lines.notice).toBe('已添加到收藏。');
    expect(t.library.state().favorites.presets[0]).toMatchObject({ preset_id: 'online:7', preset_path: CACHE });

    const b = setup();
    await b.actions.toggleFavorite(item({ source: 'builtin', key: 'builtin:b', folderPath: '/res/b' }));
    expect(b.calls).toEqual([]);
    expect(b.lines.notice).toBe('');
    expect(b.library.state().favorites.presets[0].preset_path).toBe('/res/b');
  });

  it('a failed download leaves the favourites unchanged', async () => {
    const t = setup({ handlers: { install_online_preset: () => { throw new Error('拒绝'); } } });
    const before = t.library.state().favorites;
    await t.actions.toggleFavorite(item());
    expect(t.library.state().favorites).toBe(before);
    expect(t.lines.error).toBe('拒绝');
  });

  it('removing with the heart shows no notice, from the menu "已取消收藏。"', async () => {
    const t = setup();
    const local = item({ source: 'local', key: 'local:/p', folderPath: '/p' });
    await t.actions.toggleFavorite(local);
    expect(t.library.state().favorites.presets).toHaveLength(1);
    await t.actions.toggleFavorite(local);
    expect([t.library.state().favorites.presets.length, t.lines.notice]).toEqual([0, '']);
    await t.actions.menuToggleFavorite(local);
    expect(t.lines.notice).toBe('已添加到收藏。');
    t.actions.openPresetContextMenu(local, { x: 5, y: 5 });
    await t.actions.menuToggleFavorite(local);
    expect([t.library.state().favorites.presets.length, t.lines.notice, t.actions.state().menu]).toEqual([0, '已取消收藏。', null]);
  });
});

describe('highlight-subtitle presets', () => {
  it('a local preset is copied, analysed and added enabled', async () => {
    const t = setup();
    await t.actions.addAsHighlightPreset(item({ source: 'local', key: 'local:/p', folderPath: '/p', folderName: 'p', coverPath: '/p/c.jpeg' }));
    expect(t.calls.slice(0, 2)).toEqual([
      ['cache_local_preset_as_ai_preset', { presetDir: '/p', presetName: '黄字' }],
      ['analyze_ai_preset_from_dir', { presetDir: '/ai/黄字', presetName: 'p' }],
    ]);
    const index = t.aiPresets.index();
    expect(index.enabled_preset_ids).toEqual(['local:/p']);
    expect(index.presets[0]).toMatchObject({ preset_path: '/ai/黄字', cover_path: '/p/c.jpeg', preview_path: '/ai/p.mp4', ai_editing_ready: true, slot_max_chars: [8, 8] });
    expect(t.names()).toContain('save_local_ai_preset_index');
    expect(t.lines.notice).toBe('已添加为重点字幕预设。');
    expect(t.aiPresets.pushValue()).toBe(index);
  });

  it('an online preset is downloaded for AI editing only; a built-in one is analysed where it is', async () => {
    const t = setup();
    await t.actions.addAsHighlightPreset(item());
    expect(t.calls[0]).toEqual(['install_online_preset', expect.objectContaining({ syncToJianying: false, customDir: null, installKind: 'ai_preset' })]);
    expect(t.ticket).toHaveBeenCalledWith({ type: 'preset', slug: 'yellow', purpose: 'ai_recommended' }, { timeoutMs: 15_000 });
    const b = setup();
    await b.actions.addAsHighlightPreset(item({ source: 'builtin', key: 'builtin:b', folderPath: '/res/b' }));
    expect(b.calls[0]).toEqual(['analyze_ai_preset_from_dir', { presetDir: '/res/b', presetName: 'yellow' }]);
  });

  it('a preset without text slots is refused and not added; a second request while one runs is ignored', async () => {
    const t = setup({ handlers: { analyze_ai_preset_from_dir: () => ({ slot_count: 0 }) } });
    const local = item({ source: 'local', key: 'local:/p', folderPath: '/p' });
    const first = t.actions.addAsHighlightPreset(local);
    await t.actions.addAsHighlightPreset(local);
    await first;
    expect(t.names().filter((name) => name === 'cache_local_preset_as_ai_preset')).toHaveLength(1);
    expect(t.lines.notice).toBe(NO_TEXT_SLOTS);
    expect(t.aiPresets.index().presets).toEqual([]);
    expect(t.aiPresets.state().known).toBe(false);
  });
});

describe('save as template and import', () => {
  it('hands the saved record to the template result, single flight', async () => {
    let release: (value: unknown) => void = () => {};
    const t = setup({ handlers: { save_local_preset_as_video_template: () => new Promise((resolve) => (release = resolve)) } });
    const local = item({ source: 'local', key: 'local:/p', folderPath: '/p' });
    const first = t.actions.saveAsTemplate(local, 'video');
    expect(t.actions.state().savingKey).toBe('video:local:/p');
    await t.actions.saveAsTemplate(local, 'hot');
    release({ slug: 's' });
    await first;
    expect(t.names()).toEqual(['save_local_preset_as_video_template']);
    expect(t.frame.savedAsTemplate).toHaveBeenCalledWith('video', { slug: 's' });
    expect(t.actions.state().savingKey).toBe('');
  });

  it.each([
    ['no path left', [' ', '""'], null, NO_IMPORT_PATHS, '', 0],
    ['every path fails: the first message, rows kept', ['/a', '/b'], [{ source_path: '/a', ok: false, message: '不是预设' }, { source_path: '/b', ok: false, message: '坏' }], '不是预设', '', 2],
    ['one ok: rescan and count', ['"/a.zip"'], [{ source_path: '/a.zip', ok: true, message: '已导入' }], '', '已导入 1 个预设。', 1],
  ])('import: %s', async (_name, paths, answer, error, notice, rows) => {
    const t = setup({ handlers: { install_imported_presets: () => answer } });
    await t.actions.importPresetPaths(paths);
    expect([t.lines.error, t.lines.notice, t.actions.state().importResults.length]).toEqual([error, notice, rows]);
    if (answer) expect(t.calls[0][1]).toEqual({ paths: paths.map((p) => p.replace(/"/g, '')), customDir: '/jy' });
    expect(t.library.rescanLocal).toHaveBeenCalledTimes(notice ? 1 : 0);
  });
});

describe('the AI-preset index store', () => {
  it.each([
    ['an index with entries is saved right after loading', { enabled_preset_ids: ['a'], presets: [{ preset_id: 'a' }] }, true, true],
    ['an empty index is not saved', {}, false, true],
    ['a failed load is not saved and the push keeps sending null', new Error('x'), false, false],
  ])('%s', async (_name, answer, saved, known) => {
    const names: string[] = [];
    const store = createAiPresetStore({
      invoke: (async (name: string) => {
        names.push(name);
        if (answer instanceof Error) throw answer;
        return answer;
      }) as never,
    });
    await store.load();
    expect(store.state().loaded).toBe(true);
    expect(names.includes('save_local_ai_preset_index')).toBe(saved);
    expect(store.pushValue() !== null).toBe(known);
  });
});
