// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeTransport } from '../testing/fakeTransport';
import { invoke } from '../bridge';
import { createAiPresetStore } from '../screens/presets/aiPresetStore';
import { emptyAiPresetIndex } from '../screens/presets/presetEntries';
import { afterIndexWrites, agentApiPort, agentContextFile, agentPushInput, nextAgentContext, pushAgentContext, startAgentContextPoll, withAgentContextFile, type AgentApiContext, type AgentPushState } from './agentContext';

let fake: ReturnType<typeof installFakeTransport>;
afterEach(() => {
  fake?.restore();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const state: AgentPushState = {
  aiEditingEnabled: true,
  draftOutputText: ' /home/u/drafts ',
  authToken: 'a.b.c',
  apiBaseUrls: ['https://service.example'],
  aiPresetIndex: null,
  videoEditingSettings: { materialVideoHeadTrimMs: 1000, useCompoundFragments: true },
};

describe('agent API context readers', () => {
  it.each([
    { context: null, file: '', port: 17651 },
    { context: {}, file: '', port: 17651 },
    { context: { agent_context_file: '/x/agent-context.json', port: 18000 }, file: '/x/agent-context.json', port: 18000 },
    { context: { agent_context_file: 3, port: '17652' }, file: '', port: 17651 },
  ])('$context', ({ context, file, port }) => {
    expect(agentContextFile(context as AgentApiContext | null)).toBe(file);
    expect(agentApiPort(context as AgentApiContext | null)).toBe(port);
  });
});

describe('the kept context', () => {
  const kept = { agent_context_file: '/x/agent-context.json', port: 18000, mcp: { enabled: true } };
  it.each([
    { name: 'an equal answer keeps the object', next: { port: 18000, mcp: { enabled: true }, agent_context_file: '/x/agent-context.json' }, same: true },
    { name: 'a changed nested value replaces it', next: { ...kept, mcp: { enabled: false } }, same: false },
    { name: 'a failed read replaces it', next: null, same: false },
  ])('$name', ({ next, same }) => {
    const result = nextAgentContext(kept, next);
    expect(result === kept).toBe(same);
    expect(result).toEqual(same ? kept : next);
  });

  it('the same saved file keeps the object; another file or none yet makes a new one', () => {
    expect(withAgentContextFile(kept, '/x/agent-context.json')).toBe(kept);
    expect(withAgentContextFile(kept, '/y/agent-context.json')).toEqual({ ...kept, agent_context_file: '/y/agent-context.json' });
    expect(withAgentContextFile(null, '/y/agent-context.json')).toEqual({ agent_context_file: '/y/agent-context.json' });
  });
});

describe('agent-context push', () => {
  it('sends the field text untrimmed, a null index and the agent form of the settings', () => {
    expect(agentPushInput(state)).toEqual({
      ai_editing_enabled: true,
      draft_output_dir: ' /home/u/drafts ',
      auth_token: 'a.b.c',
      api_base_urls: ['https://service.example'],
      ai_preset_index: null,
      video_editing_settings: {
        fragment_import_mode: 'compound',
        source_trim: { video_head_ms: 1000, apply_to: 'matched_broll_video', note: '仅用于匹配到的 B-roll 视频素材，不影响主视频、口播 A-roll 和图片素材。' },
      },
    });
  });

  it('reads the context once after the push, and nothing after a refused push', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake = installFakeTransport({ update_agent_api_context: { ok: true }, get_agent_api_context: { port: 17651 } });
    await expect(pushAgentContext(state)).resolves.toEqual({ port: 17651 });
    expect(fake.calls.map((call) => call.name)).toEqual(['update_agent_api_context', 'get_agent_api_context']);
    expect(fake.calls[0].args).toEqual({ input: agentPushInput(state) });
    fake.clear();
    fake.fail('update_agent_api_context', '写入失败');
    await expect(pushAgentContext(state)).resolves.toBeUndefined();
    expect(fake.calls.map((call) => call.name)).toEqual(['update_agent_api_context']);
  });
});

describe('agent-context pushes in a row', () => {
  it('sends a push only after the one before it is answered, so the last change is stored last', async () => {
    const stored: boolean[] = [];
    let releaseFirst: () => void = () => {};
    const firstHeld = new Promise<void>((resolve) => (releaseFirst = resolve));
    fake = installFakeTransport({
      update_agent_api_context: async (args) => {
        const input = (args as { input: { ai_editing_enabled: boolean } }).input;
        if (stored.length === 0 && input.ai_editing_enabled) {
          stored.push(true);
          await firstHeld;
          return { ok: true };
        }
        stored.push(input.ai_editing_enabled);
        return { ok: true };
      },
      get_agent_api_context: () => ({ ai_editing_enabled: stored[stored.length - 1] }),
    });
    const first = pushAgentContext(state);
    const second = pushAgentContext({ ...state, aiEditingEnabled: false });
    await Promise.resolve();
    expect(fake.calls.filter((call) => call.name === 'update_agent_api_context')).toHaveLength(1);
    releaseFirst();
    await expect(first).resolves.toEqual({ ai_editing_enabled: true });
    await expect(second).resolves.toEqual({ ai_editing_enabled: false });
    expect(stored).toEqual([true, false]);
  });

  it('a save of the preset index waits for the push before it, and the push after it waits for the save', async () => {
    // The push writes the index file too: an older push landing after the last save would store the older index.
    let releaseFirst: () => void = () => {};
    const firstHeld = new Promise<void>((resolve) => (releaseFirst = resolve));
    let pushes = 0;
    fake = installFakeTransport({
      update_agent_api_context: async () => {
        pushes += 1;
        if (pushes === 1) await firstHeld;
        return { ok: true };
      },
      get_agent_api_context: { port: 17651 },
      save_local_ai_preset_index: { ok: true },
    });
    const store = createAiPresetStore({ invoke: (name, args) => invoke(name, args), queueWrite: afterIndexWrites });
    const first = pushAgentContext(state);
    const saved = store.set({ ...emptyAiPresetIndex(), enabled_preset_ids: [] });
    const second = pushAgentContext({ ...state, aiPresetIndex: store.pushValue() as unknown as Record<string, unknown> });
    await Promise.resolve();
    expect(fake.calls.map((call) => call.name)).toEqual(['update_agent_api_context']);
    releaseFirst();
    await Promise.all([first, saved, second]);
    expect(fake.calls.map((call) => call.name)).toEqual([
      'update_agent_api_context', 'get_agent_api_context',
      'save_local_ai_preset_index',
      'update_agent_api_context', 'get_agent_api_context',
    ]);
  });

  it('a refused push does not stop the next one', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake = installFakeTransport({ get_agent_api_context: { port: 17651 } });
    fake.fail('update_agent_api_context', '写入失败');
    const refused = pushAgentContext(state);
    await expect(refused).resolves.toBeUndefined();
    fake.restore();
    fake = installFakeTransport({ update_agent_api_context: { ok: true }, get_agent_api_context: { port: 17651 } });
    await expect(pushAgentContext(state)).resolves.toEqual({ port: 17651 });
  });
});

describe('agent API context poll', () => {
  it('reads at once and every 5 s; a failed read gives null', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.useFakeTimers();
    let answer: 'ok' | 'fail' = 'ok';
    fake = installFakeTransport({
      get_agent_api_context: () => {
        if (answer === 'fail') throw new Error('锁被占用');
        return { port: 17651, agent_context_file: '/a.json' };
      },
    });
    const seen: unknown[] = [];
    const stop = startAgentContextPoll((context) => seen.push(context));
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([{ port: 17651, agent_context_file: '/a.json' }]);
    await vi.advanceTimersByTimeAsync(4999);
    expect(fake.callsTo('get_agent_api_context')).toHaveLength(1);
    answer = 'fail';
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual([{ port: 17651, agent_context_file: '/a.json' }, null]);
    answer = 'ok';
    await vi.advanceTimersByTimeAsync(5000);
    expect(seen).toHaveLength(3);
    stop();
    await vi.advanceTimersByTimeAsync(20000);
    expect(fake.callsTo('get_agent_api_context')).toHaveLength(3);
  });
});
