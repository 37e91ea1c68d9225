// React's view of the environment: each step's displayed status, error and download progress,
// re-read whenever one of the states the steps depend on changes.
import { useFrame } from '../../app/frameContext';
import { progressPercent, progressText } from '../../app/progress';
import { layoutPackage } from '../../editorResources/instance';
import { aiPresetStore } from '../presets/instance';
import { useStore } from '../useStore';
import { useSucaiState } from '../../sucai/useSucai';
import { aiRuntime, environment, stepFacts } from '../../runtime/instance';
import { displayedStatus, ENV_STEPS, readinessText, type EnvStepInfo, type StepStatus } from '../../runtime/environment';

export interface EnvStepView extends EnvStepInfo {
  status: StepStatus;
  error: string;
  progressText: string;
  percent: number | null;
  copyLabel: string;
}

export function useEnvironment() {
  const frame = useFrame();
  const env = useStore(environment);
  // Subscribed so that a change of any status re-renders; the facts read them directly.
  useStore(aiRuntime);
  useStore(layoutPackage);
  useStore(aiPresetStore);
  useSucaiState(frame.sucai);

  const steps: EnvStepView[] = ENV_STEPS.map((info) => {
    const status = displayedStatus(env.running, env.setupStatus[info.id], stepFacts(info.id));
    const error = status === 'failed' ? frame.stepErrors[info.id] : '';
    const progress = status === 'installing' ? frame.progress[info.id] : undefined;
    const copy = env.copy;
    return {
      ...info,
      status,
      error,
      progressText: progress ? progressText(progress) : '',
      percent: progressPercent(progress, status === 'installing'),
      copyLabel: copy && copy.step === info.id && copy.error === error && error ? copy.label : '',
    };
  });
  const statuses = steps.map((step) => step.status);
  return { running: env.running, steps, readiness: readinessText(env.running, statuses) };
}
