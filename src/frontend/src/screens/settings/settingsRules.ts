// The settings screen's tables and rules without any DOM: the cleanup and reset options, the card
// pills, the template test's checks and input record, and what the pack and test answers show.
import type { HelpContent } from '../../app/help';

export const CLEANUP_GROUPS = ['安全清理', '高级清理'] as const;

export const CLEANUP_OPTIONS = [
  { key: 'update_packages', label: '更新安装包', group: '安全清理', on: true },
  { key: 'preset_temp_files', label: '预设下载和导入临时文件', group: '安全清理', on: true },
  { key: 'runtime_downloads', label: 'AI 运行环境下载包', group: '安全清理', on: true },
  { key: 'template_tests', label: '模板测试临时文件', group: '安全清理', on: true },
  { key: 'ai_editing_requests', label: 'Agent 临时请求记录', group: '安全清理', on: true },
  { key: 'agent_context', label: 'Agent 上下文索引', group: '安全清理', on: true },
  { key: 'workbench_records', label: '最近工作台记录', group: '高级清理', on: false },
  { key: 'backups', label: '备份文件', group: '高级清理', on: false },
] as const;

export type CleanupKey = (typeof CLEANUP_OPTIONS)[number]['key'];
export type CleanupOptions = Record<CleanupKey, boolean>;

export const RESET_GROUPS = ['模板与预设', '运行环境'] as const;

export const RESET_OPTIONS = [
  { key: 'hot_templates', label: '删除：已下载爆款模板', group: '模板与预设' },
  { key: 'local_hot_templates', label: '删除：本地爆款模板', group: '模板与预设' },
  { key: 'video_templates', label: '删除：已下载 AI 剪辑模板', group: '模板与预设' },
  { key: 'local_video_templates', label: '删除：本地 AI 剪辑模板', group: '模板与预设' },
  { key: 'subtitle_presets', label: '删除：重点字幕预设', group: '模板与预设' },
  { key: 'presets', label: '删除：普通预设下载数据', group: '模板与预设' },
  { key: 'python_runtime', label: '删除：Python 运行环境', group: '运行环境' },
  { key: 'ffmpeg_runtime', label: '删除：FFmpeg 运行环境', group: '运行环境' },
  { key: 'layout_templates', label: '删除：画面版式模板', group: '运行环境' },
] as const;

export type ResetKey = (typeof RESET_OPTIONS)[number]['key'];
export type ResetOptions = Record<ResetKey, boolean>;

export function defaultCleanupOptions(): CleanupOptions {
  return Object.fromEntries(CLEANUP_OPTIONS.map((option) => [option.key, option.on])) as CleanupOptions;
}

export function emptyResetOptions(): ResetOptions {
  return Object.fromEntries(RESET_OPTIONS.map((option) => [option.key, false])) as ResetOptions;
}

export const anyTicked = (options: Record<string, boolean>): boolean => Object.values(options).some(Boolean);

export interface Pill {
  text: string;
  ok: boolean;
}

const blank = (text: string) => text.trim() === '';

export interface PillInputs {
  presetDirText: string;
  presetScanFound: boolean;
  draftOutputText: string;
  aiEditingEnabled: boolean;
  darkTheme: boolean;
  appDataDir: string;
  importResultCount: number;
}

export function settingsPills(input: PillInputs) {
  const pathsSet = !blank(input.presetDirText) && input.presetScanFound && !blank(input.draftOutputText);
  return {
    paths: pathsSet ? { text: '已设置', ok: true } : { text: '待完善', ok: false },
    aiEditing: input.aiEditingEnabled ? { text: '已开启', ok: true } : { text: '未开启', ok: false },
    theme: input.darkTheme ? { text: '已开启', ok: true } : { text: '未开启', ok: false },
    cache: input.appDataDir ? { text: '可管理', ok: true } : { text: '未检测', ok: false },
    reset: { text: '危险操作', ok: false },
    importPresets: input.importResultCount > 0 ? { text: `${input.importResultCount} 条记录`, ok: true } : { text: '可导入', ok: false },
    templateTest: blank(input.draftOutputText) ? { text: '需设置草稿目录', ok: false } : { text: '可测试', ok: true },
  } satisfies Record<string, Pill>;
}

export type TemplateType = 'hot_template' | 'video_template';

export interface TemplateTestFields {
  templateType: TemplateType;
  templatePath: string;
  materialDir: string;
  mp4File: string;
  srtFile: string;
  // The draft folder's text as typed.
  draftOutputText: string;
}

export const TEST_MESSAGES = {
  noTemplate: '请先拖入模板 zip 或模板文件夹，或粘贴完整路径。',
  noDraftDir: '请先在剪映路径设置中填写草稿保存位置。',
  noMp4: '视频模板测试需要填写测试视频 MP4。',
  noSrt: '视频模板测试需要填写测试字幕 SRT。',
} as const;

