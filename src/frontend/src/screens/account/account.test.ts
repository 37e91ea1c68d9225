import { beforeEach, describe, expect, it } from 'vitest';
import { ApiRequestError } from '../../service/apiError';
import type { CurrentUser, LoginAnswer, SendCodeAnswer } from '../../service/endpoints';
import { createSessionStore } from '../../service/session';
import { createFakeClock, type FakeClock } from '../../testing/fakeClock';
import { createMemoryStorage } from '../../testing/memoryStorage';
import { makeToken } from '../../testing/tokens';
import { accountView, ACCOUNT_MESSAGES, createAccountStore, sendButtonView, type AccountApi } from './account';
import { browserCooldownStore, COOLDOWN_MAX_AHEAD_MS, readCooldown } from './cooldown';
import { startCooldownUpkeep, startLoginWatch, type UpkeepEnv } from './upkeep';

const PHONE = '13800000000';
const OTHER = '13900000000';
const USER: CurrentUser = { user: { phone: PHONE, invite_code: 'INV1' } };
const START = Date.UTC(2026, 2, 5, 1, 0, 0);
const cooldownKey = (phone: string) => `molan.smsCooldown.${phone}`;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// The service's answers, each call taking the next queued promise (or a default).
function fakeApi() {
  const calls: { name: string; args: unknown }[] = [];
  const queues: Record<string, Promise<unknown>[]> = { me: [], send: [], login: [] };
  const next = <T>(name: string, fallback: T) => (queues[name].shift() as Promise<T>) ?? Promise.resolve(fallback);
  const api: AccountApi = {
    fetchCurrentUser: (options) => {
      calls.push({ name: 'me', args: options.token });
      return next('me', USER);
    },
    sendSmsCode: (phone) => {
      calls.push({ name: 'send', args: phone });
      return next<SendCodeAnswer>('send', { success: true });
    },
    smsLogin: (form) => {
      calls.push({ name: 'login', args: form });
      return next<LoginAnswer>('login', { access_token: '', ...USER });
    },
    logoutRemote: async (options) => {
      calls.push({ name: 'logout', args: options.token });
    },
  };
  return { api, calls, queues };
}

let clock: FakeClock;
let fake: ReturnType<typeof fakeApi>;

function setup(token = '') {
  clock = createFakeClock(START);
  fake = fakeApi();
  const session = createSessionStore({ invoke: async () => null, inShell: () => false, storage: createMemoryStorage(), now: clock.now });
  const store = createAccountStore({ api: fake.api, session, cooldowns: browserCooldownStore, now: clock.now });
  return { store, session, token };
}

const liveToken = (phone = PHONE) => makeToken({ sub: phone, exp: Math.floor(START / 1000) + 86400 });

beforeEach(() => localStorage.clear());

describe('form checks', () => {
  it.each([
    ['a 10-digit phone', '1380000000', '', 'sendCode', ACCOUNT_MESSAGES.phoneInvalid],
    ['letters in the phone', '1380000000a', '', 'sendCode', ACCOUNT_MESSAGES.phoneInvalid],
    ['a 3-digit code', PHONE, '123', 'login', ACCOUNT_MESSAGES.loginFormInvalid],
    ['a 10-digit phone at login', '1380000000', '1234', 'login', ACCOUNT_MESSAGES.loginFormInvalid],
  ] as const)('%s is refused before any request', async (_name, phone, code, action, message) => {
    const { store, session } = setup();
    store.setPhone(phone);
    store.setCode(code);
    await store[action]();
    expect(session.loginMessage()).toBe(message);
    expect(fake.calls).toEqual([]);
  });

  it('upper-cases the invite code as typed', () => {
    const { store } = setup();
    store.setInviteCode('abc9');
    expect(store.state().inviteCode).toBe('ABC9');
  });
});

