import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Json } from '../bridge';
import { KEYS } from '../app/storage';
import { createServiceApi } from '../service/endpoints';
import { createRuntimePlatformQuery } from '../service/platform';
import { createServiceTransport } from '../service/request';
import { createFakeClock, type FakeClock } from '../testing/fakeClock';
import { createFakeFetch, htmlResponse, jsonResponse, type FakeFetch, type FakeRoute } from '../testing/fakeFetch';
import { installFakeTransport, type FakeAnswer, type FakeTransport } from '../testing/fakeTransport';
import { createSucaiLayer, embeddingSaveList, type SucaiLayer } from './layer';
import { DEFAULT_MATCHING_POLICY } from './policy';

const BASE = 'http://127.0.0.1:9100';
const DESCRIPTOR_URL = `${BASE}/api/app/ffmpeg-runtime?platform=linux&arch=x86_64`;
const EMBEDDINGS_URL = `${BASE}/api/sucai/embeddings`;

// Shaped as the backend's answers (get_sucai_db_status, get_sucai_storage_status, get_ffmpeg_runtime_status).
function library(id: string, name: string, counts: Partial<Record<string, number>> = {}) {
  return {
    id, name, root_path: `/data/素材库/${name}`, description: '', created_at: 1765000000, updated_at: 1765000000,
    collection_count: 0, material_count: 0, analyzed_count: 0, embedded_count: 0, pending_count: 0, source_count: 0,
    pending_source_count: 0, ...counts,
  };
}

function snapshot(libraries: Json[] = [library('lib-a', '旅行'), library('lib-b', '城市')], collections: Json[] = []) {
  return { collections, db_path: '/data/kanvo-sucai.db', libraries, materials: [] } as Json;
}

const STORAGE = { default_library_base_dir: '/data/素材库', library_base_dir: '/data/素材库', library_count: 2, material_count: 0 };
const FFMPEG_MISSING = {
  installed: false, validation_error: null, runtime_dir: '/data/runtime/ffmpeg', runtime_dir_exists: false,
  ffmpeg_path: null, ffprobe_path: null, manifest_path: '/data/runtime/ffmpeg/kanvo-runtime.json', manifest: null,
};
const DESCRIPTOR = { enabled: true, download_url: `${BASE}/down/ffmpeg.zip`, sha256: '', version: '6.1', size_bytes: 10 };

interface Setup {
  layer: SucaiLayer;
  fake: FakeTransport & { restore(): void };
  fetch: FakeFetch;
  clock: FakeClock;
  notices: string[];
  installErrors: string[];
  navigations: string[];
  loginChecks: number;
  agentRefreshes: number;
}

let current: Setup | null = null;

function setup(
  options: { answers?: Record<string, FakeAnswer>; routes?: Record<string, FakeRoute>; token?: string } = {},
): Setup {
  const fake = installFakeTransport({
    get_sucai_db_status: snapshot(),
    get_ffmpeg_runtime_status: FFMPEG_MISSING,
    get_sucai_storage_status: STORAGE,
    get_runtime_platform: { platform: 'linux', arch: 'x86_64' },
    ...options.answers,
  });
  const fetch = createFakeFetch({ [DESCRIPTOR_URL]: () => jsonResponse(DESCRIPTOR), ...options.routes });
  const clock = createFakeClock();
  const platform = createRuntimePlatformQuery(() => import('../bridge').then(({ invoke }) => invoke('get_runtime_platform')));
  const service = createServiceApi({
    transport: createServiceTransport({ fetch, baseUrls: () => [BASE], clock }),
    token: () => options.token ?? '',
    platform,
    random: () => 0.5,
  });
  const s: Setup = {
    fake, fetch, clock, notices: [], installErrors: [], navigations: [], loginChecks: 0, agentRefreshes: 0,
    layer: null as unknown as SucaiLayer,
  };
  s.layer = createSucaiLayer({
    service,
    platform,
    token: () => options.token ?? '',
    refreshLoginStatus: () => (s.loginChecks += 1),
    refreshAgentApiStatus: () => (s.agentRefreshes += 1),
    showSuccess: (text) => s.notices.push(text),
    onFfmpegInstallError: (text) => s.installErrors.push(text),
    navigate: (screen) => s.navigations.push(screen),
  });
  current = s;
  return s;
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  current?.fake.restore();
  current = null;
});

