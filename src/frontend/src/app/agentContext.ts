// What the page tells the local agent API (the push) and what it reads back (the context, polled
// every 5 s). Both run in the background: failures go to the console only.
import { invoke, messageOf, type Json } from '../bridge';
import { agentVideoEditingSettings, type VideoEditingSettings } from '../state/videoEditingSettings';
import { sameJson } from '../shared/sameJson';

export type AgentApiContext = Record<string, Json>;

export const DEFAULT_AGENT_API_PORT = 17651;
export const AGENT_CONTEXT_POLL_MS = 5000;

export function agentContextFile(context: AgentApiContext | null): string {
  const value = context?.agent_context_file;
  return typeof value === 'string' ? value : '';
}

// The context the root keeps after an answer or a saved file: the current object when nothing
// changed, since every poll, push and agent-context save would otherwise draw the whole frame.
export function nextAgentContext(current: AgentApiContext | null, next: AgentApiContext | null): AgentApiContext | null {
  return sameJson(current, next) ? current : next;
}

export function withAgentContextFile(current: AgentApiContext | null, path: string): AgentApiContext {
  return current !== null && current.agent_context_file === path ? current : { ...(current ?? {}), agent_context_file: path };
}

export function agentApiPort(context: AgentApiContext | null): number {
  const value = context?.port;
  return typeof value === 'number' && Number.isInteger(value) && value > 0 ? value : DEFAULT_AGENT_API_PORT;
}

export interface AgentPushState {
  aiEditingEnabled: boolean;
  draftOutputText: string;
  authToken: string;
  apiBaseUrls: readonly string[];
  // null keeps the index the backend holds (sent until the page has a loaded index of its own).
  aiPresetIndex: Record<string, unknown> | null;
  videoEditingSettings: VideoEditingSettings;
}

export function agentPushInput(state: AgentPushState) {
  return {
    ai_editing_enabled: state.aiEditingEnabled,
    draft_output_dir: state.draftOutputText,
    auth_token: state.authToken,
    api_base_urls: [...state.apiBaseUrls],
    ai_preset_index: state.aiPresetIndex,
    video_editing_settings: agentVideoEditingSettings(state.videoEditingSettings),
  };
}

export async function readAgentApiContext(): Promise<AgentApiContext | null> {
  try {
    const value = await invoke('get_agent_api_context');
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? value : null;
  } catch (reason) {
    console.warn('读取 Agent API 状态失败：', messageOf(reason));
    return null;
  }
}

// Everything that writes the AI preset index file (the push writes it too) runs one after
// another, in the order the changes were made: the backend answers commands in parallel, so two
// quick writes sent together could land in either order and leave the older index stored, and a
// push sent before a save must not land after it.
let indexWrites: Promise<unknown> = Promise.resolve();

export function afterIndexWrites<T>(write: () => Promise<T>): Promise<T> {
  const run = indexWrites.then(write);
  indexWrites = run.catch(() => undefined);
  return run;
}

// Sends the push, then reads the context once and resolves with that read; a refused push reads
// nothing and resolves with undefined, leaving the context as the poll last saw it.
export function pushAgentContext(state: AgentPushState): Promise<AgentApiContext | null | undefined> {
  return afterIndexWrites(() => pushOnce(state));
}

async function pushOnce(state: AgentPushState): Promise<AgentApiContext | null | undefined> {
  try {
    await invoke('update_agent_api_context', { input: agentPushInput(state) });
  } catch (reason) {
    console.warn('同步 Agent API 上下文失败：', messageOf(reason));
    return undefined;
  }
  return readAgentApiContext();
}

// Polls at once and then every interval; each answer replaces the whole context.
export function startAgentContextPoll(
  onContext: (context: AgentApiContext | null) => void,
  intervalMs = AGENT_CONTEXT_POLL_MS,
): () => void {
  let alive = true;
  const poll = () => {
    void readAgentApiContext().then((context) => {
      if (alive) onContext(context);
    });
  };
  poll();
  const timer = setInterval(poll, intervalMs);
  return () => {
    alive = false;
    clearInterval(timer);
  };
}
