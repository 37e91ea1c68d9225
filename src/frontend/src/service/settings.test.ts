// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { invoke } from '../bridge';
import { installFakeTransport, type FakeAnswer } from '../testing/fakeTransport';
import { createMemoryStorage } from '../testing/memoryStorage';
import { SETTINGS_MESSAGES, createSettingsStore, isValidAiServiceList } from './settings';

const VALID_LIST = JSON.stringify([{ type: 'pexels', name: 'Pexels', parameters: [{ key: 'api_key', value: 'k-1' }] }]);

let restore: (() => void) | undefined;
afterEach(() => restore?.());

function setup(answers: Record<string, FakeAnswer>, local: Record<string, string> = {}, inShell = true) {
  const fake = installFakeTransport(answers);
  restore = fake.restore;
  const storage = createMemoryStorage(local);
  const store = createSettingsStore({ invoke, inShell: () => inShell, storage });
  return { fake, storage, store };
}

// save_client_setting as the backend answers it: with onlyIfMissing, a stored value wins.
function backendSaves(stored: Record<string, string>): FakeAnswer {
  return (args) => {
    const key = args.key as string;
    if (args.onlyIfMissing && key in stored) return stored[key];
    stored[key] = args.value as string;
    return stored[key];
  };
}

describe('AI service list check', () => {
  const cases: [string, string, boolean][] = [
    ['empty array', '[]', true],
    ['one valid entry', VALID_LIST, true],
    ['object instead of array', '{}', false],
    ['not JSON', '[', false],
    ['null element', '[null]', false],
    ['parameters missing', '[{"type":"x"}]', false],
    ['parameters empty', '[{"parameters":[]}]', false],
    ['parameter value not text', '[{"parameters":[{"key":"a","value":1}]}]', false],
    ['parameter null', '[{"parameters":[null]}]', false],
  ];
  for (const [name, text, valid] of cases) it(name, () => expect(isValidAiServiceList(text)).toBe(valid));
});

describe('settings sync', () => {
  it('keeps the backend value over a different local one and never sends the local one', async () => {
    const { fake, store } = setup(
      { load_client_settings: { 'molan.draftOutputDir': '/backend/drafts' }, save_client_setting: backendSaves({}) },
      { 'molan.draftOutputDir': '/local/drafts' },
    );
    await store.sync();
    expect(store.read('molan.draftOutputDir')).toBe('/backend/drafts');
    expect(fake.callsTo('save_client_setting')).toEqual([]);
    expect(store.ready()).toBe(true);
    expect(store.message()).toBe('');
  });

  const migrationCases: {
    name: string;
    local: Record<string, string>;
    sent: Record<string, unknown>[];
    message: string;
    localListAfter: string | null;
  }[] = [
    {
      name: 'every key migrated in order, the folder text unchanged (not trimmed)',
      local: { 'molan.thirdPartyApis': VALID_LIST, 'molan.customPresetDir': ' /p ', 'molan.draftOutputDir': '/d' },
      sent: [
        { key: 'molan.customPresetDir', value: ' /p ', onlyIfMissing: true },
        { key: 'molan.draftOutputDir', value: '/d', onlyIfMissing: true },
        { key: 'molan.thirdPartyApis', value: VALID_LIST, onlyIfMissing: true },
      ],
      message: '',
      localListAfter: null,
    },
    { name: '"[]" is not migrated and sets no message', local: { 'molan.thirdPartyApis': '[]' }, sent: [], message: '', localListAfter: '[]' },
    {
      name: '"{}" sets the format message and stays as it was',
      local: { 'molan.thirdPartyApis': '{}' },
      sent: [],
      message: SETTINGS_MESSAGES.legacyListMalformed,
      localListAfter: '{}',
    },
    { name: 'blanks only are not migrated', local: { 'molan.draftOutputDir': '  \t ' }, sent: [], message: '', localListAfter: null },
  ];
  for (const c of migrationCases) {
    it(c.name, async () => {
      const { fake, store, storage } = setup({ load_client_settings: {}, save_client_setting: backendSaves({}) }, c.local);
      await store.sync();
      expect(fake.callsTo('save_client_setting').map((call) => call.args)).toEqual(c.sent);
      expect(store.message()).toBe(c.message);
      expect(store.ready()).toBe(true);
      expect(storage.getItem('molan.thirdPartyApis')).toBe(c.localListAfter);
    });
  }

  it('takes the backend answer of a migration and then drops the local AI service list', async () => {
    const stored = { 'molan.thirdPartyApis': '[{"parameters":[{"key":"k","value":"stored"}]}]' };
    // The store answers its own value: it had one although load did not report it (a raced save).
    const { store, storage } = setup(
      { load_client_settings: {}, save_client_setting: backendSaves(stored) },
      { 'molan.thirdPartyApis': VALID_LIST },
    );
    await store.sync();
    expect(store.read('molan.thirdPartyApis')).toBe(stored['molan.thirdPartyApis']);
    expect(storage.getItem('molan.thirdPartyApis')).toBeNull();
  });

  it('drops the local AI service list when the backend already holds one', async () => {
    const { store, storage, fake } = setup(
      { load_client_settings: { 'molan.thirdPartyApis': '[]' } },
      { 'molan.thirdPartyApis': VALID_LIST },
    );
    await store.sync();
    expect(store.read('molan.thirdPartyApis')).toBe('[]');
    expect(storage.getItem('molan.thirdPartyApis')).toBeNull();
    expect(fake.callsTo('save_client_setting')).toEqual([]);
  });

  const failureCases: { name: string; answers: Record<string, FakeAnswer>; local: Record<string, string> }[] = [
    { name: 'load rejects', answers: { save_client_setting: 'x' }, local: {} },
    {
      name: 'a migration save rejects',
      answers: { load_client_settings: {}, save_client_setting: () => { throw new Error('旧设置为空'); } },
      local: { 'molan.thirdPartyApis': VALID_LIST, 'molan.draftOutputDir': '/d' },
    },
    { name: 'load answers no object', answers: { load_client_settings: ['molan.draftOutputDir'] }, local: {} },
  ];
  for (const c of failureCases) {
    it(`${c.name}: the storage-unavailable message at start, the not-ready text on every later save`, async () => {
      const { fake, store, storage } = setup(
        { load_client_settings: () => { throw new Error('file is not a database'); }, ...c.answers },
        c.local,
      );
      await store.sync();
      expect(store.ready()).toBe(false);
      expect(store.message()).toBe(SETTINGS_MESSAGES.storeUnavailable);
      fake.clear();
      for (const key of ['molan.draftOutputDir', 'molan.customPresetDir', 'molan.thirdPartyApis']) {
        await expect(store.save(key, '[]')).rejects.toThrow(SETTINGS_MESSAGES.notReady);
      }
      expect(fake.calls).toEqual([]);
      // The local copies stay where they were.
      for (const [key, value] of Object.entries(c.local)) expect(storage.getItem(key)).toBe(value);
      expect(store.read('molan.draftOutputDir')).toBe(c.local['molan.draftOutputDir'] ?? null);
    });
  }

  it('outside the shell: ready at once, no backend call, reads from local storage', async () => {
    const { fake, store } = setup({}, { 'molan.customPresetDir': '/presets' }, false);
    await store.sync();
    expect(fake.calls).toEqual([]);
    expect(store.ready()).toBe(true);
    expect(store.read('molan.customPresetDir')).toBe('/presets');
    expect(store.read('molan.draftOutputDir')).toBeNull();
  });
});