describe('SMS cooldown', () => {
  it('counts down from the default send, frees another phone and restores the first from storage', async () => {
    const { store, session } = setup();
    store.setPhone(PHONE);
    await store.sendCode();
    expect(session.loginMessage()).toBe(ACCOUNT_MESSAGES.sent);
    expect(localStorage.getItem(cooldownKey(PHONE))).toBe(String(START + 60_000));
    await clock.advance(20_000);
    store.tick();
    expect(sendButtonView(store.state())).toEqual({ label: '40 秒后重试', disabled: true });
    store.setPhone(OTHER);
    expect(sendButtonView(store.state())).toEqual({ label: '获取验证码', disabled: false });
    store.setPhone(PHONE);
    expect(sendButtonView(store.state())).toEqual({ label: '40 秒后重试', disabled: true });
    // A press during the wait asks nothing and says how long.
    await store.sendCode();
    expect(fake.calls.filter((c) => c.name === 'send')).toHaveLength(1);
    expect(session.loginMessage()).toBe('请 40 秒后重新获取验证码；已收到的验证码可以直接登录。');
    await clock.advance(40_000);
    store.tick();
    expect(store.state().cooldown.deadline).toBe(0);
    expect(sendButtonView(store.state()).disabled).toBe(false);
  });

  it.each([
    ['more than a day ahead', START + COOLDOWN_MAX_AHEAD_MS + 1, 0, false],
    ['in the past', START - 1, 0, false],
    ['not a number', 'soon', 0, false],
    ['exactly a day ahead', START + COOLDOWN_MAX_AHEAD_MS, START + COOLDOWN_MAX_AHEAD_MS, true],
  ] as const)('a stored deadline %s', (_name, stored, expected, kept) => {
    localStorage.setItem(cooldownKey(PHONE), String(stored));
    expect(readCooldown(browserCooldownStore, PHONE, START)).toBe(expected);
    expect(localStorage.getItem(cooldownKey(PHONE)) !== null).toBe(kept);
  });

  it.each([
    ['success false without a message', { success: false }, '发送验证码失败，请稍后重试。', 0],
    ['success false with a Chinese message', { success: false, message: '手机号已被封禁' }, '手机号已被封禁', 0],
    ['429 with retry-after 30', new ApiRequestError('too many', 429, '', 30), '验证码获取过于频繁，请 30 秒后重试；如已收到短信，可直接输入验证码登录。', 30],
    ['an HTML answer', new ApiRequestError('API x returned 502 text/html', 502, 'invalid_response'), '服务器响应异常，短信可能已经发送，请先查看手机短信，60 秒后再试。', 60],
    ['a time-out', new ApiRequestError('请求超时，请稍后重试。', 0, 'request_timeout'), '请求超时，短信可能已经发送，请先查看手机短信，60 秒后再试。', 60],
  ] as const)('a send failing with %s', async (_name, outcome, message, seconds) => {
    const { store, session } = setup();
    if (outcome instanceof ApiRequestError) fake.queues.send.push(Promise.reject(outcome));
    else {
      // The endpoint turns success false into a refusal; this table sees it as the endpoint gives it.
      const text = 'message' in outcome ? outcome.message : '发送验证码失败，请稍后重试。';
      fake.queues.send.push(Promise.reject(new ApiRequestError(text, 200, 'sms_send_failed')));
    }
    store.setPhone(PHONE);
    await store.sendCode();
    expect(session.loginMessage()).toBe(message);
    expect(store.state().sending).toBe(false);
    expect(store.state().cooldown.deadline).toBe(seconds ? START + seconds * 1000 : 0);
    expect(localStorage.getItem(cooldownKey(PHONE))).toBe(seconds ? String(START + seconds * 1000) : null);
  });

  it('ignores a second press while sending, and login while sending', async () => {
    const { store } = setup();
    const pending = deferred<SendCodeAnswer>();
    fake.queues.send.push(pending.promise);
    store.setPhone(PHONE);
    store.setCode('1234');
    const first = store.sendCode();
    expect(store.state().sending).toBe(true);
    expect(sendButtonView(store.state())).toEqual({ label: '发送中…', disabled: true });
    await store.sendCode();
    await store.login();
    pending.resolve({ success: true, cooldown_seconds: 90 });
    await first;
    expect(fake.calls.map((c) => c.name)).toEqual(['send']);
    expect(store.state().cooldown.deadline).toBe(START + 90_000);
    expect(store.state().code).toBe('');
  });

  it('upkeep ticks every 500 ms while a cooldown runs and follows other pages', async () => {
    const { store } = setup();
    const target = new EventTarget();
    const env: UpkeepEnv = {
      now: clock.now,
      setTimeout: clock.setTimeout,
      clearTimeout: clock.clearTimeout,
      setInterval: (callback, ms) => {
        const loop = { id: 0 as unknown, stopped: false };
        const again = () => {
          loop.id = clock.setTimeout(() => {
            callback();
            if (!loop.stopped) again();
          }, ms);
        };
        again();
        return loop;
      },
      clearInterval: (handle) => {
        const loop = handle as { id: unknown; stopped: boolean };
        loop.stopped = true;
        clock.clearTimeout(loop.id);
      },
      window: target as unknown as Window,
      document: Object.assign(new EventTarget(), { visibilityState: 'visible' as DocumentVisibilityState }),
    };
    const stop = startCooldownUpkeep(store, env);
    store.setPhone(PHONE);
    expect(clock.pendingTimers()).toBe(0);
    localStorage.setItem(cooldownKey(PHONE), String(START + 2_000));
    target.dispatchEvent(new Event('storage'));
    expect(sendButtonView(store.state()).label).toBe('2 秒后重试');
    await clock.advance(1_500);
    expect(sendButtonView(store.state()).label).toBe('1 秒后重试');
    await clock.advance(500);
    expect(store.state().cooldown.deadline).toBe(0);
    expect(clock.pendingTimers()).toBe(0);
    stop();
  });
});

