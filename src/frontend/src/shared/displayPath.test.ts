// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { displayPath } from './displayPath';

describe('displayPath', () => {
  const cases: [string, string, string][] = [
    ['extended UNC becomes a plain share', '\\\\?\\UNC\\server\\share\\a.db', '\\\\server\\share\\a.db'],
    ['extended drive path loses its prefix', '\\\\?\\C:\\素材\\sucai.db', 'C:\\素材\\sucai.db'],
    ['plain share is kept', '\\\\server\\share', '\\\\server\\share'],
    ['POSIX path is kept', '/home/u/.kanvo/sucai.db', '/home/u/.kanvo/sucai.db'],
    ['drive path is kept', 'C:\\x', 'C:\\x'],
    ['prefix elsewhere is kept', 'C:\\\\?\\x', 'C:\\\\?\\x'],
    ['lower-case unc is only the plain prefix', '\\\\?\\unc\\s\\x', 'unc\\s\\x'],
    ['empty stays empty', '', ''],
  ];
  it.each(cases)('%s', (_name, path, shown) => expect(displayPath(path)).toBe(shown));
});
