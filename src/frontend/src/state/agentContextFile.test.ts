// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { agentContextInput, createAgentContextSaver, type AgentContextValues } from './agentContextFile';

const values = (draft: string, extra: Partial<AgentContextValues> = {}): AgentContextValues => ({
  scannedPresetDir: '',
  presetDirText: ' /presets ',
  draftOutputText: draft,
  videoEditingSettings: { fragment_import_mode: 'compound' },
  thirdPartyApis: [],
  sucaiContext: null,
  materialTriggers: null,
  ...extra,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

describe('agent context input', () => {
  it('trims the folders and prefers the scanned preset folder', () => {
    expect(agentContextInput(values(' /drafts ', { sucaiContext: { db_path: '/db' } }))).toEqual({
      preset_dir: '/presets',
      draft_output_dir: '/drafts',
      hot_template_skill_version: '0.1.28',
      video_template_skill_version: '0.2.41',
      video_editing_settings: { fragment_import_mode: 'compound' },
      third_party_apis: [],
      sucai_context: { db_path: '/db' },
    });
    expect(agentContextInput(values('', { scannedPresetDir: ' /scanned ' })).preset_dir).toBe('/scanned');
  });
});

describe('coalesced saves', () => {
  it('three changes during one save give exactly one more save, with the latest input', async () => {
    const pending: ReturnType<typeof deferred<unknown>>[] = [];
    const save = vi.fn((_input: unknown) => {
      const next = deferred<unknown>();
      pending.push(next);
      return next.promise;
    });
    const saved: string[] = [];
    const saver = createAgentContextSaver({ save, onSaved: (file) => saved.push(file) });
    saver.setValues(values('/a'));
    saver.saveNow();
    await Promise.resolve();
    expect(save).toHaveBeenCalledTimes(1);
    saver.setValues(values('/b'));
    saver.setValues(values('/c'));
    saver.setValues(values('/d'));
    expect(save).toHaveBeenCalledTimes(1);
    pending[0].resolve({ agent_context_file: '/ctx-1' });
    await vi.waitFor(() => expect(save).toHaveBeenCalledTimes(2));
    expect(save.mock.calls[1][0]).toMatchObject({ draft_output_dir: '/d' });
    pending[1].resolve({ agent_context_file: '/ctx-2' });
    await saver.idle();
    expect(save).toHaveBeenCalledTimes(2);
    expect(saved).toEqual(['/ctx-1', '/ctx-2']);
  });

  it('compares triggers by value, waits for the start and survives a failed save', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const save = vi.fn(async () => {
      throw new Error('写入 Agent 索引失败：disk full');
    });
    const onSaved = vi.fn();
    const saver = createAgentContextSaver({ save, onSaved });
    saver.setValues(values('/a'));
    saver.setValues(values('/b'));
    expect(save).not.toHaveBeenCalled();
    saver.saveNow();
    await saver.idle();
    saver.setValues(values('/b'));
    saver.setValues(values('/b', { thirdPartyApis: [] }));
    await saver.idle();
    expect(save).toHaveBeenCalledTimes(1);
    saver.setValues(values('/b', { materialTriggers: { ffmpeg: 'installed' } }));
    await saver.idle();
    expect(save).toHaveBeenCalledTimes(2);
    expect(onSaved).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });
});
