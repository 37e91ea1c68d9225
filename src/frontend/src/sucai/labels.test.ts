// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatCount, sucaiStateLabel } from './labels';

describe('sucaiStateLabel', () => {
  const cases: { name: string; counts: Record<string, unknown>; label: string }[] = [
    { name: 'pending sources, no materials', counts: { pending_source_count: 3, material_count: 0 }, label: '待整理 3 个' },
    { name: 'pending grouped', counts: { pending_source_count: 12345 }, label: '待整理 12,345 个' },
    { name: 'pending wins over the rest', counts: { pending_source_count: 1, material_count: 9, analyzed_count: 2 }, label: '待整理 1 个' },
    { name: 'empty', counts: {}, label: '空素材库' },
    { name: 'not all analysed', counts: { material_count: 10, analyzed_count: 4, embedded_count: 4 }, label: '待理解 6 个' },
    { name: 'index behind', counts: { material_count: 10, analyzed_count: 10, embedded_count: 7 }, label: '待更新索引 3 个' },
    { name: 'ready', counts: { material_count: 10, analyzed_count: 10, embedded_count: 10 }, label: '已准备好' },
    { name: 'counts as text read as numbers', counts: { material_count: '2', analyzed_count: '2', embedded_count: 'x' }, label: '待更新索引 2 个' },
  ];
  it.each(cases)('$name', (c) => expect(sucaiStateLabel(c.counts)).toBe(c.label));
});

describe('formatCount', () => {
  const cases: [unknown, string][] = [[0, '0'], [undefined, '0'], [1234567, '1,234,567'], [Number.NaN, '0']];
  it.each(cases)('%s', (value, text) => expect(formatCount(value)).toBe(text));
});
