// The AI service dialogs: the optional-services list, the editor with its key test, the deletion
// confirmation and the voice picker with its sample player.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useFrame } from '../app/frameContext';
import { AI_PROVIDER_PAGES } from '../service/addresses';
import { ConfirmDialog, Modal } from '../ui/Modal';
import {
  RESOURCE_KEYS,
  VOICE_KEYS,
  isAdvanced,
  isBuiltInVoice,
  isSecretLike,
  keyState,
  parameterLabel,
  sampleUrl,
  typeLabel,
  upperKey,
  usageText,
  voiceKindText,
  voiceLine,
  voicesOfTab,
  type AiServiceParameter,
  type AiServiceType,
} from './aiServiceList';
import { SERVICE_HELP, VOICE_HELP } from './help';
import { aiServices, samplePlayer } from './instance';

export function useAiServices() {
  return useSyncExternalStore(aiServices.subscribe, aiServices.state);
}

export function OptionalServicesDialog() {
  const { list, optionalOpen } = useAiServices();
  if (!optionalOpen) return null;
  const pexels = list.find((entry) => entry.type === 'pexels');
  const customs = list.filter((entry) => entry.type === 'custom');
  const pexelsState = keyState('pexels', pexels);
  return (
    <Modal title="可选 AI 服务接口" closeLabel="关闭可选 AI 服务" className="ai-optional" onClose={aiServices.closeOptional}>
      <p className="ai-muted">Pexels、即梦、Minimax、音乐生成、视频生成等扩展服务。</p>
      <div className="ai-warning" role="note">
        <span>密钥会发送给 Agent，请谨慎填写</span>
        <button type="button" className="button primary" onClick={() => aiServices.addCustom(true)}>添加自定义 API</button>
      </div>
      <ul className="ai-service-rows">
        <li className="ai-service-row">
          <div className="ai-row-text">
            <strong>Pexels 免费商用素材 API</strong>
            <span>固定素材接口 · 用于联网搜索下载图片和视频素材</span>
          </div>
          <span className={`state-pill${pexelsState.label === '已填写' ? ' ok' : ''}`}>{pexelsState.label === '已填写' ? '已填写' : '待填写'}</span>
          <button type="button" className="button" onClick={() => aiServices.openEditorForType('pexels', true)}>{pexels ? '编辑' : '配置'}</button>
        </li>
        {customs.map((entry) => (
          <li key={entry.id} className="ai-service-row">
            <div className="ai-row-text">
              <strong>{entry.name.trim() || '自定义 API'}</strong>
              <span>{`自定义 API · ${entry.parameters.length} 个参数`}</span>
            </div>
            <button type="button" className="button" onClick={() => aiServices.openEditorForId(entry.id, true)}>编辑</button>
            <button type="button" className="button danger" onClick={() => aiServices.askDelete(entry.id, true)}>删除</button>
          </li>
        ))}
      </ul>
      {customs.length === 0 && <p className="ai-empty">还没有配置自定义 AI 服务。</p>}
    </Modal>
  );
}

function HelpButton({ type, label }: { type: AiServiceType | 'voice'; label: string }) {
  const frame = useFrame();
  const content = type === 'voice' ? VOICE_HELP : SERVICE_HELP[type];
  if (!content) return null;
  return (
    <button type="button" className="ai-help" aria-label={label} title={label}
      onClick={(event) => {
        // Inside the advanced part's summary the click must not fold it.
        event.preventDefault();
        frame.openHelp(content, event.currentTarget);
      }}>
      ?
    </button>
  );
}

function ValueField({ parameter, advanced }: { parameter: AiServiceParameter; advanced: boolean }) {
  const [shown, setShown] = useState(false);
  const secret = isSecretLike(parameter.key);
  const key = upperKey(parameter.key);
  const numeric = advanced && (key === 'SPEECH_RATE' || key === 'VOLUME');
  const type = secret && !shown ? 'password' : numeric ? 'number' : 'text';
  const label = parameterLabel(parameter.key) ?? (parameter.key || '参数');
  return (
    <span className="ai-value">
      <input className="ai-input" type={type} autoComplete={secret ? 'new-password' : 'off'} spellCheck={false}
        aria-label={`${label} 值`} placeholder={advanced ? '可选' : '参数值'} value={parameter.value}
        min={numeric ? (key === 'SPEECH_RATE' ? 0.5 : 0) : undefined} max={numeric ? 2 : undefined} step={numeric ? 0.1 : undefined}
        onChange={(event) => aiServices.setParameter(parameter.id, { value: event.target.value })} />
      {secret && (
        <button type="button" className="button ai-reveal" onClick={() => setShown(!shown)}>{shown ? '隐藏' : '显示'}</button>
      )}
    </span>
  );
}

