import { afterEach, describe, expect, it, vi } from 'vitest';
import { KEYS, storage, writeText } from './storage';

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  vi.restoreAllMocks();
});

describe('storage table', () => {
  it.each([
    { key: KEYS.windowWide, text: null, read: () => storage.windowWide.read(), expected: true },
    { key: KEYS.windowWide, text: 'false', read: () => storage.windowWide.read(), expected: false },
    { key: KEYS.windowWide, text: 'no', read: () => storage.windowWide.read(), expected: true },
    { key: KEYS.aiEditingEnabled, text: null, read: () => storage.aiEditingEnabled.read(), expected: true },
    { key: KEYS.aiEditingEnabled, text: 'false', read: () => storage.aiEditingEnabled.read(), expected: false },
    { key: KEYS.theme, text: null, read: () => storage.darkTheme.read(), expected: false },
    { key: KEYS.theme, text: 'dark', read: () => storage.darkTheme.read(), expected: true },
    { key: KEYS.theme, text: 'DARK', read: () => storage.darkTheme.read(), expected: false },
    { key: KEYS.onlinePresetInstallPaths, text: '{"a":"/p","b":"","c":3}', read: () => storage.onlinePresetInstallPaths.read(), expected: { a: '/p' } },
    { key: KEYS.onlinePresetInstallPaths, text: '[1]', read: () => storage.onlinePresetInstallPaths.read(), expected: {} },
    { key: KEYS.hotTemplatesCache, text: '{broken', read: () => storage.hotTemplatesCache.read(), expected: {} },
    { key: KEYS.favoritePresetIndex, text: '"text"', read: () => storage.favoritePresetIndex.read(), expected: undefined },
    { key: KEYS.favoritePresets, text: '["online:1",2,"local:x"]', read: () => storage.favoritePresets.read(), expected: ['online:1', 'local:x'] },
    { key: KEYS.customDoubaoVoices, text: '{}', read: () => storage.customDoubaoVoices.read(), expected: [] },
    { key: KEYS.sucaiSelectedLibraryId, text: null, read: () => storage.sucaiSelectedLibraryId.read(), expected: '' },
    { key: `${KEYS.smsCooldownPrefix}138`, text: 'soon', read: () => storage.smsCooldown.read(' 138 '), expected: 0 },
    { key: `${KEYS.smsCooldownPrefix}138`, text: '1700000000000', read: () => storage.smsCooldown.read('138'), expected: 1700000000000 },
  ])('$key stored as $text reads as $expected', ({ key, text, read, expected }) => {
    if (text !== null) localStorage.setItem(key, text);
    expect(read()).toEqual(expected);
  });

  it('writes the forms the readers take back', () => {
    storage.windowWide.write(false);
    storage.darkTheme.write(true);
    storage.videoEditingSettings.write({ materialVideoHeadTrimMs: 1000, useCompoundFragments: true });
    storage.recentSearches.write(['猫']);
    expect(localStorage.getItem(KEYS.windowWide)).toBe('false');
    expect(localStorage.getItem(KEYS.theme)).toBe('dark');
    expect(localStorage.getItem(KEYS.videoEditingSettings)).toBe('{"materialVideoHeadTrimMs":1000,"useCompoundFragments":true}');
    expect(sessionStorage.getItem(KEYS.recentSearches)).toBe('["猫"]');
    expect(storage.recentSearches.read()).toEqual(['猫']);
  });

  it('reads the default and reports the message when the storage refuses access', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(storage.windowWide.read()).toBe(true);
    expect(storage.sucaiMatchingPolicy.read()).toEqual({});
    expect(writeText(KEYS.theme, 'dark')).toBe('QuotaExceededError');
  });
});