describe('refreshSucaiStatus', () => {
  it('stores the snapshot, the two statuses and the descriptor, asking the platform once', async () => {
    const s = setup();
    await s.layer.refreshSucaiStatus();
    await s.layer.refreshSucaiStatus();
    const state = s.layer.getState();
    expect(state.sucaiDbStatus).toEqual(snapshot());
    expect(state.sucaiStorageStatus).toEqual(STORAGE);
    expect(state.ffmpegRuntimeStatus).toEqual(FFMPEG_MISSING);
    expect(state.remoteFfmpegRuntime).toEqual(DESCRIPTOR);
    expect(s.fake.callsTo('get_runtime_platform')).toHaveLength(1);
    // No login header on the descriptor request.
    expect(new Headers(s.fetch.requests[0].init.headers).has('authorization')).toBe(false);
  });

  it('a rejected command changes nothing but the notice', async () => {
    const s = setup();
    await s.layer.refreshSucaiStatus();
    const before = s.layer.getState();
    s.fake.fail('get_ffmpeg_runtime_status', '检查 FFmpeg 组件失败：磁盘不可读');
    s.fake.answer('get_sucai_db_status', snapshot([library('lib-c', '新')]));
    await s.layer.refreshSucaiStatus();
    expect(s.layer.getState()).toEqual({ ...before, sucaiMessage: '检查 FFmpeg 组件失败：磁盘不可读' });
  });

  it('a failed platform query is shown like a failed command', async () => {
    const s = setup();
    s.fake.fail('get_runtime_platform', 'Command get_runtime_platform failed');
    await s.layer.refreshSucaiStatus();
    expect(s.layer.getState()).toMatchObject({ sucaiDbStatus: null, sucaiMessage: 'Command get_runtime_platform failed' });
  });

  const descriptorFailures: { name: string; route: FakeRoute; advance: number }[] = [
    { name: 'an HTML body', route: () => htmlResponse(200), advance: 0 },
    { name: 'a network failure', route: () => new TypeError('Failed to fetch'), advance: 0 },
    { name: 'a hung service past its own 15 s', route: 'hang', advance: 15_000 },
  ];
  it.each(descriptorFailures)('a descriptor failure ($name) stores the rest with null', async (c) => {
    const s = setup({ routes: { [DESCRIPTOR_URL]: c.route } });
    const refreshed = s.layer.refreshSucaiStatus();
    await s.clock.advance(c.advance - 1);
    if (c.advance > 0) expect(s.layer.getState().sucaiDbStatus).toBeNull();
    await s.clock.advance(1);
    await refreshed;
    expect(s.layer.getState()).toMatchObject({ sucaiDbStatus: snapshot(), sucaiStorageStatus: STORAGE, remoteFfmpegRuntime: null, sucaiMessage: '' });
  });

  it('clears selected, default and collection ids the snapshot no longer holds, with their keys', async () => {
    localStorage.setItem(KEYS.sucaiSelectedLibraryId, 'gone-1');
    localStorage.setItem(KEYS.sucaiDefaultLibraryId, 'gone-2');
    localStorage.setItem(KEYS.sucaiSelectedCollectionId, 'col-gone');
    const s = setup();
    expect(s.layer.getState()).toMatchObject({ selectedSucaiLibraryId: 'gone-1', defaultSucaiLibraryId: 'gone-2', selectedSucaiCollectionId: 'col-gone' });
    await s.layer.refreshSucaiStatus();
    expect(s.layer.getState()).toMatchObject({ selectedSucaiLibraryId: '', defaultSucaiLibraryId: '', selectedSucaiCollectionId: '' });
    for (const key of [KEYS.sucaiSelectedLibraryId, KEYS.sucaiDefaultLibraryId, KEYS.sucaiSelectedCollectionId]) {
      expect(localStorage.getItem(key)).toBeNull();
    }
  });

  it('keeps ids the snapshot holds', async () => {
    localStorage.setItem(KEYS.sucaiSelectedLibraryId, 'lib-a');
    localStorage.setItem(KEYS.sucaiDefaultLibraryId, 'lib-b');
    localStorage.setItem(KEYS.sucaiSelectedCollectionId, 'col-1');
    const s = setup({ answers: { get_sucai_db_status: snapshot(undefined, [{ id: 'col-1', name: '洱海', library_id: 'lib-a' }]) } });
    await s.layer.refreshSucaiStatus();
    expect(s.layer.getState()).toMatchObject({ selectedSucaiLibraryId: 'lib-a', defaultSucaiLibraryId: 'lib-b', selectedSucaiCollectionId: 'col-1' });
    expect(localStorage.getItem(KEYS.sucaiDefaultLibraryId)).toBe('lib-b');
  });
});

