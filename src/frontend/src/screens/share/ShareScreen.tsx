// The share screen ("分享墨岚"): invite friends, submit proof of a promotion, upload presets.
import { useSyncExternalStore } from 'react';
import { useFrame } from '../../app/frameContext';
import { copyWithNotice } from '../../shared/copyWithNotice';
import { PRODUCT_WEBSITE_URL } from '../../service/addresses';
import { sessionStore } from '../../service/client';
import { useDropEvents } from '../../ui/useDropEvents';
import { accountStore } from '../account/instance';
import { useStore } from '../useStore';
import { shareStore } from './instance';
import {
  inviteCodeOf,
  inviteShareText,
  lastPathComponent,
  submissionDetail,
  submissionStatusLabel,
  submissionTitle,
  uploadDetail,
  uploadStatusLabel,
  type ShareMode,
} from './share';
import './share.css';

const MODES: { id: ShareMode; title: string; line: string }[] = [
  { id: 'invite', title: '邀请好友', line: '复制文案分享给好友使用。' },
  { id: 'promotion', title: '推广墨岚', line: '发布推广墨岚 Kanvo 的视频。' },
  { id: 'preset', title: '分享预设', line: '分享自己的私藏个人预设。' },
];

const PRESET_STEPS = ['进入墨岚 Kanvo 的设置页', '在“剪映预设保存位置”中打开目录', '拖入要分享的预设目录文件夹', '不会上传原始素材，只抽帧封面上传'];
const PROMOTION_PLACEHOLDER = ['1. 粘贴链接及说明（一行一个）', '2. 如果没有链接，填写平台+账号名称', '3. 截图可选'].join('\n');

function LoginButton() {
  const frame = useFrame();
  return <button type="button" className="button primary share-login" onClick={() => frame.navigate('account')}>去登录</button>;
}

interface RecordRow {
  id: string;
  title: string;
  detail: string;
  status: string;
  rejected: boolean;
}

