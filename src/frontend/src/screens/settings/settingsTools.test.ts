// @vitest-environment node
import { afterEach, describe, expect, it, vi, type Mock } from 'vitest';
import { invoke } from '../../bridge';
import { installFakeTransport, type FakeAnswer } from '../../testing/fakeTransport';
import { defaultCleanupOptions, emptyResetOptions } from './settingsRules';
import { createSettingsTools, SETTINGS_TEXTS, type SettingsDialog, type SettingsToolsDeps } from './settingsTools';

let restore: (() => void) | null = null;
afterEach(() => {
  restore?.();
  restore = null;
});

function setup(answers: Record<string, FakeAnswer> = {}, options: { draft?: string; preset?: string; saveFails?: string; lastScan?: string } = {}) {
  const fake = installFakeTransport({ get_cache_dir: '/data/com.molan.tevani', open_local_folder: null, ...answers });
  restore = fake.restore;
  const lines = { error: 'old error', notice: 'old notice' };
  const root = { draft: options.draft ?? '/jy/drafts', preset: options.preset ?? '', dialog: null as SettingsDialog | null };
  const saved: [string, string][] = [];
  const deps: SettingsToolsDeps & { saveAgentContext: Mock; refreshRuntimeStatus: Mock; refreshSucaiStatus: Mock } = {
    invoke: (name, args) => invoke(name, args),
    frame: () => ({
      setError: (text: string) => void (lines.error = text),
      setNotice: (text: string) => void (lines.notice = text),
      setDialog: (dialog: SettingsDialog | null) => void (root.dialog = dialog),
      draftOutputText: () => root.draft,
      setDraftOutputText: (text: string) => void (root.draft = text),
      presetDirText: () => root.preset,
      setPresetDirText: (text: string) => void (root.preset = text),
    }),
    saveSetting: vi.fn(async (key: string, text: string) => {
      if (options.saveFails !== undefined) throw new Error(options.saveFails);
      saved.push([key, text]);
    }),
    scanPresetFolder: vi.fn(async (dir: string | null) => {
      const answer = (await invoke('scan_local_presets', { customDir: dir })) as { exists?: boolean; preset_dir?: string };
      return { exists: answer?.exists === true, presetDir: answer?.preset_dir ?? '' };
    }),
    lastScanDir: () => options.lastScan ?? '',
    saveAgentContext: vi.fn(),
    refreshRuntimeStatus: vi.fn(async () => {}),
    refreshSucaiStatus: vi.fn(async () => {}),
  };
  const tools = createSettingsTools(deps);
  return { fake, tools, lines, root, saved, deps };
}

