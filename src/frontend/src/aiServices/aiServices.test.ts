// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createAiServices, type AiServicesDeps } from './aiServices';
import { createSamplePlayer, type SampleAudio } from './samplePlayer';
import type { Voice } from './aiServiceList';

function setup(stored: string | null = null, overrides: Partial<AiServicesDeps> = {}) {
  const saved: string[] = [];
  const errors: string[] = [];
  const notices: string[] = [];
  let voices: unknown = [];
  let seed = 1;
  const deps: AiServicesDeps = {
    readSetting: () => stored,
    saveSetting: async (text) => void saved.push(text),
    testService: vi.fn(async () => ({ ok: true, message: '豆包语音测试成功。' })),
    readVoices: () => voices,
    writeVoices: (next: Voice[]) => void (voices = next),
    setError: (text) => void errors.push(text),
    setNotice: (text) => void notices.push(text),
    messageOf: (reason) => (reason instanceof Error ? reason.message : String(reason)),
    ids: { now: () => 1, random: () => ((seed += 1) % 36) / 36 },
    ...overrides,
  };
  return { ai: createAiServices(deps), deps, saved, errors, notices, voices: () => voices };
}

const speech = JSON.stringify([{ id: 'sp', type: 'doubao_speech', name: '豆包语音 API', parameters: [{ id: 'k', key: 'KEY', value: 'abc' }] }]);

describe('the key test', () => {
  it.each([
    ['doubao_llm', '未填写豆包大模型密钥，将使用墨岚 Kanvo 内置模型服务。'],
    ['pexels', '请先填写密钥后再测试。'],
    ['doubao_speech', '请先填写密钥后再测试。'],
  ] as const)('%s without a key sends nothing', async (type, message) => {
    const { ai, deps } = setup();
    ai.openEditorForType(type);
    await ai.test();
    expect(deps.testService).not.toHaveBeenCalled();
    expect(ai.state().editor?.message).toBe(message);
  });

  it('sends trimmed parameters once while a test runs and shows the answer', async () => {
    let finish: (value: unknown) => void = () => {};
    const testService = vi.fn(() => new Promise((resolve) => (finish = resolve)));
    const { ai } = setup(speech, { testService });
    ai.openEditorForType('doubao_speech');
    ai.setParameter('k', { value: ' abc ' });
    const first = ai.test();
    expect(ai.state().editor).toMatchObject({ testing: true, message: '正在测试...' });
    await ai.test();
    expect(testService).toHaveBeenCalledTimes(1);
    expect(testService.mock.calls[0]).toEqual([{ service_type: 'doubao_speech', parameters: expect.arrayContaining([{ key: 'KEY', value: 'abc' }]) }]);
    finish({ ok: false, message: '' });
    await first;
    expect(ai.state().editor).toMatchObject({ testing: false, message: '测试失败。' });
  });

  it('shows a failed call its text and keeps the typed values', async () => {
    const { ai } = setup(speech, { testService: async () => Promise.reject(new Error('豆包语音测试失败：HTTP 401 x')) });
    ai.openEditorForType('doubao_speech');
    ai.setParameter('k', { value: 'typed' });
    await ai.test();
    expect(ai.state().editor?.message).toBe('豆包语音测试失败：HTTP 401 x');
    expect(ai.state().editor?.draft.parameters[0].value).toBe('typed');
  });
});

describe('saving and deleting', () => {
  it('saves a new entry, closes the editor and tells so', async () => {
    const { ai, saved, notices } = setup();
    ai.openEditorForType('pexels');
    expect(ai.isNewDraft()).toBe(true);
    ai.setParameter(ai.state().editor!.draft.parameters[0].id, { value: ' pk ' });
    expect(await ai.save()).toBe(true);
    expect(JSON.parse(saved[0])).toEqual([{ id: expect.any(String), type: 'pexels', name: 'Pexels 免费商用素材 API', parameters: [{ id: expect.any(String), key: 'KEY', value: 'pk' }] }]);
    expect(ai.state().editor).toBeNull();
    expect(notices).toEqual(['AI 服务接口设置已保存。']);
  });

  it('keeps the editor, its values and the old list when the store refuses', async () => {
    const refusal = '设置保存失败，原有设置已保留。请检查磁盘空间后重试。';
    const { ai, errors } = setup(speech, { saveSetting: async () => Promise.reject(new Error(refusal)) });
    ai.openEditorForType('doubao_speech');
    ai.setParameter('k', { value: 'new-key' });
    expect(await ai.save()).toBe(false);
    expect(errors).toEqual([refusal]);
    expect(ai.state().editor?.draft.parameters[0].value).toBe('new-key');
    expect(ai.list()[0].parameters[0].value).toBe('abc');
  });

  it('refuses an invalid draft on the error line without saving', async () => {
    const { ai, saved, errors } = setup();
    ai.addCustom();
    ai.setName('x');
    ai.setParameter(ai.state().editor!.draft.parameters[0].id, { key: 'TOKEN' });
    expect(await ai.save()).toBe(false);
    expect(saved).toEqual([]);
    expect(errors).toEqual(['请填写完整的参数名和参数值。']);
  });

  it('closes the open editor of a deleted entry and reopens the optional dialog it came from', async () => {
    const { ai, saved, notices } = setup(JSON.stringify([{ id: 'c', type: 'custom', name: ' ', parameters: [{ key: 'A', value: '1' }] }]));
    ai.openEditorForId('c');
    ai.openOptional();
    ai.askDelete('c', true);
    expect(ai.state().optionalOpen).toBe(false);
    expect(await ai.confirmDelete()).toBe(true);
    expect(JSON.parse(saved[0])).toEqual([]);
    expect(ai.state()).toMatchObject({ editor: null, deletion: null, optionalOpen: true, list: [] });
    expect(notices).toEqual(['已删除 AI 服务：未命名服务']);
  });

  it.each([
    ['cancelled editor', (ai: ReturnType<typeof setup>['ai']) => ai.closeEditor()],
    ['cancelled deletion', (ai: ReturnType<typeof setup>['ai']) => ai.cancelDelete()],
  ])('a %s opened from the optional dialog reopens it', (_what, close) => {
    const { ai } = setup(JSON.stringify([{ id: 'c', type: 'custom', name: 'c', parameters: [{ key: 'A', value: '1' }] }]));
    ai.openOptional();
    if (_what.includes('editor')) ai.openEditorForId('c', true);
    else ai.askDelete('c', true);
    expect(ai.state().optionalOpen).toBe(false);
    close(ai);
    expect(ai.state().optionalOpen).toBe(true);
  });
});

