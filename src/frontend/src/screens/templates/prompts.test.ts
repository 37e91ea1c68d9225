// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { batchPrompt, contextFileText, singlePrompt, templateLines } from './prompts';
import { normalizeTemplate, type TemplateRecord } from './templateRecord';

const record = (fields: Record<string, unknown>): TemplateRecord => normalizeTemplate(fields)!;
const CONTEXT = { contextFile: '/data/agent-context.json', libraryLine: '素材库：产品库 / 春季' };

describe('template lines', () => {
  it.each([
    ['name and slug differ', { name: '开箱', slug: 'unbox' }, '/t/unbox.template.json', '',
      ['模板：开箱', '模板标识：unbox', '模板参数：/t/unbox.template.json']],
    ['name equal to slug: no slug line', { name: 'unbox', slug: 'unbox' }, '/t/a.json', '', ['模板：unbox', '模板参数：/t/a.json']],
    ['no name: the slug stands in, once', { slug: 'unbox' }, '', '', ['模板：unbox']],
    ['nothing: unnamed', {}, '', '素材库：库', ['模板：未命名模板', '素材库：库']],
    ['the record file when no configuration was found', { name: 'n', template_config_file: '\\\\?\\C:\\t\\n.template.json' }, '', '',
      ['模板：n', '模板参数：C:\\t\\n.template.json']],
    ['a UNC path in display form', { name: 'n' }, '\\\\?\\UNC\\srv\\share\\n.json', '', ['模板：n', '模板参数：\\\\srv\\share\\n.json']],
  ])('%s', (_name, fields, config, line, expected) => {
    expect(templateLines(record(fields), config, line)).toEqual(expected);
  });

  it('puts a placeholder in place of an empty context file and shows a long path in display form', () => {
    expect(contextFileText('')).toBe('未生成 Agent 索引文件，请先打开 Kanvo 设置页确认配置。');
    expect(contextFileText('\\\\?\\C:\\Users\\a\\agent-context.json')).toBe('C:\\Users\\a\\agent-context.json');
  });
});

describe('single prompts', () => {
  it('hot template, character for character', () => {
    expect(singlePrompt('hot', record({ name: '开箱', slug: 'unbox' }), '/t/unbox.template.json', CONTEXT)).toBe(
      '调用 $kanvo-hot-template-skill，使用墨岚 Kanvo 的爆款模板生成剪映视频草稿。\n' +
        '\n' +
        'Agent 上下文文件：\n' +
        '/data/agent-context.json\n' +
        '\n' +
        '任务：单个模板\n' +
        '模板：开箱\n' +
        '模板标识：unbox\n' +
        '模板参数：/t/unbox.template.json\n' +
        '素材库：产品库 / 春季\n' +
        '\n' +
        '请根据我接下来提供的主题、产品资料或内容方向，适配这个模板生成一条剪映视频草稿。\n' +
        '请先读取 Agent 上下文文件，并优先使用上方模板参数；如果路径不存在，再根据模板名称从 Agent 上下文中查找。\n' +
        '如果没有安装这个 Skill，请从 Agent 上下文文件里的 Skill 源目录先进行安装。\n' +
        '\n' +
        '现在开始。',
    );
  });

  it('video template with an empty context file and no library, character for character', () => {
    expect(singlePrompt('video', record({ name: 'vlog', slug: 'vlog' }), '/v/vlog.template.json', { contextFile: '', libraryLine: '' })).toBe(
      '调用 $kanvo-video-template-skill，使用墨岚 Kanvo 的视频模板生成剪映视频草稿。\n' +
        '\n' +
        'Agent 上下文文件：\n' +
        '未生成 Agent 索引文件，请先打开 Kanvo 设置页确认配置。\n' +
        '\n' +
        '任务：视频模板\n' +
        '模板：vlog\n' +
        '模板参数：/v/vlog.template.json\n' +
        '\n' +
        '请根据我接下来提供的视频、音频、SRT 字幕文件，或者文案，适配这个模板生成剪映草稿。\n' +
        '请先读取 Agent 上下文文件，并优先使用上方模板参数；如果路径不存在，再根据模板名称从 Agent 上下文中查找。\n' +
        '如果没有安装这个 Skill，请从 Agent 上下文文件里的 Skill 源目录先进行安装。\n' +
        '\n' +
        '我的视频、音频、SRT 字幕文件，或者要处理的文案：',
    );
  });
});

describe('batch prompt', () => {
  const records = [record({ name: '开箱', slug: 'unbox' }), record({ name: 'same', slug: 'same' }), record({ slug: 'only-slug' }), record({})];

  it('with a library line, character for character', () => {
    expect(batchPrompt(records, CONTEXT)).toBe(
      '调用 $kanvo-hot-template-skill，使用墨岚 Kanvo 的 4 个爆款模板批量生成剪映视频草稿。\n' +
        '\n' +
        'Agent 上下文文件：\n' +
        '/data/agent-context.json\n' +
        '\n' +
        '任务：批量生成\n' +
        '模板：\n' +
        '1. 开箱（unbox）\n' +
        '2. same\n' +
        '3. only-slug\n' +
        '4. 未命名模板\n' +
        '\n' +
        '素材库：产品库 / 春季\n' +
        '\n' +
        '请基于我接下来提供的同一个主题、产品资料或内容方向，分别适配每一个模板。\n' +
        '每个模板都要根据自己的文字位置、建议字数、画面节奏和素材位需求，重新创作一个独立版本。\n' +
        '不要把同一份文案原样套用到所有模板；每个模板最终生成一个独立剪映草稿。\n' +
        '请先读取 Agent 上下文文件，根据模板名称找到对应模板参数文件和本地客户端接口。\n' +
        '如果没有安装这个 Skill，请从 Agent 上下文文件里的 Skill 源目录先进行安装。\n' +
        '\n' +
        '现在开始。',
    );
  });

  it('without a library line the line and its blank are left out', () => {
    const text = batchPrompt(records.slice(0, 2), { contextFile: '', libraryLine: '' });
    expect(text.split('\n').slice(5, 11)).toEqual(['任务：批量生成', '模板：', '1. 开箱（unbox）', '2. same', '', '请基于我接下来提供的同一个主题、产品资料或内容方向，分别适配每一个模板。']);
    expect(text.endsWith('\n')).toBe(false);
  });
});
