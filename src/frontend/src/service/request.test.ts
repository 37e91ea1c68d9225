// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createFakeClock } from '../testing/fakeClock';
import { createFakeFetch, htmlResponse, jsonResponse, type FakeRoute } from '../testing/fakeFetch';
import { ApiRequestError, cooldownValue, retryAfterSeconds } from './apiError';
import { CONNECT_MESSAGE, createServiceTransport } from './request';

const A = 'https://a.example';
const B = 'https://b.example';
const NOW_MS = Date.UTC(2026, 0, 1);

function setup(routes: Record<string, FakeRoute>, bases = [A, B]) {
  const fetch = createFakeFetch(routes);
  const clock = createFakeClock(NOW_MS);
  const transport = createServiceTransport({ fetch, baseUrls: () => bases, clock });
  return { fetch, clock, transport };
}

async function failure(promise: Promise<unknown>): Promise<ApiRequestError> {
  try {
    await promise;
  } catch (error) {
    return error as ApiRequestError;
  }
  throw new Error('expected a failure');
}

const fields = (error: ApiRequestError) => ({
  name: error.name,
  message: error.message,
  status: error.status,
  code: error.code,
  retryAfterSeconds: error.retryAfterSeconds,
  data: error.data,
});

describe('retry-after and cooldown values', () => {
  const retryCases: [string, string | null, number][] = [
    ['absent', null, 0],
    ['whole seconds', '30', 30],
    ['fraction rounded up', '12.1', 13],
    ['negative', '-4', 0],
    ['an HTTP date 90 s ahead', new Date(NOW_MS + 89_500).toUTCString(), 89],
    ['an HTTP date in the past', new Date(NOW_MS - 60_000).toUTCString(), 0],
    ['junk', 'soon', 0],
    ['empty', '', 0],
  ];
  for (const [name, header, seconds] of retryCases) it(`retry-after ${name}`, () => expect(retryAfterSeconds(header, NOW_MS)).toBe(seconds));

  const cooldownCases: [unknown, number][] = [
    [100000, 86400],
    [12.1, 13],
    [60, 60],
    [0, 0],
    [-3, 0],
    [Number.POSITIVE_INFINITY, 0],
    [Number.NaN, 0],
    ['30', 0],
    [null, 0],
  ];
  for (const [value, seconds] of cooldownCases) it(`cooldown of ${String(value)}`, () => expect(cooldownValue(value)).toBe(seconds));
});

