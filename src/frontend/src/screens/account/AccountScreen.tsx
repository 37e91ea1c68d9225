// The account screen ("我的"): the waiting view of a kept token, the user card, or the SMS login form.
import { useSyncExternalStore } from 'react';
import { sessionStore } from '../../service/client';
import { useStore } from '../useStore';
import { accountView, sendButtonView } from './account';
import { accountStore } from './instance';
import './account.css';

function LoginMessage({ text }: { text: string }) {
  return <p className="account-message" aria-live="polite">{text}</p>;
}

export function AccountScreen() {
  const state = useStore(accountStore);
  const session = useSyncExternalStore(sessionStore.subscribe, sessionStore.snapshot);
  const token = session.session.token;
  const message = session.loginMessage;
  const view = accountView(token, state.user);
  const check = () => void accountStore.checkStatus();
  const logout = () => void accountStore.logout();

  if (view === 'waiting') {
    return (
      <section className="account-screen">
        <div className="account-card">
          <h2>用户中心</h2>
          <p className="account-status">{state.checking ? '正在恢复登录状态…' : '已保留登录凭证，等待连接服务器。'}</p>
          <LoginMessage text={message} />
          <div className="account-actions">
            <button type="button" className="button primary" disabled={state.checking} onClick={check}>
              {state.checking ? '连接中…' : '重试连接'}
            </button>
            <button type="button" className="button" onClick={logout}>退出并重新登录</button>
          </div>
        </div>
      </section>
    );
  }

  if (view === 'user') {
    return (
      <section className="account-screen">
        <div className="account-card user-card">
          <h2>用户信息</h2>
          <p className="account-phone">{state.user?.user?.phone ?? ''}</p>
          <dl className="account-entries">
            <dt>用户状态</dt>
            <dd>登陆用户</dd>
          </dl>
          <LoginMessage text={message} />
          <div className="account-actions">
            <button type="button" className="button" disabled={state.checking} onClick={check}>
              {state.checking ? '刷新中…' : '刷新状态'}
            </button>
            <button type="button" className="button" onClick={logout}>退出登录</button>
          </div>
        </div>
      </section>
    );
  }

  const send = sendButtonView(state);
  return (
    <section className="account-screen">
      <form className="account-card login-form" onSubmit={(event) => {
        event.preventDefault();
        void accountStore.login();
      }}>
        <h2>用户中心</h2>
        <input className="account-input" aria-label="手机号" placeholder="手机号" inputMode="numeric" autoComplete="tel"
          value={state.phone} onChange={(event) => accountStore.setPhone(event.target.value)} />
        <div className="code-row">
          <input className="account-input" aria-label="验证码" placeholder="验证码" inputMode="numeric" autoComplete="one-time-code"
            value={state.code} onChange={(event) => accountStore.setCode(event.target.value)} />
          <button type="button" className="button send-code" disabled={send.disabled} onClick={() => void accountStore.sendCode()}>
            {send.label}
          </button>
        </div>
        <input className="account-input" aria-label="邀请码" placeholder="邀请码（选填）" value={state.inviteCode}
          onChange={(event) => accountStore.setInviteCode(event.target.value)} />
        <button type="submit" className="button primary login-button" disabled={state.loggingIn || state.sending}>
          {state.loggingIn ? '登录中' : '登录'}
        </button>
        <LoginMessage text={message} />
      </form>
    </section>
  );
}
