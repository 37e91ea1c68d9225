// A dock line that clears itself: the notice line (4 s) and the toast (3 s, with a counter that
// falls once a second and never below 1). Setting the text it already shows changes nothing, so
// a repeated message neither restarts the clear nor the counter.

export interface TimedTextState {
  text: string;
  title: string;
  counter: number;
}

export const TOAST_CLEAR_MS = 3000;
export const NOTICE_CLEAR_MS = 4000;
export const TOAST_COUNTER_START = 3;

export interface TimedText {
  set(text: string, title?: string): void;
  clear(): void;
  state(): TimedTextState;
  dispose(): void;
}

export function createTimedText(
  options: { clearMs: number; countdown?: boolean },
  onChange: (state: TimedTextState) => void,
): TimedText {
  let current: TimedTextState = { text: '', title: '', counter: TOAST_COUNTER_START };
  let clearTimer: ReturnType<typeof setTimeout> | null = null;
  let tickTimer: ReturnType<typeof setInterval> | null = null;

  const stopTimers = () => {
    if (clearTimer !== null) clearTimeout(clearTimer);
    if (tickTimer !== null) clearInterval(tickTimer);
    clearTimer = null;
    tickTimer = null;
  };
  const publish = (next: TimedTextState) => {
    current = next;
    onChange(current);
  };

  const controller: TimedText = {
    set(text, title = '') {
      if (text === current.text) return;
      stopTimers();
      publish({ text, title, counter: TOAST_COUNTER_START });
      if (text === '') return;
      clearTimer = setTimeout(() => controller.clear(), options.clearMs);
      if (options.countdown) {
        tickTimer = setInterval(() => {
          if (current.counter > 1) publish({ ...current, counter: current.counter - 1 });
        }, 1000);
      }
    },
    clear() {
      stopTimers();
      if (current.text !== '') publish({ text: '', title: '', counter: TOAST_COUNTER_START });
    },
    state: () => current,
    dispose: stopTimers,
  };
  return controller;
}
