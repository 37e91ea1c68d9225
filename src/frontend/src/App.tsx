import { useEffect, useState } from 'react';
import { invoke, listen, messageOf, type Json } from './bridge';

// Commands the start page asks once, to show that the shell answers.
export const START_COMMANDS = ['load_client_settings', 'get_cache_dir', 'get_agent_api_context'];

type Outcome = { state: 'pending' } | { state: 'ok'; value: Json } | { state: 'error'; message: string };

export interface DownloadProgress {
  [key: string]: unknown;
}

function show(outcome: Outcome): string {
  if (outcome.state === 'pending') return '…';
  if (outcome.state === 'error') return outcome.message;
  return JSON.stringify(outcome.value);
}

export function App() {
  const [outcomes, setOutcomes] = useState<Record<string, Outcome>>(() =>
    Object.fromEntries(START_COMMANDS.map((name) => [name, { state: 'pending' } as Outcome])),
  );
  const [progress, setProgress] = useState<DownloadProgress | null>(null);

  useEffect(() => {
    let alive = true;
    for (const name of START_COMMANDS) {
      invoke(name)
        .then((value) => alive && setOutcomes((prev) => ({ ...prev, [name]: { state: 'ok', value } })))
        .catch(
          (reason) =>
            alive && setOutcomes((prev) => ({ ...prev, [name]: { state: 'error', message: messageOf(reason) } })),
        );
    }
    const unlisten = listen<DownloadProgress>('resource-download-progress', (payload) => setProgress(payload));
    return () => {
      alive = false;
      void unlisten.then((stop) => stop());
    };
  }, []);

  return (
    <main className="start-page">
      <header className="start-brand">
        <img src="/icon.png" alt="" width={48} height={48} />
        <h1 id="app-title">墨岚Kanvo</h1>
      </header>
      <section className="start-commands">
        <h2>后台命令</h2>
        <ul>
          {START_COMMANDS.map((name) => (
            <li key={name} data-command={name} data-state={outcomes[name].state}>
              <code>{name}</code>
              <span className="outcome">{show(outcomes[name])}</span>
            </li>
          ))}
        </ul>
      </section>
      <section className="start-progress" data-has-progress={progress ? 'yes' : 'no'}>
        <h2>下载进度</h2>
        <pre id="last-progress">{progress ? JSON.stringify(progress) : '—'}</pre>
      </section>
    </main>
  );
}
