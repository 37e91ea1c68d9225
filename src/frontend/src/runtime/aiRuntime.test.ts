// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, messageOf } from '../bridge';
import { installFakeTransport, type FakeAnswer } from '../testing/fakeTransport';
import type { Json } from '../bridge';
import type { RuntimeDescriptor } from '../service/endpoints';
import {
  AI_RUNTIME_CHECK_FAILED, AI_RUNTIME_CLEARED_NOTICE, AI_RUNTIME_INSTALLED_NOTICE, AI_RUNTIME_NOT_ENABLED, BUNDLE_INSTALLED_NOTICE,
  BUNDLE_PARTIAL_NOTICE, bundleCanBeInstalled, bundleNeedsInstalling, createAiRuntime, installedVersion, runtimeButtonLabel,
  runtimeStateLabel, updateAvailable, type AiRuntimeDeps, type FfmpegView,
} from './aiRuntime';

// The status as get_ai_runtime_status answers it: the install record keeps the package's own
// manifest under `package`.
function status(installed: boolean, pkg: { [key: string]: Json } | null = { runtime: 'python39', platform: 'linux', arch: 'x86_64', package_version: '1.0.0' }) {
  return {
    installed,
    manifest: installed
      ? { arch: 'x86_64', archive_name: 'python39.zip', installed_at: 1767225600, installed_at_micros: 1767225600000000, package: pkg,
          platform: 'linux', runtime: 'python39', sha256: 'ab', source_url: 'http://127.0.0.1:1/down/python39.zip' }
      : null,
    manifest_path: '/data/runtime/python39/velarino-runtime.json',
    python_path: installed ? '/data/runtime/python39/bin/python3' : null,
    runtime_dir: '/data/runtime/python39',
    runtime_dir_exists: installed,
  };
}
const offered = (version: string, enabled = true): RuntimeDescriptor => ({ enabled, download_url: ' http://127.0.0.1:1/down/python39.zip ', sha256: '', version });
const ffmpegInstalled: FfmpegView = { installed: true, remoteEnabled: false };
const ffmpegMissing: FfmpegView = { installed: false, remoteEnabled: true };

describe('installed version', () => {
  it.each([
    ['the record own version first', { package_version: '2.0.0', package: { package_version: '1.0.0' } }, '2.0.0'],
    ['the package manifest version', { package: { package_version: '1.0.0', version: '0.9' } }, '1.0.0'],
    ['the package manifest plain version', { package: { version: '0.9' } }, '0.9'],
    ['an empty own version falls through', { package_version: '', package: { version: '0.9' } }, '0.9'],
    ['no package manifest', { package: null }, ''],
    ['no record', null, ''],
    ['numbers are no version', { package: { version: 3 } }, ''],
  ])('%s', (_name, manifest, version) => {
    expect(installedVersion(manifest)).toBe(version);
  });
});

describe('derived values and labels', () => {
  it.each([
    // name, status, remote, ffmpeg, installing, update, state label, needs, can, button
    ['package 1.0.0, remote 1.0.1 enabled', status(true), offered('1.0.1'), ffmpegInstalled, false, true, '有更新', true, true, '更新运行环境'],
    ['remote not enabled, FFmpeg installed', status(true), offered('1.0.1', false), ffmpegInstalled, false, false, '已安装', false, true, '重新安装'],
    ['only FFmpeg missing', status(true), offered('1.0.0'), ffmpegMissing, false, false, '已安装', true, true, '安装运行环境'],
    ['same version offered', status(true), offered('1.0.0'), ffmpegInstalled, false, false, '已安装', false, true, '重新安装'],
    ['installed without any version', status(true, { runtime: 'python39' }), offered('1.0.1'), ffmpegInstalled, false, false, '已安装', false, true, '重新安装'],
    ['remote without version', status(true), offered(''), ffmpegInstalled, false, false, '已安装', false, true, '重新安装'],
    ['nothing installed, offered', status(false), offered('1.0.0'), ffmpegMissing, false, false, '未安装', true, true, '安装运行环境'],
    ['runtime missing, not offered', status(false), offered('1.0.0', false), ffmpegInstalled, false, false, '未安装', true, false, '安装运行环境'],
    ['status unknown, no manifest', null, null, ffmpegInstalled, false, false, '未安装', true, false, '安装运行环境'],
    ['FFmpeg missing and not offered', status(true), offered('1.0.0'), { installed: false, remoteEnabled: false }, false, false, '已安装', true, false, '安装运行环境'],
    ['installing', status(true), offered('1.0.1'), ffmpegInstalled, true, true, '有更新', true, true, '安装中'],
  ] as const)('%s', (_name, current, remote, ffmpeg, installing, update, label, needs, can, button) => {
    expect(updateAvailable(current, remote)).toBe(update);
    expect(runtimeStateLabel(current, remote)).toBe(label);
    expect(bundleNeedsInstalling(current, remote, ffmpeg)).toBe(needs);
    expect(bundleCanBeInstalled(current, remote, ffmpeg)).toBe(can);
    expect(runtimeButtonLabel(current, remote, ffmpeg, installing)).toBe(button);
  });
});