describe('installFfmpegRuntime', () => {
  const INSTALLED = { ...FFMPEG_MISSING, installed: true, ffmpeg_path: '/r/ffmpeg', ffprobe_path: '/r/ffprobe', warnings: [] };

  it('runs one installation for two calls made at once, and both get its result', async () => {
    let release: (value: Json) => void = () => {};
    let reached: () => void = () => {};
    const installAsked = new Promise<void>((resolve) => (reached = resolve));
    const s = setup({
      answers: {
        install_ffmpeg_runtime: () => {
          reached();
          return new Promise<Json>((resolve) => (release = resolve));
        },
      },
    });
    const first = s.layer.installFfmpegRuntime();
    const second = s.layer.installFfmpegRuntime();
    await s.clock.advance(0);
    // The install is released only once the backend has been asked, however long the steps before took.
    await installAsked;
    expect(s.layer.getState().installingFfmpegRuntime).toBe(true);
    release(INSTALLED);
    await expect(Promise.all([first, second])).resolves.toEqual([true, true]);
    expect(s.fake.callsTo('install_ffmpeg_runtime').map((c) => c.args)).toEqual([{ downloadUrl: `${BASE}/down/ffmpeg.zip`, sha256: null }]);
    expect(s.layer.getState()).toMatchObject({ installingFfmpegRuntime: false, ffmpegRuntimeStatus: INSTALLED, remoteFfmpegRuntime: DESCRIPTOR });
    expect(s.notices).toEqual(['FFmpeg 视频处理组件安装完成。']);
    expect(s.installErrors).toEqual(['']);
    expect(s.agentRefreshes).toBe(1);
    // A later call starts a new installation.
    release = () => {};
    s.fake.answer('install_ffmpeg_runtime', INSTALLED);
    await expect(s.layer.installFfmpegRuntime()).resolves.toBe(true);
    expect(s.fake.callsTo('install_ffmpeg_runtime')).toHaveLength(2);
  });

  it('passes the address trimmed and a digest as it came', async () => {
    const s = setup({
      answers: { install_ffmpeg_runtime: INSTALLED },
      routes: { [DESCRIPTOR_URL]: () => jsonResponse({ ...DESCRIPTOR, download_url: `  ${BASE}/down/f.zip `, sha256: 'ab'.repeat(32) }) },
    });
    await s.layer.installFfmpegRuntime();
    expect(s.fake.callsTo('install_ffmpeg_runtime')[0].args).toEqual({ downloadUrl: `${BASE}/down/f.zip`, sha256: 'ab'.repeat(32) });
  });

  const refusals: { name: string; descriptor: Json; route?: FakeRoute; text: string | RegExp }[] = [
    { name: 'a blank address', descriptor: { ...DESCRIPTOR, download_url: '  ' }, text: '后台还没有启用 FFmpeg 运行组件下载。' },
    { name: 'an address that is no text', descriptor: { ...DESCRIPTOR, download_url: 42 }, text: '后台还没有启用 FFmpeg 运行组件下载。' },
    { name: 'downloads not enabled', descriptor: { ...DESCRIPTOR, enabled: 'true' }, text: '后台还没有启用 FFmpeg 运行组件下载。' },
    { name: 'an HTML body', descriptor: null, route: () => htmlResponse(200), text: /returned 200 text\/html/ },
  ];
  it.each(refusals)('fails on $name without installing', async (c) => {
    const s = setup({ routes: { [DESCRIPTOR_URL]: c.route ?? (() => jsonResponse(c.descriptor)) } });
    await expect(s.layer.installFfmpegRuntime()).resolves.toBe(false);
    expect(s.fake.callsTo('install_ffmpeg_runtime')).toEqual([]);
    const { sucaiMessage, installingFfmpegRuntime } = s.layer.getState();
    expect(sucaiMessage).toMatch(c.text);
    expect(installingFfmpegRuntime).toBe(false);
    expect(s.installErrors).toEqual(['', sucaiMessage]);
  });

  const failures: { name: string; answer: FakeAnswer; text: string }[] = [
    { name: 'installed false without a reason', answer: { ...FFMPEG_MISSING, validation_error: '', warnings: [] }, text: 'FFmpeg 安装后未通过可用性检查，请重试。' },
    { name: 'installed false with a reason', answer: { ...FFMPEG_MISSING, validation_error: 'ffprobe 无法运行', warnings: [] }, text: 'ffprobe 无法运行' },
    {
      name: 'a failed command',
      answer: () => {
        throw new Error('FFmpeg 下载地址不在官方下载服务器上。');
      },
      text: 'FFmpeg 下载地址不在官方下载服务器上。',
    },
  ];
  it.each(failures)('$name: the text goes to the notice and the step, then a refresh', async (c) => {
    const s = setup({ answers: { install_ffmpeg_runtime: c.answer } });
    await expect(s.layer.installFfmpegRuntime()).resolves.toBe(false);
    expect(s.layer.getState()).toMatchObject({ sucaiMessage: c.text, installingFfmpegRuntime: false, ffmpegRuntimeStatus: FFMPEG_MISSING });
    expect(s.installErrors).toEqual(['', c.text]);
    const names = s.fake.calls.map((call) => call.name);
    expect(names.indexOf('get_sucai_db_status')).toBeGreaterThan(names.indexOf('install_ffmpeg_runtime'));
    expect(s.notices).toEqual([]);
  });

  it('ends an install whose descriptor hangs after the 60 s limit', async () => {
    const s = setup({ routes: { [DESCRIPTOR_URL]: 'hang' } });
    const result = s.layer.installFfmpegRuntime();
    await s.clock.advance(59_999);
    expect(s.layer.getState().installingFfmpegRuntime).toBe(true);
    await s.clock.advance(1 + 15_000);
    await expect(result).resolves.toBe(false);
    expect(s.layer.getState()).toMatchObject({ sucaiMessage: '请求超时，请稍后重试。', remoteFfmpegRuntime: null, sucaiDbStatus: snapshot() });
  });
});