describe('login, logout and the status check', () => {
  it('a login stores the session and the user; a failed one keeps the form', async () => {
    const { store, session } = setup();
    const token = liveToken();
    fake.queues.login.push(Promise.reject(new ApiRequestError('invalid', 400, 'invalid_verification_code')));
    fake.queues.login.push(Promise.resolve({ access_token: token, ...USER }));
    store.setPhone(PHONE);
    store.setCode('4321');
    store.setInviteCode('inv');
    await store.login();
    expect(session.loginMessage()).toBe('验证码错误或已过期，请核对最近收到的 4 位验证码，或重新获取。');
    expect([store.state().phone, store.state().code, store.state().inviteCode]).toEqual([PHONE, '4321', 'INV']);
    await store.login();
    expect(fake.calls.at(-1)).toEqual({ name: 'login', args: { phone: PHONE, code: '4321', inviteCode: 'INV' } });
    expect(session.currentToken()).toBe(token);
    expect(store.state().user).toEqual({ access_token: token, ...USER });
    expect([store.state().code, store.state().inviteCode, session.loginMessage()]).toEqual(['', '', '']);
    expect(accountView(session.currentToken(), store.state().user)).toBe('user');
  });

  it('a login finishing after a logout has no effect', async () => {
    clock = createFakeClock(START);
    fake = fakeApi();
    const saved = deferred<unknown>();
    const invoke = async (name: string, args?: Record<string, unknown>) =>
      name === 'save_auth_session' ? saved.promise.then(() => ({ token: args?.token, expires_at: 1, migrated: true })) : null;
    const session = createSessionStore({ invoke, inShell: () => true, storage: createMemoryStorage(), now: clock.now });
    const store = createAccountStore({ api: fake.api, session, cooldowns: browserCooldownStore, now: clock.now });
    store.setPhone(PHONE);
    store.setCode('1234');
    fake.queues.login.push(Promise.resolve({ access_token: liveToken(), ...USER }));
    const login = store.login();
    await clock.advance(0);
    await store.logout();
    saved.resolve(null);
    await login;
    expect(session.currentToken()).toBe('');
    expect(store.state().user).toBeNull();
    expect(accountView(session.currentToken(), store.state().user)).toBe('form');
  });

  it('an overtaken check changes nothing; only the newest one clears checking', async () => {
    const { store, session } = setup();
    await session.saveLogin(liveToken());
    const first = deferred<CurrentUser>();
    const second = deferred<CurrentUser>();
    fake.queues.me.push(first.promise, second.promise);
    const a = store.checkStatus();
    const b = store.checkStatus();
    first.resolve({ user: { phone: 'old' } });
    expect(await a).toBeNull();
    expect(store.state().checking).toBe(true);
    expect(store.state().user).toBeNull();
    second.resolve(USER);
    expect(await b).toEqual(USER);
    expect(store.state()).toMatchObject({ checking: false, user: USER });
  });

  it('a check overtaken by a logout resolves null and leaves the logged-out state', async () => {
    const { store, session } = setup();
    const token = liveToken();
    await session.saveLogin(token);
    const pending = deferred<CurrentUser>();
    fake.queues.me.push(pending.promise);
    const check = store.checkStatus();
    await store.logout();
    pending.resolve(USER);
    expect(await check).toBeNull();
    expect(store.state().user).toBeNull();
    expect(session.currentToken()).toBe('');
    expect(fake.calls.at(-1)).toEqual({ name: 'logout', args: token });
  });

  it.each([
    ['500', new ApiRequestError('HTTP 500', 500), true, ACCOUNT_MESSAGES.serviceUnreachable],
    ['an HTML page', new ApiRequestError('API x returned 200 text/html', 200, 'invalid_response'), true, ACCOUNT_MESSAGES.serviceUnreachable],
    ['a time-out', new ApiRequestError('请求超时，请稍后重试。', 0, 'request_timeout'), true, ACCOUNT_MESSAGES.serviceUnreachable],
    ['401', new ApiRequestError('unauthorized', 401, 'unauthorized'), false, ACCOUNT_MESSAGES.loggedOutBy401],
  ] as const)('/api/auth/me answering %s', async (_name, failure, kept, message) => {
    const { store, session } = setup();
    const token = liveToken();
    await session.saveLogin(token);
    fake.queues.me.push(Promise.reject(failure));
    expect(await store.checkStatus()).toBeNull();
    expect(session.currentToken()).toBe(kept ? token : '');
    expect(session.loginMessage()).toBe(message);
    expect(accountView(session.currentToken(), store.state().user)).toBe(kept ? 'waiting' : 'form');
    expect(store.state().checking).toBe(false);
  });

  it('an expired token logs out without a request', async () => {
    const { store, session } = setup();
    await session.saveLogin(makeToken({ exp: Math.floor(START / 1000) + 10 }));
    await clock.advance(10_000);
    expect(await store.checkStatus()).toBeNull();
    expect(fake.calls).toEqual([]);
    expect(session.currentToken()).toBe('');
    expect(session.loginMessage()).toBe(ACCOUNT_MESSAGES.loggedOutBy401);
  });

  it('the login watch checks at start, at expiry and on focus while a token is held', async () => {
    const { store, session } = setup();
    const target = new EventTarget();
    const doc = Object.assign(new EventTarget(), { visibilityState: 'visible' as DocumentVisibilityState });
    const env: UpkeepEnv = {
      now: clock.now, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout,
      setInterval: () => 0, clearInterval: () => {}, window: target as unknown as Window, document: doc,
    };
    const stop = startLoginWatch(store, session, env);
    target.dispatchEvent(new Event('focus'));
    expect(fake.calls).toEqual([]);
    await session.saveLogin(makeToken({ exp: Math.floor(START / 1000) + 60 }));
    target.dispatchEvent(new Event('focus'));
    doc.dispatchEvent(new Event('visibilitychange'));
    await clock.advance(0);
    expect(fake.calls.filter((c) => c.name === 'me')).toHaveLength(2);
    await clock.advance(60_000);
    // At expiry the check logs out without asking the service.
    expect(fake.calls.filter((c) => c.name === 'me')).toHaveLength(2);
    expect(session.currentToken()).toBe('');
    stop();
  });
});
