// A fetch for the Vitest tables: answers by exact URL (or URL prefix ending in "*"), records every
// request, and honours abort signals the way a browser fetch does. An answer is a Response, an
// Error to throw (a network failure), or "hang" for a service that never answers.
export type FakeReply = Response | Error | 'hang';
export type FakeRoute = FakeReply | ((init: RequestInit, url: string) => FakeReply | Promise<FakeReply>);

export interface FakeRequest {
  url: string;
  init: RequestInit;
}

export interface FakeFetch {
  (input: string, init?: RequestInit): Promise<Response>;
  requests: FakeRequest[];
  route(url: string, answer: FakeRoute): FakeFetch;
}

export function jsonResponse(body: unknown, status = 200, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json', ...headers } });
}

export function htmlResponse(status: number, html = '<html>bad gateway</html>'): Response {
  return new Response(html, { status, headers: { 'content-type': 'text/html; charset=utf-8' } });
}

function abortError(): Error {
  return new DOMException('This operation was aborted', 'AbortError');
}

export function createFakeFetch(routes: Record<string, FakeRoute> = {}): FakeFetch {
  const table = new Map(Object.entries(routes));
  const find = (url: string) => {
    if (table.has(url)) return table.get(url);
    for (const [pattern, answer] of table) if (pattern.endsWith('*') && url.startsWith(pattern.slice(0, -1))) return answer;
    return undefined;
  };
  const fake = (async (input: string, init: RequestInit = {}) => {
    fake.requests.push({ url: input, init });
    const signal = init.signal;
    if (signal?.aborted) throw abortError();
    const route = find(input);
    if (route === undefined) throw new TypeError(`Failed to fetch ${input}`);
    const reply = typeof route === 'function' ? await route(init, input) : route;
    if (reply === 'hang') {
      return new Promise<Response>((_, reject) => {
        if (!signal) return;
        signal.addEventListener('abort', () => reject(abortError()));
      });
    }
    if (reply instanceof Error) throw reply;
    return reply.clone();
  }) as FakeFetch;
  fake.requests = [];
  fake.route = (url, answer) => {
    table.set(url, answer);
    return fake;
  };
  return fake;
}
