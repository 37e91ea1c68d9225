// @vitest-environment node
// Names, notes and tags from the service reach the page; the page must never parse them as HTML.
import { describe, expect, it } from 'vitest';

// Every script of the page, tests included, as text.
const SOURCES = import.meta.glob('./**/*.{ts,tsx,js,jsx,mjs}', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

// Built from pieces so this file does not match itself.
const FORBIDDEN: { name: string; pattern: RegExp }[] = [
  { name: 'dangerously' + 'SetInnerHTML', pattern: new RegExp('dangerously' + 'SetInnerHTML') },
  { name: 'inner' + 'HTML assignment', pattern: new RegExp('\\.\\s*inner' + 'HTML\\s*(?:\\+|\\|\\||&&|\\?\\?)?=(?!=)') },
  { name: 'inner' + 'HTML assignment by key', pattern: new RegExp('\\[\\s*[\'"`]inner' + 'HTML[\'"`]\\s*\\]\\s*(?:\\+|\\|\\||&&|\\?\\?)?=(?!=)') },
];

function rawHtmlUses(text: string): string[] {
  return FORBIDDEN.filter(({ pattern }) => pattern.test(text)).map(({ name }) => name);
}

describe('no raw HTML in the page', () => {
  it('recognises the forms it forbids', () => {
    expect(rawHtmlUses('el.inner' + 'HTML = text;')).toHaveLength(1);
    expect(rawHtmlUses('el.inner' + 'HTML += text;')).toHaveLength(1);
    expect(rawHtmlUses('el["inner' + 'HTML"] = text;')).toHaveLength(1);
    expect(rawHtmlUses('<div dangerously' + 'SetInnerHTML={{ __html: x }} />')).toHaveLength(1);
    expect(rawHtmlUses('if (el.inner' + 'HTML === "") {}')).toEqual([]);
    expect(rawHtmlUses('el.textContent = text;')).toEqual([]);
  });

  it('finds none anywhere in the sources', () => {
    const files = Object.keys(SOURCES);
    expect(files).toContain('./main.tsx');
    const offenders = files
      .map((file) => ({ file, uses: rawHtmlUses(SOURCES[file]) }))
      .filter((entry) => entry.uses.length > 0);
    expect(offenders).toEqual([]);
  });
});