describe('mutating operations', () => {
  const NEW_STATUS = snapshot([library('lib-new', '新素材库')]);
  const lib = { id: 'lib-a', name: '旅行' };
  type Case = {
    name: string;
    command: string;
    reply: Json;
    run: (layer: SucaiLayer) => Promise<unknown>;
    args: Record<string, unknown>;
    result: unknown;
    notice: string;
    failure: unknown;
  };
  const cases: Case[] = [
    {
      name: 'create', command: 'create_sucai_library', reply: { library_id: 'lib-new', status: NEW_STATUS },
      run: (l) => l.createSucaiLibrary('新素材库'), args: { name: '新素材库' }, result: 'lib-new',
      notice: '素材库已创建，可以进入详情页添加素材。', failure: '',
    },
    {
      name: 'delete library', command: 'delete_sucai_library', reply: { status: NEW_STATUS },
      run: (l) => l.deleteSucaiLibrary(lib), args: { libraryId: 'lib-a' }, result: true, notice: '已删除素材库：旅行', failure: false,
    },
    {
      name: 'clear pending', command: 'clear_sucai_pending_sources', reply: { cleared_count: 3, status: NEW_STATUS },
      run: (l) => l.clearSucaiPendingSources(lib), args: { libraryId: 'lib-a' }, result: { clearedCount: 3 },
      notice: '已清除 3 个待整理素材。', failure: null,
    },
    {
      name: 'import', command: 'import_sucai_materials',
      reply: { copied_count: 5, imported_count: 5, library_id: 'lib-a', skipped_count: 2, status: NEW_STATUS },
      run: (l) => l.importSucaiMaterials(lib, ['/a', '/a']), args: { libraryId: 'lib-a', sourcePaths: ['/a', '/a'] },
      result: { importedCount: 5, skippedCount: 2 }, notice: '已添加 5 个待整理素材，跳过 2 个重复或无效素材。', failure: null,
    },
    {
      name: 'update material', command: 'update_sucai_material', reply: { status: NEW_STATUS },
      run: (l) => l.updateSucaiMaterial('m-1', '海边日落', ['日落', '海'], null),
      args: { materialId: 'm-1', summary: '海边日落', keywords: ['日落', '海'], qualityScore: null }, result: true,
      notice: '素材修改已保存，后续需要重新更新索引。', failure: false,
    },
    {
      name: 'reset analysis', command: 'reset_sucai_material_analysis', reply: { status: NEW_STATUS },
      run: (l) => l.resetSucaiMaterialAnalysis('m-1'), args: { materialId: 'm-1' }, result: true,
      notice: '素材已改为待分析，可重新发送给 Agent 处理。', failure: false,
    },
    {
      name: 'delete material', command: 'delete_sucai_material', reply: { status: NEW_STATUS },
      run: (l) => l.deleteSucaiMaterial({ id: 'm-1', file_name: 'sunset.mp4' }), args: { materialId: 'm-1' }, result: true,
      notice: '已删除素材：sunset.mp4', failure: false,
    },
  ];

  it.each(cases)('$name: sends its arguments, stores the status and shows its notice', async (c) => {
    const s = setup({ answers: { [c.command]: c.reply } });
    s.layer.setSucaiMessage('旧提示');
    await expect(c.run(s.layer)).resolves.toEqual(c.result);
    expect(s.fake.calls.map((call) => [call.name, call.args])).toEqual([[c.command, c.args]]);
    expect(s.layer.getState()).toMatchObject({ sucaiDbStatus: NEW_STATUS, sucaiMessage: '' });
    expect(s.notices).toEqual([c.notice]);
  });

  it.each(cases)('$name: a reply without status refreshes instead', async (c) => {
    const reply = { ...(c.reply as Record<string, Json>) };
    delete reply.status;
    const s = setup({ answers: { [c.command]: reply } });
    await expect(c.run(s.layer)).resolves.toEqual(c.result);
    expect(s.fake.callsTo('get_sucai_db_status')).toHaveLength(1);
    expect(s.layer.getState().sucaiDbStatus).toEqual(snapshot());
  });

  it.each(cases)('$name: a failure becomes the notice and the failure value', async (c) => {
    const s = setup();
    s.fake.fail(c.command, '数据库已锁定');
    await expect(c.run(s.layer)).resolves.toEqual(c.failure);
    expect(s.layer.getState()).toMatchObject({ sucaiMessage: '数据库已锁定', sucaiDbStatus: null });
    expect(s.notices).toEqual([]);
  });

  const guards: { name: string; run: (layer: SucaiLayer) => Promise<unknown>; text: string; failure: unknown }[] = [
    { name: 'delete library', run: (l) => l.deleteSucaiLibrary({ id: '', name: 'x' }), text: '没有找到要删除的素材库。', failure: false },
    { name: 'clear pending', run: (l) => l.clearSucaiPendingSources(null), text: '没有找到要清除的素材库。', failure: null },
    { name: 'import', run: (l) => l.importSucaiMaterials(undefined, ['/a']), text: '没有找到要导入的素材库。', failure: null },
    { name: 'delete material', run: (l) => l.deleteSucaiMaterial({ file_name: 'a.mp4' }), text: '没有找到要删除的素材。', failure: false },
  ];
  it.each(guards)('$name without an id invokes nothing', async (c) => {
    const s = setup();
    await expect(c.run(s.layer)).resolves.toEqual(c.failure);
    expect(s.fake.calls).toEqual([]);
    expect(s.layer.getState().sucaiMessage).toBe(c.text);
  });

  const counts: { name: string; reply: Json; result: unknown; notice: string }[] = [
    { name: 'only copied_count', reply: { copied_count: 4 }, result: { importedCount: 4, skippedCount: 0 }, notice: '已添加 4 个待整理素材，跳过 0 个重复或无效素材。' },
    { name: 'no counts', reply: {}, result: { importedCount: 0, skippedCount: 0 }, notice: '已添加 0 个待整理素材，跳过 0 个重复或无效素材。' },
  ];
  it.each(counts)('import with $name', async (c) => {
    const s = setup({ answers: { import_sucai_materials: { ...(c.reply as Record<string, Json>), status: NEW_STATUS } } });
    await expect(s.layer.importSucaiMaterials({ id: 'lib-a' }, ['/x'])).resolves.toEqual(c.result);
    expect(s.notices).toEqual([c.notice]);
  });

  it('create selects the new library, state and key', async () => {
    localStorage.setItem(KEYS.sucaiSelectedCollectionId, 'col-1');
    const s = setup({ answers: { create_sucai_library: { library_id: 'lib-new', status: NEW_STATUS } } });
    await s.layer.createSucaiLibrary('新素材库');
    expect(s.layer.getState().selectedSucaiLibraryId).toBe('lib-new');
    expect(localStorage.getItem(KEYS.sucaiSelectedLibraryId)).toBe('lib-new');
  });

  it('create without a library id returns an empty text and selects nothing', async () => {
    const s = setup({ answers: { create_sucai_library: { status: NEW_STATUS } } });
    await expect(s.layer.createSucaiLibrary('x')).resolves.toBe('');
    expect(localStorage.getItem(KEYS.sucaiSelectedLibraryId)).toBeNull();
  });

  it('deleting the selected library clears the library and collection; the default keeps its key', async () => {
    localStorage.setItem(KEYS.sucaiSelectedLibraryId, 'lib-a');
    localStorage.setItem(KEYS.sucaiSelectedCollectionId, 'col-1');
    localStorage.setItem(KEYS.sucaiDefaultLibraryId, 'lib-a');
    const s = setup({ answers: { delete_sucai_library: { status: NEW_STATUS } } });
    await s.layer.deleteSucaiLibrary(lib);
    expect(s.layer.getState()).toMatchObject({ selectedSucaiLibraryId: '', selectedSucaiCollectionId: '', defaultSucaiLibraryId: 'lib-a' });
    expect(localStorage.getItem(KEYS.sucaiSelectedLibraryId)).toBeNull();
    expect(localStorage.getItem(KEYS.sucaiSelectedCollectionId)).toBeNull();
    expect(localStorage.getItem(KEYS.sucaiDefaultLibraryId)).toBe('lib-a');
  });

  it('deleting another library keeps the selection', async () => {
    localStorage.setItem(KEYS.sucaiSelectedLibraryId, 'lib-b');
    const s = setup({ answers: { delete_sucai_library: { status: NEW_STATUS } } });
    await s.layer.deleteSucaiLibrary(lib);
    expect(localStorage.getItem(KEYS.sucaiSelectedLibraryId)).toBe('lib-b');
  });

  it('delete material shows the id when there is no file name, and rejects with throwOnError', async () => {
    const s = setup({ answers: { delete_sucai_material: { status: NEW_STATUS } } });
    await s.layer.deleteSucaiMaterial({ id: 'm-9' });
    expect(s.notices).toEqual(['已删除素材：m-9']);
    s.fake.fail('delete_sucai_material', '素材文件正在使用');
    await expect(s.layer.deleteSucaiMaterial({ id: 'm-9' }, { throwOnError: true })).rejects.toBe('素材文件正在使用');
    await expect(s.layer.deleteSucaiMaterial({}, { throwOnError: true })).rejects.toBe('没有找到要删除的素材。');
    expect(s.layer.getState().sucaiMessage).toBe('没有找到要删除的素材。');
  });
});