function setup(answers: Record<string, FakeAnswer>, overrides: Partial<AiRuntimeDeps> = {}) {
  const fake = installFakeTransport({ get_runtime_platform: { platform: 'linux', arch: 'x86_64' }, ...answers });
  const log: string[] = [];
  const deps: AiRuntimeDeps = {
    invoke: (name, args) => invoke(name, args),
    platform: () => invoke('get_runtime_platform'),
    fetchManifest: async () => offered('1.0.1'),
    refreshLayout: async () => true,
    forgetLayoutStatus: () => void log.push('forget-layout'),
    ffmpegInstalled: () => true,
    installFfmpeg: vi.fn(async () => true),
    setStepError: (text) => void log.push(`step-error:${text}`),
    clearProgress: () => void log.push('clear-progress'),
    setInstalling: (on) => void log.push(`installing:${on}`),
    setError: (text) => void log.push(`error:${text}`),
    setNotice: (text) => void log.push(`notice:${text}`),
    messageOf,
    ...overrides,
  };
  return { fake, log, deps, runtime: createAiRuntime(deps) };
}

let restore: (() => void) | null = null;
afterEach(() => {
  restore?.();
  restore = null;
});

describe('status refresh', () => {
  it('stores the status and the manifest read together', async () => {
    const { fake, runtime, log } = setup({ get_ai_runtime_status: status(true) });
    restore = fake.restore;
    await runtime.refresh();
    expect(runtime.state().status?.installed).toBe(true);
    expect(runtime.state().remote?.version).toBe('1.0.1');
    expect(log).not.toContain('forget-layout');
  });

  it.each([
    ['the runtime command fails', 'get_ai_runtime_status'],
    ['the platform query fails', 'get_runtime_platform'],
    ['the layout status read fails', null],
  ] as const)('%s: both statuses become unknown, the manifest read before stays', async (_name, failing) => {
    let layoutRead = true;
    const { fake, runtime, log } = setup({ get_ai_runtime_status: status(true) }, { refreshLayout: async () => layoutRead });
    restore = fake.restore;
    await runtime.refresh();
    expect(runtime.state().remote?.version).toBe('1.0.1');
    if (failing) fake.fail(failing, '读取失败');
    else layoutRead = false;
    await runtime.refresh();
    expect(runtime.state().status).toBeNull();
    expect(runtime.state().remote?.version).toBe('1.0.1');
    expect(log).toContain('forget-layout');
  });

  it('a failed manifest request stores no manifest', async () => {
    let fails = false;
    const { fake, runtime } = setup({ get_ai_runtime_status: status(true) }, {
      fetchManifest: async () => {
        if (fails) throw new Error('HTTP 502');
        return offered('1.0.1');
      },
    });
    restore = fake.restore;
    await runtime.refresh();
    fails = true;
    await runtime.refresh();
    expect(runtime.state().remote).toBeNull();
    expect(runtime.state().status?.installed).toBe(true);
  });
});

