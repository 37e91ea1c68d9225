// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { MAX_DEPTH, sameJson } from './sameJson';

function nested(depth: number): unknown {
  let value: unknown = 1;
  for (let i = 0; i < depth; i += 1) value = [value];
  return value;
}

describe('sameJson', () => {
  it.each([
    ['equal primitives', 'a', 'a', true],
    ['different primitives', 1, '1', false],
    ['null and an object', null, {}, false],
    ['null and null', null, null, true],
    ['undefined and null', undefined, null, false],
    ['an array and an object', [], {}, false],
    ['an object and an array', { 0: 1 }, [1], false],
    ['arrays in another order', [1, 2], [2, 1], false],
    ['arrays of other lengths', [1], [1, 1], false],
    ['objects with keys in another order', { a: 1, b: [{ c: 'x' }] }, { b: [{ c: 'x' }], a: 1 }, true],
    ['a nested difference', { a: [{ c: 'x' }] }, { a: [{ c: 'y' }] }, false],
    ['a missing key against an undefined one', { a: 1 }, { b: 1 }, false],
    ['an extra key', { a: 1 }, { a: 1, b: 2 }, false],
  ])('%s', (_name, a, b, expected) => {
    expect(sameJson(a, b)).toBe(expected);
    expect(sameJson(b, a)).toBe(expected);
  });

  it('counts a walk deeper than its bound as a difference, and one within it by content', () => {
    expect(sameJson(nested(MAX_DEPTH - 1), nested(MAX_DEPTH - 1))).toBe(true);
    expect(sameJson(nested(MAX_DEPTH + 1), nested(MAX_DEPTH + 1))).toBe(false);
    const shared = nested(MAX_DEPTH + 10);
    expect(sameJson(shared, shared)).toBe(true);
  });
});