describe('saving a setting', () => {
  async function ready(local: Record<string, string> = {}, answers: Record<string, FakeAnswer> = {}, inShell = true) {
    const env = setup({ load_client_settings: {}, save_client_setting: backendSaves({}), ...answers }, local, inShell);
    await env.store.sync();
    env.fake.clear();
    return env;
  }

  it('sends the text without onlyIfMissing, caches the answer and mirrors a folder setting', async () => {
    const { fake, store, storage } = await ready({}, { save_client_setting: (args) => `${args.value as string}/normalised` });
    await store.save('molan.draftOutputDir', '/d');
    expect(fake.callsTo('save_client_setting')[0].args).toEqual({ key: 'molan.draftOutputDir', value: '/d', onlyIfMissing: false });
    expect(store.read('molan.draftOutputDir')).toBe('/d/normalised');
    expect(storage.getItem('molan.draftOutputDir')).toBe('/d/normalised');
  });

  it('writes no local mirror of the AI service list and removes a legacy copy', async () => {
    const { store, storage } = await ready({ 'molan.thirdPartyApis': '{}' });
    await store.save('molan.thirdPartyApis', VALID_LIST);
    expect(store.read('molan.thirdPartyApis')).toBe(VALID_LIST);
    expect(storage.getItem('molan.thirdPartyApis')).toBeNull();
    expect(storage.writes).not.toContain('molan.thirdPartyApis');
  });

  it('ignores a failing mirror write', async () => {
    const { store, storage } = await ready();
    storage.failWrites = true;
    await store.save('molan.customPresetDir', '/p');
    expect(store.read('molan.customPresetDir')).toBe('/p');
  });

  const refusals: { name: string; key: string; text: string; message: string; answers?: Record<string, FakeAnswer> }[] = [
    { name: 'an unknown key', key: 'molan.theme', text: 'dark', message: SETTINGS_MESSAGES.unknownKey },
    { name: 'a malformed AI service list', key: 'molan.thirdPartyApis', text: '{}', message: SETTINGS_MESSAGES.listMalformed },
    {
      name: 'a backend failure, whose own text is not shown',
      key: 'molan.draftOutputDir',
      text: '/d',
      message: SETTINGS_MESSAGES.saveFailed,
      answers: { save_client_setting: () => { throw new Error('database is locked'); } },
    },
  ];
  for (const c of refusals) {
    it(`refuses ${c.name} and keeps the earlier value`, async () => {
      const { store } = await ready({}, { load_client_settings: { 'molan.draftOutputDir': 'earlier' }, ...c.answers });
      await expect(store.save(c.key, c.text)).rejects.toThrow(c.message);
      expect(store.read('molan.draftOutputDir')).toBe('earlier');
      expect(store.read('molan.thirdPartyApis')).toBeNull();
    });
  }

  it('outside the shell writes local storage, and reports a refused write with its message', async () => {
    const { fake, store, storage } = await ready({}, {}, false);
    await store.save('molan.thirdPartyApis', VALID_LIST);
    expect(storage.getItem('molan.thirdPartyApis')).toBe(VALID_LIST);
    storage.failWrites = true;
    await expect(store.save('molan.draftOutputDir', '/d')).rejects.toThrow('QuotaExceededError');
    expect(store.read('molan.draftOutputDir')).toBeNull();
    expect(fake.calls).toEqual([]);
  });

  it('tells subscribers about a change', async () => {
    const { store } = await ready();
    let seen = 0;
    const stop = store.subscribe(() => (seen += 1));
    await store.save('molan.customPresetDir', '/p');
    stop();
    await store.save('molan.customPresetDir', '/q');
    expect(seen).toBe(1);
    expect(store.snapshot().cache['molan.customPresetDir']).toBe('/q');
  });
});
