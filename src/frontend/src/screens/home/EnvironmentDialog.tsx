// The environment dialog: the four steps with their progress and errors, and the button that
// installs what is missing. It cannot be closed while a setup runs.
import { useEffect } from 'react';
import { Modal } from '../../ui/Modal';
import { environment } from '../../runtime/instance';
import { mainButtonLabel, statusLabel, successCount, type EnvStepId } from '../../runtime/environment';
import type { EnvStepView } from './useEnvironment';

const STEP_ICONS: Record<EnvStepId, string> = { aiRuntime: 'AI', ffmpeg: '▶', layout: '▦', presets: '字' };

function StepRow({ step }: { step: EnvStepView }) {
  return (
    <li className={`env-step is-${step.status}`} data-step={step.id}>
      <span className="env-step-icon" aria-hidden="true">{STEP_ICONS[step.id]}</span>
      <div className="env-step-body">
        <span className="env-step-title">{step.title}</span>
        <span className="env-step-text">{step.description}</span>
        {step.progressText && <span className="env-step-progress" role="status">{step.progressText}</span>}
        {step.percent !== null && (
          <progress className="env-step-bar" max={100} value={step.percent} aria-label={`${step.title}下载进度`} />
        )}
        {step.error && (
          <div className="env-step-error">
            <span className="env-step-error-text" role="alert" title={step.error}>{step.error}</span>
            <button type="button" className="env-copy" title="复制完整错误" aria-label={`复制${step.title}完整错误`}
              onClick={() => void environment.copyError(step.id)}>复制错误</button>
            {step.copyLabel && <span className="env-copy-status">{step.copyLabel}</span>}
          </div>
        )}
      </div>
      <span className={`env-step-state is-${step.status}`}>
        <span className="env-step-mark" aria-hidden="true" />
        {statusLabel(step.status)}
      </span>
    </li>
  );
}

export interface EnvironmentDialogProps {
  running: boolean;
  steps: EnvStepView[];
  onClose(): void;
}

export function EnvironmentDialog({ running, steps, onClose }: EnvironmentDialogProps) {
  // The copy status belongs to one opening of the dialog.
  useEffect(() => {
    environment.clearCopy();
    return () => environment.clearCopy();
  }, []);
  const statuses = steps.map((step) => step.status);
  const done = successCount(statuses);
  const allDone = done === steps.length;
  return (
    <Modal title="配置 AI 剪辑环境" busy={running} onClose={onClose} className="env-dialog" closeLabel="关闭"
      footer={
        allDone ? (
          <>
            <span className="env-foot-text">全部环境已经准备完成</span>
            <button type="button" className="button primary" onClick={onClose}>完成</button>
          </>
        ) : (
          <>
            <span className="env-foot-text">已完成 {done}/{steps.length}</span>
            <button type="button" className="button primary" disabled={running || statuses.includes('checking')}
              onClick={() => void environment.run()}>
              {mainButtonLabel(running, statuses)}
            </button>
          </>
        )
      }>
      <p className="env-intro">自动检查并依次安装 AI 剪辑需要的本地资源。</p>
      <ul className="env-steps">
        {steps.map((step) => <StepRow key={step.id} step={step} />)}
      </ul>
    </Modal>
  );
}
