// The "剪辑设置" tab of the AI-editing screen: the service cards, the optional services and the
// head trim of matched B-roll videos, with the dialogs they open.
import { useEffect, useState, type ComponentType, type ReactNode } from 'react';
import { useFrame } from '../app/frameContext';
import { Modal } from '../ui/Modal';
import { HEAD_TRIM_OPTIONS, headTrimLabel } from '../state/videoEditingSettings';
import { keyState, type AiServiceType } from './aiServiceList';
import { DeletionDialog, OptionalServicesDialog, ServiceEditor, VoicePicker, useAiServices } from './AiServiceDialogs';
import { aiServices, bindAiServiceLines } from './instance';
import './aiServices.css';

// The cards of the "AI 剪辑资源" section, which their own screens add.
export const AI_RESOURCE_CARDS: ComponentType[] = [];

// Line icons drawn here: the page ships no icon or emoji font.
const ICON_PATHS = {
  speech: 'M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3zM5 11a7 7 0 0 0 14 0M12 18v3',
  model: 'M7 7h10v10H7zM10 3v4M14 3v4M10 17v4M14 17v4M3 10h4M3 14h4M17 10h4M17 14h4',
  plug: 'M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM16.5 13v7M13 16.5h7',
  layout: 'M4 4h16v16H4zM4 10h16M10 10v10',
  cover: 'M4 5h16v14H4zM4 15l4.5-4.5 3.5 3.5 2.5-2.5L20 17M15.5 8.5h.01',
  music: 'M9 18V5l11-2v13M9 18a3 3 0 1 1-6 0a3 3 0 0 1 6 0zM20 16a3 3 0 1 1-6 0a3 3 0 0 1 6 0z',
  packaging: 'M12 3l2.6 5.3 5.9.9-4.3 4.1 1 5.8L12 16.4 6.8 19.1l1-5.8-4.3-4.1 5.9-.9z',
  subtitle: 'M3 5h18v14H3zM6 14h5M13 14h5M8 10h8',
  trim: 'M6 6m-2.5 0a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0-5 0M6 18m-2.5 0a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0-5 0M8 7.5L20 18M8 16.5L20 6',
} as const;

export type SettingsIcon = keyof typeof ICON_PATHS;

function Icon({ name }: { name: SettingsIcon }) {
  return (
    <svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round">
      <path d={ICON_PATHS[name]} />
    </svg>
  );
}

interface CardProps {
  icon: SettingsIcon;
  title: string;
  text: string;
  pill: string;
  ok: boolean;
  onOpen(): void;
  disabled?: boolean;
}

export function SettingsCard({ icon, title, text, pill, ok, onOpen, disabled }: CardProps) {
  return (
    <button type="button" className="ai-card" disabled={disabled} onClick={onOpen}>
      <span className="ai-card-icon" aria-hidden="true"><Icon name={icon} /></span>
      <span className="ai-card-body">
        <strong className="ai-card-title">{title}</strong>
        <span className="ai-card-text">{text}</span>
      </span>
      <span className={`state-pill${ok ? ' ok' : ''}`}>{pill}</span>
    </button>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="ai-settings-section" aria-label={title}>
      <h3>{title}</h3>
      <div className="ai-card-grid">{children}</div>
    </section>
  );
}

const REQUIRED: { type: AiServiceType; icon: SettingsIcon; title: string; text: string }[] = [
  { type: 'doubao_speech', icon: 'speech', title: '豆包语音 API', text: '用于 AI 配音、语音转文字和口播时间线。' },
  { type: 'doubao_llm', icon: 'model', title: '豆包大模型 API', text: '用于字幕规划、素材语义匹配和 Agent 推理。' },
];

function HeadTrimDialog({ onClose }: { onClose(): void }) {
  const frame = useFrame();
  const current = frame.videoEditingSettings.materialVideoHeadTrimMs;
  return (
    <Modal title="素材开头跳过" closeLabel="关闭剪辑设置" className="ai-head-trim" onClose={onClose}
      footer={<button type="button" className="button primary" onClick={onClose}>完成</button>}>
      <p className="ai-muted">自动避开匹配素材开头抬手机、找画面、空镜等无效片段。</p>
      <div className="ai-trim-row">
        <div className="ai-row-text">
          <strong>默认跳过时长</strong>
          <span>只作用于匹配到的 B-roll 视频素材，不影响主视频、口播音频和图片素材。</span>
        </div>
        <div className="ai-trim-options">
          {HEAD_TRIM_OPTIONS.map((option) => (
            <button key={option.value} type="button" aria-pressed={option.value === current}
              className={`button${option.value === current ? ' is-active' : ''}`}
              onClick={() => frame.setVideoEditingSettings({ ...frame.videoEditingSettings, materialVideoHeadTrimMs: option.value })}>
              {option.label}
            </button>
          ))}
        </div>
      </div>
    </Modal>
  );
}

export function VideoSettingsTab() {
  const frame = useFrame();
  const { list } = useAiServices();
  const [headTrimOpen, setHeadTrimOpen] = useState(false);
  useEffect(() => bindAiServiceLines({ setError: frame.setError, setNotice: frame.setNotice }), [frame.setError, frame.setNotice]);

  const optionalCount = (list.some((entry) => entry.type === 'pexels') ? 1 : 0) + list.filter((entry) => entry.type === 'custom').length;
  return (
    <div className="ai-settings">
      {AI_RESOURCE_CARDS.length > 0 && (
        <Section title="AI 剪辑资源">
          {AI_RESOURCE_CARDS.map((Card, index) => <Card key={index} />)}
        </Section>
      )}
      <Section title="必备 AI 服务">
        {REQUIRED.map(({ type, icon, title, text }) => {
          const state = keyState(type, list.find((entry) => entry.type === type));
          return <SettingsCard key={type} icon={icon} title={title} text={text} pill={state.label} ok={state.ok}
            onOpen={() => aiServices.openEditorForType(type)} />;
        })}
      </Section>
      <Section title="可选 AI 服务">
        <SettingsCard icon="plug" title="可选 AI 服务接口" text="Pexels、即梦、Minimax、音乐生成、视频生成等接口。"
          pill={optionalCount > 0 ? `${optionalCount} 个` : '可添加'} ok={optionalCount > 0} onOpen={aiServices.openOptional} />
      </Section>
      <Section title="素材处理">
        <SettingsCard icon="trim" title="素材开头跳过" text={`当前：${headTrimLabel(frame.videoEditingSettings.materialVideoHeadTrimMs)}`}
          pill="已启用" ok onOpen={() => setHeadTrimOpen(true)} />
      </Section>
      {headTrimOpen && <HeadTrimDialog onClose={() => setHeadTrimOpen(false)} />}
      <OptionalServicesDialog />
      <ServiceEditor />
      <DeletionDialog />
      <VoicePicker />
    </div>
  );
}
