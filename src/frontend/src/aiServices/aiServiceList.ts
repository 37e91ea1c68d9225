// The outside AI services the agent may use (speech, large model, Pexels, custom interfaces): the
// list's reading and merge rules, the service templates, parameter labels and the values derived
// from an entry, the editor's save checks, and the user's own speech voices.
import { isPlainObject } from '../app/storage';

export type AiServiceType = 'doubao_speech' | 'doubao_llm' | 'pexels' | 'custom';

export interface AiServiceParameter {
  id: string;
  key: string;
  value: string;
}

export interface AiServiceEntry {
  id: string;
  type: AiServiceType;
  name: string;
  parameters: AiServiceParameter[];
}

export const SERVICE_TYPES: readonly AiServiceType[] = ['doubao_speech', 'doubao_llm', 'pexels', 'custom'];

export interface ServiceTemplate {
  type: AiServiceType;
  title: string;
  name: string;
  description: string;
  parameters: readonly [string, string][];
}

export const DEFAULT_VOICE_ID = 'zh_female_vv_uranus_bigtts';
export const TTS_RESOURCE = 'seed-tts-2.0';
export const CLONE_RESOURCE = 'seed-icl-2.0';

export const SERVICE_TEMPLATES: readonly ServiceTemplate[] = [
  {
    type: 'doubao_speech',
    title: '豆包语音',
    name: '豆包语音 API',
    description: '用于语音转文字和 AI 配音，只需要填写密钥。',
    parameters: [['KEY', ''], ['VOICE_ID', DEFAULT_VOICE_ID], ['TTS_RESOURCE_ID', TTS_RESOURCE], ['SPEECH_RATE', '1.0'], ['VOLUME', '1.0']],
  },
  { type: 'doubao_llm', title: '豆包大模型', name: '豆包大模型 API', description: '用于向量模型和素材语义匹配，不填则使用 Kanvo 服务。', parameters: [['KEY', '']] },
  { type: 'pexels', title: 'Pexels 素材', name: 'Pexels 免费商用素材 API', description: '用于联网搜索下载图片和视频素材，只需要填写密钥。', parameters: [['KEY', '']] },
  { type: 'custom', title: '自定义 API', name: '', description: '即梦、Minimax 或其他接口，自由填写参数。', parameters: [['', '']] },
];

export function templateOf(type: AiServiceType): ServiceTemplate {
  return SERVICE_TEMPLATES.find((template) => template.type === type) ?? SERVICE_TEMPLATES[3];
}

// "{prefix}-" + creation time in base 36 + "-" + six random base-36 characters.
export function newId(prefix: 'api' | 'param', now: () => number = Date.now, random: () => number = Math.random): string {
  let tail = '';
  while (tail.length < 6) tail += Math.floor(random() * 36).toString(36);
  return `${prefix}-${now().toString(36)}-${tail}`;
}

export interface IdSource {
  now?: () => number;
  random?: () => number;
}

const ids = (source: IdSource = {}) => (prefix: 'api' | 'param') => newId(prefix, source.now, source.random);

export const upperKey = (key: string) => key.trim().toUpperCase();

const LABELS: readonly [readonly string[], string][] = [
  [['KEY', 'API_KEY', 'X-API-KEY'], '密钥'],
  [['VOICE_ID', 'VOICE', 'SPEAKER'], '音色ID'],
  [['TTS_RESOURCE_ID'], '配音资源ID'],
  [['SPEECH_RATE'], '朗读语速'],
  [['VOLUME'], '声音大小'],
  [['APP_ID', 'APPID', 'X-API-APP-ID'], '应用ID'],
  [['RESOURCE_ID', 'X-API-RESOURCE-ID'], '资源ID'],
];

// The label of a key, or null for a key without one (shown as itself).
export function parameterLabel(key: string): string | null {
  const upper = upperKey(key);
  return LABELS.find(([keys]) => keys.includes(upper))?.[1] ?? null;
}

export const KEY_NAMES = ['KEY', 'API_KEY', 'X-API-KEY'];
export const VOICE_KEYS = ['VOICE_ID', 'VOICE', 'SPEAKER'];
export const RESOURCE_KEYS = ['TTS_RESOURCE_ID', 'RESOURCE_ID'];
export const ADVANCED_KEYS = ['VOICE_ID', 'TTS_RESOURCE_ID', 'SPEECH_RATE', 'VOLUME'];

