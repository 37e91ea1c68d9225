// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { appendPlatformQuery, createRuntimePlatformQuery } from './platform';

describe('runtime-platform query', () => {
  const cases: [string, string, string][] = [
    ['a bare path', '/api/app/ai-runtime', '/api/app/ai-runtime?platform=linux&arch=x86_64'],
    ['a path with a query', '/api/update?channel=beta', '/api/update?channel=beta&platform=linux&arch=x86_64'],
  ];
  for (const [name, path, expected] of cases) it(name, () => expect(appendPlatformQuery(path, { platform: 'linux', arch: 'x86_64' })).toBe(expected));

  it('encodes both values', () => {
    expect(appendPlatformQuery('/p', { platform: 'a b', arch: 'x&y' })).toBe('/p?platform=a%20b&arch=x%26y');
  });

  it('asks once per page life and again only after a failed call', async () => {
    const answers: (() => Promise<unknown>)[] = [
      () => Promise.reject(new Error('shell is not available')),
      async () => ({ platform: 'linux', arch: 'x86_64' }),
    ];
    let asked = 0;
    const query = createRuntimePlatformQuery(() => answers[Math.min(asked++, answers.length - 1)]());
    await expect(query.get()).rejects.toThrow('shell is not available');
    await expect(Promise.all([query.appendTo('/a'), query.appendTo('/b')])).resolves.toEqual([
      '/a?platform=linux&arch=x86_64',
      '/b?platform=linux&arch=x86_64',
    ]);
    await query.get();
    expect(asked).toBe(2);
  });

  it('reads wrong-typed answer fields as empty', async () => {
    const query = createRuntimePlatformQuery(async () => ({ platform: 1 }));
    expect(await query.get()).toEqual({ platform: '', arch: '' });
  });
});