// A record list with its head; `empty` is shown when it has no rows.
function RecordList({ title, rows, empty }: { title: string; rows: RecordRow[]; empty: string }) {
  return (
    <>
      <div className="share-list-head">
        <h3>{title}</h3>
        <span>{rows.length > 0 ? `${rows.length} 条记录` : '暂无记录'}</span>
      </div>
      {rows.length === 0 ? (
        <p className="share-empty">{empty}</p>
      ) : (
        <ul className="share-list">
          {rows.map((row) => (
            <li key={row.id} className={row.rejected ? 'rejected' : ''}>
              <div className="row-main">
                <span className="row-title">{row.title}</span>
                <span className="row-detail">{row.detail}</span>
              </div>
              <span className="row-status">{row.status}</span>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

function PresetPanel({ token }: { token: string }) {
  const frame = useFrame();
  const state = useStore(shareStore);
  const dragging = useDropEvents(true, (paths) => shareStore.setPaths(paths));
  const locked = !token || state.uploading;
  const links = { openAccount: () => frame.navigate('account'), setError: frame.setError };
  return (
    <div className="share-panel">
      <h2>分享个人预设</h2>
      {!token && <LoginButton />}
      <div className={`drop-zone${dragging ? ' active' : ''}`}>
        <strong>拖入预设文件夹</strong>
        {state.paths.length > 0 ? (
          <p className="drop-paths">{state.paths.map(lastPathComponent).join('、')}</p>
        ) : (
          <ol className="drop-steps">{PRESET_STEPS.map((step) => <li key={step}>{step}</li>)}</ol>
        )}
      </div>
      <input className="share-input" aria-label="上传说明" placeholder="可选：简单说明上传的批预设适合什么场景" value={state.note}
        disabled={locked} onChange={(event) => shareStore.setNote(event.target.value)} />
      <label className="share-check">
        <input type="checkbox" checked={state.original} disabled={locked} onChange={(event) => shareStore.setOriginal(event.target.checked)} />
        这是我制作的<b>原创预设</b>
      </label>
      <button type="button" className="button primary" disabled={locked} onClick={() => void shareStore.upload(links)}>
        {state.uploading ? '上传中' : '提交上传'}
      </button>
      {state.uploadMessage && <p className="share-message" aria-live="polite">{state.uploadMessage}</p>}
      <RecordList title="我的上传记录" empty={token ? '还没有上传记录。' : '登录后可以查看自己的上传记录。'}
        rows={state.uploads.map((row) => ({
          id: String(row.id),
          title: row.original_name || '未命名预设',
          detail: uploadDetail(row),
          status: uploadStatusLabel(row.status),
          rejected: row.status === 'rejected',
        }))} />
    </div>
  );
}

function InvitePanel({ token }: { token: string }) {
  const frame = useFrame();
  const account = useStore(accountStore);
  const code = token ? inviteCodeOf(account.user) : '';
  const text = inviteShareText(code, PRODUCT_WEBSITE_URL);
  return (
    <div className="share-panel">
      <h2>邀请好友</h2>
      {!token && <LoginButton />}
      {code ? (
        <>
          <dl className="share-entries">
            <dt>我的邀请码</dt>
            <dd className="invite-code">{code}</dd>
            <dt>已邀请</dt>
            <dd>{`${account.user?.referral?.invitee_count ?? 0} 人`}</dd>
          </dl>
          <textarea className="share-input share-text" aria-label="分享文案" readOnly rows={5} value={text} />
          <button type="button" className="button primary" onClick={() => void copyWithNotice(text, '分享文案已复制。', frame.setNotice)}>
            复制分享文案
          </button>
        </>
      ) : (
        <p className="share-empty">登录后可以生成你的专属邀请码。</p>
      )}
    </div>
  );
}

function PromotionPanel({ token }: { token: string }) {
  const frame = useFrame();
  const state = useStore(shareStore);
  const locked = !token || state.submitting;
  const links = { openAccount: () => frame.navigate('account'), setError: frame.setError };
  return (
    <div className="share-panel">
      <h2>推广墨岚</h2>
      {!token && <LoginButton />}
      <textarea className="share-input promotion-text" aria-label="分享证明" rows={4} placeholder={PROMOTION_PLACEHOLDER}
        value={state.promotionText} disabled={locked} onChange={(event) => shareStore.setPromotionText(event.target.value)} />
      <div className="promotion-tools">
        <label className={`button image-picker${locked ? ' disabled' : ''}`}>
          {state.images.length > 0 ? `已选择 ${state.images.length} 张截图` : '上传截图'}
          <input key={state.pickerKey} type="file" accept="image/*" multiple hidden disabled={locked}
            onChange={(event) => shareStore.setImages(Array.from(event.target.files ?? []))} />
        </label>
        <button type="button" className="button" onClick={() => void frame.openUrl(frame.appConfig.promotionMaterialUrl)}>素材包</button>
        <span className="promotion-hint">下载素材包，或使用自己的素材</span>
      </div>
      <button type="button" className="button primary" disabled={locked} onClick={() => void shareStore.submit(links)}>
        {state.submitting ? '提交中' : '提交审核'}
      </button>
      {state.promotionMessage && <p className="share-message" aria-live="polite">{state.promotionMessage}</p>}
      <RecordList title="我的分享记录" empty={token ? '还没有分享记录。' : '登录后可以查看自己的分享记录。'}
        rows={state.submissions.map((row) => ({
          id: String(row.id),
          title: submissionTitle(row),
          detail: submissionDetail(row),
          status: submissionStatusLabel(row.status),
          rejected: row.status === 'rejected',
        }))} />
    </div>
  );
}

export function ShareScreen() {
  const state = useStore(shareStore);
  const token = useSyncExternalStore(sessionStore.subscribe, sessionStore.currentToken);
  return (
    <section className="share-screen">
      <div className="share-modes" role="group" aria-label="分享方式">
        {MODES.map((mode) => (
          <button key={mode.id} type="button" className={`share-mode${state.mode === mode.id ? ' active' : ''}`}
            aria-pressed={state.mode === mode.id} onClick={() => shareStore.setMode(mode.id)}>
            <strong>{mode.title}</strong>
            <span>{mode.line}</span>
          </button>
        ))}
      </div>
      {state.mode === 'preset' && <PresetPanel token={token} />}
      {state.mode === 'invite' && <InvitePanel token={token} />}
      {state.mode === 'promotion' && <PromotionPanel token={token} />}
    </section>
  );
}
