import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emitLocal, type Json } from '../bridge';
import { DEFAULT_APP_CONFIG } from '../service/appConfig';
import { installFakeTransport, type FakeAnswer } from '../testing/fakeTransport';
import { renderInDocument, unmountRendered } from '../testing/render';
import { AppRoot, type FrameServices } from './AppRoot';
import type { FrameContextValue } from './frameContext';
import { KEYS } from './storage';
import { agentContextSaver } from '../state/agentContextFile';

const services: FrameServices = {
  settingsMessage: () => '',
  readSetting: () => '',
  authToken: () => 'tok.en.x',
  subscribeAuthToken: () => () => {},
  serviceBaseUrls: () => ['http://127.0.0.1:9'],
  helpDocumentUrl: 'https://help.example/doc',
  defaultAppConfig: DEFAULT_APP_CONFIG,
  runtimePlatform: () => Promise.resolve({ platform: 'linux' }),
  fetchAppConfig: () => new Promise(() => {}),
  sucai: {
    service: {
      fetchFfmpegRuntimeDescriptor: () => Promise.reject(new Error('offline')),
      requestMaterialEmbeddings: () => Promise.reject(new Error('offline')),
      requestSearchEmbedding: () => Promise.reject(new Error('offline')),
    },
    platform: { get: () => Promise.resolve({ platform: 'linux', arch: 'x86_64' }) },
  },
  fetchUpdateInfo: () => new Promise(() => {}),
};

let fake: ReturnType<typeof installFakeTransport>;
let frame: FrameContextValue;

async function mount(answers: Record<string, FakeAnswer> = {}, overrides: Partial<FrameServices> = {}) {
  fake = installFakeTransport({
    get_agent_api_context: { port: 17651, agent_context_file: '/data/agent-context.json' },
    update_agent_api_context: { ok: true },
    'window.scale_factor': 1,
    'window.inner_size': { width: 660, height: 700 },
    'window.set_size': null,
    'window.start_dragging': null,
    'window.set_always_on_top': null,
    restart_jianying: '当前系统暂不支持自动重启剪映，请手动重启。',
    scan_local_presets: { preset_dir: '', store_path: '', exists: false, categories: [], presets: [], warnings: [] },
    scan_builtin_presets: { preset_dir: '', store_path: '', exists: true, categories: [], presets: [], warnings: [] },
    scan_online_preset_cache: {},
    load_local_favorite_preset_index: {},
    ...answers,
  });
  await renderInDocument(<AppRoot services={{ ...services, ...overrides }} onFrame={(value) => (frame = value)} />);
}

