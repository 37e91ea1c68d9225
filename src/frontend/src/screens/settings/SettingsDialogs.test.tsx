import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FrameContext, type FrameContextValue } from '../../app/frameContext';
import { refreshRuntimeStatus } from '../../runtime';
import { SettingsDialogHost } from './SettingsDialogs';

// The runtime controls (their rows, the video component's among them) are another screen's to test;
// here only where they sit and the refresh are watched.
vi.mock('../../runtime', () => ({
  AiRuntimeControls: () => <div className="runtime-controls" />,
  refreshRuntimeStatus: vi.fn(async () => {}),
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.replaceChildren();
  vi.mocked(refreshRuntimeStatus).mockClear();
});

function render(dialog: string, installed: boolean) {
  const refreshSucaiStatus = vi.fn(async () => {});
  const sucaiState = { ffmpegRuntimeStatus: { installed } };
  const frame = {
    settingsDialog: dialog,
    setSettingsDialog: vi.fn(),
    aiEditingEnabled: false,
    setAiEditingEnabled: vi.fn(),
    setNotice: vi.fn(),
    setError: vi.fn(),
    sucai: { subscribe: () => () => {}, getState: () => sucaiState, refreshSucaiStatus },
  } as unknown as FrameContextValue;
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(<FrameContext.Provider value={frame}><SettingsDialogHost /></FrameContext.Provider>));
  return { frame, refreshSucaiStatus };
}

describe('the AI-editing dialog', () => {
  it('opening it refreshes the runtime and the FFmpeg status', () => {
    const { refreshSucaiStatus } = render('aiEditing', true);
    expect(refreshRuntimeStatus).toHaveBeenCalledTimes(1);
    expect(refreshSucaiStatus).toHaveBeenCalledTimes(1);
  });

  it('the switch row comes first, then the runtime controls and nothing after them', () => {
    render('aiEditing', true);
    const switchRow = document.querySelector('[role="switch"]')?.closest('.settings-row');
    const controls = document.querySelector('.runtime-controls');
    expect(switchRow?.nextElementSibling).toBe(controls);
    expect(controls?.nextElementSibling).toBeNull();
    // The video component's row is the controls' own: the dialog draws no second one.
    expect(document.body.textContent).not.toContain('视频处理组件');
  });

  it('the switch stores the flag and says so', () => {
    const { frame } = render('aiEditing', false);
    act(() => (document.querySelector('[role="switch"]') as HTMLButtonElement).click());
    expect(frame.setAiEditingEnabled).toHaveBeenCalledWith(true);
    expect(frame.setNotice).toHaveBeenCalledWith('已开启 AI 剪辑，请填写剪映草稿目录。');
  });

  it('another dialog asks for no refresh', () => {
    render('importPresets', false);
    expect(refreshRuntimeStatus).not.toHaveBeenCalled();
  });
});
