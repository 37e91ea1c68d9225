// Help contents of the AI service editor and its voice settings.
import type { HelpContent } from '../app/help';
import { AI_PROVIDER_PAGES } from '../service/addresses';
import type { AiServiceType } from './aiServiceList';
import { AI_SERVICE_TEXTS } from './aiServices';

export const SERVICE_HELP: Partial<Record<AiServiceType, HelpContent>> = {
  doubao_speech: {
    title: '豆包语音密钥',
    subtitle: '用于语音转文字和 AI 配音。',
    sections: [{ title: '怎么填写', lines: ['到火山引擎开通豆包语音服务。', '复制 API Key，填到“密钥”这一项。', '没有填写时，不能使用语音转文字和 AI 配音。'] }],
    link: { label: '打开豆包语音 API Keys 控制台', url: AI_PROVIDER_PAGES.speechApiKeys },
  },
  doubao_llm: {
    title: '豆包大模型密钥',
    subtitle: '用于向量模型和素材语义匹配。',
    sections: [{ title: '怎么使用', lines: ['填写自己的 API Key，使用豆包大模型。', AI_SERVICE_TEXTS.builtInModel] }],
    link: { label: '打开火山方舟 API Keys 控制台', url: AI_PROVIDER_PAGES.arkApiKeys },
  },
  pexels: {
    title: 'Pexels 素材密钥',
    subtitle: '用于联网搜索图片和视频素材。',
    sections: [{ title: '怎么填写', lines: ['登录 Pexels 开发者页面。', '创建 API Key，填到“密钥”这一项。', '填写后，Agent 可以按需求联网补充素材。'] }],
    link: { label: '打开 Pexels API 页面', url: AI_PROVIDER_PAGES.pexelsApi },
  },
};

export const VOICE_HELP: HelpContent = {
  title: '豆包语音音色设置',
  subtitle: '到官方音色库找到合适的音色 ID，填回 Kanvo 即可。',
  sections: [
    {
      title: '怎么填写',
      lines: [
        '打开豆包语音官方音色库。',
        '选择要使用的音色，复制它的音色 ID。',
        '回到这里，把音色 ID 填到“音色ID”这一项。',
        '朗读语速默认 1.0，数值越大读得越快。',
        '声音大小默认 1.0，通常不需要修改。',
      ],
    },
  ],
  link: { label: '打开豆包语音官方音色库', url: AI_PROVIDER_PAGES.speechVoiceLibrary },
};
