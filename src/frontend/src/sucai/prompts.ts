// The two prompts the material screen copies for an outside agent: lines joined by single line
// feeds, none at the end.
import { idOf, textOf, type SucaiLibrary } from './snapshot';

const FENCE = '```';

export interface SucaiPromptInput {
  // The agent context file path, already in display form ("" when there is none).
  agentContextFile: string;
  library: Pick<SucaiLibrary, 'id' | 'name'>;
}

// Asks the agent to go on organising the library in view.
export function startOrganizingPrompt(input: SucaiPromptInput & { dbPath: string }): string {
  const block = JSON.stringify(
    {
      agent_context_file: input.agentContextFile,
      db_path: input.dbPath,
      library_id: idOf(input.library),
      library_name: textOf(input.library.name),
    },
    null,
    2,
  );
  return [
    '请调用 $kanvo-sucai-skill，继续整理当前素材库中未完成的素材。',
    '',
    `${FENCE}json`,
    block,
    FENCE,
    '',
    '具体批次读取、素材理解、成品保存、写入数据库和更新索引规则按 Skill 内部说明执行。',
    '如果自动更新索引失败，请提醒我回到客户端素材库页面点击「刷新」，再点击「更新索引」。',
  ].join('\n');
}

// Points the agent's next editing tasks at one library.
export function thisLibraryPrompt(input: SucaiPromptInput): string {
  return [
    '请在接下来的 Kanvo 剪辑任务中使用这个素材库。',
    '',
    `素材库：${textOf(input.library.name)}`,
    `素材库 ID：${idOf(input.library)}`,
    '',
    'Agent 上下文文件：',
    input.agentContextFile,
    '',
    '请先读取 Agent 上下文文件，根据素材库名称或素材库 ID 找到对应的素材库配置、数据库路径和素材库根目录。',
    '后续进行素材匹配、素材整理或生成剪映草稿时，优先使用这个素材库。',
  ].join('\n');
}
