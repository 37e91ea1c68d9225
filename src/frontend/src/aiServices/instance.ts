// The page's AI service settings, wired to the settings store, the key-test command and the voice
// storage. The frame's error and notice lines are bound by the settings tab while it is mounted.
import { invoke, messageOf } from '../bridge';
import { storage } from '../app/storage';
import { AI_SERVICE_LIST_KEY } from '../service/settings';
import { settingsStore } from '../service/client';
import { createAiServices } from './aiServices';
import { createSamplePlayer } from './samplePlayer';

let lines = { setError: (_text: string) => {}, setNotice: (_text: string) => {} };

export function bindAiServiceLines(next: typeof lines): () => void {
  lines = next;
  return () => {
    if (lines === next) lines = { setError: () => {}, setNotice: () => {} };
  };
}

export const aiServices = createAiServices({
  readSetting: () => settingsStore.read(AI_SERVICE_LIST_KEY),
  saveSetting: (text) => settingsStore.save(AI_SERVICE_LIST_KEY, text),
  testService: (input) => invoke('test_ai_service_api', { input }),
  readVoices: () => storage.customDoubaoVoices.read(),
  writeVoices: (voices) => {
    const refused = storage.customDoubaoVoices.write(voices);
    if (refused !== null) lines.setError(refused);
  },
  setError: (text) => lines.setError(text),
  setNotice: (text) => lines.setNotice(text),
  messageOf,
});

export const samplePlayer = createSamplePlayer((url) => new Audio(url));
aiServices.onStopSample(samplePlayer.stop);