describe('request helper', () => {
  it('resolves with the JSON body and sends the caller options to the first base URL', async () => {
    const { fetch, transport } = setup({ [`${A}/api/x`]: jsonResponse({ ok: 1 }) });
    await expect(transport.request('/api/x', { method: 'POST', headers: { 'X-A': '1' }, body: '{}' })).resolves.toEqual({ ok: 1 });
    expect(fetch.requests.map((r) => [r.url, r.init.method, r.init.body])).toEqual([[`${A}/api/x`, 'POST', '{}']]);
    expect(fetch.requests[0].init.headers).toEqual({ 'X-A': '1' });
  });

  it('moves on from an HTML answer to the next base URL', async () => {
    const { fetch, transport } = setup({ [`${A}/api/x`]: htmlResponse(502), [`${B}/api/x`]: jsonResponse({ from: 'b' }) });
    await expect(transport.request('/api/x')).resolves.toEqual({ from: 'b' });
    expect(fetch.requests.map((r) => r.url)).toEqual([`${A}/api/x`, `${B}/api/x`]);
  });

  const singleBaseFailures: { name: string; route: FakeRoute; expected: Partial<ReturnType<typeof fields>> }[] = [
    {
      name: 'an HTML answer names the base, the status and the content type',
      route: htmlResponse(502),
      expected: { message: `API ${A} returned 502 text/html; charset=utf-8`, status: 502, code: 'invalid_response' },
    },
    {
      name: 'an answer without content type says non-JSON response',
      route: () => new Response(new Uint8Array([120]), { status: 200 }),
      expected: { message: `API ${A} returned 200 non-JSON response`, status: 200, code: 'invalid_response' },
    },
    {
      name: 'a JSON 401 with only `error` gives it as message and code',
      route: jsonResponse({ error: 'unauthorized' }, 401),
      expected: { message: 'unauthorized', status: 401, code: 'unauthorized', data: { error: 'unauthorized' } },
    },
    {
      name: 'a JSON error with `message` and `error` shows the message',
      route: jsonResponse({ message: '验证码错误', error: 'invalid_verification_code' }, 400),
      expected: { message: '验证码错误', code: 'invalid_verification_code' },
    },
    {
      name: 'a JSON error without texts says HTTP and the status',
      route: jsonResponse([1], 500),
      expected: { message: 'HTTP 500', status: 500, code: '', data: {} },
    },
    {
      name: 'a JSON 429 carries retry-after',
      route: jsonResponse({ error: 'sms_too_frequent' }, 429, { 'retry-after': '30' }),
      expected: { status: 429, code: 'sms_too_frequent', retryAfterSeconds: 30 },
    },
    {
      name: 'a body that does not parse',
      route: () => new Response('{oops', { status: 200, headers: { 'content-type': 'application/json' } }),
      expected: { message: '服务器响应异常，请稍后重试。', status: 200, code: 'invalid_response' },
    },
    {
      name: 'a network failure',
      route: new TypeError('Failed to fetch'),
      expected: { message: 'Failed to fetch', status: 0, code: 'network_error' },
    },
  ];
  for (const c of singleBaseFailures) {
    it(c.name, async () => {
      const { transport } = setup({ [`${A}/api/x`]: c.route }, [A]);
      const error = await failure(transport.request('/api/x'));
      expect(error).toBeInstanceOf(ApiRequestError);
      expect(fields(error)).toMatchObject({ name: 'ApiRequestError', ...c.expected });
    });
  }

  it('a JSON answer is final, successful or not: the second base is not asked after a JSON 500', async () => {
    const { fetch, transport } = setup({ [`${A}/api/x`]: jsonResponse({ message: '服务维护中' }, 500), [`${B}/api/x`]: jsonResponse({}) });
    expect((await failure(transport.request('/api/x'))).message).toBe('服务维护中');
    expect(fetch.requests).toHaveLength(1);
  });

  it('fails with the last remembered error when every base fails, and with the connect text when there is none', async () => {
    const { transport } = setup({ [`${A}/api/x`]: new TypeError('a down'), [`${B}/api/x`]: htmlResponse(503) });
    expect((await failure(transport.request('/api/x'))).message).toBe(`API ${B} returned 503 text/html; charset=utf-8`);
    const none = setup({}, []);
    expect(fields(await failure(none.transport.request('/api/x')))).toMatchObject({ message: CONNECT_MESSAGE, status: 0, code: '' });
  });

  it('an auth-code path fails at once on a network failure', async () => {
    const { fetch, transport } = setup({ [`${A}/api/auth/sms/send-code`]: new TypeError('down'), [`${B}/api/auth/sms/send-code`]: jsonResponse({}) });
    expect((await failure(transport.request('/api/auth/sms/send-code', { method: 'POST' }))).code).toBe('network_error');
    expect(fetch.requests).toHaveLength(1);
  });

  const timeouts: { name: string; path: string; limitMs: number; next: boolean; timeoutMs?: number }[] = [
    { name: '/api/auth/me times out after 15 s and the next base is asked', path: '/api/auth/me', limitMs: 15_000, next: true },
    { name: '/api/auth/sms/login times out after 15 s and fails at once', path: '/api/auth/sms/login', limitMs: 15_000, next: false },
    { name: 'an untimed path that never answers ends at 60 s and the next base is asked', path: '/api/hot-templates', limitMs: 60_000, next: true },
    { name: 'a caller limit of 15 s applies to an untimed path', path: '/api/app/ai-runtime', limitMs: 15_000, next: true, timeoutMs: 15_000 },
    { name: 'the timed paths keep 15 s whatever the caller asks', path: '/api/auth/me', limitMs: 15_000, next: true, timeoutMs: 90_000 },
  ];
  for (const c of timeouts) {
    it(c.name, async () => {
      const { fetch, clock, transport } = setup({ [`${A}${c.path}`]: 'hang', [`${B}${c.path}`]: c.next ? jsonResponse({ from: 'b' }) : 'hang' });
      const outcome = transport.request(c.path, { timeoutMs: c.timeoutMs }).then(
        (value) => ({ value }),
        (error: ApiRequestError) => ({ error: fields(error) }),
      );
      await clock.advance(c.limitMs - 1);
      expect(fetch.requests).toHaveLength(1);
      await clock.advance(1);
      if (c.next) {
        expect(await outcome).toEqual({ value: { from: 'b' } });
        expect(fetch.requests.map((r) => r.url)).toEqual([`${A}${c.path}`, `${B}${c.path}`]);
      } else {
        expect(await outcome).toEqual({
          error: { name: 'ApiRequestError', message: '请求超时，请稍后重试。', status: 0, code: 'request_timeout', retryAfterSeconds: 0, data: {} },
        });
        expect(fetch.requests).toHaveLength(1);
      }
      expect(clock.pendingTimers()).toBe(0);
    });
  }

  it('the caller aborting an untimed request fails that attempt; every base then fails and no timer is left', async () => {
    const { fetch, clock, transport } = setup({ [`${A}/api/x`]: 'hang', [`${B}/api/x`]: 'hang' });
    const controller = new AbortController();
    const outcome = failure(transport.request('/api/x', { signal: controller.signal }));
    await clock.advance(10);
    controller.abort();
    const error = await outcome;
    expect(error.code).toBe('network_error');
    expect(fetch.requests).toHaveLength(2);
    expect(clock.pendingTimers()).toBe(0);
  });

  it('a timed request follows an already aborted caller signal without a time-out', async () => {
    const { transport } = setup({ [`${A}/api/auth/me`]: 'hang', [`${B}/api/auth/me`]: 'hang' });
    const controller = new AbortController();
    controller.abort();
    expect((await failure(transport.request('/api/auth/me', { signal: controller.signal }))).code).toBe('network_error');
  });
});