describe('voice picker and samples', () => {
  it('adds a voice first, stores it at once and uses a clone voice', () => {
    const { ai, voices } = setup(JSON.stringify([{ id: 's', type: 'tts', name: 'v', parameters: [{ id: 'k', key: 'KEY', value: 'x' }] }]));
    ai.openEditorForType('doubao_speech');
    const voiceParam = ai.state().editor!.draft.parameters.find((p) => p.key === 'VOICE_ID')!;
    ai.openPicker(voiceParam.id);
    ai.setPickerTab('clone');
    ai.setAddFields({ addName: ' ', addId: ' S_1 ' });
    ai.addVoice();
    expect(voices()).toEqual([{ name: 'S_1', voice_id: 'S_1', kind: 'clone' }]);
    expect(ai.state().picker).toMatchObject({ addName: '', addId: '' });
    ai.useVoice(ai.state().userVoices[0]);
    expect(ai.state().picker).toBeNull();
    const values = Object.fromEntries(ai.state().editor!.draft.parameters.map((p) => [p.key, p.value]));
    expect(values).toMatchObject({ VOICE_ID: 'S_1', TTS_RESOURCE_ID: 'seed-icl-2.0' });
  });

  function fakeAudio() {
    const made: (SampleAudio & { url: string; paused: boolean; fire(type: string): void })[] = [];
    const make = (url: string) => {
      const listeners: Record<string, (() => void)[]> = {};
      const audio = {
        url,
        paused: true,
        play() { audio.paused = false; return Promise.resolve(); },
        pause() { audio.paused = true; },
        addEventListener(type: string, listener: () => void) { (listeners[type] ??= []).push(listener); },
        fire(type: string) { for (const listener of listeners[type] ?? []) listener(); },
      };
      made.push(audio);
      return audio;
    };
    return { made, make };
  }

  it('plays one sample at a time and drops one that ends or fails', async () => {
    const { made, make } = fakeAudio();
    const player = createSamplePlayer(make);
    player.play('a', '/a.mp3');
    player.play('b', '/b.mp3');
    expect(made[0].paused).toBe(true);
    expect(player.playing()).toBe('b');
    made[0].fire('ended');
    expect(player.playing()).toBe('b');
    made[1].fire('error');
    expect(player.playing()).toBeNull();
    const refused = createSamplePlayer(() => ({ ...make('/c.mp3'), play: () => Promise.reject(new Error('no')) }));
    refused.play('c', '/c.mp3');
    await Promise.resolve();
    expect(refused.playing()).toBeNull();
  });

  it.each([
    ['closing the picker', (ai: ReturnType<typeof setup>['ai']) => ai.closePicker()],
    ['switching tabs', (ai: ReturnType<typeof setup>['ai']) => ai.setPickerTab('clone')],
    ['using a voice', (ai: ReturnType<typeof setup>['ai']) => ai.useVoice({ name: 'v', voice_id: 'v', kind: 'ai' })],
  ])('%s stops the sample', (_what, act) => {
    const { ai } = setup(speech);
    const { make } = fakeAudio();
    const player = createSamplePlayer(make);
    ai.onStopSample(player.stop);
    ai.openEditorForType('doubao_speech');
    ai.openPicker(ai.state().editor!.draft.parameters[1].id);
    player.play('a', '/a.mp3');
    act(ai);
    expect(player.playing()).toBeNull();
  });
});
