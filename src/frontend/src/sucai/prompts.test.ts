// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { startOrganizingPrompt, thisLibraryPrompt } from './prompts';

const library = { id: 'lib-7', name: '云南旅游素材' };

describe('copied prompts', () => {
  it('start organising: a two-space JSON block and no final line feed', () => {
    const text = startOrganizingPrompt({ agentContextFile: '/home/u/.kanvo/agent-context.json', dbPath: '/d/kanvo-sucai.db', library });
    expect(text).toBe(
      '请调用 $kanvo-sucai-skill，继续整理当前素材库中未完成的素材。\n' +
        '\n' +
        '```json\n' +
        '{\n' +
        '  "agent_context_file": "/home/u/.kanvo/agent-context.json",\n' +
        '  "db_path": "/d/kanvo-sucai.db",\n' +
        '  "library_id": "lib-7",\n' +
        '  "library_name": "云南旅游素材"\n' +
        '}\n' +
        '```\n' +
        '\n' +
        '具体批次读取、素材理解、成品保存、写入数据库和更新索引规则按 Skill 内部说明执行。\n' +
        '如果自动更新索引失败，请提醒我回到客户端素材库页面点击「刷新」，再点击「更新索引」。',
    );
  });

  it('start organising without a context file or database keeps the keys with empty texts', () => {
    const text = startOrganizingPrompt({ agentContextFile: '', dbPath: '', library });
    expect(text).toContain('{\n  "agent_context_file": "",\n  "db_path": "",\n');
  });

  it('use this library: the file path on its own line, an empty one when none', () => {
    const lines = (file: string) => thisLibraryPrompt({ agentContextFile: file, library });
    expect(lines('C:\\Users\\u\\agent.json')).toBe(
      '请在接下来的 Kanvo 剪辑任务中使用这个素材库。\n' +
        '\n' +
        '素材库：云南旅游素材\n' +
        '素材库 ID：lib-7\n' +
        '\n' +
        'Agent 上下文文件：\n' +
        'C:\\Users\\u\\agent.json\n' +
        '\n' +
        '请先读取 Agent 上下文文件，根据素材库名称或素材库 ID 找到对应的素材库配置、数据库路径和素材库根目录。\n' +
        '后续进行素材匹配、素材整理或生成剪映草稿时，优先使用这个素材库。',
    );
    expect(lines('')).toContain('Agent 上下文文件：\n\n\n请先读取');
  });
});
