// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  addUserVoice,
  checkDraft,
  isSecretLike,
  readAiServiceList,
  readUserVoices,
  typeOf,
  useVoice,
  voiceKindText,
  voicesOfTab,
  type AiServiceEntry,
} from './aiServiceList';

const fixedIds = { now: () => 1_700_000_000_000, random: () => 0.5 };
const keysOf = (entry: AiServiceEntry) => entry.parameters.map((p) => p.key);

describe('reading the stored list', () => {
  it('gives a typed speech entry the five speech parameters', () => {
    const [entry] = readAiServiceList('[{"type":"tts","name":"x"}]', fixedIds);
    expect(entry.type).toBe('doubao_speech');
    expect(keysOf(entry)).toEqual(['KEY', 'VOICE_ID', 'TTS_RESOURCE_ID', 'SPEECH_RATE', 'VOLUME']);
    expect(entry.parameters.map((p) => p.value)).toEqual(['', 'zh_female_vv_uranus_bigtts', 'seed-tts-2.0', '1.0', '1.0']);
    expect(entry.id).toMatch(/^api-[0-9a-z]+-[0-9a-z]{6}$/);
    expect(entry.parameters[0].id).toMatch(/^param-[0-9a-z]+-[0-9a-z]{6}$/);
  });

  it('folds a second pexels entry into the first, taking its key', () => {
    const stored = [
      { id: 'a', type: 'pexels', name: 'one', parameters: [{ id: 'p1', key: 'KEY', value: ' ' }] },
      { id: 'b', type: 'pexels', name: 'two', parameters: [{ id: 'p2', key: 'key', value: 'secret-2' }, { id: 'p3', key: 'EXTRA', value: 'e' }] },
      { id: 'c', type: 'custom', name: 'c1', parameters: [{ id: 'p4', key: 'A', value: '1' }] },
      { id: 'd', type: 'custom', name: 'c2', parameters: [{ id: 'p5', key: 'A', value: '1' }] },
    ];
    const list = readAiServiceList(JSON.stringify(stored), fixedIds);
    expect(list.map((entry) => entry.id)).toEqual(['a', 'c', 'd']);
    expect(list[0].parameters).toEqual([
      { id: 'p1', key: 'KEY', value: 'secret-2' },
      { id: 'p3', key: 'EXTRA', value: 'e' },
    ]);
  });

  it.each([
    ['not json', '{'],
    ['an object', '{"a":1}'],
    ['a number', '3'],
    ['null', 'null'],
    ['nothing', null],
  ])('reads %s as an empty list', (_what, text) => {
    expect(readAiServiceList(text)).toEqual([]);
  });

  it('keeps only objects and gives an entry without parameters one empty key', () => {
    const list = readAiServiceList('[1, "x", {"name":"自定","parameters":[]}, {"name":"y","parameters":[{"key":3,"value":4}, 5]}]', fixedIds);
    expect(list).toHaveLength(2);
    expect(list[0].parameters.map(({ key, value }) => ({ key, value }))).toEqual([{ key: 'KEY', value: '' }]);
    expect(list[1].parameters.map(({ key, value }) => ({ key, value }))).toEqual([{ key: 'KEY', value: '4' }]);
  });
});

describe('the type rule', () => {
  const table: [{ type?: string; name: string }, string][] = [
    [{ type: 'asr', name: 'x' }, 'doubao_speech'],
    [{ type: 'tts', name: 'pexels' }, 'doubao_speech'],
    [{ type: 'pexels', name: '向量' }, 'pexels'],
    [{ type: 'custom', name: '豆包' }, 'custom'],
    [{ type: 'other', name: 'My Pexels' }, 'pexels'],
    [{ name: '素材向量服务' }, 'doubao_llm'],
    ...['embedding', 'Vector', '大模型', 'LLM', 'ark'].map((name): [{ name: string }, string] => [{ name }, 'doubao_llm']),
    ...['TTS', 'asr', '火山', '豆包', 'Doubao', '配音', '识别', '转写', 'voice', '语音'].map((name): [{ name: string }, string] => [{ name }, 'doubao_speech']),
    [{ name: '即梦' }, 'custom'],
    [{ name: '' }, 'custom'],
  ];
  it.each(table)('%o reads as %s', (stored, type) => {
    expect(typeOf(stored.type, stored.name)).toBe(type);
  });
});

describe('secret-like parameters', () => {
  it.each([
    ['api_key', true],
    ['access-key', true],
    ['access key', true],
    ['ACCESSKEY', true],
    ['apikey', true],
    ['api__key', false],
    ['token', true],
    ['Authorization', true],
    ['密钥', true],
    ['密码', true],
    ['bearer', true],
    ['client_secret', true],
    ['KEY', true],
    ['accessible', false],
    ['keyboard', false],
    ['VOICE_ID', false],
    ['APP_ID', false],
  ])('%s is secret-like: %s', (key, secret) => {
    expect(isSecretLike(key)).toBe(secret);
  });
});

