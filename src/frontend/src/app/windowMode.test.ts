import { afterEach, describe, expect, it } from 'vitest';
import { installFakeTransport } from '../testing/fakeTransport';
import { KEYS, storage } from './storage';
import { applyWindowMode, logicalSizeFor, switchWindowMode } from './windowMode';

let fake: ReturnType<typeof installFakeTransport>;
afterEach(() => {
  fake?.restore();
  localStorage.clear();
});

function windowAt(scale: number, width: number, height: number) {
  fake = installFakeTransport({
    'window.scale_factor': scale,
    'window.inner_size': { width, height },
    'window.set_size': null,
  });
}

describe('window mode', () => {
  it.each([
    { stored: null, scale: 1, physical: { width: 420, height: 700 }, expected: { width: 660, height: 700 } },
    { stored: 'false', scale: 1, physical: { width: 660, height: 700 }, expected: { width: 420, height: 700 } },
    { stored: 'true', scale: 1, physical: { width: 660, height: 500 }, expected: { width: 660, height: 655 } },
    { stored: null, scale: 2, physical: { width: 1320, height: 1401 }, expected: { width: 660, height: 701 } },
    { stored: 'false', scale: 2, physical: { width: 1320, height: 1000 }, expected: { width: 420, height: 655 } },
    { stored: null, scale: 1.25, physical: { width: 825, height: 1000 }, expected: { width: 660, height: 800 } },
  ])('stored $stored at scale $scale sets $expected.width × $expected.height', async ({ stored, scale, physical, expected }) => {
    if (stored !== null) localStorage.setItem(KEYS.windowWide, stored);
    windowAt(scale, physical.width, physical.height);
    await applyWindowMode(storage.windowWide.read());
    expect(fake.callsTo('window.set_size').map((call) => call.args)).toEqual([expected]);
  });

  it('treats a scale the shell cannot give as 1', () => {
    expect(logicalSizeFor(true, { width: 0, height: 800 }, 0)).toEqual({ width: 660, height: 800 });
  });

  it('stores the other mode only after the resize succeeded', async () => {
    windowAt(1, 660, 700);
    await expect(switchWindowMode(true)).resolves.toBe(false);
    expect(localStorage.getItem(KEYS.windowWide)).toBe('false');
    fake.fail('window.set_size', '窗口不可调整');
    await expect(switchWindowMode(false)).rejects.toBe('窗口不可调整');
    expect(localStorage.getItem(KEYS.windowWide)).toBe('false');
  });
});
