// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { invoke } from '../bridge';
import { installFakeTransport, type FakeAnswer } from '../testing/fakeTransport';
import { createMemoryStorage } from '../testing/memoryStorage';
import { makeToken } from '../testing/tokens';
import { LOCAL_KEYS } from '../app/storage';
import { SESSION_MESSAGES, createSessionStore, expiryCheckDelayMs } from './session';

const NOW_MS = 1_800_000_000_000;
const TOKEN_A = makeToken({ exp: 1_900_000_000, sub: 'a' });
const TOKEN_B = makeToken({ exp: 1_900_000_100, sub: 'b' });
const PAST = makeToken({ exp: 1_700_000_000, sub: 'old' });
const TWO_SEGMENTS = TOKEN_A.split('.').slice(0, 2).join('.');
const middle = (token: string) => token.split('.')[1];
const live = (token: string, exp: number) => ({ token, expires_at: exp, migrated: true });
const EMPTY = { token: '', expires_at: 0, migrated: true };

let restoreTransport: (() => void) | undefined;
afterEach(() => restoreTransport?.());

function setup(answers: Record<string, FakeAnswer>, local: Record<string, string> = {}, inShell = true) {
  const fake = installFakeTransport({ clear_auth_session: null, ...answers });
  restoreTransport = fake.restore;
  const storage = createMemoryStorage(local);
  const store = createSessionStore({ invoke, inShell: () => inShell, storage, now: () => NOW_MS });
  return { fake, storage, store };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('session restore', () => {
  const cases: {
    name: string;
    stored: unknown;
    local: Record<string, string>;
    saveAnswer?: FakeAnswer;
    calls: [string, Record<string, unknown>][];
    token: string;
    localAfter: Record<string, string | null>;
  }[] = [
    {
      name: 'a legacy token with a future exp is migrated and its key removed',
      stored: { token: '', expires_at: 0, migrated: false },
      local: { [LOCAL_KEYS.authToken]: TOKEN_A },
      saveAnswer: live(TOKEN_A, 1_900_000_000),
      calls: [['load_auth_session', {}], ['save_auth_session', { token: TOKEN_A, onlyIfMissing: true }]],
      token: TOKEN_A,
      localAfter: { [LOCAL_KEYS.authToken]: null },
    },
    {
      name: 'a legacy token whose exp is past clears the backend with expectedToken null',
      stored: { token: '', expires_at: 0, migrated: false },
      local: { [LOCAL_KEYS.authToken]: PAST },
      calls: [['load_auth_session', {}], ['clear_auth_session', { expectedToken: null }]],
      token: '',
      localAfter: { [LOCAL_KEYS.authToken]: null },
    },
    {
      name: 'a migrated store ignores and removes the legacy token',
      stored: live(TOKEN_B, 1_900_000_100),
      local: { [LOCAL_KEYS.authToken]: TOKEN_A },
      calls: [['load_auth_session', {}]],
      token: TOKEN_B,
      localAfter: { [LOCAL_KEYS.authToken]: null },
    },
    {
      name: 'a not migrated store keeps the legacy key when the save answers not migrated',
      stored: { token: '', expires_at: 0, migrated: false },
      local: { [LOCAL_KEYS.authToken]: TOKEN_A },
      saveAnswer: { token: '', expires_at: 0, migrated: false },
      calls: [['load_auth_session', {}], ['save_auth_session', { token: TOKEN_A, onlyIfMissing: true }]],
      token: '',
      localAfter: { [LOCAL_KEYS.authToken]: TOKEN_A },
    },
    {
      name: 'a marker "*" clears the stored session whatever its token',
      stored: live(TOKEN_A, 1_900_000_000),
      local: { [LOCAL_KEYS.authSessionPendingClear]: '*' },
      calls: [['load_auth_session', {}], ['clear_auth_session', { expectedToken: TOKEN_A }]],
      token: '',
      localAfter: { [LOCAL_KEYS.authSessionPendingClear]: null },
    },
    {
      name: 'a marker naming the stored token clears it',
      stored: live(TOKEN_A, 1_900_000_000),
      local: { [LOCAL_KEYS.authSessionPendingClear]: middle(TOKEN_A) },
      calls: [['load_auth_session', {}], ['clear_auth_session', { expectedToken: TOKEN_A }]],
      token: '',
      localAfter: { [LOCAL_KEYS.authSessionPendingClear]: null },
    },
    {
      name: 'a marker naming a different token leaves the stored session and is removed',
      stored: live(TOKEN_B, 1_900_000_100),
      local: { [LOCAL_KEYS.authSessionPendingClear]: middle(TOKEN_A) },
      calls: [['load_auth_session', {}]],
      token: TOKEN_B,
      localAfter: { [LOCAL_KEYS.authSessionPendingClear]: null },
    },
    {
      name: 'a marker with an empty stored session clears with expectedToken null',
      stored: { token: '', expires_at: 0, migrated: false },
      local: { [LOCAL_KEYS.authSessionPendingClear]: middle(TOKEN_A), [LOCAL_KEYS.authToken]: TOKEN_A },
      calls: [['load_auth_session', {}], ['clear_auth_session', { expectedToken: null }]],
      token: '',
      localAfter: { [LOCAL_KEYS.authSessionPendingClear]: null, [LOCAL_KEYS.authToken]: null },
    },
    {
      name: 'a stored token that has expired meanwhile is logged out locally',
      stored: live(PAST, 1_700_000_000),
      local: {},
      calls: [['load_auth_session', {}], ['clear_auth_session', { expectedToken: PAST }]],
      token: '',
      localAfter: { [LOCAL_KEYS.authSessionPendingClear]: null },
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { fake, store, storage } = setup({ load_auth_session: c.stored as FakeAnswer, save_auth_session: c.saveAnswer ?? null }, c.local);
      await store.restore();
      expect(fake.calls.map((call) => [call.name, call.args])).toEqual(c.calls);
      expect(store.currentToken()).toBe(c.token);
      expect(store.loginMessage()).toBe('');
      for (const [key, value] of Object.entries(c.localAfter)) expect(storage.getItem(key)).toBe(value);
    });
  }

  const failures: [string, Record<string, FakeAnswer>, Record<string, string>][] = [
    ['the load rejects', { load_auth_session: () => { throw new Error('keyring locked'); } }, {}],
    ['the load answers another form', { load_auth_session: { token: 5 } }, {}],
    [
      'the migration save rejects',
      { load_auth_session: { token: '', expires_at: 0, migrated: false }, save_auth_session: () => { throw new Error('x'); } },
      { [LOCAL_KEYS.authToken]: TOKEN_A },
    ],
    [
      'the marker clear rejects',
      { load_auth_session: live(TOKEN_A, 1_900_000_000), clear_auth_session: () => { throw new Error('x'); } },
      { [LOCAL_KEYS.authSessionPendingClear]: '*' },
    ],
  ];
  for (const [name, answers, local] of failures) {
    it(`${name}: empty session and the restore message, never a rejection`, async () => {
      const { store } = setup(answers, local);
      await expect(store.restore()).resolves.toBeUndefined();
      expect(store.snapshot().session).toEqual(EMPTY);
      expect(store.loginMessage()).toBe(SESSION_MESSAGES.restoreFailed);
    });
  }

  it('outside the shell calls nothing and keeps the legacy token where it is', async () => {
    const { fake, store, storage } = setup({}, { [LOCAL_KEYS.authToken]: TOKEN_A }, false);
    await store.restore();
    expect(fake.calls).toEqual([]);
    expect(store.currentToken()).toBe('');
    expect(storage.getItem(LOCAL_KEYS.authToken)).toBe(TOKEN_A);
  });
});

