// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  anyTicked,
  CLEANUP_OPTIONS,
  defaultCleanupOptions,
  emptyResetOptions,
  packResultView,
  RESET_OPTIONS,
  settingsPills,
  templateTestInput,
  templateTestRefusal,
  testResultView,
  type PillInputs,
  type TemplateTestFields,
} from './settingsRules';

const PILL_BASE: PillInputs = {
  presetDirText: '/jy/Combination/Presets',
  presetScanFound: true,
  draftOutputText: '/jy/drafts',
  aiEditingEnabled: false,
  darkTheme: false,
  appDataDir: '',
  importResultCount: 0,
};

describe('card pills', () => {
  it.each([
    ['paths set', {}, 'paths', { text: '已设置', ok: true }],
    ['blank preset folder', { presetDirText: '  ' }, 'paths', { text: '待完善', ok: false }],
    ['preset folder not found by the last scan', { presetScanFound: false }, 'paths', { text: '待完善', ok: false }],
    ['blank draft folder', { draftOutputText: ' ' }, 'paths', { text: '待完善', ok: false }],
    ['AI editing on', { aiEditingEnabled: true }, 'aiEditing', { text: '已开启', ok: true }],
    ['AI editing off', {}, 'aiEditing', { text: '未开启', ok: false }],
    ['dark theme', { darkTheme: true }, 'theme', { text: '已开启', ok: true }],
    ['light theme', {}, 'theme', { text: '未开启', ok: false }],
    ['data folder known', { appDataDir: '/data/com.molan.tevani' }, 'cache', { text: '可管理', ok: true }],
    ['data folder unknown', {}, 'cache', { text: '未检测', ok: false }],
    ['reset is always dangerous', {}, 'reset', { text: '危险操作', ok: false }],
    ['import results', { importResultCount: 3 }, 'importPresets', { text: '3 条记录', ok: true }],
    ['no import results', {}, 'importPresets', { text: '可导入', ok: false }],
    ['draft folder set', {}, 'templateTest', { text: '可测试', ok: true }],
    ['draft folder blank', { draftOutputText: '' }, 'templateTest', { text: '需设置草稿目录', ok: false }],
  ] as const)('%s', (_name, change, pill, expected) => {
    expect(settingsPills({ ...PILL_BASE, ...change })[pill]).toEqual(expected);
  });
});

describe('options', () => {
  it('cleanup defaults tick the safe group only, in display order', () => {
    expect(defaultCleanupOptions()).toEqual({
      update_packages: true, preset_temp_files: true, runtime_downloads: true, template_tests: true,
      ai_editing_requests: true, agent_context: true, workbench_records: false, backups: false,
    });
    expect(CLEANUP_OPTIONS.filter((o) => o.group === '高级清理').map((o) => o.label)).toEqual(['最近工作台记录', '备份文件']);
  });

  it('reset options start all off', () => {
    expect(Object.keys(emptyResetOptions())).toEqual(RESET_OPTIONS.map((o) => o.key));
    expect(anyTicked(emptyResetOptions())).toBe(false);
    expect(anyTicked({ ...emptyResetOptions(), ffmpeg_runtime: true })).toBe(true);
  });
});

const HOT: TemplateTestFields = {
  templateType: 'hot_template', templatePath: ' /t/demo.zip ', materialDir: ' /m ', mp4File: '/v.mp4', srtFile: '/v.srt',
  draftOutputText: ' /drafts ',
};
const VIDEO: TemplateTestFields = { ...HOT, templateType: 'video_template', mp4File: ' /v/a b.mp4 ', srtFile: ' /v/a.srt ' };

describe('template test checks, in order', () => {
  it.each([
    ['blank template before anything', { ...VIDEO, templatePath: ' ', draftOutputText: '', mp4File: '' }, '请先拖入模板 zip 或模板文件夹，或粘贴完整路径。'],
    ['blank draft folder next', { ...VIDEO, draftOutputText: '  ', mp4File: '' }, '请先在剪映路径设置中填写草稿保存位置。'],
    ['video without MP4', { ...VIDEO, mp4File: ' ', srtFile: '' }, '视频模板测试需要填写测试视频 MP4。'],
    ['video without SRT', { ...VIDEO, srtFile: '' }, '视频模板测试需要填写测试字幕 SRT。'],
    ['hot needs neither', { ...HOT, mp4File: '', srtFile: '', materialDir: '' }, ''],
    ['video with both', VIDEO, ''],
  ])('%s', (_name, fields, message) => {
    expect(templateTestRefusal(fields)).toBe(message);
  });
});