function ParameterRow({ parameter, type, advanced }: { parameter: AiServiceParameter; type: AiServiceType; advanced: boolean }) {
  const label = parameterLabel(parameter.key);
  const custom = type === 'custom';
  const count = aiServices.state().editor?.draft.parameters.length ?? 0;
  return (
    <div className="ai-param-row">
      {!custom && label ? (
        <input className="ai-input ai-label" readOnly value={label} aria-label="参数名" tabIndex={-1} />
      ) : (
        <input className="ai-input" placeholder="参数名" aria-label="参数名" value={parameter.key} spellCheck={false}
          onChange={(event) => aiServices.setParameter(parameter.id, { key: event.target.value })} />
      )}
      <ValueField parameter={parameter} advanced={advanced} />
      {advanced && VOICE_KEYS.includes(upperKey(parameter.key)) && (
        <button type="button" className="button" onClick={() => aiServices.openPicker(parameter.id)}>选择音色</button>
      )}
      <button type="button" className="button" disabled={advanced || !custom || count <= 1}
        onClick={() => aiServices.removeParameter(parameter.id)}>
        删除
      </button>
    </div>
  );
}

export function ServiceEditor() {
  const { editor } = useAiServices();
  const nameRef = useRef<HTMLInputElement>(null);
  const draftId = editor?.draft.id;
  useEffect(() => {
    if (draftId) nameRef.current?.focus();
  }, [draftId]);
  if (!editor) return null;
  const { draft, testing, message, saving } = editor;
  const isNew = aiServices.isNewDraft();
  const plain = draft.parameters.filter((p) => !isAdvanced(draft.type, p.key));
  const advanced = draft.parameters.filter(
    (p) => isAdvanced(draft.type, p.key) && !RESOURCE_KEYS.includes(upperKey(p.key)),
  );
  return (
    <Modal title={isNew ? '添加 API' : '编辑 API'} closeLabel="关闭 AI 服务编辑" className="ai-editor" busy={saving}
      onClose={aiServices.closeEditor}
      footer={
        <>
          <button type="button" className="button" disabled={testing} onClick={() => void aiServices.test()}>{testing ? '测试中' : '测试'}</button>
          <button type="button" className="button" onClick={aiServices.closeEditor}>取消</button>
          <button type="button" className="button primary" disabled={saving} onClick={() => void aiServices.save()}>保存</button>
        </>
      }>
      <p className="ai-muted ai-editor-usage">{`${typeLabel(draft.type)} · ${usageText(draft)}`}</p>
      <label className="ai-field">
        <span>服务名称</span>
        <input ref={nameRef} className="ai-input" placeholder="例如 Pexels 免费商用素材 API" value={draft.name}
          onChange={(event) => aiServices.setName(event.target.value)} />
      </label>
      <div className="ai-section-head">
        <strong>参数</strong>
        <HelpButton type={draft.type} label="查看填写说明" />
        {draft.type === 'custom' && <button type="button" className="button" onClick={aiServices.addParameter}>添加参数</button>}
      </div>
      {plain.map((parameter) => <ParameterRow key={parameter.id} parameter={parameter} type={draft.type} advanced={false} />)}
      {draft.type === 'doubao_speech' && (
        <details className="ai-advanced">
          <summary>
            配音高级设置
            <HelpButton type="voice" label="查看豆包语音音色设置说明" />
          </summary>
          {advanced.map((parameter) => <ParameterRow key={parameter.id} parameter={parameter} type={draft.type} advanced />)}
          <p className="ai-muted">当前使用：{voiceKindText(draft.parameters)}</p>
        </details>
      )}
      {message && <p className="ai-test-message" role="status">{message}</p>}
    </Modal>
  );
}

