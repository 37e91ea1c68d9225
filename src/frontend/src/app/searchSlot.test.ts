// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { applySearch, searchButton } from './searchSlot';

describe('search slot', () => {
  it.each([
    { field: '', applied: '', loading: false, button: null },
    { field: '猫', applied: '', loading: false, button: { label: '搜索', disabled: false, action: 'apply' } },
    { field: '猫', applied: '猫', loading: false, button: { label: '清除', disabled: false, action: 'clear' } },
    { field: '', applied: '猫', loading: false, button: { label: '清除', disabled: false, action: 'clear' } },
    { field: ' 猫 ', applied: '猫', loading: false, button: { label: '清除', disabled: false, action: 'clear' } },
    { field: '狗', applied: '猫', loading: true, button: { label: '搜索中', disabled: true, action: 'none' } },
  ])('field "$field", applied "$applied", loading $loading', ({ field, applied, loading, button }) => {
    expect(searchButton({ field, applied }, loading)).toEqual(button);
  });

  it('applies the trimmed text and keeps an unchanged query as it is', () => {
    expect(applySearch({ field: '  猫  ', applied: '' })).toEqual({ field: '  猫  ', applied: '猫' });
    const same = { field: '猫 ', applied: '猫' };
    expect(applySearch(same)).toBe(same);
  });
});