describe('cache cleanup', () => {
  it.each([
    {
      name: 'agent context unticked and backups ticked: exactly those ticks, no context save',
      toggles: ['agent_context', 'backups'] as const,
      options: { ...defaultCleanupOptions(), agent_context: false, backups: true },
      saves: 0,
    },
    { name: 'the defaults save the context file again', toggles: [] as const, options: defaultCleanupOptions(), saves: 1 },
  ])('$name', async ({ toggles, options, saves }) => {
    const { fake, tools, lines, deps } = setup({ clear_cache: '已清理 3 项。' });
    tools.openCache();
    for (const key of toggles) tools.toggleCleanup(key);
    tools.requestClear();
    expect(tools.state().clearConfirmOpen).toBe(true);
    await tools.confirmClear();
    expect(fake.callsTo('clear_cache').map((call) => call.args)).toEqual([{ options }]);
    expect(deps.saveAgentContext).toHaveBeenCalledTimes(saves);
    expect(lines).toEqual({ error: '', notice: '已清理 3 项。' });
    expect(tools.state()).toMatchObject({ appDataDir: '/data/com.molan.tevani', clearConfirmOpen: false, clearing: false });
  });

  it('nothing ticked opens no confirmation and sends nothing', async () => {
    const { fake, tools } = setup({ clear_cache: 'x' });
    for (const key of Object.keys(defaultCleanupOptions())) if (tools.state().cleanupOptions[key as 'backups']) tools.toggleCleanup(key as 'backups');
    tools.requestClear();
    await tools.confirmClear();
    expect(tools.state().clearConfirmOpen).toBe(false);
    expect(fake.callsTo('clear_cache')).toEqual([]);
  });

  it('a failure shows the backend text and leaves the confirmation and ticks', async () => {
    const { fake, tools, lines, deps } = setup();
    fake.fail('clear_cache', '清理失败：权限不足');
    tools.toggleCleanup('backups');
    tools.requestClear();
    await tools.confirmClear();
    expect(lines.error).toBe('清理失败：权限不足');
    expect(deps.saveAgentContext).not.toHaveBeenCalled();
    expect(tools.state()).toMatchObject({ clearConfirmOpen: true, clearing: false, cleanupOptions: { ...defaultCleanupOptions(), backups: true } });
  });

  it('opening the dialog again puts the defaults back', () => {
    const { tools, root } = setup();
    tools.toggleCleanup('agent_context');
    tools.openCache();
    expect(tools.state().cleanupOptions).toEqual(defaultCleanupOptions());
    expect(root.dialog).toBe('cache');
  });

  it('the data folder is asked once, then opened from memory', async () => {
    const { fake, tools } = setup();
    await tools.openAppDataDir();
    await tools.openAppDataDir();
    expect(fake.callsTo('get_cache_dir')).toHaveLength(1);
    expect(fake.callsTo('open_local_folder').map((call) => call.args)).toEqual([{ path: '/data/com.molan.tevani' }, { path: '/data/com.molan.tevani' }]);
  });
});

describe('local-data reset', () => {
  it('sends the ticks, closes everything, clears the ticks and refreshes the statuses', async () => {
    const { fake, tools, lines, root, deps } = setup({ reset_local_data: '已删除 FFmpeg 运行环境。' });
    tools.openReset();
    tools.toggleReset('ffmpeg_runtime');
    tools.requestReset();
    await tools.confirmReset();
    expect(fake.callsTo('reset_local_data').map((call) => call.args)).toEqual([{ options: { ...emptyResetOptions(), ffmpeg_runtime: true } }]);
    expect(lines).toEqual({ error: '', notice: '已删除 FFmpeg 运行环境。' });
    expect(root.dialog).toBeNull();
    expect(tools.state()).toMatchObject({ resetConfirmOpen: false, resetting: false, resetOptions: emptyResetOptions() });
    expect(deps.refreshRuntimeStatus).toHaveBeenCalledTimes(1);
    expect(deps.refreshSucaiStatus).toHaveBeenCalledTimes(1);
  });

  it('a failure keeps the dialog, the confirmation and the ticks', async () => {
    const { fake, tools, lines, root, deps } = setup();
    fake.fail('reset_local_data', '删除失败');
    tools.openReset();
    tools.toggleReset('presets');
    tools.requestReset();
    await tools.confirmReset();
    expect(lines.error).toBe('删除失败');
    expect(root.dialog).toBe('resetData');
    expect(tools.state()).toMatchObject({ resetConfirmOpen: true, resetting: false, resetOptions: { ...emptyResetOptions(), presets: true } });
    expect(deps.refreshRuntimeStatus).not.toHaveBeenCalled();
  });

  it('nothing ticked cannot be confirmed', () => {
    const { tools } = setup();
    tools.requestReset();
    expect(tools.state().resetConfirmOpen).toBe(false);
  });
});

