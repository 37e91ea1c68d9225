// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { recentTasksOf, taskTimeText, taskUrl } from './homeTexts';

describe('task time text', () => {
  // Times are made in local time, so the table holds in any time zone.
  it.each([
    ['zero', 0, ''],
    ['missing', undefined, ''],
    ['not a number', '1767225600', ''],
    ['infinite', Number.POSITIVE_INFINITY, ''],
    ['beyond any date', 1e20, ''],
    ['two-digit fields', new Date(2026, 0, 2, 8, 5).getTime() / 1000, '01-02 08:05'],
    ['late evening', new Date(2026, 11, 31, 23, 59, 30).getTime() / 1000, '12-31 23:59'],
  ])('%s', (_name, seconds, text) => {
    expect(taskTimeText(seconds)).toBe(text);
  });
});

describe('task address', () => {
  it.each([
    ['plain id', 17651, 'task_1', 'http://127.0.0.1:17651/kanvo/task_1'],
    ['a blank and a slash', 17651, 'a b/c', 'http://127.0.0.1:17651/kanvo/a%20b%2Fc'],
    ['other port, query characters', 40123, '?x=1&y#z', 'http://127.0.0.1:40123/kanvo/%3Fx%3D1%26y%23z'],
  ])('%s', (_name, port, id, url) => {
    expect(taskUrl(port, id)).toBe(url);
  });
});

describe('recent tasks reply', () => {
  it.each([
    ['no list', { tasks: [] }, []],
    ['entries without an id dropped', [{ title: 'x' }, null, { task_id: 't', title: 'T', updated_at: 5 }], ['t']],
  ])('%s', (_name, reply, ids) => {
    expect(recentTasksOf(reply).map((task) => task.task_id)).toEqual(ids);
  });

  it('keeps the fields as listed', () => {
    expect(recentTasksOf([{ task_id: 't', task_dir: '/d', title: 'T', created_at: 1, updated_at: 'x' }])).toEqual([
      { task_id: 't', task_dir: '/d', title: 'T', created_at: 1, updated_at: 0 },
    ]);
  });
});