export function keyValue(entry: Pick<AiServiceEntry, 'parameters'>): string {
  const parameter = entry.parameters.find((p) => KEY_NAMES.includes(upperKey(p.key)));
  return parameter ? parameter.value.trim() : '';
}

export const hasKey = (entry: Pick<AiServiceEntry, 'parameters'>) => keyValue(entry) !== '';

export function typeLabel(type: AiServiceType): string {
  if (type === 'doubao_speech') return '豆包语音';
  if (type === 'doubao_llm') return '豆包大模型';
  if (type === 'pexels') return '素材下载';
  return '自定义';
}

export function usageText(entry: AiServiceEntry): string {
  const filled = hasKey(entry);
  if (entry.type === 'doubao_llm') return filled ? '使用我的 Key' : '使用内置服务';
  if (entry.type === 'doubao_speech') return filled ? '已填写，供 Agent 调用' : '未填写密钥，暂不可用';
  return filled ? '已填写，供 Agent 调用' : '未填写参数';
}

export interface KeyState {
  label: '已填写' | '可用内置' | '待填写';
  ok: boolean;
}

// The pill of a service card: a missing entry counts as one without a key.
export function keyState(type: AiServiceType, entry: AiServiceEntry | undefined): KeyState {
  if (entry && hasKey(entry)) return { label: '已填写', ok: true };
  if (type === 'doubao_llm') return { label: '可用内置', ok: true };
  return { label: '待填写', ok: false };
}

export const isAdvanced = (type: AiServiceType, key: string) => type === 'doubao_speech' && ADVANCED_KEYS.includes(upperKey(key));

const SECRET_WORDS = ['密钥', '密码', 'token', 'secret', 'authorization', 'bearer', 'apikey'];
const KEY_AFTER = /(api|access)[_ -]?key/;

export function isSecretLike(key: string): boolean {
  const text = `${key} ${parameterLabel(key) ?? ''}`.trim().toLowerCase();
  return SECRET_WORDS.some((word) => text.includes(word)) || KEY_AFTER.test(text);
}

const LLM_WORDS = ['embedding', 'vector', '向量', '大模型', 'llm', 'ark'];
const SPEECH_WORDS = ['tts', 'asr', '火山', '豆包', 'doubao', '配音', '识别', '转写', 'voice', '语音'];

export function typeOf(storedType: unknown, name: string): AiServiceType {
  if (storedType === 'asr' || storedType === 'tts') return 'doubao_speech';
  if (typeof storedType === 'string' && (SERVICE_TYPES as readonly string[]).includes(storedType)) return storedType as AiServiceType;
  const lower = name.toLowerCase();
  if (lower.includes('pexels')) return 'pexels';
  if (LLM_WORDS.some((word) => lower.includes(word))) return 'doubao_llm';
  if (SPEECH_WORDS.some((word) => lower.includes(word))) return 'doubao_speech';
  return 'custom';
}

const asText = (value: unknown): string => (typeof value === 'string' ? value : value == null ? '' : String(value));

function readEntry(value: Record<string, unknown>, next: (prefix: 'api' | 'param') => string): AiServiceEntry {
  const name = asText(value.name);
  const stored = Array.isArray(value.parameters) ? value.parameters.filter(isPlainObject) : [];
  const parameters: AiServiceParameter[] =
    stored.length > 0
      ? stored.map((p) => ({
          id: typeof p.id === 'string' && p.id ? p.id : next('param'),
          key: typeof p.key === 'string' ? p.key : 'KEY',
          value: asText(p.value),
        }))
      : [{ id: next('param'), key: 'KEY', value: '' }];
  return {
    id: typeof value.id === 'string' && value.id ? value.id : next('api'),
    type: typeOf(value.type, name),
    name,
    parameters,
  };
}

