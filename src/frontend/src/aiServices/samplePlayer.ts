// The voice picker's sample player: at most one sample plays; ending, a load failure or a refused
// start drop it, and nothing stays marked as playing.
import { createObservable } from '../service/observable';

export interface SampleAudio {
  play(): Promise<void> | void;
  pause(): void;
  addEventListener(type: 'ended' | 'error', listener: () => void): void;
}

export function createSamplePlayer(makeAudio: (url: string) => SampleAudio) {
  const changes = createObservable();
  let current: SampleAudio | null = null;
  let playingId: string | null = null;

  function set(audio: SampleAudio | null, id: string | null): void {
    current = audio;
    playingId = id;
    changes.notify();
  }

  function stop(): void {
    if (!current && playingId === null) return;
    current?.pause();
    set(null, null);
  }

  function play(voiceId: string, url: string): void {
    current?.pause();
    const audio = makeAudio(url);
    set(audio, voiceId);
    const drop = () => {
      if (current === audio) set(null, null);
    };
    audio.addEventListener('ended', drop);
    audio.addEventListener('error', drop);
    try {
      const started = audio.play();
      if (started && typeof started.catch === 'function') started.catch(drop);
    } catch {
      drop();
    }
  }

  return { subscribe: changes.subscribe, playing: () => playingId, play, stop };
}

export type SamplePlayer = ReturnType<typeof createSamplePlayer>;
