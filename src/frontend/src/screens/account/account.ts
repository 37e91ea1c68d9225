// The account state the root keeps for the page life: the current user, the login-status check and
// its generation, the SMS login form with its cooldown, login and logout. The token itself lives in
// the session layer, which always holds the latest value. Exports: AccountDeps, AccountState,
// AccountStore, createAccountStore, ACCOUNT_MESSAGES, sendButtonView, accountView.
import { ApiRequestError } from '../../service/apiError';
import type { CurrentUser, LoginAnswer, SendCodeAnswer } from '../../service/endpoints';
import type { SessionStore } from '../../service/session';
import { mapSmsError, sendCodeCooldown } from '../../service/sms';
import { createObservable } from '../../service/observable';
import { readCooldown, remainingSeconds, writeCooldown, type CooldownStore } from './cooldown';

export const ACCOUNT_MESSAGES = {
  expiredToken: '登录凭证已到期。',
  loggedOutBy401: '登录已失效，可能已到期或账号在其他位置登录，请重新登录。',
  loggedOutClearFailed: '登录已失效，请重新登录。',
  serviceUnreachable: '暂时无法连接登录服务，登录凭证已保留，请检查网络后重试连接。',
  phoneInvalid: '请输入 11 位手机号。',
  sending: '正在发送验证码，请稍候…',
  sent: '验证码已发送，请查看手机短信；暂未收到时请稍候，并检查短信拦截。等待期间可直接输入验证码登录。',
  loginFormInvalid: '请输入手机号和 4 位验证码。',
  logoutClearFailed: '本地登录记录清理失败，请重试。',
} as const;

const waitMessage = (seconds: number) => `请 ${seconds} 秒后重新获取验证码；已收到的验证码可以直接登录。`;

export interface AccountApi {
  fetchCurrentUser(options: { token: string }): Promise<CurrentUser>;
  sendSmsCode(phone: string): Promise<SendCodeAnswer>;
  smsLogin(form: { phone: string; code: string; inviteCode: string }): Promise<LoginAnswer>;
  logoutRemote(options: { token: string }): Promise<void>;
}

export type AccountSession = Pick<
  SessionStore,
  'currentToken' | 'saveLogin' | 'logout' | 'tokenExpired' | 'loginMessage' | 'setLoginMessage' | 'subscribe'
>;

export interface AccountDeps {
  api: AccountApi;
  session: AccountSession;
  cooldowns: CooldownStore;
  now(): number;
}

export interface AccountState {
  user: CurrentUser | null;
  checking: boolean;
  phone: string;
  code: string;
  inviteCode: string;
  sending: boolean;
  loggingIn: boolean;
  cooldown: { phone: string; deadline: number };
  clock: number;
}

const ELEVEN_DIGITS = /^\d{11}$/;
const FOUR_DIGITS = /^\d{4}$/;

