// The AI-preset index the page holds for its life: loaded once at start, saved after every
// change. The agent-context push sends it once it is known, and null (the stored one) before.
import { messageOf } from '../../bridge';
import { createObservable } from '../../service/observable';
import { emptyAiPresetIndex, normalizeAiPresetIndex, type AiPresetIndex } from './presetEntries';

export interface AiPresetStoreState {
  index: AiPresetIndex;
  loaded: boolean;
  // A real read succeeded or the page changed the index: only then does the push carry it.
  known: boolean;
}

export interface AiPresetStoreDeps {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  // Orders the save among the other writes of the index file (the agent-context push's).
  queueWrite?<T>(write: () => Promise<T>): Promise<T>;
}

export function createAiPresetStore(deps: AiPresetStoreDeps) {
  const changes = createObservable();
  let state: AiPresetStoreState = { index: emptyAiPresetIndex(), loaded: false, known: false };

  function update(patch: Partial<AiPresetStoreState>): void {
    state = { ...state, ...patch };
    changes.notify();
  }

  async function save(index: AiPresetIndex): Promise<void> {
    try {
      const write = () => deps.invoke('save_local_ai_preset_index', { index });
      await (deps.queueWrite ? deps.queueWrite(write) : write());
    } catch (reason) {
      console.warn('保存 AI 重点预设索引失败：', messageOf(reason));
    }
  }

  return {
    state: (): AiPresetStoreState => state,
    index: (): AiPresetIndex => state.index,
    subscribe: changes.subscribe,

    // Never rejects. An empty or failed read is not written back: the page cannot tell an
    // unreadable file from a missing one, and there is nothing of its own to keep yet.
    async load(): Promise<void> {
      try {
        const index = normalizeAiPresetIndex(await deps.invoke('load_local_ai_preset_index'));
        update({ index, loaded: true, known: true });
        if (index.presets.length || index.enabled_preset_ids.length) await save(index);
      } catch (reason) {
        console.warn('读取 AI 重点预设索引失败：', messageOf(reason));
        update({ loaded: true });
      }
    },

    // Every change: kept, then saved (a failed save only warns).
    set(index: AiPresetIndex): Promise<void> {
      update({ index, known: true });
      return save(index);
    },

    // The value the agent-context push sends.
    pushValue: (): AiPresetIndex | null => (state.known ? state.index : null),
  };
}

export type AiPresetStore = ReturnType<typeof createAiPresetStore>;
