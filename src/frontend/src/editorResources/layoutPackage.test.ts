// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
  LAYOUT_CHECK_FAILED, LAYOUT_NOT_ENABLED, createLayoutPackage, installButtonLabel, layoutStateLabel, reinstallNeedsConfirmation,
  updateAvailable, type LayoutPackageDeps, type LayoutPackageStatus,
} from './layoutPackage';
import type { RuntimeDescriptor } from '../service/endpoints';

const offered = (version: string, enabled = true): RuntimeDescriptor => ({ enabled, download_url: ' https://d.example/layout.zip ', sha256: '', version });
const installed = (version?: string): LayoutPackageStatus => ({ installed: true, development: false, manifest: version === undefined ? {} : { package_version: version } });

describe('update detection and labels', () => {
  it.each([
    // name, status, descriptor, installing, update, state label, button label, asks first
    ['development copy', { installed: false, development: true }, offered('2'), false, false, '开发模板', '开发模式', false],
    ['development while installing', { development: true }, null, true, false, '开发模板', '开发模式', false],
    ['nothing installed', { installed: false }, offered('2'), false, false, '未安装', '安装版式', false],
    ['status unknown', null, null, false, false, '未安装', '安装版式', false],
    ['installed and current', installed('2'), offered('2'), false, false, '已安装', '重新安装', true],
    ['installed without version, any offered', installed(), offered('1'), false, true, '有更新', '更新版式', false],
    ['installed, other version offered', installed('1'), offered('2'), false, true, '有更新', '更新版式', false],
    ['installed, offer disabled', installed('1'), offered('2', false), false, false, '已安装', '重新安装', true],
    ['installed, offer without version', installed(), offered(''), false, false, '已安装', '重新安装', true],
    ['installed, no descriptor', installed('1'), null, false, false, '已安装', '重新安装', true],
    ['installing an update', installed('1'), offered('2'), true, true, '有更新', '安装中', false],
  ] as const)('%s', (_name, status, descriptor, installing, update, state, button, asks) => {
    expect(updateAvailable(status, descriptor)).toBe(update);
    expect(layoutStateLabel(status, descriptor)).toBe(state);
    expect(installButtonLabel(status, descriptor, installing)).toBe(button);
    expect(reinstallNeedsConfirmation(status, descriptor)).toBe(asks);
  });
});

function setup(overrides: Partial<LayoutPackageDeps> = {}) {
  const log: string[] = [];
  const deps: LayoutPackageDeps = {
    readStatus: async () => ({ installed: false, development: false }),
    fetchDescriptor: async () => offered('3'),
    install: vi.fn(async () => installed('3')),
    setStepError: (text) => void log.push(`step-error:${text}`),
    clearProgress: () => void log.push('clear-progress'),
    setInstalling: (flag) => void log.push(`installing:${flag}`),
    setError: (text) => void log.push(`error:${text}`),
    setNotice: (text) => void log.push(`notice:${text}`),
    messageOf: (reason) => (reason instanceof Error ? reason.message : String(reason)),
    ...overrides,
  };
  return { layout: createLayoutPackage(deps), deps, log };
}

describe('the install', () => {
  it('downloads the offered package with the trimmed address and keeps the answer as the status', async () => {
    const { layout, deps, log } = setup();
    await layout.refresh();
    const steps: string[] = [];
    layout.subscribe(() => steps.push(layout.state().step));
    expect(await layout.install()).toBe(true);
    expect(deps.install).toHaveBeenCalledWith({ downloadUrl: 'https://d.example/layout.zip', sha256: null, version: '3' });
    expect(layout.state()).toMatchObject({ status: installed('3'), installing: false, step: '' });
    expect(steps[0]).toBe('正在下载并校验画面版式模板...');
    expect(log).toEqual(['step-error:', 'clear-progress', 'installing:true', 'notice:画面版式模板安装完成。', 'installing:false']);
  });

  it.each([
    ['a development copy', { development: true }, false],
    ['an installed, current package', installed('3'), false],
  ])('returns true at once for %s', async (_name, status, _unused) => {
    const { layout, deps } = setup({ readStatus: async () => status });
    await layout.refresh();
    expect(await layout.install()).toBe(true);
    expect(deps.install).not.toHaveBeenCalled();
  });

  it('forces a reinstall of a current package, but never of a development copy', async () => {
    const current = setup({ readStatus: async () => installed('3') });
    await current.layout.refresh();
    expect(await current.layout.install(true)).toBe(true);
    expect(current.deps.install).toHaveBeenCalledTimes(1);
    const development = setup({ readStatus: async () => ({ development: true }) });
    await development.layout.refresh();
    expect(await development.layout.install(true)).toBe(true);
    expect(development.deps.install).not.toHaveBeenCalled();
  });

  it.each([
    ['a failed descriptor request', async () => Promise.reject(new Error('请求超时，请稍后重试。')), async () => installed('3'), LAYOUT_NOT_ENABLED],
    ['an HTML answer', async () => '<html>维护中</html>', async () => installed('3'), LAYOUT_NOT_ENABLED],
    ['a disabled offer', async () => offered('3', false), async () => installed('3'), LAYOUT_NOT_ENABLED],
    ['a blank address', async () => ({ enabled: true, download_url: '  ', version: '3' }), async () => installed('3'), LAYOUT_NOT_ENABLED],
    ['an answer neither installed nor development', async () => offered('3'), async () => ({ installed: false }), LAYOUT_CHECK_FAILED],
    ['a refused install', async () => offered('3'), async () => Promise.reject(new Error('画面版式下载地址不在官方下载服务器上。')), '画面版式下载地址不在官方下载服务器上。'],
  ])('%s fails as the layout step error and keeps the status', async (_name, fetchDescriptor, install, text) => {
    const { layout, log } = setup({ fetchDescriptor, install: vi.fn(install) });
    await layout.refresh();
    const before = layout.state().status;
    expect(await layout.install()).toBe(false);
    expect(log).toContain(`step-error:${text}`);
    expect(log).toContain(`error:${text}`);
    expect(log.at(-1)).toBe('installing:false');
    expect(layout.state()).toMatchObject({ status: before, installing: false, step: '' });
  });

  it('runs one install at a time: a second start returns false', async () => {
    let finish: (value: unknown) => void = () => {};
    const install = vi.fn(() => new Promise((resolve) => (finish = resolve)));
    const { layout } = setup({ install });
    const first = layout.install();
    expect(await layout.install()).toBe(false);
    await vi.waitFor(() => expect(install).toHaveBeenCalledTimes(1));
    finish(installed('3'));
    expect(await first).toBe(true);
    expect(install).toHaveBeenCalledTimes(1);
  });
});