export function DeletionDialog() {
  const { deletion } = useAiServices();
  if (!deletion) return null;
  return (
    <ConfirmDialog title="删除 AI 服务？" paragraphs={[`确定删除“${deletion.name || '未命名服务'}”吗？删除后不会再发送给 Agent。`]}
      confirmLabel="确认删除" danger busy={deletion.busy} onConfirm={() => void aiServices.confirmDelete()} onCancel={aiServices.cancelDelete} />
  );
}

function SampleButton({ voiceId, hasSample }: { voiceId: string; hasSample: boolean }) {
  const playing = useSyncExternalStore(samplePlayer.subscribe, samplePlayer.playing);
  if (!hasSample) return <button type="button" className="button" disabled>无试听</button>;
  return (
    <button type="button" className={`button${playing === voiceId ? ' is-playing' : ''}`}
      onClick={() => samplePlayer.play(voiceId, sampleUrl(voiceId))}>
      {playing === voiceId ? '播放中' : '试听'}
    </button>
  );
}

export function VoicePicker() {
  const frame = useFrame();
  const { picker, userVoices } = useAiServices();
  if (!picker) return null;
  const { tab } = picker;
  const voices = voicesOfTab(tab, userVoices);
  const clone = tab === 'clone';
  return (
    <Modal title="选择豆包音色" closeLabel="关闭音色选择" className="ai-voices" onClose={aiServices.closePicker}>
      <p className="ai-muted">点击“使用”，可自动切换音色</p>
      <div className="ai-voice-tabs" role="tablist" aria-label="豆包音色类型">
        {(['ai', 'clone'] as const).map((kind) => (
          <button key={kind} type="button" role="tab" aria-selected={tab === kind} className={`tpl-tab${tab === kind ? ' is-active' : ''}`}
            onClick={() => aiServices.setPickerTab(kind)}>
            {kind === 'ai' ? '豆包 AI 音色' : '豆包克隆音色'}
          </button>
        ))}
      </div>
      <ul className="ai-voice-list">
        {voices.map((voice) => (
          <li key={`${voice.kind}:${voice.voice_id}`} className="ai-voice">
            <div className="ai-row-text">
              <strong>{voice.name || voice.voice_id}</strong>
              <span>{voiceLine(voice)}</span>
            </div>
            <SampleButton voiceId={voice.voice_id} hasSample={voice.builtIn && isBuiltInVoice(voice.voice_id)} />
            <button type="button" className="button primary" onClick={() => aiServices.useVoice(voice)}>使用</button>
            {!voice.builtIn && (
              <button type="button" className="button danger" onClick={() => aiServices.removeVoice(voice.kind, voice.voice_id)}>删除</button>
            )}
          </li>
        ))}
      </ul>
      {voices.length === 0 && <p className="ai-empty">暂未添加克隆音色，请在下方添加。</p>}
      <div className="ai-voice-add">
        <div className="ai-section-head">
          <strong>{clone ? '添加豆包克隆音色' : '添加豆包 AI 音色'}</strong>
          <button type="button" className="button"
            onClick={() => void frame.openUrl(clone ? AI_PROVIDER_PAGES.speechVoiceClone : AI_PROVIDER_PAGES.speechVoiceLibrary)}>
            {clone ? '打开官方声音克隆' : '打开官方音色库'}
          </button>
        </div>
        <p className="ai-muted">
          {clone ? '先在火山引擎完成声音克隆，再保存克隆音色 ID；使用时自动切换到声音复刻 2.0。' : '保存常用的豆包 AI 音色 ID；使用时自动切换到语音合成 2.0。'}
        </p>
        <div className="ai-param-row">
          <input className="ai-input" placeholder={clone ? '克隆 音色名称，可选' : 'AI 音色名称，可选'} value={picker.addName}
            onChange={(event) => aiServices.setAddFields({ addName: event.target.value })} />
          <input className="ai-input" placeholder={clone ? '克隆 音色 ID' : 'AI 音色 ID'} value={picker.addId}
            onChange={(event) => aiServices.setAddFields({ addId: event.target.value })} />
          <button type="button" className="button primary" disabled={picker.addId.trim() === ''} onClick={aiServices.addVoice}>添加</button>
        </div>
      </div>
    </Modal>
  );
}
