// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  createProgressRouter,
  createProgressThrottle,
  installStepOfLabel,
  progressLine,
  progressPercent,
  progressText,
  stepRecord,
  type DownloadProgress,
} from './progress';

function payload(fields: Partial<DownloadProgress>): DownloadProgress {
  return { download_id: 'd1', label: '下载 FFmpeg 运行组件', downloaded_bytes: 0, total_bytes: null, attempt: 1, stage: 'downloading', message: null, ...fields };
}

const MB = 1024 * 1024;

describe('download progress routing', () => {
  it.each([
    ['下载 AI 运行环境', 'aiRuntime'],
    ['下载 FFmpeg 运行组件', 'ffmpeg'],
    ['下载画面版式资源包', 'layout'],
    ['下载在线预设', 'presets'],
    ['下载 AI 推荐预设', 'presets'],
    ['AI 画面版式', 'layout'],
    ['下载更新', null],
    [42, null],
  ])('label %s goes to %s', (label, step) => {
    expect(installStepOfLabel(label)).toBe(step);
  });

  it('drops a second downloading payload within 150 ms but keeps other stages', () => {
    const accept = createProgressThrottle();
    expect(accept({ download_id: 'a', stage: 'downloading' }, 1000)).toBe(true);
    expect(accept({ download_id: 'a', stage: 'downloading' }, 1100)).toBe(false);
    expect(accept({ download_id: 'b', stage: 'downloading' }, 1100)).toBe(true);
    expect(accept({ download_id: 'a', stage: 'verifying' }, 1110)).toBe(true);
    // The verifying payload was accepted and restarts the interval for that download.
    expect(accept({ download_id: 'a', stage: 'downloading' }, 1200)).toBe(false);
    expect(accept({ download_id: 'a', stage: 'downloading' }, 1260)).toBe(true);
  });

  it('ignores payloads without a text label or with an unknown one', () => {
    const route = createProgressRouter();
    expect(route(null, 0)).toBeNull();
    expect(route({ download_id: 'x', stage: 'downloading' }, 0)).toBeNull();
    expect(route(payload({ label: '下载别的东西' }), 0)).toBeNull();
    expect(route(payload({ label: '下载 AI 运行环境' }), 0)?.step).toBe('aiRuntime');
  });
});

describe('progress texts', () => {
  it.each([
    [payload({ downloaded_bytes: 0, total_bytes: null }), '已下载 0.0 MB'],
    [payload({ downloaded_bytes: 5 * MB, total_bytes: 10 * MB }), '5.0 MB / 10.0 MB · 50%'],
    [payload({ downloaded_bytes: 12 * MB, total_bytes: 10 * MB }), '12.0 MB / 10.0 MB · 100%'],
    [payload({ downloaded_bytes: 0.999 * MB, total_bytes: MB }), '1.0 MB / 1.0 MB · 99%'],
    [payload({ downloaded_bytes: -4, total_bytes: 0 }), '已下载 0.0 MB'],
    [payload({ downloaded_bytes: 'x' as unknown as number, total_bytes: MB }), '0.0 MB / 1.0 MB · 0%'],
    [payload({ stage: 'verifying', downloaded_bytes: 3 * MB }), '已下载 3.0 MB，正在校验…'],
    [payload({ stage: 'completed' }), '下载校验完成，正在安装…'],
    [payload({ stage: 'failed', message: '校验失败' }), '校验失败'],
    [payload({ stage: 'failed', message: null }), '下载失败，请重试。'],
    [payload({ stage: 'retrying', attempt: 2, downloaded_bytes: 1.5 * MB }), '连接中断，准备第 2 次尝试，已保存 1.5 MB。'],
    [payload({ stage: 'retrying', message: '网络断开' }), '网络断开'],
  ])('%o reads %s', (entry, text) => {
    expect(progressText(entry)).toBe(text);
  });

  it('gives a percent only for a running download with a total', () => {
    expect(progressPercent(payload({ downloaded_bytes: MB, total_bytes: 3 * MB }), true)).toBeCloseTo(33.333, 2);
    expect(progressPercent(payload({ downloaded_bytes: 4 * MB, total_bytes: 3 * MB }), true)).toBe(100);
    expect(progressPercent(payload({ downloaded_bytes: MB, total_bytes: 3 * MB }), false)).toBeNull();
    expect(progressPercent(payload({ total_bytes: null }), true)).toBeNull();
    expect(progressPercent(payload({ stage: 'verifying', total_bytes: MB }), true)).toBeNull();
  });

  it('shows the first running install with progress on the dock', () => {
    const installing = { ...stepRecord(false), layout: true, presets: true };
    const progress = { ffmpeg: payload({}), presets: payload({ label: '下载在线预设', stage: 'completed' }) };
    expect(progressLine(installing, progress)).toBe('下载在线预设：下载校验完成，正在安装…');
    expect(progressLine(stepRecord(false), progress)).toBe('');
  });
});