describe('install', () => {
  it('installs the runtime with the trimmed address and a null digest, then the video component', async () => {
    const installFfmpeg = vi.fn(async () => true);
    const { fake, runtime, log } = setup({ install_ai_runtime: status(true) }, { ffmpegInstalled: () => false, installFfmpeg });
    restore = fake.restore;
    expect(await runtime.install()).toBe(true);
    expect(fake.callsTo('install_ai_runtime').map((c) => c.args)).toEqual([{ downloadUrl: 'http://127.0.0.1:1/down/python39.zip', sha256: null }]);
    expect(installFfmpeg).toHaveBeenCalledTimes(1);
    expect(log).toEqual(['step-error:', 'clear-progress', 'installing:true', 'error:', 'notice:', `notice:${BUNDLE_INSTALLED_NOTICE}`, 'installing:false']);
    expect(runtime.state()).toMatchObject({ installing: false, step: '' });
  });

  it('only FFmpeg missing skips the runtime download', async () => {
    const installFfmpeg = vi.fn(async () => true);
    const { fake, runtime } = setup({ get_ai_runtime_status: status(true) }, {
      fetchManifest: async () => offered('1.0.0'), ffmpegInstalled: () => false, installFfmpeg,
    });
    restore = fake.restore;
    await runtime.refresh();
    expect(await runtime.install()).toBe(true);
    expect(fake.callsTo('install_ai_runtime')).toEqual([]);
    expect(installFfmpeg).toHaveBeenCalledTimes(1);
  });

  it.each([
    // name, options, FFmpeg installed before, FFmpeg install result, result, notice, FFmpeg installs
    ['without the video component', { withVideo: false }, false, true, true, AI_RUNTIME_INSTALLED_NOTICE, 0],
    ['a failing video component', {}, false, false, false, BUNDLE_PARTIAL_NOTICE, 1],
    ['FFmpeg installed counts as done', {}, true, false, true, BUNDLE_INSTALLED_NOTICE, 0],
    ['forced with FFmpeg installed installs it again', { force: true }, true, true, true, BUNDLE_INSTALLED_NOTICE, 1],
  ] as const)('%s', async (_name, options, before, videoResult, ok, notice, videoCalls) => {
    const installFfmpeg = vi.fn(async () => videoResult);
    const { fake, runtime, log } = setup({ install_ai_runtime: status(true) }, { installFfmpeg, ffmpegInstalled: () => before });
    restore = fake.restore;
    expect(await runtime.install(options)).toBe(ok);
    expect(installFfmpeg).toHaveBeenCalledTimes(videoCalls);
    expect(log).toContain(`notice:${notice}`);
  });

  it.each([
    ['manifest not enabled', { fetchManifest: async () => offered('1.0.1', false) }, {}, AI_RUNTIME_NOT_ENABLED],
    ['manifest without address', { fetchManifest: async () => ({ enabled: true, download_url: '  ' }) }, {}, AI_RUNTIME_NOT_ENABLED],
    ['manifest answering HTML', { fetchManifest: async () => Promise.reject(new Error('API http://127.0.0.1:1 returned 200 text/html')) }, {},
      'API http://127.0.0.1:1 returned 200 text/html'],
    ['installed runtime failing its check', {}, { install_ai_runtime: status(false) }, AI_RUNTIME_CHECK_FAILED],
    ['the backend refusing the address', {}, { install_ai_runtime: 'refuse' }, '运行环境下载地址不在官方下载服务器上。'],
  ] as const)('%s: the step error and the error line, statuses refreshed', async (_name, overrides, answers, message) => {
    const { fake, runtime, log } = setup({ get_ai_runtime_status: status(false), ...answers } as Record<string, FakeAnswer>, overrides);
    restore = fake.restore;
    if ('install_ai_runtime' in answers && answers.install_ai_runtime === 'refuse') fake.fail('install_ai_runtime', message);
    expect(await runtime.install()).toBe(false);
    expect(log).toContain(`step-error:${message}`);
    expect(log).toContain(`error:${message}`);
    expect(fake.callsTo('get_ai_runtime_status')).toHaveLength(1);
    expect(log.at(-1)).toBe('installing:false');
    if (!('install_ai_runtime' in answers)) expect(fake.callsTo('install_ai_runtime')).toEqual([]);
  });

  it('a second install while one runs reports false and starts nothing', async () => {
    let release!: (value: Json) => void;
    const { fake, runtime } = setup({ install_ai_runtime: () => new Promise((resolve) => (release = resolve)) });
    restore = fake.restore;
    const first = runtime.install({ withVideo: false });
    await vi.waitFor(() => expect(fake.callsTo('install_ai_runtime')).toHaveLength(1));
    expect(await runtime.install({ withVideo: false })).toBe(false);
    release(status(true));
    expect(await first).toBe(true);
    expect(fake.callsTo('install_ai_runtime')).toHaveLength(1);
  });
});

describe('removal', () => {
  it('stores the returned status with its notice', async () => {
    const { fake, runtime, log } = setup({ clear_ai_runtime: status(false) });
    restore = fake.restore;
    await runtime.remove();
    expect(runtime.state().status?.installed).toBe(false);
    expect(log).toEqual(['error:', 'notice:', `notice:${AI_RUNTIME_CLEARED_NOTICE}`]);
  });

  it('a failure goes to the error line and the statuses are read again', async () => {
    const { fake, runtime, log } = setup({ get_ai_runtime_status: status(true) });
    restore = fake.restore;
    fake.fail('clear_ai_runtime', '另一个资源包正在下载或安装，请等待完成后重试。');
    await runtime.remove();
    expect(log).toContain('error:另一个资源包正在下载或安装，请等待完成后重试。');
    expect(fake.callsTo('get_ai_runtime_status')).toHaveLength(1);
    expect(runtime.state().status?.installed).toBe(true);
  });
});