describe('storage folder', () => {
  const STORAGE_NEW = { ...STORAGE, library_base_dir: '/new/素材库' };
  const notices: { name: string; reply: Json; notice: string }[] = [
    { name: 'warnings', reply: { moved: 3, warnings: ['a', 'b'] }, notice: '素材库保存目录已更新，有 2 条提醒，可检查原目录。' },
    { name: 'moved materials', reply: { moved: 3, warnings: [] }, notice: '素材库保存目录已更新，已有素材已复制到新目录。' },
    { name: 'nothing moved', reply: { moved: 0, warnings: [] }, notice: '素材库保存目录已更新。' },
  ];
  it.each(notices)('a change with $name', async (c) => {
    const s = setup({ answers: { update_sucai_storage_dir: { ...(c.reply as Record<string, Json>), status: snapshot([]), storage: STORAGE_NEW } } });
    await expect(s.layer.updateSucaiStorageDir('  /new/素材库  ')).resolves.toEqual({ ok: true });
    expect(s.fake.callsTo('update_sucai_storage_dir')[0].args).toEqual({ newBaseDir: '/new/素材库' });
    expect(s.layer.getState()).toMatchObject({ sucaiStorageStatus: STORAGE_NEW, sucaiDbStatus: snapshot([]), updatingSucaiStorage: false });
    expect(s.notices).toEqual([c.notice]);
    expect(s.agentRefreshes).toBe(1);
  });

  it('a blank folder is refused before the backend', async () => {
    const s = setup();
    await expect(s.layer.updateSucaiStorageDir('   ')).resolves.toEqual({ ok: false, error: '请先填写素材库保存目录。' });
    expect(s.fake.calls).toEqual([]);
  });

  it('a refused change returns the text, shows it and refreshes', async () => {
    const s = setup();
    s.fake.fail('update_sucai_storage_dir', '新的保存目录必须为空。');
    await expect(s.layer.updateSucaiStorageDir('/full')).resolves.toEqual({ ok: false, error: '新的保存目录必须为空。' });
    expect(s.layer.getState()).toMatchObject({ sucaiMessage: '新的保存目录必须为空。', updatingSucaiStorage: false, sucaiStorageStatus: STORAGE });
  });

  it('opens the known folder, and says so when none is known or the open fails', async () => {
    const s = setup({ answers: { open_local_folder: null } });
    await s.layer.openSucaiStorageDir();
    expect(s.layer.getState().sucaiMessage).toBe('还没有检测到素材库保存目录。');
    await s.layer.refreshSucaiStatus();
    await s.layer.openSucaiStorageDir();
    expect(s.fake.callsTo('open_local_folder').map((c) => c.args)).toEqual([{ path: '/data/素材库' }]);
    s.fake.fail('open_local_folder', '无法打开文件夹');
    await s.layer.openSucaiStorageDir();
    expect(s.layer.getState().sucaiMessage).toBe('无法打开文件夹');
  });
});

