// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createTimedText, NOTICE_CLEAR_MS, TOAST_CLEAR_MS, type TimedTextState } from './timedText';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function line(clearMs: number, countdown: boolean) {
  const changes: TimedTextState[] = [];
  const controller = createTimedText({ clearMs, countdown }, (state) => changes.push(state));
  return { controller, changes };
}

describe('toast', () => {
  it('counts down to 1 and clears after 3 s', () => {
    const { controller } = line(TOAST_CLEAR_MS, true);
    controller.set('已复制', '提示');
    expect(controller.state()).toEqual({ text: '已复制', title: '提示', counter: 3 });
    vi.advanceTimersByTime(1000);
    expect(controller.state().counter).toBe(2);
    vi.advanceTimersByTime(1000);
    expect(controller.state().counter).toBe(1);
    vi.advanceTimersByTime(999);
    expect(controller.state().text).toBe('已复制');
    vi.advanceTimersByTime(1);
    expect(controller.state().text).toBe('');
  });

  it('restarts counter and clear for a new text, and ignores the same text', () => {
    const { controller, changes } = line(TOAST_CLEAR_MS, true);
    controller.set('a');
    vi.advanceTimersByTime(2000);
    controller.set('b');
    expect(controller.state().counter).toBe(3);
    vi.advanceTimersByTime(2500);
    expect(controller.state().text).toBe('b');
    const before = changes.length;
    controller.set('b');
    expect(changes.length).toBe(before);
    vi.advanceTimersByTime(500);
    expect(controller.state().text).toBe('');
  });

  it('clears at once when clicked', () => {
    const { controller } = line(TOAST_CLEAR_MS, true);
    controller.set('a');
    controller.clear();
    expect(controller.state().text).toBe('');
    vi.advanceTimersByTime(5000);
    expect(controller.state().text).toBe('');
  });
});

describe('notice line', () => {
  it('clears 4 s after it was set; the same text set again restarts nothing', () => {
    const { controller } = line(NOTICE_CLEAR_MS, false);
    controller.set('已保存');
    vi.advanceTimersByTime(3000);
    controller.set('已保存');
    vi.advanceTimersByTime(1000);
    expect(controller.state().text).toBe('');
  });

  it('a new text gets its own 4 s', () => {
    const { controller } = line(NOTICE_CLEAR_MS, false);
    controller.set('一');
    vi.advanceTimersByTime(3000);
    controller.set('二');
    vi.advanceTimersByTime(3999);
    expect(controller.state().text).toBe('二');
    vi.advanceTimersByTime(1);
    expect(controller.state().text).toBe('');
  });
});
