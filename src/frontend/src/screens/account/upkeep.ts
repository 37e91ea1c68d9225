// What keeps the account state true while the page runs: the login-status check after the first
// render, at the token's expiry and when the window comes back; the SMS cooldown's clock and its
// following of other pages' writes. Exports: UpkeepEnv, startLoginWatch, startCooldownUpkeep.
import { expiryCheckDelayMs } from '../../service/session';
import type { AccountStore } from './account';

export interface UpkeepEnv {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  window: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  document: Pick<Document, 'addEventListener' | 'removeEventListener' | 'visibilityState'>;
}

export const browserUpkeepEnv = (): UpkeepEnv => ({
  now: () => Date.now(),
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
  setInterval: (callback, ms) => window.setInterval(callback, ms),
  clearInterval: (handle) => window.clearInterval(handle as number),
  window,
  document,
});

export interface WatchedSession {
  currentToken(): string;
  expiresAt(): number;
  subscribe(listener: () => void): () => void;
}

// Returns the function that stops every timer and listener.
export function startLoginWatch(store: Pick<AccountStore, 'checkStatus'>, session: WatchedSession, env: UpkeepEnv): () => void {
  let timer: unknown = null;
  let armedFor = '';
  const check = () => {
    void store.checkStatus();
  };
  const disarm = () => {
    if (timer !== null) env.clearTimeout(timer);
    timer = null;
  };
  // A timer cannot wait longer than about 24.8 days, so a longer wait re-arms itself.
  const arm = () => {
    disarm();
    const delay = expiryCheckDelayMs(session.expiresAt(), env.now());
    if (delay <= 0) {
      check();
      return;
    }
    timer = env.setTimeout(() => {
      timer = null;
      if (session.currentToken() === armedFor) arm();
    }, delay);
  };
  const follow = () => {
    const token = session.currentToken();
    if (token === armedFor) return;
    armedFor = token;
    if (token) arm();
    else disarm();
  };
  const onReturn = () => {
    if (session.currentToken()) check();
  };
  const onVisibility = () => {
    if (env.document.visibilityState === 'visible') onReturn();
  };

  check();
  const unsubscribe = session.subscribe(follow);
  follow();
  env.window.addEventListener('focus', onReturn);
  env.document.addEventListener('visibilitychange', onVisibility);
  return () => {
    unsubscribe();
    disarm();
    env.window.removeEventListener('focus', onReturn);
    env.document.removeEventListener('visibilitychange', onVisibility);
  };
}

export const COOLDOWN_TICK_MS = 500;

export function startCooldownUpkeep(store: Pick<AccountStore, 'tick' | 'followPhone' | 'state' | 'subscribe'>, env: UpkeepEnv): () => void {
  let interval: unknown = null;
  const follow = () => {
    const running = store.state().cooldown.deadline > 0;
    if (running && interval === null) interval = env.setInterval(() => store.tick(), COOLDOWN_TICK_MS);
    if (!running && interval !== null) {
      env.clearInterval(interval);
      interval = null;
    }
  };
  const onFocus = () => {
    if (store.state().cooldown.deadline > 0) store.tick();
  };
  const onStorage = () => store.followPhone();
  const unsubscribe = store.subscribe(follow);
  follow();
  env.window.addEventListener('focus', onFocus);
  env.window.addEventListener('storage', onStorage);
  return () => {
    unsubscribe();
    if (interval !== null) env.clearInterval(interval);
    env.window.removeEventListener('focus', onFocus);
    env.window.removeEventListener('storage', onStorage);
  };
}