describe('save checks', () => {
  const draft = (type: AiServiceEntry['type'], parameters: [string, string][], name = 'n'): AiServiceEntry => ({
    id: 'api-1',
    type,
    name,
    parameters: parameters.map(([key, value], index) => ({ id: `p${index}`, key, value })),
  });

  it.each([
    ['no name', draft('custom', [['A', '1']], '  '), '请填写服务名称。'],
    ['a custom key without value', draft('custom', [['TOKEN', '']]), '请填写完整的参数名和参数值。'],
    ['a custom value without key', draft('custom', [['', 'v']]), '请填写完整的参数名和参数值。'],
    ['speech without key', draft('doubao_speech', [['KEY', ' '], ['VOICE_ID', 'v']]), '请先填写密钥。'],
    ['pexels without key', draft('pexels', [['KEY', '']]), '请先填写密钥。'],
  ])('refuses %s', (_what, entry, message) => {
    expect(checkDraft(entry)).toEqual({ ok: false, message });
  });

  it('trims, drops empty rows and keeps one KEY when nothing is left', () => {
    expect(checkDraft(draft('custom', [[' A ', ' 1 '], ['', '']], ' c '))).toEqual({
      ok: true,
      entry: { id: 'api-1', type: 'custom', name: 'c', parameters: [{ id: 'p0', key: 'A', value: '1' }] },
    });
    const llm = checkDraft(draft('doubao_llm', [['KEY', '  ']]), fixedIds);
    expect(llm.ok && llm.entry.parameters.map(({ key, value }) => [key, value])).toEqual([['KEY', '']]);
  });
});

describe('voices', () => {
  it('reads stored voices by kind and drops those without an id', () => {
    expect(
      readUserVoices([
        { name: ' 我 ', voice_id: ' v1 ', kind: 'ai' },
        { voice_id: 'v2', resource_id: 'seed-icl-2.0' },
        { name: 'c', voice_id: 'v3', kind: ' clone ' },
        { name: 'x', voice_id: '  ' },
        'junk',
      ]),
    ).toEqual([
      { name: '我', voice_id: 'v1', kind: 'ai' },
      { name: 'v2', voice_id: 'v2', kind: 'clone' },
      { name: 'c', voice_id: 'v3', kind: 'clone' },
    ]);
    expect(readUserVoices({ voice_id: 'v' })).toEqual([]);
  });

  it('lists an added ai voice with a built-in id once, and adds first without an older duplicate', () => {
    let voices = addUserVoice([], 'ai', '', 'zh_female_vv_uranus_bigtts');
    voices = addUserVoice(voices, 'ai', 'old', 'mine');
    voices = addUserVoice(voices, 'clone', '', 'mine');
    voices = addUserVoice(voices, 'ai', 'new', ' mine ');
    expect(voices.map((v) => [v.name, v.voice_id, v.kind])).toEqual([
      ['new', 'mine', 'ai'],
      ['mine', 'mine', 'clone'],
      ['zh_female_vv_uranus_bigtts', 'zh_female_vv_uranus_bigtts', 'ai'],
    ]);
    const aiTab = voicesOfTab('ai', voices);
    expect(aiTab).toHaveLength(21);
    expect(aiTab.filter((v) => v.voice_id === 'zh_female_vv_uranus_bigtts')).toHaveLength(1);
    expect(voicesOfTab('clone', voices).map((v) => v.voice_id)).toEqual(['mine']);
  });

  it('sets the clone resource when a clone voice is used, and names it under the advanced rows', () => {
    const parameters = [
      { id: 'k', key: 'KEY', value: 's' },
      { id: 'v', key: 'VOICE_ID', value: 'zh_female_vv_uranus_bigtts' },
      { id: 'r', key: 'TTS_RESOURCE_ID', value: 'seed-tts-2.0' },
    ];
    expect(voiceKindText(parameters)).toBe('豆包 AI 音色');
    const cloned = useVoice(parameters, 'v', { name: 'c', voice_id: 'S_abc', kind: 'clone' });
    expect(cloned.map((p) => p.value)).toEqual(['s', 'S_abc', 'seed-icl-2.0']);
    expect(voiceKindText(cloned)).toBe('豆包克隆音色');
    const back = useVoice(cloned, 'v', { name: 'a', voice_id: 'zh_male_silang_uranus_bigtts', kind: 'ai' });
    expect(back.map((p) => p.value)).toEqual(['s', 'zh_male_silang_uranus_bigtts', 'seed-tts-2.0']);
  });
});
