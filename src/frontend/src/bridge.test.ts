import { afterEach, describe, expect, it, vi } from 'vitest';
import { assetUrl, decodeReply, inShell, shellServiceOrigins, onDragDrop, openDialog, openUrl, writeClipboard, emitLocal, installEventSink, invoke, listen, messageOf, setTransport, webkitTransport, win } from './bridge';

afterEach(() => {
  setTransport(null);
  delete window.__KANVO_SHELL__;
  delete window.webkit;
});

describe('decodeReply', () => {
  const cases: { name: string; text: unknown; value?: unknown; error?: unknown }[] = [
    { name: 'object value', text: '{"ok":true,"value":{"a":1}}', value: { a: 1 } },
    { name: 'null value', text: '{"ok":true,"value":null}', value: null },
    { name: 'missing value is null', text: '{"ok":true}', value: null },
    { name: 'text value', text: '{"ok":true,"value":"完成"}', value: '完成' },
    { name: 'failure text', text: '{"ok":false,"error":"Command x not found"}', error: 'Command x not found' },
    { name: 'failure without text', text: '{"ok":false}', error: 'shell reply without a message' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      if ('error' in c) {
        expect(() => decodeReply(c.text)).toThrow();
        try {
          decodeReply(c.text);
        } catch (reason) {
          expect(reason).toBe(c.error);
        }
      } else {
        expect(decodeReply(c.text)).toEqual(c.value);
      }
    });
  }
});

describe('messageOf', () => {
  const cases: { name: string; reason: unknown; text: string }[] = [
    { name: 'text', reason: '失败', text: '失败' },
    { name: 'error', reason: new Error('坏了'), text: '坏了' },
    { name: 'object with message', reason: { message: 'm' }, text: 'm' },
    { name: 'number', reason: 3, text: '3' },
  ];
  for (const c of cases) it(c.name, () => expect(messageOf(c.reason)).toBe(c.text));
});