describe('catalogue fetch', () => {
  const urls = [`${A}/api/app-config`, `${B}/api/app-config`];

  it('GETs without cache and resolves with the first good JSON, whatever its content type', async () => {
    const { fetch, transport } = setup({
      [urls[0]]: new Response('{"a":1}', { status: 200, headers: { 'content-type': 'text/plain' } }),
    });
    await expect(transport.catalogueFetch(urls, null, 'app config')).resolves.toEqual({ a: 1 });
    expect(fetch.requests[0].init).toMatchObject({ method: 'GET', cache: 'no-store' });
  });

  const lastFailures: [string, FakeRoute, string][] = [
    ['a status that is not 2xx', jsonResponse({}, 503), 'Failed to load app config: 503'],
    ['a body that does not parse', htmlResponse(200), ''],
    ['a network failure', new TypeError('Failed to fetch'), 'Failed to fetch'],
  ];
  for (const [name, route, message] of lastFailures) {
    it(`tries the next URL after ${name} and reports the last failure`, async () => {
      const { fetch, transport } = setup({ [urls[0]]: new TypeError('first'), [urls[1]]: route });
      const error = await failure(transport.catalogueFetch(urls, null, 'app config'));
      if (message) expect(error.message).toBe(message);
      else expect(error).toBeInstanceOf(SyntaxError);
      expect(fetch.requests).toHaveLength(2);
    });
  }

  it('ends at once on the caller abort, with the abort error', async () => {
    const { fetch, clock, transport } = setup({ [urls[0]]: 'hang', [urls[1]]: jsonResponse({}) });
    const controller = new AbortController();
    const outcome = failure(transport.catalogueFetch(urls, controller.signal, 'preset list'));
    await clock.advance(5);
    controller.abort();
    expect((await outcome).name).toBe('AbortError');
    expect(fetch.requests).toHaveLength(1);
    expect(clock.pendingTimers()).toBe(0);
  });

  const limits: [string, number | undefined, number][] = [
    ['a URL that never answers fails after 60 s as a time-out and the next is tried', undefined, 60_000],
    ['the update check gives up on a URL after its 30 s', 30_000, 30_000],
  ];
  for (const [name, timeoutMs, limitMs] of limits) {
    it(name, async () => {
      const { fetch, clock, transport } = setup({ [urls[0]]: 'hang', [urls[1]]: 'hang' });
      const outcome = failure(transport.catalogueFetch(urls, new AbortController().signal, 'update info', { timeoutMs }));
      await clock.advance(limitMs - 1);
      expect(fetch.requests).toHaveLength(1);
      await clock.advance(1);
      expect(fetch.requests).toHaveLength(2);
      await clock.advance(limitMs);
      expect(fields(await outcome)).toMatchObject({ message: '请求超时，请稍后重试。', code: 'request_timeout', status: 0 });
    });
  }
});
