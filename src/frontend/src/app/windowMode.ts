// The window's two widths: wide (660 logical pixels) and narrow (420), keeping the current
// height but never below 655. The shell reports the inner size in physical pixels.
import { win as shellWindow, type WindowSize } from '../bridge';
import { storage } from './storage';

export const WIDE_WIDTH = 660;
export const NARROW_WIDTH = 420;
export const MIN_HEIGHT = 655;

export interface WindowOps {
  scaleFactor(): Promise<number>;
  innerSize(): Promise<WindowSize>;
  setSize(size: WindowSize): Promise<unknown>;
}

export function logicalSizeFor(wide: boolean, physical: WindowSize, scale: number): WindowSize {
  const factor = Number.isFinite(scale) && scale > 0 ? scale : 1;
  return {
    width: wide ? WIDE_WIDTH : NARROW_WIDTH,
    height: Math.max(MIN_HEIGHT, Math.round(physical.height / factor)),
  };
}

export async function applyWindowMode(wide: boolean, ops: WindowOps = shellWindow): Promise<void> {
  const scale = await ops.scaleFactor();
  const physical = await ops.innerSize();
  await ops.setSize(logicalSizeFor(wide, physical, scale));
}

// The mode button: the window is resized first, and only then is the mode stored and shown, so
// a refused resize leaves everything as it was (the caller shows the message).
export async function switchWindowMode(currentWide: boolean, ops: WindowOps = shellWindow): Promise<boolean> {
  const next = !currentWide;
  await applyWindowMode(next, ops);
  storage.windowWide.write(next);
  return next;
}