describe('selections and policy', () => {
  it('selecting a library clears the collection; an empty id removes the key', () => {
    const s = setup();
    s.layer.selectSucaiCollection('col-1');
    expect(localStorage.getItem(KEYS.sucaiSelectedCollectionId)).toBe('col-1');
    s.layer.selectSucaiLibrary('lib-a');
    expect(s.layer.getState()).toMatchObject({ selectedSucaiLibraryId: 'lib-a', selectedSucaiCollectionId: '' });
    expect(localStorage.getItem(KEYS.sucaiSelectedLibraryId)).toBe('lib-a');
    expect(localStorage.getItem(KEYS.sucaiSelectedCollectionId)).toBeNull();
    s.layer.selectSucaiLibrary('');
    expect(localStorage.getItem(KEYS.sucaiSelectedLibraryId)).toBeNull();
  });

  it('the default library is stored with its notice; the policy is stored whole', () => {
    const s = setup();
    s.layer.setDefaultSucaiLibrary('lib-b');
    expect(localStorage.getItem(KEYS.sucaiDefaultLibraryId)).toBe('lib-b');
    expect(s.notices).toEqual(['已设为 AI 默认素材库。']);
    const policy = { ...DEFAULT_MATCHING_POLICY, enabled: false, mode: 'limit' as const, max_usage_count: 3 };
    s.layer.updateSucaiMatchingPolicy(policy);
    expect(JSON.parse(localStorage.getItem(KEYS.sucaiMatchingPolicy)!)).toEqual(policy);
    expect(s.layer.getState().sucaiMatchingPolicy).toEqual(policy);
  });

  it('reads the stored policy once at creation', () => {
    localStorage.setItem(KEYS.sucaiMatchingPolicy, '{"mode":"x","recent_video_count":"20"}');
    expect(setup().layer.getState().sucaiMatchingPolicy).toEqual({ ...DEFAULT_MATCHING_POLICY, recent_video_count: 20 });
  });

  it('notifies subscribers of each change until they leave', () => {
    const s = setup();
    let seen = 0;
    const leave = s.layer.subscribe(() => (seen += 1));
    s.layer.selectSucaiLibrary('lib-a');
    leave();
    s.layer.selectSucaiLibrary('lib-b');
    expect(seen).toBe(1);
  });

  it('the prompt context and line follow the current library', async () => {
    const s = setup();
    expect(s.layer.sucaiPromptContext()).toBeNull();
    expect(s.layer.sucaiPromptLibraryLine()).toBe('');
    await s.layer.refreshSucaiStatus();
    expect(s.layer.sucaiPromptLibraryLine()).toBe('素材库：城市');
    s.layer.setDefaultSucaiLibrary('lib-a');
    expect(s.layer.sucaiPromptContext()).toMatchObject({ library_id: 'lib-a', db_path: '/data/kanvo-sucai.db', analysis_batch_limit: 10 });
  });
});

