// The AI runtime rows of the settings screen's AI-editing dialog: the runtime and the video
// component with their states, the running step, the install button (asking first before a
// reinstall) and the removal.
import { useState } from 'react';
import { useFrame } from '../app/frameContext';
import { useStore } from '../screens/useStore';
import { useSucaiValue } from '../sucai/useSucai';
import { ConfirmDialog } from '../ui/Modal';
import { bundleCanBeInstalled, bundleNeedsInstalling, runtimeButtonLabel, runtimeStateLabel, updateAvailable } from './aiRuntime';
import { AI_RUNTIME_HELP, REINSTALL_CONFIRM, REMOVE_CONFIRM } from './help';
import { aiRuntime } from './instance';
import './runtime.css';

export function AiRuntimeControls() {
  const frame = useFrame();
  const { status, remote, installing, step } = useStore(aiRuntime);
  const ffmpegStatus = useSucaiValue(frame.sucai, 'ffmpegRuntimeStatus');
  const ffmpegRemote = useSucaiValue(frame.sucai, 'remoteFfmpegRuntime');
  const ffmpegInstalling = useSucaiValue(frame.sucai, 'installingFfmpegRuntime');
  const [asking, setAsking] = useState<'reinstall' | 'remove' | null>(null);

  const ffmpeg = { installed: ffmpegStatus?.installed === true, remoteEnabled: ffmpegRemote?.enabled === true };
  const busy = installing || ffmpegInstalling;
  const needsInstalling = bundleNeedsInstalling(status, remote, ffmpeg);
  const installed = status?.installed === true;

  const requestInstall = () => {
    if (needsInstalling) void aiRuntime.install();
    else setAsking('reinstall');
  };
  const confirm = () => {
    const kind = asking;
    setAsking(null);
    if (kind === 'reinstall') void aiRuntime.install({ force: true });
    else if (kind === 'remove') void aiRuntime.remove();
  };

  return (
    <div className="runtime-controls">
      <div className="runtime-row">
        <div className="runtime-row-text">
          <span className="runtime-row-title">
            AI 运行环境
            <button type="button" className="runtime-help" aria-label="AI 运行环境说明" title="AI 运行环境说明"
              onClick={(event) => frame.openHelp(AI_RUNTIME_HELP, event.currentTarget)}>?</button>
          </span>
          <span className="runtime-row-note">用于稳定生成剪映草稿，并安装视频处理组件</span>
        </div>
        <span className={`state-pill${installed ? ' ok' : ''}${updateAvailable(status, remote) ? ' update' : ''}`}>
          {runtimeStateLabel(status, remote)}
        </span>
      </div>
      <div className="runtime-row">
        <div className="runtime-row-text">
          <span className="runtime-row-title">视频处理组件</span>
          <span className="runtime-row-note">用于分析和整理素材的视频处理组件</span>
        </div>
        <span className={`state-pill${ffmpeg.installed ? ' ok' : ''}`}>{ffmpeg.installed ? '已安装' : '未安装'}</span>
      </div>
      {installing && (
        <p className="runtime-step" role="status">
          <span className="runtime-spinner" aria-hidden="true" />
          {step}
        </p>
      )}
      <div className="runtime-actions">
        <button type="button" className={`button${needsInstalling ? ' primary' : ''}`}
          disabled={busy || !bundleCanBeInstalled(status, remote, ffmpeg)} onClick={requestInstall}>
          {runtimeButtonLabel(status, remote, ffmpeg, busy)}
        </button>
        {installed && (
          <button type="button" className="button" disabled={busy} onClick={() => setAsking('remove')}>清空环境</button>
        )}
      </div>
      {asking && (
        <ConfirmDialog {...(asking === 'reinstall' ? REINSTALL_CONFIRM : REMOVE_CONFIRM)} danger={asking === 'remove'}
          onConfirm={confirm} onCancel={() => setAsking(null)} />
      )}
    </div>
  );
}
