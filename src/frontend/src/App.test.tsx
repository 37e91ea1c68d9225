import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { App, START_COMMANDS } from './App';
import { emitLocal, setTransport } from './bridge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  setTransport(null);
  document.body.innerHTML = '';
});

describe('start page', () => {
  it('shows the title, each command outcome and the latest progress event', async () => {
    const answers: Record<string, string> = {
      get_agent_api_context: '{"ok":true,"value":{"ai_editing_enabled":false}}',
      get_cache_dir: '{"ok":false,"error":"Command get_cache_dir not found"}',
    };
    setTransport({
      post: (_kind, name) =>
        name in answers ? Promise.resolve(answers[name]) : Promise.reject(new Error(`${name} failed`)),
    });
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () => root.render(<App />));

    expect(host.querySelector('#app-title')?.textContent).toBe('墨岚Kanvo');
    const outcome = (name: string) => host.querySelector(`[data-command="${name}"]`);
    expect(START_COMMANDS.every((name) => outcome(name)?.getAttribute('data-state') !== 'pending')).toBe(true);
    expect(outcome('get_agent_api_context')?.getAttribute('data-state')).toBe('ok');
    expect(outcome('get_agent_api_context')?.textContent).toContain('{"ai_editing_enabled":false}');
    expect(outcome('get_cache_dir')?.textContent).toContain('Command get_cache_dir not found');
    expect(outcome('load_client_settings')?.textContent).toContain('load_client_settings failed');

    await act(async () => emitLocal('resource-download-progress', { downloaded: 42 }));
    expect(host.querySelector('#last-progress')?.textContent).toBe('{"downloaded":42}');
    await act(async () => root.unmount());
  });
});