// The stored text of the list as the page uses it: unreadable text or no list gives none; template
// parameters are added; the three single services are folded into their first entry.
export function readAiServiceList(text: string | null, source: IdSource = {}): AiServiceEntry[] {
  let value: unknown;
  try {
    value = JSON.parse(text ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const next = ids(source);
  const result: AiServiceEntry[] = [];
  for (const entry of value.filter(isPlainObject).map((item) => readEntry(item, next))) {
    if (entry.type !== 'custom') {
      for (const [key, defaultValue] of templateOf(entry.type).parameters) {
        if (!entry.parameters.some((p) => upperKey(p.key) === key)) entry.parameters.push({ id: next('param'), key, value: defaultValue });
      }
      const first = result.find((kept) => kept.type === entry.type);
      if (first) {
        foldInto(first, entry);
        continue;
      }
    }
    result.push(entry);
  }
  return result;
}

function foldInto(first: AiServiceEntry, later: AiServiceEntry): void {
  for (const parameter of later.parameters) {
    const present = first.parameters.find((p) => upperKey(p.key) === upperKey(parameter.key));
    if (!present) first.parameters.push({ ...parameter });
    else if (present.value.trim() === '' && parameter.value.trim() !== '') present.value = parameter.value;
  }
}

// A fresh entry of a type, with new ids.
export function entryFromTemplate(type: AiServiceType, source: IdSource = {}): AiServiceEntry {
  const next = ids(source);
  const template = templateOf(type);
  return {
    id: next('api'),
    type: template.type,
    name: template.name,
    parameters: template.parameters.map(([key, value]) => ({ id: next('param'), key, value })),
  };
}

export function copyEntry(entry: AiServiceEntry): AiServiceEntry {
  return { ...entry, type: typeOf(entry.type, entry.name), parameters: entry.parameters.map((p) => ({ ...p })) };
}

// The list as it is stored and handed to the agent file.
export function serializeList(list: readonly AiServiceEntry[]): string {
  return JSON.stringify(list.map(({ id, type, name, parameters }) => ({ id, type, name, parameters: parameters.map(({ id: pid, key, value }) => ({ id: pid, key, value })) })));
}

export type SaveCheck = { ok: true; entry: AiServiceEntry } | { ok: false; message: string };

// The editor's save checks; the entry returned is what the list keeps.
export function checkDraft(draft: AiServiceEntry, source: IdSource = {}): SaveCheck {
  const name = draft.name.trim();
  if (!name) return { ok: false, message: '请填写服务名称。' };
  const parameters = draft.parameters
    .map((p) => ({ id: p.id, key: p.key.trim(), value: p.value.trim() }))
    .filter((p) => p.key !== '' || p.value !== '');
  if (draft.type === 'custom' && parameters.some((p) => p.key === '' || p.value === '')) {
    return { ok: false, message: '请填写完整的参数名和参数值。' };
  }
  if ((draft.type === 'doubao_speech' || draft.type === 'pexels') && keyValue({ parameters }) === '') {
    return { ok: false, message: '请先填写密钥。' };
  }
  if (parameters.length === 0) parameters.push({ id: ids(source)('param'), key: 'KEY', value: '' });
  return { ok: true, entry: { id: draft.id, type: draft.type, name, parameters } };
}

export function replaceOrAppend(list: readonly AiServiceEntry[], entry: AiServiceEntry): AiServiceEntry[] {
  const index = list.findIndex((item) => item.id === entry.id);
  if (index < 0) return [...list, entry];
  const next = [...list];
  next[index] = entry;
  return next;
}

// "当前使用：" under the speech service's advanced rows.
export function voiceKindText(parameters: readonly AiServiceParameter[]): string {
  const resource = parameters.find((p) => RESOURCE_KEYS.includes(upperKey(p.key)));
  return resource && resource.value.trim() === CLONE_RESOURCE ? '豆包克隆音色' : '豆包 AI 音色';
}

// ---- Voices ----

export type VoiceKind = 'ai' | 'clone';

export interface Voice {
  name: string;
  voice_id: string;
  kind: VoiceKind;
}

export const BUILT_IN_VOICES: readonly Voice[] = (
  [
    ['vivi 2.0', 'zh_female_vv_uranus_bigtts'],
    ['小何 2.0', 'zh_female_xiaohe_uranus_bigtts'],
    ['灿灿', 'zh_female_cancan_uranus_bigtts'],
    ['鸡汤妹', 'zh_female_jitangmei_uranus_bigtts'],
    ['客服女声', 'zh_female_kefunvsheng_uranus_bigtts'],
    ['贴心女声', 'zh_female_tiexinnvsheng_uranus_bigtts'],
    ['TVB 女声', 'zh_female_tvbnv_uranus_bigtts'],
    ['温柔妈妈', 'zh_female_wenroumama_uranus_bigtts'],
    ['知性英姿', 'zh_female_zhishuaiyingzi_uranus_bigtts'],
    ['客服婉君', 'ICL_uranus_zh_female_kefuwanjun_tob'],
    ['磁性解说男', 'zh_male_cixingjieshuonan_uranus_bigtts'],
    ['解说小明', 'zh_male_jieshuoxiaoming_uranus_bigtts'],
    ['邻家男孩', 'zh_male_linjiananhai_uranus_bigtts'],
    ['少年梓辛', 'zh_male_shaonianzixin_uranus_bigtts'],
    ['四郎', 'zh_male_silang_uranus_bigtts'],
    ['孙悟空', 'zh_male_sunwukong_uranus_bigtts'],
    ['陶城', 'zh_male_taocheng_uranus_bigtts'],
    ['温暖阿虎', 'zh_male_wennuanahu_uranus_bigtts'],
    ['熊二', 'zh_male_xionger_uranus_bigtts'],
    ['悬疑解说', 'zh_male_xuanyijieshuo_uranus_bigtts'],
  ] as const
).map(([name, voice_id]) => ({ name, voice_id, kind: 'ai' as const }));

const BUILT_IN_IDS = new Set(BUILT_IN_VOICES.map((voice) => voice.voice_id));
export const isBuiltInVoice = (id: string) => BUILT_IN_IDS.has(id);

export const sampleUrl = (voiceId: string) => `/voice/voice_huoshan_2.0/${encodeURIComponent(voiceId)}.mp3`;

// Stored user voices: each with a trimmed id (none: dropped), a name (else the id) and a kind.
export function readUserVoices(value: unknown): Voice[] {
  if (!Array.isArray(value)) return [];
  const voices: Voice[] = [];
  for (const item of value) {
    if (!isPlainObject(item)) continue;
    const voice_id = asText(item.voice_id).trim();
    if (!voice_id) continue;
    const clone = asText(item.kind).trim() === 'clone' || asText(item.resource_id).trim() === CLONE_RESOURCE;
    voices.push({ name: asText(item.name).trim() || voice_id, voice_id, kind: clone ? 'clone' : 'ai' });
  }
  return voices;
}

export const storableVoices = (voices: readonly Voice[]): Voice[] => readUserVoices(voices);

// A new voice goes first; an older one of the same kind and id goes.
export function addUserVoice(voices: readonly Voice[], kind: VoiceKind, name: string, id: string): Voice[] {
  const voice_id = id.trim();
  if (!voice_id) return [...voices];
  const added: Voice = { name: name.trim() || voice_id, voice_id, kind };
  return [added, ...voices.filter((voice) => !(voice.kind === kind && voice.voice_id === voice_id))];
}

export const removeUserVoice = (voices: readonly Voice[], kind: VoiceKind, id: string): Voice[] =>
  voices.filter((voice) => !(voice.kind === kind && voice.voice_id === id));

export interface ListedVoice extends Voice {
  builtIn: boolean;
}

export function voicesOfTab(tab: VoiceKind, user: readonly Voice[]): ListedVoice[] {
  const own = user.filter((voice) => voice.kind === tab);
  if (tab === 'clone') return own.map((voice) => ({ ...voice, builtIn: false }));
  return [
    ...BUILT_IN_VOICES.map((voice) => ({ ...voice, builtIn: true })),
    ...own.filter((voice) => !isBuiltInVoice(voice.voice_id)).map((voice) => ({ ...voice, builtIn: false })),
  ];
}

// "使用": the voice parameter takes the id, the first resource parameter the matching resource.
export function useVoice(parameters: readonly AiServiceParameter[], voiceParamId: string, voice: Voice): AiServiceParameter[] {
  const resourceIndex = parameters.findIndex((p) => RESOURCE_KEYS.includes(upperKey(p.key)));
  return parameters.map((p, index) => {
    if (p.id === voiceParamId) return { ...p, value: voice.voice_id };
    if (index === resourceIndex) return { ...p, value: voice.kind === 'clone' ? CLONE_RESOURCE : TTS_RESOURCE };
    return p;
  });
}

export function voiceLine(voice: ListedVoice): string {
  const kind = voice.kind === 'clone' ? '克隆音色' : voice.builtIn ? '内置 AI 音色' : '自定义 AI 音色';
  return `${kind} · ${voice.voice_id}`;
}