describe('template test input record', () => {
  it.each([
    ['hot: material folder trimmed, no video files, draft folder as typed', HOT,
      { templateType: 'hot_template', zipPath: '/t/demo.zip', draftOutputDir: ' /drafts ', materialDir: '/m', mp4File: null, srtFile: null }],
    ['hot with a blank material folder sends it empty', { ...HOT, materialDir: '  ' },
      { templateType: 'hot_template', zipPath: '/t/demo.zip', draftOutputDir: ' /drafts ', materialDir: '', mp4File: null, srtFile: null }],
    ['video: no material folder, files trimmed', VIDEO,
      { templateType: 'video_template', zipPath: '/t/demo.zip', draftOutputDir: ' /drafts ', materialDir: null, mp4File: '/v/a b.mp4', srtFile: '/v/a.srt' }],
  ])('%s', (_name, fields, input) => {
    expect(templateTestInput(fields)).toEqual(input);
  });
});

describe('pack result', () => {
  const missing = Array.from({ length: 15 }, (_, i) => `/Resources/m${i + 1}.png`);
  it.each([
    ['complete', { ok: true, message: '模板 zip 已生成。', zip_path: '/t/a.zip', resource_ref_count: 4, copied_resource_count: 4, missing_resources: [] },
      { ok: true, title: 'zip 已生成', line: '/t/a.zip', missingText: '', missing: [], hiddenText: '', copiedText: '已复制资源 4 / 引用资源 4', state: '成功' }],
    ['15 missing: 12 shown and the rest counted', { ok: false, message: 'x', zip_path: '/t/a.zip', resource_ref_count: 20, copied_resource_count: 5, missing_resources: missing },
      { ok: false, title: 'zip 已生成但有资源缺失', line: '/t/a.zip', missingText: '缺失资源 15 个：', missing: missing.slice(0, 12), hiddenText: '还有 3 个未显示', copiedText: '已复制资源 5 / 引用资源 20', state: '检查' }],
    ['exactly 12 missing hides none', { ok: false, missing_resources: missing.slice(0, 12) },
      { ok: false, title: 'zip 已生成但有资源缺失', line: '', missingText: '缺失资源 12 个：', missing: missing.slice(0, 12), hiddenText: '', copiedText: '已复制资源 0 / 引用资源 0', state: '检查' }],
    ['no zip path shows the message; missing counts read 0', { ok: true, message: '完成' },
      { ok: true, title: 'zip 已生成', line: '完成', missingText: '', missing: [], hiddenText: '', copiedText: '已复制资源 0 / 引用资源 0', state: '成功' }],
  ])('%s', (_name, answer, view) => {
    expect(packResultView(answer)).toEqual(view);
  });
});

describe('test result', () => {
  const answer = {
    ok: true, message: '测试草稿已生成，请打开剪映查看实际效果。', template_slug: 'demo',
    counts: { text_slot_count: 2, title_slot_count: 9, media_slot_count: 5, subtitle_style_count: 1, resource_missing_count: 0, source_material_count: 3, material_reused: true },
    draft_dir: '/d/测试', template_dir: '/t/demo', report_file: '/r/hot_demo.json',
  };
  it('hot template: five cells, the pool marked reused', () => {
    const view = testResultView(answer, 'hot_template');
    expect(view).toMatchObject({ ok: true, title: '测试草稿已生成', slug: 'demo', draftDir: '/d/测试', templateDir: '/t/demo', reportFile: '/r/hot_demo.json' });
    expect(view.cells).toEqual([
      { label: '文字位', value: '2' }, { label: '素材位', value: '5' }, { label: '字幕样式', value: '1' },
      { label: '资源缺失', value: '0' }, { label: '素材池', value: '3 复用' },
    ]);
  });
  it.each([
    ['video: title slots stand in for text slots, no pool', { ...answer, counts: { title_slot_count: 4 } }, 'video_template',
      { title: '测试草稿已生成', message: answer.message, slug: 'demo', values: ['4', '0', '0', '0'] }],
    ['failing answer without message or slug', { ok: false, counts: 'broken' }, 'hot_template',
      { title: '测试未通过', message: '请打开剪映查看实际模板效果。', slug: '模板', values: ['0', '0', '0', '0', '0'] }],
    ['nothing usable', null, 'video_template', { title: '测试未通过', message: '请打开剪映查看实际模板效果。', slug: '模板', values: ['0', '0', '0', '0'] }],
  ] as const)('%s', (_name, given, type, expected) => {
    const view = testResultView(given, type);
    expect({ title: view.title, message: view.message, slug: view.slug, values: view.cells.map((c) => c.value) }).toEqual(expected);
    expect([view.draftDir, view.templateDir, view.reportFile].every((p) => typeof p === 'string')).toBe(true);
  });
});
