// The agent context file (agent-context.json), written by save_agent_context_file when the page
// starts and again whenever one of the values it depends on changes. Saves never overlap: each
// rescans the layout library and refreshes covers on the command lane, and material refreshes come
// in bursts, so changes during a save are merged into exactly one more save, which reads the
// values current when it starts. Failures go to the console only.
import { invoke, messageOf, type Json } from '../bridge';

export const HOT_TEMPLATE_SKILL_VERSION = '0.1.28';
export const VIDEO_TEMPLATE_SKILL_VERSION = '0.2.41';

export interface AgentContextValues {
  // The preset folder of the last local-preset scan ('' until one ran) and the chosen one.
  scannedPresetDir: string;
  presetDirText: string;
  draftOutputText: string;
  // Already in its agent form.
  videoEditingSettings: Json;
  thirdPartyApis: Json;
  sucaiContext: Json;
  // Material states that change the file without being sent themselves (database and FFmpeg
  // status, selections, policy), compared by value.
  materialTriggers: Json;
}

export function agentContextInput(values: AgentContextValues) {
  return {
    preset_dir: values.scannedPresetDir.trim() || values.presetDirText.trim(),
    draft_output_dir: values.draftOutputText.trim(),
    hot_template_skill_version: HOT_TEMPLATE_SKILL_VERSION,
    video_template_skill_version: VIDEO_TEMPLATE_SKILL_VERSION,
    video_editing_settings: values.videoEditingSettings,
    third_party_apis: values.thirdPartyApis,
    sucai_context: values.sucaiContext ?? null,
  };
}

export type AgentContextInput = ReturnType<typeof agentContextInput>;

// What a change is compared on: every listed trigger, by value.
function triggerKey(values: AgentContextValues): string {
  return JSON.stringify([
    values.scannedPresetDir,
    values.presetDirText,
    values.draftOutputText,
    values.videoEditingSettings,
    values.thirdPartyApis,
    values.sucaiContext,
    values.materialTriggers,
  ]);
}

export interface AgentContextSaverDeps {
  save(input: AgentContextInput): Promise<unknown>;
  onSaved(agentContextFile: string): void;
}

export function createAgentContextSaver(deps: AgentContextSaverDeps) {
  let values: AgentContextValues | null = null;
  let lastKey: string | null = null;
  let started = false;
  let running: Promise<void> | null = null;
  let again = false;

  async function runOnce(): Promise<void> {
    if (!values) return;
    const input = agentContextInput(values);
    try {
      const answer = await deps.save(input);
      const file = (answer as { agent_context_file?: unknown } | null)?.agent_context_file;
      if (typeof file === 'string') deps.onSaved(file);
    } catch (reason) {
      console.warn('生成 Agent 上下文文件失败：', messageOf(reason));
    }
  }

  function schedule(): void {
    if (running) {
      again = true;
      return;
    }
    running = (async () => {
      do {
        again = false;
        await runOnce();
      } while (again);
      running = null;
    })();
  }

  return {
    // The latest values; a save follows when they differ from the last ones and the page has started.
    setValues(next: AgentContextValues): void {
      values = next;
      const key = triggerKey(next);
      if (key === lastKey) return;
      lastKey = key;
      if (started) schedule();
    },
    // The save of the page's start (and of a cache cleanup that included the agent context).
    saveNow(): void {
      started = true;
      schedule();
    },
    // Resolves when no save runs (for tests and benchmarks).
    async idle(): Promise<void> {
      while (running) await running;
    },
  };
}

export type AgentContextSaver = ReturnType<typeof createAgentContextSaver>;

// The page's saver; the root's start-up list binds where its result goes.
let onSaved: (file: string) => void = () => {};

export const agentContextSaver = createAgentContextSaver({
  save: (input) => invoke('save_agent_context_file', { input }),
  onSaved: (file) => onSaved(file),
});

export function bindAgentContextFile(target: (file: string) => void): () => void {
  onSaved = target;
  return () => {
    if (onSaved === target) onSaved = () => {};
  };
}
