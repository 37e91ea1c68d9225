// The download-and-install gate shared by every screen that installs: at most one download or
// installation started by the page runs at a time. While its text is set a window-wide overlay
// shows it and install buttons are disabled. Also holds the key of the card being installed and
// the key of the one card of all screens whose preview plays inline.
import { createObservable } from '../service/observable';

export const GATE_BUSY_TOAST = '正在下载或安装，请稍候完成后再操作。';

export interface SharedCardState {
  busyText: string;
  installingKey: string;
  inlinePreviewKey: string;
}

let state: SharedCardState = { busyText: '', installingKey: '', inlinePreviewKey: '' };
const changes = createObservable();

function update(patch: Partial<SharedCardState>): void {
  state = { ...state, ...patch };
  changes.notify();
}

export const sharedCards = {
  get: (): SharedCardState => state,
  subscribe: changes.subscribe,
  // False (after the busy toast) when another download or installation runs.
  beginGate(text: string, toast: (text: string) => void): boolean {
    if (state.busyText) {
      toast(GATE_BUSY_TOAST);
      return false;
    }
    update({ busyText: text || ' ' });
    return true;
  },
  endGate(): void {
    update({ busyText: '' });
  },
  setInstallingKey(key: string): void {
    update({ installingKey: key });
  },
  setInlinePreview(key: string): void {
    if (state.inlinePreviewKey !== key) update({ inlinePreviewKey: key });
  },
  // Stops the inline preview of `key` only; another card may have started since.
  stopInlinePreview(key: string): void {
    if (state.inlinePreviewKey === key) update({ inlinePreviewKey: '' });
  },
};
