// The login session: its restore at start-up (with the migration of the older local token and the
// retry of an unconfirmed logout), saving a new login and the local logout. The session generation
// orders saves and logouts that overlap. Exports: AuthSession, EMPTY_SESSION, SESSION_MESSAGES,
// SessionDeps, SessionSnapshot, SessionStore, createSessionStore, expiryCheckDelayMs.
import { LOCAL_KEYS, type LocalStore } from '../app/storage';
import { createObservable } from './observable';
import { tokenExpired, tokenExpiry, tokenMarker } from './token';

export interface AuthSession {
  token: string;
  expires_at: number;
  migrated: boolean;
}

export const EMPTY_SESSION: Readonly<AuthSession> = Object.freeze({ token: '', expires_at: 0, migrated: true });
const INITIAL_SESSION: AuthSession = { token: '', expires_at: 0, migrated: false };

export const SESSION_MESSAGES = {
  restoreFailed: '登录凭证无法安全读取，已暂停恢复登录。请重启软件后重试，或重新登录。',
  tokenInvalid: '登录凭证无效或已到期，请重新登录。',
  saveFailed: '登录凭证安全保存失败，请检查系统存储后重新登录。',
  tokenExpired: '登录凭证已到期，请重新登录。',
  clearFailed: '已退出当前登录，但本地登录记录清理失败，请重启后重试。',
} as const;

export interface SessionDeps {
  invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  inShell: () => boolean;
  storage: LocalStore;
  now: () => number;
}

export interface SessionSnapshot {
  session: Readonly<AuthSession>;
  loginMessage: string;
}

function readSession(answer: unknown): AuthSession {
  const value = answer as Partial<AuthSession> | null;
  if (
    value === null ||
    typeof value !== 'object' ||
    typeof value.token !== 'string' ||
    typeof value.expires_at !== 'number' ||
    typeof value.migrated !== 'boolean'
  ) {
    throw new Error('the stored session has an unknown form');
  }
  return { token: value.token, expires_at: value.expires_at, migrated: value.migrated };
}

// How long the root waits before checking the login again: until expiry, in steps a timer can hold.
export function expiryCheckDelayMs(expiresAt: number, nowMs: number): number {
  return Math.min(2_147_483_647, Math.max(0, expiresAt * 1000 - nowMs));
}

export function createSessionStore(deps: SessionDeps) {
  const { storage } = deps;
  const changes = createObservable();
  let snapshot: SessionSnapshot = { session: INITIAL_SESSION, loginMessage: '' };
  let generation = 0;

  const update = (patch: Partial<SessionSnapshot>) => {
    snapshot = { ...snapshot, ...patch };
    changes.notify();
  };
  const expired = (token: string = snapshot.session.token) => tokenExpired(token, deps.now());
  const pendingMarker = () => {
    const marker = storage.getItem(LOCAL_KEYS.authSessionPendingClear);
    return marker === null || marker === '' ? null : marker;
  };

  async function logout(token: string = snapshot.session.token): Promise<void> {
    const current = snapshot.session.token;
    // A newer login has replaced the token this logout was meant for.
    if (token !== '' && current !== '' && token !== current) return;
    generation += 1;
    update({ session: EMPTY_SESSION });
    try {
      storage.setItem(LOCAL_KEYS.authSessionPendingClear, tokenMarker(token));
    } catch {
      // without the marker a failed clear is simply not retried at the next start
    }
    storage.removeItem(LOCAL_KEYS.authToken);
    if (deps.inShell()) {
      try {
        await deps.invoke('clear_auth_session', { expectedToken: token || null });
      } catch {
        throw new Error(SESSION_MESSAGES.clearFailed);
      }
    }
    storage.removeItem(LOCAL_KEYS.authSessionPendingClear);
  }

  async function restoreSteps(): Promise<void> {
    let session = readSession(await deps.invoke('load_auth_session'));
    const marker = pendingMarker();
    if (marker !== null) {
      if (session.token === '' || marker === '*' || marker === tokenMarker(session.token)) {
        await deps.invoke('clear_auth_session', { expectedToken: session.token || null });
        session = { ...EMPTY_SESSION };
      }
      storage.removeItem(LOCAL_KEYS.authSessionPendingClear);
    }
    const legacy = storage.getItem(LOCAL_KEYS.authToken);
    if (!session.migrated && legacy) {
      if (tokenExpiry(legacy) * 1000 > deps.now()) {
        session = readSession(await deps.invoke('save_auth_session', { token: legacy, onlyIfMissing: true }));
      } else {
        await deps.invoke('clear_auth_session', { expectedToken: null });
        session = { ...EMPTY_SESSION };
      }
    }
    update({ session });
    if (session.migrated) storage.removeItem(LOCAL_KEYS.authToken);
    if (session.token !== '' && expired(session.token)) await logout(session.token);
  }

  // Never rejects: a failure leaves the empty session and a message for the account screen.
  async function restore(): Promise<void> {
    if (!deps.inShell()) return;
    try {
      await restoreSteps();
    } catch {
      update({ session: { ...EMPTY_SESSION }, loginMessage: SESSION_MESSAGES.restoreFailed });
    }
  }

  async function saveLogin(token: string): Promise<void> {
    if (expired(token)) throw new Error(SESSION_MESSAGES.tokenInvalid);
    generation += 1;
    const mine = generation;
    let answer: AuthSession;
    if (deps.inShell()) {
      try {
        answer = readSession(await deps.invoke('save_auth_session', { token, onlyIfMissing: false }));
      } catch {
        throw new Error(SESSION_MESSAGES.saveFailed);
      }
    } else {
      answer = { token, expires_at: tokenExpiry(token), migrated: true };
    }
    if (answer.token === '') throw new Error(SESSION_MESSAGES.tokenExpired);
    // A logout or a later login that came in while this one waited wins.
    if (generation !== mine) return;
    update({ session: answer, loginMessage: '' });
    storage.removeItem(LOCAL_KEYS.authToken);
    storage.removeItem(LOCAL_KEYS.authSessionPendingClear);
  }

  return {
    restore,
    saveLogin,
    logout,
    tokenExpired: expired,
    currentToken: () => snapshot.session.token,
    expiresAt: () => snapshot.session.expires_at,
    loginMessage: () => snapshot.loginMessage,
    setLoginMessage: (text: string) => update({ loginMessage: text }),
    snapshot: () => snapshot,
    subscribe: changes.subscribe,
  };
}

export type SessionStore = ReturnType<typeof createSessionStore>;
