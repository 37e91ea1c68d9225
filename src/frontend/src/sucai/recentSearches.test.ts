// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createRecentSearches, normalizeRecentSearches, RECENT_READ_LIMIT } from './recentSearches';

function area(initial: string | null = null) {
  const box = { text: initial, failReads: false, failWrites: false };
  return {
    box,
    recent: createRecentSearches({
      read: () => {
        if (box.failReads) throw new Error('SecurityError');
        return box.text;
      },
      write: (text) => {
        if (box.failWrites) throw new Error('QuotaExceededError');
        box.text = text;
      },
    }),
  };
}

const LONG = 'x'.repeat(501);

describe('recent-search normalising', () => {
  it.each([
    ['a number, an empty text and a 501-character text', [3, '', LONG], []],
    ['texts trimmed, the first of duplicates kept', ['  海边 ', '海边', '日落'], ['海边', '日落']],
    ['500 characters kept', ['y'.repeat(500)], ['y'.repeat(500)]],
    ['the first ten', Array.from({ length: 12 }, (_, i) => `q${i}`), Array.from({ length: 10 }, (_, i) => `q${i}`)],
    ['not an array', { 0: 'a' }, []],
  ])('%s', (_name, value, expected) => {
    expect(normalizeRecentSearches(value)).toEqual(expected);
  });
});

describe('recent-search storage', () => {
  it.each([
    ['a value over the read limit', JSON.stringify(['a'.repeat(RECENT_READ_LIMIT)])],
    ['a value that is not an array', JSON.stringify({ list: ['a'] })],
    ['a value that is not JSON', '[oops'],
  ])('ignores %s and keeps the copy in memory', (_name, stored) => {
    const { box, recent } = area(JSON.stringify(['旧']));
    expect(recent.read()).toEqual(['旧']);
    box.text = stored;
    expect(recent.read()).toEqual(['旧']);
  });

  it('moves a repeated search to the front and keeps the ten newest of eleven', () => {
    const { box, recent } = area();
    for (let i = 1; i <= 11; i += 1) recent.remember(` 查询${i} `);
    expect(recent.read()).toEqual(Array.from({ length: 10 }, (_, i) => `查询${11 - i}`));
    recent.remember('查询5');
    expect(recent.read().slice(0, 3)).toEqual(['查询5', '查询11', '查询10']);
    expect(JSON.parse(box.text ?? '[]')).toHaveLength(10);
  });

  it('remembers nothing for an empty text and cuts a long one to 500 characters', () => {
    const { recent } = area();
    expect(recent.remember('   ')).toEqual([]);
    expect(recent.remember(`${'z'.repeat(600)}`)).toEqual(['z'.repeat(500)]);
  });

  it('serves the copy in memory when storage refuses reads and writes', () => {
    const { box, recent } = area();
    box.failWrites = true;
    box.failReads = true;
    expect(recent.remember('海边')).toEqual(['海边']);
    expect(recent.read()).toEqual(['海边']);
    recent.write([]);
    expect(recent.read()).toEqual([]);
  });
});