// The first check a test fails, in the order they are made; '' when it may run.
export function templateTestRefusal(fields: TemplateTestFields): string {
  if (blank(fields.templatePath)) return TEST_MESSAGES.noTemplate;
  if (blank(fields.draftOutputText)) return TEST_MESSAGES.noDraftDir;
  if (fields.templateType === 'video_template') {
    if (blank(fields.mp4File)) return TEST_MESSAGES.noMp4;
    if (blank(fields.srtFile)) return TEST_MESSAGES.noSrt;
  }
  return '';
}

// The draft folder goes as typed: the backend judges it, and its text names the folder it read.
export function templateTestInput(fields: TemplateTestFields) {
  const hot = fields.templateType === 'hot_template';
  return {
    templateType: fields.templateType,
    zipPath: fields.templatePath.trim(),
    draftOutputDir: fields.draftOutputText,
    materialDir: hot ? fields.materialDir.trim() : null,
    mp4File: hot ? null : fields.mp4File.trim(),
    srtFile: hot ? null : fields.srtFile.trim(),
  };
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');
const countOf = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export const MISSING_SHOWN = 12;

export interface PackResultView {
  ok: boolean;
  title: string;
  line: string;
  missingText: string;
  missing: string[];
  hiddenText: string;
  copiedText: string;
  state: string;
}

export function packResultView(answer: unknown): PackResultView {
  const record = isRecord(answer) ? answer : {};
  const ok = record.ok === true;
  const missing = Array.isArray(record.missing_resources) ? record.missing_resources.map((item) => String(item)) : [];
  const hidden = missing.length - MISSING_SHOWN;
  return {
    ok,
    title: ok ? 'zip 已生成' : 'zip 已生成但有资源缺失',
    line: textOf(record.zip_path) || textOf(record.message),
    missingText: missing.length ? `缺失资源 ${missing.length} 个：` : '',
    missing: missing.slice(0, MISSING_SHOWN),
    hiddenText: hidden > 0 ? `还有 ${hidden} 个未显示` : '',
    copiedText: `已复制资源 ${countOf(record.copied_resource_count)} / 引用资源 ${countOf(record.resource_ref_count)}`,
    state: ok ? '成功' : '检查',
  };
}

export interface TestResultView {
  ok: boolean;
  title: string;
  message: string;
  slug: string;
  cells: { label: string; value: string }[];
  draftDir: string;
  templateDir: string;
  reportFile: string;
}

export function testResultView(answer: unknown, type: TemplateType): TestResultView {
  const record = isRecord(answer) ? answer : {};
  const counts = isRecord(record.counts) ? record.counts : {};
  const ok = record.ok === true;
  const textSlots = typeof counts.text_slot_count === 'number' ? counts.text_slot_count : counts.title_slot_count;
  const cells = [
    { label: '文字位', value: String(countOf(textSlots)) },
    { label: '素材位', value: String(countOf(counts.media_slot_count)) },
    { label: '字幕样式', value: String(countOf(counts.subtitle_style_count)) },
    { label: '资源缺失', value: String(countOf(counts.resource_missing_count)) },
  ];
  if (type === 'hot_template') {
    cells.push({ label: '素材池', value: `${countOf(counts.source_material_count)}${counts.material_reused === true ? ' 复用' : ''}` });
  }
  return {
    ok,
    title: ok ? '测试草稿已生成' : '测试未通过',
    message: textOf(record.message) || '请打开剪映查看实际模板效果。',
    slug: textOf(record.template_slug) || '模板',
    cells,
    draftDir: textOf(record.draft_dir),
    templateDir: textOf(record.template_dir),
    reportFile: textOf(record.report_file),
  };
}

export const DRAFT_DIR_HELP: HelpContent = {
  title: '草稿保存位置',
  subtitle: 'AI 剪辑生成草稿后保存到这里。',
  sections: [
    { title: '什么时候需要', lines: ['使用 AI 剪辑生成剪映草稿时需要设置。'] },
    { title: '怎么填写', lines: ['打开剪映，进入全局设置。', '找到草稿保存位置，复制完整路径后填到这里。'] },
  ],
};

export const PRESET_DIR_HELP: HelpContent = {
  title: '预设保存位置',
  subtitle: '剪映个人预设的官方目录。',
  sections: [
    { title: '什么时候需要', lines: ['手动剪辑时，预设下载同步到剪映时需要设置。'] },
    { title: '怎么填写', lines: ['打开剪映，进入全局设置。', '找到预设保存位置，复制完整路径后填到这里。'] },
  ],
};