describe('batchCreateSucaiEmbeddings', () => {
  const ITEMS = [
    { id: 'm-1', text: '海边日落', source_hash: 'h1' },
    { id: 'm-2', text: '城市夜景', source_hash: 'h2' },
  ];

  it('without a login sends the page to the account screen and asks nothing', async () => {
    const s = setup();
    await s.layer.batchCreateSucaiEmbeddings({ id: 'lib-a' });
    expect(s.navigations).toEqual(['account']);
    expect(s.layer.getState().sucaiMessage).toBe('请先登录后再生成素材向量。');
    expect(s.fake.calls).toEqual([]);
    expect(s.fetch.requests).toEqual([]);
  });

  it('lists, asks the service with the login and saves what the backend counts as saved', async () => {
    const s = setup({
      token: 'tok-1',
      answers: { list_sucai_embedding_items: { items: ITEMS }, save_sucai_embeddings: { db_path: '/data/kanvo-sucai.db', saved: 1 } },
      routes: {
        [EMBEDDINGS_URL]: () =>
          jsonResponse({ provider: 'p', model: 'm', embeddings: [{ id: 'm-1', embedding: [0.1] }, { id: 'm-2', embedding: [0.2] }] }),
      },
    });
    localStorage.setItem(KEYS.sucaiSelectedCollectionId, 'col-1');
    s.layer.selectSucaiCollection('col-1');
    const run = s.layer.batchCreateSucaiEmbeddings({ id: 'lib-a' });
    expect(s.layer.getState().sucaiEmbeddingBusy).toBe(true);
    await run;
    expect(s.fake.callsTo('list_sucai_embedding_items')[0].args).toEqual({ libraryId: 'lib-a', collectionId: 'col-1', limit: 100 });
    const request = s.fetch.requests.find((r) => r.url === EMBEDDINGS_URL)!;
    expect(new Headers(request.init.headers).get('authorization')).toBe('Bearer tok-1');
    const body = JSON.parse(String(request.init.body));
    expect(body.request_id).toMatch(/^sucai-material-\d+-[0-9a-f]+$/);
    expect(body).toMatchObject({ purpose: 'material_index', items: [{ id: 'm-1', text: '海边日落' }, { id: 'm-2', text: '城市夜景' }] });
    expect(s.fake.callsTo('save_sucai_embeddings')[0].args).toEqual({
      provider: 'p', model: 'm',
      items: [{ id: 'm-1', source_hash: 'h1', embedding: [0.1] }, { id: 'm-2', source_hash: 'h2', embedding: [0.2] }],
    });
    expect(s.notices).toEqual(['已保存 1 个素材向量。']);
    expect(s.fake.callsTo('get_sucai_db_status')).toHaveLength(1);
    expect(s.layer.getState().sucaiEmbeddingBusy).toBe(false);
  });

  it('an empty list asks no vectors', async () => {
    const s = setup({ token: 'tok-1', answers: { list_sucai_embedding_items: { items: [] } } });
    await s.layer.batchCreateSucaiEmbeddings({ id: 'lib-a' });
    expect(s.notices).toEqual(['没有需要向量化的素材。']);
    expect(s.fetch.requests).toEqual([]);
    expect(s.layer.getState().sucaiEmbeddingBusy).toBe(false);
  });

  it('an answer without provider and model sends empty texts, so the backend refuses it', async () => {
    const s = setup({
      token: 'tok-1',
      answers: {
        list_sucai_embedding_items: { items: ITEMS },
        save_sucai_embeddings: (args) => {
          if (!args.provider || !args.model) throw new Error('向量 provider 和 model 不能为空。');
          return { saved: 2 };
        },
      },
      routes: { [EMBEDDINGS_URL]: () => jsonResponse({ embeddings: [] }) },
    });
    await s.layer.batchCreateSucaiEmbeddings({ id: 'lib-a' });
    expect(s.fake.callsTo('save_sucai_embeddings')[0].args).toEqual({ provider: '', model: '', items: [] });
    expect(s.layer.getState().sucaiMessage).toBe('向量 provider 和 model 不能为空。');
    expect(s.loginChecks).toBe(1);
  });

  it('a failed vector request shows its text and checks the login again', async () => {
    const s = setup({
      token: 'tok-1',
      answers: { list_sucai_embedding_items: { items: ITEMS } },
      routes: { [EMBEDDINGS_URL]: () => jsonResponse({ error: 'unauthorized', message: '登录已过期' }, 401) },
    });
    await s.layer.batchCreateSucaiEmbeddings({ id: 'lib-a' });
    expect(s.layer.getState()).toMatchObject({ sucaiMessage: '登录已过期', sucaiEmbeddingBusy: false });
    expect(s.loginChecks).toBe(1);
    expect(s.fake.callsTo('save_sucai_embeddings')).toEqual([]);
  });
});

describe('embeddingSaveList', () => {
  it('keeps only vectors with a listed source hash and an array embedding', () => {
    const listed = [
      { id: 'a', source_hash: 'ha' },
      { id: 'b', source_hash: '' },
      { id: 'c', source_hash: 'hc' },
      { id: 'd', source_hash: 'hd' },
    ];
    const answer = {
      embeddings: [
        { id: 'a', embedding: [1, 2] },
        { id: 'b', embedding: [3] },
        { id: 'c', embedding: '[4]' },
        { id: 'x', embedding: [5] },
        null,
        { id: 'd', embedding: [] },
      ],
    };
    expect(embeddingSaveList(answer, listed)).toEqual([
      { id: 'a', source_hash: 'ha', embedding: [1, 2] },
      { id: 'd', source_hash: 'hd', embedding: [] },
    ]);
    expect(embeddingSaveList({ embeddings: 'none' }, listed)).toEqual([]);
  });
});
