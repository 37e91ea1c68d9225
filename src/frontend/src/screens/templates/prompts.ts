// The texts the template screens put on the clipboard for an outside agent: the single prompts of
// a hot or video template and the batch prompt of several hot templates. Lines are joined with a
// line feed and the text ends without one.
import { displayPath } from '../../shared/displayPath';
import { UNNAMED_TEMPLATE, type TemplateKind, type TemplateRecord } from './templateRecord';

export const NO_CONTEXT_FILE = '未生成 Agent 索引文件，请先打开 Kanvo 设置页确认配置。';

const SKILL_HINT = '如果没有安装这个 Skill，请从 Agent 上下文文件里的 Skill 源目录先进行安装。';

export function contextFileText(path: string): string {
  return path ? displayPath(path) : NO_CONTEXT_FILE;
}

const promptName = (record: TemplateRecord) => record.name || record.slug || UNNAMED_TEMPLATE;

// "模板：…", the slug when it differs, the configuration file and the material-library line.
export function templateLines(record: TemplateRecord, configPath: string, libraryLine: string): string[] {
  const name = promptName(record);
  const lines = [`模板：${name}`];
  if (record.slug && record.slug !== name) lines.push(`模板标识：${record.slug}`);
  const config = configPath || record.template_config_file;
  if (config) lines.push(`模板参数：${displayPath(config)}`);
  if (libraryLine) lines.push(libraryLine);
  return lines;
}

export interface PromptContext {
  contextFile: string;
  libraryLine: string;
}

export function singlePrompt(kind: TemplateKind, record: TemplateRecord, configPath: string, context: PromptContext): string {
  const hot = kind === 'hot';
  return [
    hot
      ? '调用 $kanvo-hot-template-skill，使用墨岚 Kanvo 的爆款模板生成剪映视频草稿。'
      : '调用 $kanvo-video-template-skill，使用墨岚 Kanvo 的视频模板生成剪映视频草稿。',
    '',
    'Agent 上下文文件：',
    contextFileText(context.contextFile),
    '',
    hot ? '任务：单个模板' : '任务：视频模板',
    ...templateLines(record, configPath, context.libraryLine),
    '',
    hot
      ? '请根据我接下来提供的主题、产品资料或内容方向，适配这个模板生成一条剪映视频草稿。'
      : '请根据我接下来提供的视频、音频、SRT 字幕文件，或者文案，适配这个模板生成剪映草稿。',
    '请先读取 Agent 上下文文件，并优先使用上方模板参数；如果路径不存在，再根据模板名称从 Agent 上下文中查找。',
    SKILL_HINT,
    '',
    hot ? '现在开始。' : '我的视频、音频、SRT 字幕文件，或者要处理的文案：',
  ].join('\n');
}

export function batchPrompt(records: readonly TemplateRecord[], context: PromptContext): string {
  const list = records.map((record, index) => {
    const name = promptName(record);
    const slug = record.slug && record.slug !== name ? `（${record.slug}）` : '';
    return `${index + 1}. ${name}${slug}`;
  });
  return [
    `调用 $kanvo-hot-template-skill，使用墨岚 Kanvo 的 ${records.length} 个爆款模板批量生成剪映视频草稿。`,
    '',
    'Agent 上下文文件：',
    contextFileText(context.contextFile),
    '',
    '任务：批量生成',
    '模板：',
    ...list,
    '',
    ...(context.libraryLine ? [context.libraryLine, ''] : []),
    '请基于我接下来提供的同一个主题、产品资料或内容方向，分别适配每一个模板。',
    '每个模板都要根据自己的文字位置、建议字数、画面节奏和素材位需求，重新创作一个独立版本。',
    '不要把同一份文案原样套用到所有模板；每个模板最终生成一个独立剪映草稿。',
    '请先读取 Agent 上下文文件，根据模板名称找到对应模板参数文件和本地客户端接口。',
    SKILL_HINT,
    '',
    '现在开始。',
  ].join('\n');
}

export interface FollowUp {
  title: string;
  message: string;
  detail: string;
}

const AGENT_DETAIL = '现在请前往 Agent，例如 Workbuddy Codex，把提示词粘贴进去开始生成剪映草稿。';

export function singleCopyTexts(kind: TemplateKind, name: string): { notice: string; followUp: FollowUp } {
  if (kind === 'hot') {
    return {
      notice: 'Agent 提示词已复制。',
      followUp: { title: '提示词已复制', message: `爆款模板“${name}”的提示词已复制。`, detail: AGENT_DETAIL },
    };
  }
  return {
    notice: '视频模板 Agent 提示词已复制。',
    followUp: { title: '提示词已复制', message: `视频模板“${name}”的提示词已复制。`, detail: AGENT_DETAIL },
  };
}

export function batchCopyTexts(count: number): { notice: string; followUp: FollowUp } {
  return {
    notice: `已复制 ${count} 个模板的批量提示词。`,
    followUp: {
      title: '批量提示词已复制',
      message: `已复制 ${count} 个爆款模板的批量提示词。`,
      detail: '现在请前往 Agent，例如 Workbuddy Codex，把提示词粘贴进去。Agent 会按每个模板分别创作文案并生成多个草稿。',
    },
  };
}