describe('saving a login', () => {
  it('refuses an expired or payload-less token without calling the backend', async () => {
    const { fake, store } = setup({});
    for (const token of [PAST, TWO_SEGMENTS, '']) {
      await expect(store.saveLogin(token)).rejects.toThrow(SESSION_MESSAGES.tokenInvalid);
    }
    expect(fake.calls).toEqual([]);
  });

  it('keeps the answer, clears the message and removes the legacy token and the marker', async () => {
    const { fake, store, storage } = setup(
      { save_auth_session: live(TOKEN_A, 1_900_000_000) },
      { [LOCAL_KEYS.authToken]: PAST, [LOCAL_KEYS.authSessionPendingClear]: '*' },
    );
    store.setLoginMessage('登录已失效');
    await store.saveLogin(TOKEN_A);
    expect(fake.calls[0].args).toEqual({ token: TOKEN_A, onlyIfMissing: false });
    expect(store.snapshot()).toEqual({ session: live(TOKEN_A, 1_900_000_000), loginMessage: '' });
    expect(store.expiresAt()).toBe(1_900_000_000);
    expect(storage.items.size).toBe(0);
  });

  const refusals: [string, FakeAnswer, string][] = [
    ['a failing backend save', () => { throw new Error('no keyring'); }, SESSION_MESSAGES.saveFailed],
    ['an answer with an empty token', EMPTY, SESSION_MESSAGES.tokenExpired],
  ];
  for (const [name, answer, message] of refusals) {
    it(`fails on ${name}`, async () => {
      const { store } = setup({ save_auth_session: answer });
      await expect(store.saveLogin(TOKEN_A)).rejects.toThrow(message);
      expect(store.currentToken()).toBe('');
    });
  }

  it('outside the shell keeps the token in memory only', async () => {
    const { fake, store } = setup({}, {}, false);
    await store.saveLogin(TOKEN_A);
    expect(fake.calls).toEqual([]);
    expect(store.snapshot().session).toEqual(live(TOKEN_A, 1_900_000_000));
  });

  it('a logout that arrives while the save waits wins', async () => {
    const pending = deferred<unknown>();
    const { store, storage } = setup({ save_auth_session: () => pending.promise as Promise<never> });
    const saving = store.saveLogin(TOKEN_A);
    await Promise.resolve();
    const loggingOut = store.logout();
    pending.resolve(live(TOKEN_A, 1_900_000_000));
    await saving;
    await loggingOut;
    expect(store.currentToken()).toBe('');
    expect(storage.getItem(LOCAL_KEYS.authSessionPendingClear)).toBeNull();
  });

  it('of two overlapping saves, the later one stands', async () => {
    const first = deferred<unknown>();
    const { fake, store } = setup({});
    fake.answer('save_auth_session', (args) => (args.token === TOKEN_A ? (first.promise as Promise<never>) : live(TOKEN_B, 1_900_000_100)));
    const saveA = store.saveLogin(TOKEN_A);
    await store.saveLogin(TOKEN_B);
    first.resolve(live(TOKEN_A, 1_900_000_000));
    await saveA;
    expect(store.currentToken()).toBe(TOKEN_B);
  });
});

