// An install step's lines on the frame, for the stores that run one: the step's error, progress and
// installing flag, and the page's error and notice lines. Nothing happens while no frame is bound.
import type { FrameContextValue } from './frameContext';
import type { InstallStep } from './progress';

export function frameStepLines(frame: () => FrameContextValue | null, step: InstallStep) {
  return {
    setStepError: (text: string) => frame()?.setStepError(step, text),
    clearProgress: () => frame()?.clearProgress(step),
    setInstalling: (installing: boolean) => frame()?.setInstalling(step, installing),
    setError: (text: string) => frame()?.setError(text),
    setNotice: (text: string) => frame()?.setNotice(text),
  };
}
