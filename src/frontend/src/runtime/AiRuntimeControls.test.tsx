import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FrameContext, type FrameContextValue } from '../app/frameContext';
import { installFakeTransport } from '../testing/fakeTransport';
import { renderInDocument, unmountRendered } from '../testing/render';
import type { AiRuntime } from './aiRuntime';
import { AI_RUNTIME_HELP } from './help';
import { AiRuntimeControls } from './AiRuntimeControls';

// The page's runtime, made over the fake transport with the manifest and FFmpeg of each case.
const world = vi.hoisted(() => ({
  runtime: null as unknown as AiRuntime,
  manifest: {} as Record<string, unknown>,
  ffmpegInstalled: true,
  installFfmpeg: (() => Promise.resolve(true)) as () => Promise<boolean>,
  lines: [] as string[],
}));
vi.mock('./instance', async () => {
  const { createAiRuntime } = await import('./aiRuntime');
  const { invoke, messageOf } = await import('../bridge');
  world.runtime = createAiRuntime({
    invoke: (name, args) => invoke(name, args),
    platform: async () => ({ platform: 'linux', arch: 'x86_64' }),
    fetchManifest: async () => world.manifest,
    refreshLayout: async () => true,
    forgetLayoutStatus: () => {},
    ffmpegInstalled: () => world.ffmpegInstalled,
    installFfmpeg: () => world.installFfmpeg(),
    setStepError: () => {},
    clearProgress: () => {},
    setInstalling: () => {},
    setError: (text) => void (text && world.lines.push(`error:${text}`)),
    setNotice: (text) => void (text && world.lines.push(`notice:${text}`)),
    messageOf,
  });
  return { aiRuntime: world.runtime };
});

const runtimeStatus = (installed: boolean) => ({
  installed,
  manifest: installed ? { runtime: 'python39', package: { runtime: 'python39', package_version: '1.0.0' } } : null,
  manifest_path: '/data/runtime/python39/velarino-runtime.json',
  python_path: installed ? '/data/runtime/python39/bin/python3' : null,
  runtime_dir: '/data/runtime/python39',
  runtime_dir_exists: installed,
});
const offered = (version: string, enabled = true) => ({ enabled, download_url: 'http://127.0.0.1:1/down/python39.zip', sha256: 'ab', version });

let host: HTMLElement;
let openHelp: ReturnType<typeof vi.fn>;
let fake: ReturnType<typeof installFakeTransport>;

async function mount(options: { installed: boolean; manifest: Record<string, unknown>; ffmpeg: boolean; ffmpegOffered?: boolean }) {
  fake = installFakeTransport({
    get_ai_runtime_status: runtimeStatus(options.installed),
    install_ai_runtime: runtimeStatus(true),
    clear_ai_runtime: runtimeStatus(false),
  });
  world.manifest = options.manifest;
  world.ffmpegInstalled = options.ffmpeg;
  world.installFfmpeg = vi.fn(async () => true);
  world.lines = [];
  await world.runtime.refresh();
  openHelp = vi.fn();
  const sucaiState = {
    ffmpegRuntimeStatus: { installed: options.ffmpeg },
    remoteFfmpegRuntime: { enabled: options.ffmpegOffered ?? true },
    installingFfmpegRuntime: false,
  };
  const frame = { sucai: { subscribe: () => () => {}, getState: () => sucaiState }, openHelp } as unknown as FrameContextValue;
  host = await renderInDocument(<FrameContext.Provider value={frame}><AiRuntimeControls /></FrameContext.Provider>);
}

afterEach(async () => {
  await unmountRendered();
  fake?.restore();
});

const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('button')];
const button = (text: string) => buttons().find((b) => b.textContent?.trim() === text) ?? null;
const pills = () => [...host.querySelectorAll('.state-pill')].map((pill) => pill.textContent);
async function click(element: Element | null) {
  expect(element).not.toBeNull();
  await act(async () => (element as HTMLElement).click());
  await act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });
}
const dialogTitle = () => document.querySelector('.confirm-dialog h2')?.textContent ?? null;