describe('folders', () => {
  it.each([
    { name: 'draft folder saved trimmed', typed: '  /jy/drafts ', saved: '/jy/drafts', notice: SETTINGS_TEXTS.draftSaved },
    { name: 'empty draft folder clears it', typed: '   ', saved: '', notice: SETTINGS_TEXTS.draftCleared },
  ])('$name', async ({ typed, saved, notice }) => {
    const { tools, lines, root, saved: stored } = setup({}, { draft: typed });
    await tools.saveDraftDir();
    expect(stored).toEqual([['molan.draftOutputDir', saved]]);
    expect(root.draft).toBe(saved);
    expect(lines.notice).toBe(notice);
  });

  it.each([
    ['the store text', '设置保存失败，原有设置已保留。请检查磁盘空间后重试。', '设置保存失败，原有设置已保留。请检查磁盘空间后重试。'],
    ['no text at all', '', SETTINGS_TEXTS.draftSaveFailed],
  ])('a failed draft save shows %s and keeps the field', async (_name, thrown, shown) => {
    const { tools, lines, root } = setup({}, { draft: ' /typed ', saveFails: thrown });
    await tools.saveDraftDir();
    expect(lines.error).toBe(shown);
    expect(root.draft).toBe(' /typed ');
  });

  it.each([
    {
      name: 'an editor root is located and saved',
      typed: ' /jy/User Data ', answer: { exists: true, preset_dir: '/jy/User Data/Presets/Combination/Presets' },
      saved: [['molan.customPresetDir', '/jy/User Data/Presets/Combination/Presets']], field: '/jy/User Data/Presets/Combination/Presets',
      notice: SETTINGS_TEXTS.presetLocated, error: '',
    },
    {
      name: 'the preset folder itself is saved as typed',
      typed: '/p/Combination/Presets', answer: { exists: true, preset_dir: '/p/Combination/Presets' },
      saved: [['molan.customPresetDir', '/p/Combination/Presets']], field: '/p/Combination/Presets', notice: SETTINGS_TEXTS.presetSaved, error: '',
    },
    {
      name: 'a folder without presets keeps the typed text',
      typed: '/tmp/nothing ', answer: { exists: false, preset_dir: '/tmp/nothing' },
      saved: [], field: '/tmp/nothing ', notice: '', error: SETTINGS_TEXTS.presetNotDetected,
    },
    {
      name: 'a blank detected folder counts as not found',
      typed: '/x', answer: { exists: true, preset_dir: '  ' }, saved: [], field: '/x', notice: '', error: SETTINGS_TEXTS.presetNotDetected,
    },
  ])('$name', async ({ typed, answer, saved, field, notice, error }) => {
    const { fake, tools, lines, root, saved: stored } = setup({ scan_local_presets: answer }, { preset: typed });
    lines.notice = '';
    lines.error = '';
    await tools.savePresetDir();
    expect(fake.callsTo('scan_local_presets').map((call) => call.args)).toEqual([{ customDir: typed.trim() }]);
    expect(stored).toEqual(saved);
    expect(root.preset).toBe(field);
    expect(lines).toEqual({ error, notice });
    expect(tools.state().rescanning).toBe(false);
  });

  it('an empty preset folder is stored, cleared and rescanned without a folder', async () => {
    const { fake, tools, lines, root, saved } = setup({ scan_local_presets: { exists: false, preset_dir: '' } }, { preset: '  ' });
    await tools.savePresetDir();
    expect(saved).toEqual([['molan.customPresetDir', '']]);
    expect(root.preset).toBe('');
    expect(lines.notice).toBe(SETTINGS_TEXTS.presetCleared);
    expect(fake.callsTo('scan_local_presets').map((call) => call.args)).toEqual([{ customDir: null }]);
  });

  it.each([
    ['the last scan first', { lastScan: '/scan/Presets', preset: '/typed' }, [{ path: '/scan/Presets' }], ''],
    ['else the typed folder', { lastScan: '', preset: ' /typed ' }, [{ path: '/typed' }], ''],
    ['neither', { lastScan: '', preset: ' ' }, [], SETTINGS_TEXTS.presetMissing],
  ])('opening the preset folder: %s', async (_name, options, opened, error) => {
    const { fake, tools, lines } = setup({}, options);
    lines.error = '';
    await tools.openPresetDir();
    expect(fake.callsTo('open_local_folder').map((call) => call.args)).toEqual(opened);
    expect(lines.error).toBe(error);
  });
});