describe('invoke', () => {
  it('sends the name and arguments and resolves with the value', async () => {
    const post = vi.fn().mockResolvedValue('{"ok":true,"value":[1,2]}');
    setTransport({ post });
    await expect(invoke('list_things', { libraryId: 'a' })).resolves.toEqual([1, 2]);
    expect(post).toHaveBeenCalledWith('invoke', 'list_things', { libraryId: 'a' });
  });

  it('sends an empty object when there are no arguments', async () => {
    const post = vi.fn().mockResolvedValue('{"ok":true,"value":null}');
    setTransport({ post });
    await invoke('get_cache_dir');
    expect(post).toHaveBeenCalledWith('invoke', 'get_cache_dir', {});
  });

  it('rejects with the command message text', async () => {
    setTransport({ post: vi.fn().mockResolvedValue('{"ok":false,"error":"Command nope not found"}') });
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('rejects with text when the transport itself fails', async () => {
    setTransport({ post: vi.fn().mockRejectedValue(new Error('gone')) });
    await expect(invoke('x')).rejects.toBe('gone');
  });

  it('rejects outside the shell', async () => {
    await expect(invoke('x')).rejects.toBe('shell is not available');
  });

  it('uses the WebKit message handler inside the shell', async () => {
    const postMessage = vi.fn().mockResolvedValue('{"ok":true,"value":7}');
    window.__KANVO_SHELL__ = { transport: 'webkit' };
    window.webkit = { messageHandlers: { kanvo: { postMessage } } };
    await expect(invoke('n', { a: 1 })).resolves.toBe(7);
    expect(postMessage).toHaveBeenCalledWith({ kind: 'invoke', name: 'n', args: { a: 1 } });
  });

  it('uses the harness\'s loopback HTTP with the run\'s token', async () => {
    const fetchMock = vi.fn(
      async (_url: string, _init: { method: string; headers: Record<string, string>; body: string }) =>
        new Response('{"ok":true,"value":"v"}', { status: 200 }),
    );
    vi.stubGlobal('fetch', fetchMock);
    window.__KANVO_SHELL__ = { transport: 'http', test: true, token: 't0k', serviceOrigins: [] };
    try {
      await expect(invoke('a b', { x: 1 })).resolves.toBe('v');
      await expect(win.hide()).resolves.toBe('v');
      expect(fetchMock.mock.calls.map(([url, init]) => [url, init.method, init.headers['X-Kanvo-Token'], init.body])).toEqual([
        ['/__ipc/a%20b', 'POST', 't0k', '{"x":1}'],
        ['/__shell/window.hide', 'POST', 't0k', '{}'],
      ]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('rejects with text when the harness refuses or cannot be reached', async () => {
    window.__KANVO_SHELL__ = { transport: 'http', token: 'bad' };
    const cases: [() => Promise<Response>, string][] = [
      [() => Promise.resolve(new Response('forbidden', { status: 403 })), 'shell refused the call (403)'],
      [() => Promise.reject(new TypeError('Failed to fetch')), 'Failed to fetch'],
    ];
    try {
      for (const [answer, text] of cases) {
        vi.stubGlobal('fetch', vi.fn(answer));
        await expect(invoke('x')).rejects.toBe(text);
      }
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('counts both transports as the shell and reads the service origins from the marker', () => {
    expect(inShell()).toBe(false);
    expect(shellServiceOrigins()).toEqual([]);
    for (const transport of ['webkit', 'http'] as const) {
      window.__KANVO_SHELL__ = { transport, serviceOrigins: ['http://127.0.0.1:9'] };
      expect(inShell()).toBe(true);
      expect(shellServiceOrigins()).toEqual(['http://127.0.0.1:9']);
    }
  });

  it('turns a WebKit rejection into text', async () => {
    window.webkit = { messageHandlers: { kanvo: { postMessage: vi.fn().mockRejectedValue(new Error('拒绝')) } } };
    await expect(webkitTransport.post('invoke', 'n', {})).rejects.toBe('拒绝');
  });
});

describe('window operations', () => {
  it('go to the shell under their operation names', async () => {
    const post = vi.fn().mockResolvedValue('{"ok":true,"value":null}');
    setTransport({ post });
    await win.setAlwaysOnTop(true);
    await win.setSize({ width: 420, height: 655 });
    expect(post.mock.calls).toEqual([
      ['shell', 'window.set_always_on_top', { value: true }],
      ['shell', 'window.set_size', { width: 420, height: 655 }],
    ]);
  });

  it('dialogs, opener and clipboard go to the shell with their arguments', async () => {
    const post = vi.fn().mockResolvedValue('{"ok":true,"value":"/home/u/a.zip"}');
    setTransport({ post });
    await expect(openDialog({ multiple: false, filters: [{ name: 'ZIP', extensions: ['zip'] }] })).resolves.toBe(
      '/home/u/a.zip',
    );
    await openUrl('https://example.com');
    await writeClipboard('复制');
    expect(post.mock.calls).toEqual([
      ['shell', 'dialog.open', { multiple: false, filters: [{ name: 'ZIP', extensions: ['zip'] }] }],
      ['shell', 'opener.open_url', { url: 'https://example.com' }],
      ['shell', 'clipboard.write_text', { text: '复制' }],
    ]);
  });
});

describe('events', () => {
  it('reach every listener until it unlistens', async () => {
    installEventSink();
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = await listen('resource-download-progress', first);
    const stopSecond = await listen('resource-download-progress', second);
    window.__kanvoEmit!('resource-download-progress', '{"downloaded":5}');
    stopFirst();
    window.__kanvoEmit!('resource-download-progress', '{"downloaded":6}');
    window.__kanvoEmit!('other-event', '{"downloaded":7}');
    expect(first.mock.calls).toEqual([[{ downloaded: 5 }]]);
    expect(second.mock.calls).toEqual([[{ downloaded: 5 }], [{ downloaded: 6 }]]);
    stopSecond();
  });

  it('skip payloads that are not JSON and survive a throwing listener', async () => {
    installEventSink();
    const good = vi.fn();
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const stopBad = await listen('e', () => {
      throw new Error('bad listener');
    });
    const stopGood = await listen('e', good);
    window.__kanvoEmit!('e', 'not json');
    emitLocal('e', 1);
    expect(good.mock.calls).toEqual([[1]]);
    expect(spy).toHaveBeenCalledTimes(1);
    stopBad();
    stopGood();
    spy.mockRestore();
  });
});

describe('onDragDrop', () => {
  it('receives the shell\'s drop events', async () => {
    installEventSink();
    const seen = vi.fn();
    const stop = await onDragDrop(seen);
    window.__kanvoEmit!('kanvo://drag-drop', '{"type":"drop","paths":["/a/b.mp4"],"position":{"x":1,"y":2}}');
    stop();
    expect(seen.mock.calls).toEqual([[{ type: 'drop', paths: ['/a/b.mp4'], position: { x: 1, y: 2 } }]]);
  });
});

describe('assetUrl', () => {
  it('encodes the whole path below the shell\'s base', () => {
    window.__KANVO_SHELL__ = { transport: 'webkit', assetBase: 'http://127.0.0.1:4000/tok/' };
    expect(assetUrl('/home/u/素材 1/a#b.png')).toBe(
      'http://127.0.0.1:4000/tok/%2Fhome%2Fu%2F%E7%B4%A0%E6%9D%90%201%2Fa%23b.png',
    );
  });
});