describe('AI runtime controls', () => {
  it.each([
    // name, setup, pills, main button, primary, disabled, removal offered
    ['update offered', { installed: true, manifest: offered('1.0.1'), ffmpeg: true }, ['有更新', '已安装'], '更新运行环境', true, false, true],
    ['installed, offer off', { installed: true, manifest: offered('1.0.1', false), ffmpeg: true }, ['已安装', '已安装'], '重新安装', false, false, true],
    ['only FFmpeg missing', { installed: true, manifest: offered('1.0.0'), ffmpeg: false }, ['已安装', '未安装'], '安装运行环境', true, false, true],
    ['nothing installed, not offered', { installed: false, manifest: offered('1.0.0', false), ffmpeg: true }, ['未安装', '已安装'], '安装运行环境', true, true, false],
  ] as const)('%s', async (_name, setup, shownPills, label, primary, disabled, removal) => {
    await mount(setup);
    expect(pills()).toEqual(shownPills);
    const main = button(label)!;
    expect(main.classList.contains('primary')).toBe(primary);
    expect(main.disabled).toBe(disabled);
    expect(button('清空环境') !== null).toBe(removal);
  });

  it('a reinstall asks first; confirmed without an enabled offer it fails with the not-enabled text', async () => {
    await mount({ installed: true, manifest: offered('1.0.1', false), ffmpeg: true });
    await click(button('重新安装'));
    expect(dialogTitle()).toBe('确认重新安装 AI 运行环境？');
    expect([...document.querySelectorAll('.confirm-dialog p')].map((p) => p.textContent)).toEqual([
      '当前 AI 运行环境已经安装，重新安装会再次下载运行环境文件。', '如果环境可以正常使用，建议不要重复安装。',
    ]);
    await click(button('取消'));
    expect(dialogTitle()).toBeNull();
    expect(fake.callsTo('install_ai_runtime')).toEqual([]);
    await click(button('重新安装'));
    await click(button('继续操作'));
    await vi.waitFor(() => expect(world.lines).toContain('error:后台还没有启用 AI 运行环境下载。'));
    expect(fake.callsTo('install_ai_runtime')).toEqual([]);
  });

  it('a confirmed reinstall with an enabled offer downloads both components again', async () => {
    await mount({ installed: true, manifest: offered('1.0.0'), ffmpeg: true });
    await click(button('重新安装'));
    await click(button('继续操作'));
    await vi.waitFor(() => expect(world.lines).toContain('notice:AI 运行环境和视频处理组件安装完成。'));
    expect(fake.callsTo('install_ai_runtime').map((c) => c.args)).toEqual([{ downloadUrl: 'http://127.0.0.1:1/down/python39.zip', sha256: 'ab' }]);
    expect(world.installFfmpeg).toHaveBeenCalledTimes(1);
  });

  it('only FFmpeg missing installs FFmpeg alone, without asking', async () => {
    await mount({ installed: true, manifest: offered('1.0.0'), ffmpeg: false });
    await click(button('安装运行环境'));
    expect(dialogTitle()).toBeNull();
    await vi.waitFor(() => expect(world.installFfmpeg).toHaveBeenCalledTimes(1));
    expect(fake.callsTo('install_ai_runtime')).toEqual([]);
  });

  it('the removal asks with a dangerous button, then clears the runtime', async () => {
    await mount({ installed: true, manifest: offered('1.0.0'), ffmpeg: true });
    await click(button('清空环境'));
    expect(dialogTitle()).toBe('确认清空 AI 运行环境？');
    expect(button('确认清空')?.classList.contains('danger')).toBe(true);
    await click(button('确认清空'));
    await vi.waitFor(() => expect(pills()[0]).toBe('未安装'));
    expect(fake.callsTo('clear_ai_runtime')).toHaveLength(1);
    expect(button('清空环境')).toBeNull();
    expect(world.lines).toContain('notice:AI 运行环境已清空，可以重新安装。');
  });

  it('the help button opens the runtime help beside it', async () => {
    await mount({ installed: true, manifest: offered('1.0.0'), ffmpeg: true });
    const help = host.querySelector('button[aria-label="AI 运行环境说明"]');
    await click(help);
    expect(openHelp).toHaveBeenCalledWith(AI_RUNTIME_HELP, help);
  });
});
