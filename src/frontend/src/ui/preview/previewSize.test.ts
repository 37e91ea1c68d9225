// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { previewFrameSize } from './previewSize';

describe('preview frame size', () => {
  it.each([
    ['a landscape video in the narrow window', 1920, 1080, 660, 655, { width: 612, height: 344.25, dialogWidth: 628 }],
    ['before its metadata arrive (9 x 16)', 9, 16, 660, 655, { width: 265.5, height: 472, dialogWidth: 281.5 }],
    ['an unknown size reads as 9 x 16', 0, 0, 660, 655, { width: 265.5, height: 472, dialogWidth: 281.5 }],
    ['a wide window caps the width at 720', 1920, 1080, 1600, 1000, { width: 720, height: 405, dialogWidth: 736 }],
    ['a tiny window keeps a 1-pixel frame', 1920, 1080, 10, 10, { width: 1, height: 0.5625, dialogWidth: 17 }],
  ])('%s', (_name, w, h, W, H, expected) => {
    const size = previewFrameSize(w, h, W, H);
    expect(size.width).toBeCloseTo(expected.width, 6);
    expect(size.height).toBeCloseTo(expected.height, 6);
    expect(size.dialogWidth).toBeCloseTo(expected.dialogWidth, 6);
  });
});