describe('template packing and testing', () => {
  it('a dropped folder fills both fields and clears the results; a ZIP only the template path', () => {
    const { tools } = setup();
    tools.deliverTemplateDrop(['/t/new_test1', '/t/ignored']);
    expect(tools.state()).toMatchObject({ templatePath: '/t/new_test1', packFolder: '/t/new_test1', packResult: null, testResult: null });
    tools.deliverTemplateDrop(['/z/demo.ZIP']);
    expect(tools.state()).toMatchObject({ templatePath: '/z/demo.ZIP', packFolder: '/t/new_test1' });
  });

  it('packing fills the test path and shows the message', async () => {
    const answer = { ok: true, message: '模板 zip 已生成。', zip_path: '/t/new_test1.zip', resource_ref_count: 1, copied_resource_count: 1, missing_resources: [] };
    const { fake, tools, lines } = setup({ pack_template_folder: answer });
    tools.setPackFolder('  /t/new_test1 ');
    await tools.pack();
    expect(fake.callsTo('pack_template_folder').map((call) => call.args)).toEqual([{ input: { presetDir: '/t/new_test1' } }]);
    expect(tools.state()).toMatchObject({ templatePath: '/t/new_test1.zip', packResult: answer, packing: false });
    expect(lines).toEqual({ error: '', notice: '模板 zip 已生成。' });
    tools.setPackFolder('/t/other');
    expect(tools.state().packResult).toBeNull();
  });

  it('a blank pack folder is refused before any command', async () => {
    const { fake, tools, lines } = setup();
    await tools.pack();
    expect(lines.error).toBe(SETTINGS_TEXTS.packFolderMissing);
    expect(fake.calls).toEqual([]);
  });

  it('a video test without an SRT is refused before any command', async () => {
    const { fake, tools, lines } = setup();
    tools.setTestType('video_template');
    tools.setTestField('templatePath', '/t/demo.zip');
    tools.setTestField('mp4File', '/v/a.mp4');
    await tools.runTest();
    expect(lines.error).toBe('视频模板测试需要填写测试字幕 SRT。');
    expect(fake.calls).toEqual([]);
  });

  it('a failing test shows the backend text and keeps every field and the type', async () => {
    const { fake, tools, lines } = setup({}, { draft: ' /drafts ' });
    fake.fail('test_template_zip', '模板测试失败：core 退出');
    tools.setTestType('video_template');
    tools.setTestField('templatePath', ' /t/demo ');
    tools.setTestField('mp4File', '/v/a.mp4');
    tools.setTestField('srtFile', '/v/a.srt');
    await tools.runTest();
    expect(fake.callsTo('test_template_zip').map((call) => call.args)).toEqual([{
      input: { templateType: 'video_template', zipPath: '/t/demo', draftOutputDir: ' /drafts ', materialDir: null, mp4File: '/v/a.mp4', srtFile: '/v/a.srt' },
    }]);
    expect(lines.error).toBe('模板测试失败：core 退出');
    expect(tools.state()).toMatchObject({ testType: 'video_template', templatePath: ' /t/demo ', mp4File: '/v/a.mp4', srtFile: '/v/a.srt', testing: false, testResult: null });
  });

  it('a test keeps its answer and type; the result buttons open their folders', async () => {
    const answer = { ok: true, draft_dir: '/d/x', template_dir: '', report_file: '/r/reports/hot_x.json' };
    const { fake, tools, lines } = setup({ test_template_zip: answer });
    tools.setTestField('templatePath', '/t/x.zip');
    await tools.runTest();
    expect(tools.state()).toMatchObject({ testResult: answer, testResultType: 'hot_template' });
    expect(lines.notice).toBe(SETTINGS_TEXTS.testDone);
    await tools.openResultFolder('/r/reports/hot_x.json', true);
    await tools.openResultFolder('');
    expect(fake.callsTo('open_local_folder').map((call) => call.args)).toEqual([{ path: '/r/reports' }]);
  });

  it('opening the test dialog drops the last test result', async () => {
    const { tools, root } = setup({ test_template_zip: { ok: true } });
    tools.setTestField('templatePath', '/t/x.zip');
    await tools.runTest();
    tools.openTemplateTest();
    expect(tools.state().testResult).toBeNull();
    expect(root.dialog).toBe('templateTest');
  });
});
