// The help pop-over of the AI runtime row.
import type { HelpContent } from '../app/help';

export const AI_RUNTIME_HELP: HelpContent = {
  title: 'AI 运行环境',
  subtitle: '给 Agent 使用的独立 Python 环境。',
  sections: [
    { title: '有什么用', lines: ['用于稳定运行 Kanvo 的生成脚本。'] },
    { title: '什么时候处理', lines: ['首次使用 AI 剪辑前建议安装。', '环境异常时可以重新安装或清空后再安装。'] },
  ],
};

export const REINSTALL_CONFIRM = {
  title: '确认重新安装 AI 运行环境？',
  paragraphs: ['当前 AI 运行环境已经安装，重新安装会再次下载运行环境文件。', '如果环境可以正常使用，建议不要重复安装。'],
  confirmLabel: '继续操作',
} as const;

export const REMOVE_CONFIRM = {
  title: '确认清空 AI 运行环境？',
  paragraphs: ['这会删除本机已经安装好的 AI 运行环境。', '后续生成草稿前需要重新下载安装，建议只在环境异常时操作。'],
  confirmLabel: '确认清空',
} as const;