describe('local logout', () => {
  async function loggedIn(token: string, answers: Record<string, FakeAnswer> = {}) {
    const env = setup({ save_auth_session: (args) => live(args.token as string, 1_900_000_000), ...answers });
    await env.store.saveLogin(token);
    env.fake.clear();
    return env;
  }

  it('empties the session, clears the backend with the token and leaves no marker', async () => {
    const { fake, store, storage } = await loggedIn(TOKEN_A);
    let markerDuringClear: string | null = 'unset';
    fake.answer('clear_auth_session', () => {
      markerDuringClear = storage.getItem(LOCAL_KEYS.authSessionPendingClear);
      return null;
    });
    await store.logout();
    expect(markerDuringClear).toBe(middle(TOKEN_A));
    expect(fake.calls.map((call) => [call.name, call.args])).toEqual([['clear_auth_session', { expectedToken: TOKEN_A }]]);
    expect(store.snapshot().session).toEqual(EMPTY);
    expect(storage.getItem(LOCAL_KEYS.authSessionPendingClear)).toBeNull();
  });

  it('a failed clear keeps the marker for the next start and reports it', async () => {
    const { store, storage } = await loggedIn(TOKEN_A, { clear_auth_session: () => { throw new Error('x'); } });
    await expect(store.logout()).rejects.toThrow(SESSION_MESSAGES.clearFailed);
    expect(store.currentToken()).toBe('');
    expect(storage.getItem(LOCAL_KEYS.authSessionPendingClear)).toBe(middle(TOKEN_A));
  });

  it('logging out A after B was saved does nothing', async () => {
    const { fake, store, storage } = await loggedIn(TOKEN_B);
    await store.logout(TOKEN_A);
    expect(fake.calls).toEqual([]);
    expect(store.currentToken()).toBe(TOKEN_B);
    expect(storage.items.size).toBe(0);
  });

  const markers: [string, string, string, string | null][] = [
    ['a token without payload writes "*"', TWO_SEGMENTS, '*', TWO_SEGMENTS],
    ['no token writes "*" and clears with null', '', '*', null],
  ];
  for (const [name, token, marker, expected] of markers) {
    it(name, async () => {
      const { fake, store, storage } = setup({ clear_auth_session: () => { throw new Error('x'); } });
      await expect(store.logout(token)).rejects.toThrow();
      expect(storage.getItem(LOCAL_KEYS.authSessionPendingClear)).toBe(marker);
      expect(fake.calls[0].args).toEqual({ expectedToken: expected });
    });
  }

  it('a marker write that fails does not stop the logout', async () => {
    const { store, storage, fake } = await loggedIn(TOKEN_A);
    storage.failWrites = true;
    await store.logout();
    expect(fake.callsTo('clear_auth_session')).toHaveLength(1);
    expect(store.currentToken()).toBe('');
  });
});

describe('expiry check delay', () => {
  const cases: [string, number, number][] = [
    ['time left', 1_800_000_060, 60_000],
    ['already past', 1_700_000_000, 0],
    ['beyond one timer', 1_900_000_000, 2_147_483_647],
  ];
  for (const [name, expiresAt, delay] of cases) it(name, () => expect(expiryCheckDelayMs(expiresAt, NOW_MS)).toBe(delay));
});