export function createAccountStore(deps: AccountDeps) {
  const { api, session, cooldowns } = deps;
  const changes = createObservable();
  let state: AccountState = {
    user: null,
    checking: false,
    phone: '',
    code: '',
    inviteCode: '',
    sending: false,
    loggingIn: false,
    cooldown: { phone: '', deadline: 0 },
    clock: deps.now(),
  };
  let generation = 0;
  // Set synchronously, so a second click in the same tick is ignored as well.
  let sendGuard = false;
  let loginGuard = false;

  const set = (patch: Partial<AccountState>) => {
    state = { ...state, ...patch };
    changes.notify();
  };
  // Session changes (a login saved, a logout) re-render the account views as well.
  session.subscribe(() => changes.notify());

  async function checkStatus(token: string = session.currentToken()): Promise<CurrentUser | null> {
    if (!token) {
      set({ user: null });
      return null;
    }
    generation += 1;
    const mine = generation;
    const current = () => session.currentToken() === token && generation === mine;
    set({ checking: true });
    try {
      if (session.tokenExpired(token)) throw new ApiRequestError(ACCOUNT_MESSAGES.expiredToken, 401, 'session_expired');
      const answer = await api.fetchCurrentUser({ token });
      if (!current()) return null;
      set({ user: answer });
      session.setLoginMessage('');
      return answer;
    } catch (error) {
      if (!current()) return null;
      if (error instanceof ApiRequestError && error.status === 401) {
        set({ user: null });
        // The session empties the token before its first wait, so nothing reads it afterwards.
        const cleared = session.logout(token);
        session.setLoginMessage(ACCOUNT_MESSAGES.loggedOutBy401);
        try {
          await cleared;
        } catch (reason) {
          if (session.currentToken() === '') {
            session.setLoginMessage((reason instanceof Error && reason.message) || ACCOUNT_MESSAGES.loggedOutClearFailed);
          }
        }
      } else {
        session.setLoginMessage(ACCOUNT_MESSAGES.serviceUnreachable);
      }
      return null;
    } finally {
      if (generation === mine) set({ checking: false });
    }
  }

  function storedDeadline(phone: string): number {
    return readCooldown(cooldowns, phone, deps.now());
  }

  async function sendCode(): Promise<void> {
    if (sendGuard || loginGuard) return;
    const phone = state.phone.trim();
    if (!ELEVEN_DIGITS.test(phone)) {
      session.setLoginMessage(ACCOUNT_MESSAGES.phoneInvalid);
      return;
    }
    const now = deps.now();
    const memory = state.cooldown.phone === phone ? state.cooldown.deadline : 0;
    const deadline = Math.max(storedDeadline(phone), memory);
    const left = remainingSeconds(deadline, now);
    if (left > 0) {
      set({ cooldown: { phone, deadline }, clock: now });
      session.setLoginMessage(waitMessage(left));
      return;
    }
    sendGuard = true;
    const provisional = writeCooldown(cooldowns, phone, 60, now);
    set({ cooldown: { phone, deadline: provisional }, sending: true, clock: now });
    session.setLoginMessage(ACCOUNT_MESSAGES.sending);
    try {
      const answer = await api.sendSmsCode(phone);
      const next = writeCooldown(cooldowns, phone, sendCodeCooldown(answer), deps.now());
      set({ cooldown: { phone, deadline: next }, code: '', clock: deps.now() });
      session.setLoginMessage(ACCOUNT_MESSAGES.sent);
    } catch (error) {
      const mapped = mapSmsError(error, 'send');
      if (mapped.cooldownSeconds > 0) {
        const next = writeCooldown(cooldowns, phone, mapped.cooldownSeconds, deps.now());
        set({ cooldown: { phone, deadline: next }, clock: deps.now() });
      } else {
        // Give back only the provisional wait; a newer one (another page's) stays.
        if (cooldowns.read(phone) === provisional) cooldowns.remove(phone);
        if (state.cooldown.phone === phone && state.cooldown.deadline === provisional) {
          set({ cooldown: { phone, deadline: 0 } });
        }
      }
      session.setLoginMessage(mapped.message);
    } finally {
      sendGuard = false;
      set({ sending: false });
    }
  }

  async function login(): Promise<void> {
    if (loginGuard || sendGuard) return;
    const phone = state.phone.trim();
    const code = state.code.trim();
    const inviteCode = state.inviteCode.trim();
    if (!ELEVEN_DIGITS.test(phone) || !FOUR_DIGITS.test(code)) {
      session.setLoginMessage(ACCOUNT_MESSAGES.loginFormInvalid);
      return;
    }
    loginGuard = true;
    set({ loggingIn: true });
    session.setLoginMessage('');
    try {
      const answer = await api.smsLogin({ phone, code, inviteCode });
      const token = typeof answer?.access_token === 'string' ? answer.access_token : '';
      await session.saveLogin(token);
      // A logout while this login ran wins: the session kept its state.
      if (session.currentToken() !== token) return;
      generation += 1;
      set({ checking: false, user: answer, code: '', inviteCode: '' });
      session.setLoginMessage('');
    } catch (error) {
      session.setLoginMessage(mapSmsError(error, 'login').message);
    } finally {
      loginGuard = false;
      set({ loggingIn: false });
    }
  }

  async function logout(): Promise<void> {
    generation += 1;
    const token = session.currentToken();
    set({ checking: false, user: null });
    session.setLoginMessage('');
    try {
      await session.logout(token);
    } catch (reason) {
      if (session.currentToken() === '') {
        session.setLoginMessage((reason instanceof Error && reason.message) || ACCOUNT_MESSAGES.logoutClearFailed);
      }
    }
    if (token !== '') await api.logoutRemote({ token });
  }

  // The cooldown follows the typed phone and other pages' writes.
  function followPhone(): void {
    const phone = state.phone.trim();
    set({ cooldown: { phone, deadline: storedDeadline(phone) }, clock: deps.now() });
  }

  function setPhone(text: string): void {
    state = { ...state, phone: text };
    followPhone();
  }

  // Every 500 ms while a cooldown runs, and on focus.
  function tick(): void {
    const now = deps.now();
    const { deadline, phone } = state.cooldown;
    if (deadline > 0 && now >= deadline) set({ cooldown: { phone, deadline: 0 }, clock: now });
    else set({ clock: now });
  }

  return {
    checkStatus,
    sendCode,
    login,
    logout,
    setPhone,
    setCode: (text: string) => set({ code: text }),
    setInviteCode: (text: string) => set({ inviteCode: text.toUpperCase() }),
    followPhone,
    tick,
    state: () => state,
    token: () => session.currentToken(),
    loginMessage: () => session.loginMessage(),
    subscribe: changes.subscribe,
  };
}

export type AccountStore = ReturnType<typeof createAccountStore>;

export interface SendButtonView {
  label: string;
  disabled: boolean;
}

// The remaining seconds count only for the phone now typed.
export function sendButtonView(state: AccountState): SendButtonView {
  const ownCooldown = state.cooldown.phone === state.phone.trim() ? remainingSeconds(state.cooldown.deadline, state.clock) : 0;
  const label = state.sending ? '发送中…' : ownCooldown > 0 ? `${ownCooldown} 秒后重试` : '获取验证码';
  return { label, disabled: state.sending || state.loggingIn || ownCooldown > 0 };
}

export type AccountView = 'waiting' | 'user' | 'form';

export function accountView(token: string, user: CurrentUser | null): AccountView {
  if (!token) return 'form';
  return user ? 'user' : 'waiting';
}
