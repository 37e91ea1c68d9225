// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { addSourcePaths, fileUrlPath, looksAbsolute, sourcePathsOf, webDropPaths } from './paths';

describe('source paths', () => {
  it.each([
    ['', ['/a'], '/a'],
    ['/a', ['/a'], '/a'],
    ['/a\n\n /b \r\n', [' /c ', '', '/b'], '/a\n/b\n/c'],
    ['/a\n/a', [], '/a'],
  ])('adding to %j %j gives %j', (current, added, expected) => {
    expect(addSourcePaths(current, added)).toBe(expected);
  });

  it('sends typed lines as typed, duplicates included', () => {
    expect(sourcePathsOf(' /a \r\n\n/a\n/b')).toEqual(['/a', '/a', '/b']);
  });

  it.each([
    ['/tmp/x', true],
    ['C:\\x', true],
    ['d:/x', true],
    ['\\\\server\\share', true],
    ['relative/x', false],
    ['C:x', false],
    ['', false],
  ])('%j looks absolute: %s', (path, expected) => {
    expect(looksAbsolute(path)).toBe(expected);
  });

  it.each([
    ['file:///tmp/a%20b', '/tmp/a b'],
    ['file://localhost/tmp/x', '/tmp/x'],
    ['file:///C:/Users/x', 'C:/Users/x'],
    ['file:///bad%zz', '/bad%zz'],
    ['/plain', '/plain'],
  ])('file URL %j names %j', (url, path) => {
    expect(fileUrlPath(url)).toBe(path);
  });
});

describe('web drops', () => {
  const none = { files: [], uriList: '', plainText: '' };
  it.each([
    ['file paths first', { ...none, files: [{ path: '/f' }, {}], uriList: 'file:///u' }, ['/f']],
    ['uri list before plain text', { ...none, uriList: 'file:///tmp/a%20b\r\nrelative', plainText: '/p' }, ['/tmp/a b']],
    ['plain text', { ...none, plainText: ' /x \nhttp://host/y\nz' }, ['/x']],
    ['uri list comments skipped', { ...none, uriList: '# comment\nfile:///k' }, ['/k']],
    ['nothing usable', { ...none, plainText: 'hello' }, []],
  ])('%s', (_name, data, expected) => {
    expect(webDropPaths(data)).toEqual(expected);
  });
});
