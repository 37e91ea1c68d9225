// The update prompt over any screen; a mandatory update's prompt cannot be put off.
import { useFrame } from '../../app/frameContext';
import { APP_VERSION } from '../../service/addresses';
import { Modal } from '../../ui/Modal';
import { useStore } from '../useStore';
import { updateStore } from './instance';
import { promptShown } from './update';

export function UpdatePrompt() {
  const frame = useFrame();
  const state = useStore(updateStore);
  if (!promptShown(state, APP_VERSION) || !state.info) return null;
  const { info } = state;
  const dismiss = () => updateStore.dismiss();
  return (
    <Modal title={`发现新版本 v${info.latestVersion}`} className="update-prompt" busy={state.downloading} onClose={dismiss}
      closeLabel={info.mandatory ? undefined : '稍后提醒'}
      footer={
        <>
          {!info.mandatory && (
            <button type="button" className="button" disabled={state.downloading} onClick={dismiss}>稍后提醒</button>
          )}
          <button type="button" className="button primary" disabled={state.downloading}
            onClick={() => void updateStore.download(frame.setError)}>
            {state.downloading ? '下载中...' : '立即更新'}
          </button>
        </>
      }
    >
      <p className="update-current">{`当前版本 v${APP_VERSION}`}</p>
      {info.notes.length > 0 ? (
        info.notes.map((note, index) => <p key={index}>{`- ${note}`}</p>)
      ) : (
        <>
          <p>建议更新到最新版本</p>
          <p>新版本包含功能优化和问题修复。</p>
        </>
      )}
      {state.status && <p className="update-status" aria-live="polite">{state.status}</p>}
    </Modal>
  );
}