const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const byLabel = (label: string) => q<HTMLButtonElement>(`[aria-label="${label}"]`);
async function click(element: Element | null) {
  expect(element).not.toBeNull();
  await act(async () => (element as HTMLElement).click());
}
async function mouseDown(element: Element | null, button = 0) {
  await act(async () => element!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button })));
}

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(async () => {
  await unmountRendered();
  fake.restore();
  localStorage.clear();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('application frame', () => {
  it('draws the rail, and on Linux the home title bar without title, minimise or hide', async () => {
    await mount();
    expect(q('nav[aria-label="主导航"]')?.querySelectorAll('button')).toHaveLength(7);
    expect([...q('nav[aria-label="辅助导航"]')!.querySelectorAll('button')].map((b) => b.getAttribute('aria-label')))
      .toEqual(['我的', '分享墨岚', '打开/重启剪映', '更新']);
    expect(q('.brand')?.getAttribute('title')).toBe('墨岚 Kanvo');
    expect([...document.querySelectorAll('.brand img')].map((img) => img.getAttribute('draggable'))).toEqual(['false', 'false']);
    expect(q('.title-bar')).not.toBeNull();
    expect(q('.title-text')).toBeNull();
    expect(byLabel('最小化')).toBeNull();
    expect(byLabel('隐藏到右下角')).toBeNull();
    // The frame takes the platform from its services; the only bridge call is the page's one
    // runtime-platform query, which the AI runtime manifest request asks at start.
    expect(fake.callsTo('get_runtime_platform').length).toBeLessThanOrEqual(1);
    // The stored mode (absent: wide) is applied once after the first render.
    expect(fake.callsTo('window.set_size').map((call) => call.args)).toEqual([{ width: 660, height: 700 }]);
  });

  it('starts with the settings-sync message on the error line and takes the application config once it arrives', async () => {
    let answer: (config: typeof DEFAULT_APP_CONFIG) => void = () => {};
    await mount({}, {
      settingsMessage: () => '设置存储暂时不可用',
      fetchAppConfig: () => new Promise((resolve) => (answer = resolve)),
    });
    expect(q('.error-line')?.textContent).toBe('设置存储暂时不可用');
    expect(frame.appConfig).toEqual(DEFAULT_APP_CONFIG);
    await act(async () => answer({ ...DEFAULT_APP_CONFIG, adTitle: '新活动' }));
    expect(frame.appConfig.adTitle).toBe('新活动');
  });

  it.each([
    { platform: 'windows', titleBar: true, controls: true },
    { platform: 'macos', titleBar: false, controls: false },
  ])('on $platform the home screen shows title bar $titleBar and window controls $controls', async ({ platform, titleBar, controls }) => {
    await mount({}, { runtimePlatform: () => Promise.resolve({ platform }) });
    expect(q('.title-bar') !== null).toBe(titleBar);
    await click(q('[data-screen="settings"]'));
    expect(q('.title-text')?.textContent).toBe('设置');
    expect(byLabel('最小化') !== null).toBe(controls);
    expect(byLabel('隐藏到右下角') !== null).toBe(controls);
  });

  it('navigates, keeps AI 剪辑 lit on the cover-template page and shows help and search where the table says', async () => {
    await mount();
    await click(byLabel('素材库'));
    expect(q('.title-text')?.textContent).toBe('素材库');
    expect(q('.help-link')?.textContent).toBe('帮助');
    await click(q('.help-link'));
    expect(fake.callsTo('opener.open_url')[0].args).toEqual({ url: 'https://help.example/doc' });
    expect(q('.error-line')?.textContent).toContain('shell operation opener.open_url is not allowed');
    await click(byLabel('在线预设'));
    expect(q<HTMLInputElement>('.search-slot input')?.placeholder).toBe('搜索');
    await act(async () => frame.navigate('coverTemplates'));
    expect(byLabel('AI 剪辑')?.classList.contains('active')).toBe(true);
    await act(async () => frame.navigate('aiPresets'));
    expect(byLabel('AI 剪辑')?.classList.contains('active')).toBe(false);
    expect(q('.title-text')?.textContent).toBe('重点字幕预设');
  });

  it('drags the window from the rail background but never from a rail button', async () => {
    await mount();
    await mouseDown(q('.rail'));
    await mouseDown(q('.rail'), 2);
    await mouseDown(byLabel('设置'));
    await mouseDown(byLabel('打开/重启剪映'));
    await mouseDown(q('.drag-zone'));
    expect(fake.callsTo('window.start_dragging')).toHaveLength(2);
  });

  it('restarts JianyingPro after the confirmation and shows the command text as notice', async () => {
    await mount();
    await click(byLabel('打开/重启剪映'));
    expect(q('[role="dialog"] h2')?.textContent).toBe('打开/重启剪映');
    expect(q('[role="dialog"] .modal-body')?.textContent).toBe('请确认是否立即重启剪映？（如果当前已有打开项目，会自动关闭）');
    await click([...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === '确认')!);
    expect(q('.notice-line')?.textContent).toBe('当前系统暂不支持自动重启剪映，请手动重启。');
    expect(q('[role="dialog"]')).toBeNull();
  });

  it('keeps the restart confirmation open on failure, and closed only by an outside click while idle', async () => {
    // Settled from outside whenever the page's call arrives, however late.
    let release: () => void = () => {};
    const answer = new Promise<never>((_, reject) => (release = () => reject(new Error('剪映未安装'))));
    answer.catch(() => {});
    await mount({ restart_jianying: () => answer });
    await click(byLabel('打开/重启剪映'));
    const confirm = () => [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent !== '取消')!;
    await click(confirm());
    expect(confirm().textContent).toBe('打开/重启中...');
    expect([...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')].every((b) => b.disabled)).toBe(true);
    await mouseDown(q('.modal-backdrop'));
    expect(q('[role="dialog"]')).not.toBeNull();
    await act(async () => release());
    expect(q('.error-line')?.textContent).toBe('剪映未安装');
    expect(confirm().textContent).toBe('确认');
    await mouseDown(q('.modal-backdrop'));
    expect(q('[role="dialog"]')).toBeNull();
    expect(fake.callsTo('window.start_dragging')).toHaveLength(0);
  });

  it('switches the window mode and the pin, and leaves both as they were when the shell refuses', async () => {
    await mount();
    await click(byLabel('恢复窄窗口'));
    expect(fake.callsTo('window.set_size').at(-1)?.args).toEqual({ width: 420, height: 700 });
    expect(localStorage.getItem(KEYS.windowWide)).toBe('false');
    expect(q('.app-shell')?.classList.contains('is-wide')).toBe(false);
    await click(byLabel('置顶'));
    expect(fake.callsTo('window.set_always_on_top')[0].args).toEqual({ value: true });
    expect(byLabel('取消置顶')).not.toBeNull();
    fake.fail('window.set_size', '不能调整窗口');
    fake.fail('window.set_always_on_top', '不能置顶');
    await click(byLabel('放大窗口'));
    expect(q('.error-line')?.textContent).toBe('不能调整窗口');
    expect(localStorage.getItem(KEYS.windowWide)).toBe('false');
    await click(byLabel('取消置顶'));
    expect(q('.error-line')?.textContent).toBe('不能置顶');
    expect(byLabel('取消置顶')).not.toBeNull();
  });

  it('carries the theme on the shell and stores each change', async () => {
    localStorage.setItem(KEYS.theme, 'dark');
    await mount();
    expect(q('.app-shell')?.getAttribute('data-theme')).toBe('dark');
    await act(async () => frame.setDarkTheme(false));
    expect(q('.app-shell')?.getAttribute('data-theme')).toBe('light');
    expect(localStorage.getItem(KEYS.theme)).toBe('light');
  });

  it('pushes the agent context at start and on each change, and keeps the context it reads back', async () => {
    localStorage.setItem(KEYS.videoEditingSettings, '{"materialVideoHeadTrimMs":750}');
    await mount();
    const pushes = () => fake.callsTo('update_agent_api_context').map((call) => call.args.input as Record<string, unknown>);
    expect(pushes()).toHaveLength(1);
    expect(pushes()[0]).toMatchObject({ auth_token: 'tok.en.x', api_base_urls: ['http://127.0.0.1:9'], ai_preset_index: null, draft_output_dir: '' });
    expect(pushes()[0].video_editing_settings).toMatchObject({ source_trim: { video_head_ms: 500 } });
    await act(async () => frame.setDraftOutputText('/d'));
    await act(async () => frame.setDraftOutputText('/d '));
    expect(pushes().map((input) => input.draft_output_dir)).toEqual(['', '/d', '/d ']);
    await act(async () => frame.setVideoEditingSettings({ materialVideoHeadTrimMs: 2000, useCompoundFragments: true }));
    expect(localStorage.getItem(KEYS.videoEditingSettings)).toBe('{"materialVideoHeadTrimMs":2000,"useCompoundFragments":true}');
    expect(pushes()).toHaveLength(4);
    expect(frame.agentContextFile).toBe('/data/agent-context.json');
    expect(frame.agentApiPort).toBe(17651);
  });

  it('draws nothing for a saved agent-context file equal to the one it holds', async () => {
    await mount();
    const drawn = frame;
    // Every save after a material refresh reports the same file.
    await act(async () => frame.setAgentContextFile('/data/agent-context.json'));
    expect(frame).toBe(drawn);
    await act(async () => frame.setAgentContextFile('/other/agent-context.json'));
    expect(frame).not.toBe(drawn);
    expect(frame.agentContextFile).toBe('/other/agent-context.json');
    expect(frame.agentApiPort).toBe(17651);
  });

  it('waits for both index loads before the first push', async () => {
    await mount();
    await act(async () => frame.setFavoritesLoaded(false));
    fake.clear();
    await act(async () => frame.setAiEditingEnabled(false));
    expect(fake.callsTo('update_agent_api_context')).toHaveLength(0);
    await act(async () => frame.setFavoritesLoaded(true));
    expect(fake.callsTo('update_agent_api_context')[0].args.input).toMatchObject({ ai_editing_enabled: false });
  });

  it('routes download progress to its step and shows the running one on the dock', async () => {
    await mount();
    const payload = { download_id: 'd', label: '下载 FFmpeg 运行组件', downloaded_bytes: 1048576, total_bytes: 2097152, attempt: 1, stage: 'downloading', message: null };
    await act(async () => emitLocal('resource-download-progress', payload));
    expect(frame.progress.ffmpeg).toEqual(payload);
    expect(q('.progress-line')).toBeNull();
    await act(async () => frame.setInstalling('ffmpeg', true));
    expect(q('.progress-line')?.textContent).toBe('下载 FFmpeg 运行组件：1.0 MB / 2.0 MB · 50%');
    expect(frame.progressPercent('ffmpeg')).toBe(50);
    await act(async () => frame.clearProgress('ffmpeg'));
    expect(q('.progress-line')).toBeNull();
    await act(async () => frame.setStepError('layout', '安装失败'));
    expect(frame.stepErrors.layout).toBe('安装失败');
  });

  it('shows toast, error and notice lines, and hides dismissed scan warnings for the page life', async () => {
    await mount();
    expect(q('.notice-dock')).toBeNull();
    await act(async () => {
      frame.setToast('已复制', '提示');
      frame.setError('出错了');
      frame.setNotice('已保存');
      frame.setPresetScanWarnings({ local: ['预设 A 缺少文件'], builtin: ['内置 B 损坏'] });
    });
    expect([...q('.notice-dock')!.children].map((line) => line.className)).toEqual([
      'dock-line toast', 'dock-line error-line', 'dock-line notice-line', 'dock-line warning-line', 'dock-line warning-line',
    ]);
    expect(q('.toast-title')?.textContent).toBe('提示3');
    await click(q('.warning-line button'));
    await act(async () => frame.setPresetScanWarnings({ local: ['预设 A 缺少文件'], builtin: [] }));
    expect(q('.warning-line')).toBeNull();
    await click(byLabel('关闭错误'));
    await click(q('.toast'));
    await click(byLabel('关闭提示'));
    expect(q('.notice-dock')).toBeNull();
  });

  it('opens the help popover beside its button, toggles on the same button and closes on an outside click', async () => {
    await mount();
    const button = document.createElement('button');
    button.dataset.helpButton = '';
    button.getBoundingClientRect = () => ({ right: 400, bottom: 100 }) as DOMRect;
    document.body.appendChild(button);
    const content = { title: 'AI 运行环境', subtitle: '说明', sections: [{ title: '有什么用', lines: ['一', '二'] }], link: { label: '查看', url: 'https://x.example' } };
    await act(async () => frame.openHelp(content, button));
    const popover = q('.help-popover')!;
    expect(popover.style.left).toBe('120px');
    expect(popover.style.top).toBe('106px');
    expect(popover.textContent).toBe('AI 运行环境说明有什么用一二查看');
    await mouseDown(button);
    expect(q('.help-popover')).not.toBeNull();
    await act(async () => frame.openHelp(content, button));
    expect(q('.help-popover')).toBeNull();
    await act(async () => frame.openHelp(content, button));
    await mouseDown(q('.help-popover h3'));
    expect(q('.help-popover')).not.toBeNull();
    await mouseDown(byLabel('设置'));
    expect(q('.help-popover')).toBeNull();
    button.remove();
  });
});

describe('material layer in the frame', () => {
  const STATUS = { collections: [], db_path: '/data/kanvo-sucai.db', libraries: [], materials: [] };
  const ANSWERS: Record<string, FakeAnswer> = {
    get_sucai_db_status: STATUS,
    get_ffmpeg_runtime_status: { installed: false, validation_error: null },
    get_sucai_storage_status: { library_base_dir: '/data/素材库', library_count: 0, material_count: 0 },
  };
  const descriptor = { enabled: true, download_url: 'http://127.0.0.1:9/ffmpeg.zip', sha256: '' };
  const sucai = {
    service: {
      fetchFfmpegRuntimeDescriptor: () => Promise.resolve(descriptor),
      requestMaterialEmbeddings: () => Promise.reject(new Error('offline')),
      requestSearchEmbedding: () => Promise.reject(new Error('offline')),
    },
    platform: { get: () => Promise.resolve({ platform: 'linux', arch: 'x86_64' }) },
  };

  it('refreshes at start and shows the material notice on the material screen only, with its own close', async () => {
    await mount(ANSWERS, { sucai });
    await vi.waitFor(() => expect(frame.sucai.getState().sucaiDbStatus).toEqual(STATUS));
    expect(frame.sucai.getState().remoteFfmpegRuntime).toEqual(descriptor);
    await act(async () => frame.sucai.setSucaiMessage('数据库已锁定'));
    expect(q('.sucai-notice')).toBeNull();
    await act(async () => frame.navigate('sucai'));
    expect(q('.sucai-notice')?.textContent).toBe('数据库已锁定');
    await click(byLabel('关闭素材库提示'));
    expect(q('.sucai-notice')).toBeNull();
    expect(frame.sucai.getState().sucaiMessage).toBe('');
  });

  it('a refreshed snapshot moves the material trigger of the agent context only when its content changed', async () => {
    const setValues = vi.spyOn(agentContextSaver, 'setValues');
    const library = { id: 'lib', name: '海边', root_path: '/data/素材库/lib', material_count: 2, analyzed_count: 2 };
    const material = { id: 'm1', library_id: 'lib', summary: '海边日落', keywords_json: '["海边"]' };
    const status = (analyzed: number) => ({ ...STATUS, libraries: [{ ...library, analyzed_count: analyzed }], materials: [material] });
    await mount({ ...ANSWERS, get_sucai_db_status: status(2) }, { sucai });
    await vi.waitFor(() => expect(frame.sucai.getState().sucaiDbStatus).toEqual(status(2)));
    const trigger = () => (setValues.mock.calls.at(-1)![0].materialTriggers as Json[])[0];
    const first = trigger();
    // A new object of the same content (keys in another order) is no change.
    fake.answer('get_sucai_db_status', { materials: [{ ...material }], libraries: [{ ...library }], db_path: STATUS.db_path, collections: [] });
    await act(async () => frame.sucai.refreshSucaiStatus());
    expect(frame.sucai.getState().sucaiDbStatus).not.toBe(status(2));
    expect(trigger()).toBe(first);
    fake.answer('get_sucai_db_status', status(1));
    await act(async () => frame.sucai.refreshSucaiStatus());
    expect(trigger()).not.toBe(first);
  });

  it('an install failure fills the FFmpeg step and the error line; the next start clears the step and its progress', async () => {
    let finish: (value: Json) => void = () => {};
    await mount({ ...ANSWERS, install_ffmpeg_runtime: () => { throw new Error('FFmpeg 下载地址不在官方下载服务器上。'); } }, { sucai });
    await act(async () => void (await frame.sucai.installFfmpegRuntime()));
    expect(frame.stepErrors.ffmpeg).toBe('FFmpeg 下载地址不在官方下载服务器上。');
    expect(q('.error-line')?.textContent).toBe('FFmpeg 下载地址不在官方下载服务器上。');
    const payload = { download_id: 'd', label: '下载 FFmpeg 运行组件', downloaded_bytes: 1, total_bytes: 2, attempt: 1, stage: 'failed', message: null };
    await act(async () => emitLocal('resource-download-progress', payload));
    expect(frame.progress.ffmpeg).toEqual(payload);
    fake.answer('install_ffmpeg_runtime', () => new Promise((resolve) => (finish = resolve)));
    let running: Promise<boolean> = Promise.resolve(false);
    await act(async () => {
      running = frame.sucai.installFfmpegRuntime();
    });
    await vi.waitFor(() => expect(fake.callsTo('install_ffmpeg_runtime')).toHaveLength(2));
    expect(frame.stepErrors.ffmpeg).toBe('');
    expect(frame.progress.ffmpeg).toBeUndefined();
    expect(frame.installing.ffmpeg).toBe(true);
    await act(async () => {
      finish({ installed: true, validation_error: null, warnings: [] });
      await running;
    });
    expect(frame.installing.ffmpeg).toBe(false);
    expect(q('.notice-line')?.textContent).toBe('FFmpeg 视频处理组件安装完成。');
  });

  it('clears the usage history of every library and reads deleted_count', async () => {
    await mount({ ...ANSWERS, clear_sucai_usage_history: { library_id: null, deleted_count: 7 } }, { sucai });
    await expect(frame.clearSucaiUsageHistory()).resolves.toEqual({ clearedCount: 7 });
    expect(fake.callsTo('clear_sucai_usage_history')[0].args).toEqual({ libraryId: null });
    fake.answer('clear_sucai_usage_history', { library_id: null });
    await expect(frame.clearSucaiUsageHistory()).resolves.toEqual({ clearedCount: 0 });
    fake.fail('clear_sucai_usage_history', '数据库已锁定');
    await expect(frame.clearSucaiUsageHistory()).rejects.toBe('数据库已锁定');
  });
});
