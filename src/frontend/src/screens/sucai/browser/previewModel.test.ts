// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { jobView, parseJob, previewRatio, previewSize, tooltipLines, tooltipPosition, type ThumbnailJob } from './previewModel';

describe('preview size', () => {
  it.each([
    ['landscape video with its size', { width: 1920, height: 1080 }, null, 660, 655, 582, 327.375, 600],
    ['portrait video without a size', { orientation: 'portrait' }, null, 420, 655, 325.6875, 579, 343.6875],
  ])('%s', (_name, record, natural, w, h, frameWidth, frameHeight, dialogWidth) => {
    const size = previewSize(previewRatio(record, natural), w, h);
    expect(size.frame).toEqual({ width: frameWidth, height: frameHeight });
    expect(size.dialogWidth).toBe(dialogWidth);
  });

  it.each([
    ['natural size wins', { width: 100, height: 100 }, { width: 400, height: 200 }, 2],
    ['record size when nothing loaded', { width: 300, height: 100 }, null, 3],
    ['zero height, landscape', { width: 300, height: 0, orientation: 'landscape' }, null, 16 / 9],
    ['missing size, square orientation', { orientation: 'square' }, null, 9 / 16],
    ['bad natural size falls to the record', { width: 200, height: 100 }, { width: 0, height: 0 }, 2],
    ['null sizes, landscape', { width: null, height: null, orientation: 'landscape' }, null, 16 / 9],
  ])('ratio: %s', (_name, record, natural, ratio) => {
    expect(previewRatio(record, natural)).toBeCloseTo(ratio, 10);
  });

  it('never goes below one pixel in a tiny window', () => {
    const size = previewSize(16 / 9, 10, 10);
    expect(size.frame.width).toBe(1);
  });
});

describe('tooltip placement', () => {
  const tip = { width: 200, height: 80 };
  it.each([
    ['room below and right', 100, 100, 112, 116],
    ['near the right edge', 600, 100, 660 - 200 - 8, 116],
    ['near the left edge', -20, 100, 8, 116],
    ['near the bottom flips above', 100, 600, 112, 600 - 80 - 12],
    ['exactly fitting above the bottom margin', 100, 551, 112, 567],
  ])('%s', (_name, x, y, left, top) => {
    expect(tooltipPosition(x, y, tip, 660, 655)).toEqual({ left, top });
  });

  it('clamps to 8 when the window is shorter than the tip', () => {
    expect(tooltipPosition(100, 50, tip, 660, 100)).toEqual({ left: 112, top: 8 });
  });
});

describe('tooltip lines', () => {
  const material = { id: 'm1', file_name: 'sea.mp4', library_name: '旅行', summary: '  海边日落 ', keywords_json: '[" 海 ", "", 3, "日落"]' };
  it.each([
    ['card', material, false, ['sea.mp4', '素材库：旅行', '描述：海边日落']],
    ['preview', material, true, ['sea.mp4', '素材库：旅行', '描述：海边日落', '关键词：海、日落']],
    ['bare record', { id: 'm2', keywords_json: 'not json' }, true, ['m2', '描述：暂无描述', '关键词：暂无关键词']],
  ])('%s', (_name, record, withKeywords, lines) => {
    expect(tooltipLines(record, withKeywords)).toEqual(lines);
  });
});

describe('thumbnail job dialog', () => {
  const job = (patch: Partial<ThumbnailJob>): ThumbnailJob => ({ ...parseJob({ status: 'running', total: 10, processed: 4 }), ...patch });
  it.each([
    ['starting', null, true, '', '正在准备缩略图…', [], true],
    ['running', job({}), false, '', '正在补全缩略图', ['停止'], true],
    ['stopping', job({ status: 'stopping' }), false, '', '正在补全缩略图', ['正在停止…'], false],
    ['poll error while running', job({}), false, 'boom', '正在补全缩略图', ['重试查询', '停止'], true],
    ['completed', job({ status: 'completed' }), false, '', '缩略图补全完成', ['关闭'], false],
    ['completed with failures', job({ status: 'completed', failed: 2 }), false, '', '缩略图补全完成', ['关闭', '继续补全'], false],
    ['stopped', job({ status: 'stopped' }), false, '', '已停止补全', ['关闭', '继续补全'], false],
    ['failed', job({ status: 'failed' }), false, '', '缩略图补全未完成', ['关闭', '继续补全'], false],
    ['start refused', null, false, '请先安装 FFmpeg 视频处理组件，再补全缩略图。', '正在补全缩略图', ['关闭', '继续补全'], false],
  ])('%s', (_name, shown, starting, pollError, title, buttons, spinner) => {
    const view = jobView({ job: shown, starting, pollError });
    expect(view.title).toBe(title);
    expect(view.buttons).toEqual(buttons);
    expect(view.spinner).toBe(spinner);
  });

  it('reads "" fields as unset and counts with max(1, total)', () => {
    const view = jobView({ job: parseJob({ status: 'completed', total: 0, current_file: '', error: '', library_id: '' }), starting: false, pollError: '' });
    expect(view).toMatchObject({ currentFile: '', error: '', max: 1, value: 0, countText: '0 / 0', tally: '新生成 0 · 已有 0 · 失败 0' });
    expect(parseJob({ library_id: '' }).library_id).toBeNull();
  });

  it('prefers the poll error to the job error', () => {
    expect(jobView({ job: job({ error: 'job' }), starting: false, pollError: 'poll' }).error).toBe('poll');
    expect(jobView({ job: job({ error: 'job', current_file: 'a.mp4' }), starting: false, pollError: '' })).toMatchObject({ error: 'job', currentFile: 'a.mp4' });
  });
});
