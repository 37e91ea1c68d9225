// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { emptyAiPresetIndex, type AiPresetIndex } from '../presets/presetEntries';
import type { PresetRecord } from '../presets/presetRecord';
import { FONT_THEMES } from './aiPresetTexts';
import { createRecommendedInstall, type RecommendedInstallDeps } from './recommendedInstall';

function item(id: string, name = `预设${id}`): PresetRecord {
  return {
    key: `online:${id}`, source: 'online', id, name, folderName: `slug-${id}`, folderPath: '', category: '通用口播',
    categoryIds: ['default'], tags: [], filterTags: ['AI适配标准黑'], status: 'online', coverPath: 'https://x/c.jpg', previewPath: '',
    aiEditingReady: true, subtitlePosition: 'unspecified', subtitleStyleType: 'unspecified',
  };
}

function setup(catalogue: PresetRecord[] | (() => Promise<PresetRecord[]>), options: { fail?: Set<string>; installed?: Record<string, string> } = {}) {
  let index: AiPresetIndex = emptyAiPresetIndex();
  const lines = { error: '', notice: '', stepError: '', progressCleared: 0 };
  const installs: string[] = [];
  const installingKeys: string[] = [];
  const deps: RecommendedInstallDeps = {
    aiPresets: { index: () => index, set: async (next) => void (index = next) },
    fetchThemePresets: typeof catalogue === 'function' ? catalogue : async () => catalogue,
    installedPath: (record) => options.installed?.[record.key] ?? '',
    installOnePreset: vi.fn(async (record: PresetRecord, sync: boolean, purpose: string) => {
      expect([sync, purpose]).toEqual([false, 'ai_recommended']);
      installs.push(record.key);
      if (options.fail?.has(record.key)) throw new Error('下载失败');
      return `/data/ai-presets/${record.id}/${record.folderName}`;
    }),
    refreshOnlineCache: vi.fn(async () => ({})),
    setInstallingKey: (key) => installingKeys.push(key),
    frame: () => ({
      setError: (text) => void (lines.error = text),
      setNotice: (text) => void (lines.notice = text),
      setPresetsStepError: (text) => void (lines.stepError = text),
      clearPresetsProgress: () => void (lines.progressCleared += 1),
    }),
  };
  const install = createRecommendedInstall(deps);
  return { install, deps, lines, installs, installingKeys, index: () => index };
}

const HEI = FONT_THEMES[0];

describe('recommended install of one theme', () => {
  it('downloads every preset once, enables it, and skips all of them the second time', async () => {
    const run = setup([item('1'), item('2'), item('1')]);
    expect(await run.install.installTheme(HEI)).toBe(true);
    expect(run.installs).toEqual(['online:1', 'online:2']);
    expect(run.index().enabled_preset_ids).toEqual(['online:1', 'online:2']);
    expect(run.index().presets.map((p) => p.preset_path)).toEqual(['/data/ai-presets/1/slug-1', '/data/ai-presets/2/slug-2']);
    expect(run.index().presets[0].cover_path).toBe('/data/ai-presets/1/slug-1/slug-1.jpeg');
    expect(run.lines.notice).toBe('“标准黑”推荐预设已下载到重点字幕预设：新增 2 个，跳过 0 个。');
    expect(run.install.state()).toMatchObject({ message: run.lines.notice, installing: false });
    expect(run.installingKeys.at(-1)).toBe('');
    expect(run.deps.refreshOnlineCache).toHaveBeenCalledTimes(1);

    expect(await run.install.installTheme(HEI)).toBe(true);
    expect(run.installs).toHaveLength(2);
    expect(run.lines.notice).toBe('“标准黑”推荐预设已下载到重点字幕预设：新增 0 个，跳过 2 个。');
  });

  it('takes an already installed folder without downloading and counts it neither added nor skipped', async () => {
    const run = setup([item('1'), item('2')], { installed: { 'online:1': '/cache/slug-1' } });
    expect(await run.install.installTheme(HEI)).toBe(true);
    expect(run.installs).toEqual(['online:2']);
    expect(run.lines.notice).toContain('新增 1 个，跳过 0 个。');
    expect(run.index().presets[0].preset_path).toBe('/cache/slug-1');
  });

  it('collects per-item failures and keeps the first three on the error line and step error', async () => {
    const names = ['1', '2', '3', '4', '5', '6'];
    const run = setup(names.map((id) => item(id)), { fail: new Set(['online:1', 'online:2', 'online:3', 'online:5']) });
    expect(await run.install.installTheme(HEI)).toBe(true);
    expect(run.index().enabled_preset_ids).toEqual(['online:4', 'online:6']);
    expect(run.lines.notice).toBe('“标准黑”推荐预设已下载到重点字幕预设：新增 2 个，跳过 0 个，失败 4 个。');
    const three = '预设1：下载失败\n预设2：下载失败\n预设3：下载失败';
    expect([run.lines.error, run.lines.stepError]).toEqual([three, three]);
    expect(run.install.state().pickerOpen).toBe(false);
  });

  it('returns false with the summary when every item fails', async () => {
    const run = setup([item('1')], { fail: new Set(['online:1']) });
    expect(await run.install.installTheme(HEI)).toBe(false);
    expect(run.lines.notice).toContain('失败 1 个。');
  });

  it.each([
    ['no tagged preset', async () => [], '没有找到“标准黑”推荐预设，请确认后台预设已添加标签“AI适配标准黑”。'],
    ['a time-out', async () => Promise.reject({ code: 'request_timeout', message: '请求超时，请稍后重试。' }), '请求超时，请稍后重试。'],
  ])('%s fails outside the items: status cleared, picker open, false', async (_name, fetch, text) => {
    const run = setup(fetch as () => Promise<PresetRecord[]>);
    run.install.onInstallRecommended();
    expect(run.install.state().pickerOpen).toBe(true);
    expect(await run.install.startPicked()).toBe(false);
    expect(run.install.state()).toMatchObject({ message: '', installing: false, pickerOpen: true });
    expect([run.lines.error, run.lines.stepError]).toEqual([text, text]);
    expect(run.lines.progressCleared).toBe(1);
  });

  it('is single flight and says what it fetches while it runs', async () => {
    let release: (items: PresetRecord[]) => void = () => {};
    const run = setup(() => new Promise((resolve) => (release = resolve)));
    const first = run.install.installTheme(FONT_THEMES[1]);
    expect(run.install.state()).toMatchObject({ installing: true, message: '正在获取“标准宋”推荐预设...' });
    expect(await run.install.installTheme(FONT_THEMES[1])).toBe(false);
    run.install.closePicker();
    release([item('9')]);
    expect(await first).toBe(true);
  });
});

describe('entry point', () => {
  it('asks before reinstalling when the index has entries', async () => {
    const run = setup([item('1')]);
    await run.install.installTheme(HEI);
    run.install.onInstallRecommended();
    expect(run.install.state()).toMatchObject({ message: '', confirmOpen: true, pickerOpen: false });
    run.install.cancelReinstall();
    expect(run.install.state()).toMatchObject({ confirmOpen: false, pickerOpen: false });
    run.install.onInstallRecommended();
    run.install.confirmReinstall();
    expect(run.install.state()).toMatchObject({ confirmOpen: false, pickerOpen: true, pickedThemeId: 'standard-hei' });
    run.install.pickTheme('zhixin');
    expect(run.install.state().pickedThemeId).toBe('zhixin');
  });
});
