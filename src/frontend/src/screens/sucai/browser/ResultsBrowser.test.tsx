import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Json } from '../../../bridge';
import { installFakeTransport, type FakeTransport } from '../../../testing/fakeTransport';
import type { SucaiLibrary } from '../../../sucai/snapshot';
import type { SucaiMaterial, SucaiSearchReply, SucaiSearchRequest } from '../../../sucai/search';
import { ResultsBrowser, type ResultsBrowserProps } from './ResultsBrowser';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Asked {
  request: SucaiSearchRequest;
  resolve(reply: SucaiSearchReply): void;
  reject(reason: unknown): void;
}

const material = (n: number, extra: Partial<SucaiMaterial> = {}): SucaiMaterial => ({
  id: `m${n}`, file_name: `clip-${n}.mp4`, path: `/data/clip-${n}.mp4`, type: 'video', duration_sec: 125.6, ...extra,
});

function reply(total: number, offset: number, count = Math.max(0, Math.min(24, total - offset)), extra: Partial<SucaiSearchReply> = {}): SucaiSearchReply {
  return {
    materials: Array.from({ length: count }, (_, i) => material(offset + i + 1)),
    total, offset, limit: 24, has_more: offset + count < total, mode: 'keyword', message: '', ...extra,
  };
}

const LIBRARIES = [{ id: 'lib-a', name: '旅行', root_path: '/a' }, { id: 'lib-b', name: '城市', root_path: '/b' }] as SucaiLibrary[];

let fake: FakeTransport & { restore(): void };
let host: HTMLElement;
let root: Root;
let asked: Asked[];
let results: SucaiMaterial[][];
let clears: number;
let props: ResultsBrowserProps;

async function render(patch: Partial<ResultsBrowserProps> = {}) {
  props = { ...props, ...patch };
  await act(async () => root.render(<ResultsBrowser {...props} />));
}

beforeEach(async () => {
  sessionStorage.clear();
  fake = installFakeTransport({ get_sucai_thumbnails: { missing_count: 0, thumbnails: {} } });
  asked = [];
  results = [];
  clears = 0;
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  props = {
    libraryId: 'lib-a',
    libraries: LIBRARIES,
    active: true,
    refreshKey: 0,
    onSearch: (request) => new Promise((resolve, reject) => asked.push({ request, resolve, reject })),
    onResults: (list) => results.push(list),
    onClearSelection: () => (clears += 1),
  };
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  fake.restore();
});

const text = () => host.textContent ?? '';
const all = (selector: string) => [...host.querySelectorAll<HTMLElement>(selector)];
const button = (name: string) => all('button').find((b) => b.textContent?.trim() === name || b.getAttribute('aria-label') === name) ?? null;
const answer = (index: number, value: SucaiSearchReply) => act(async () => asked[index].resolve(value));
async function click(element: Element | null) {
  expect(element).not.toBeNull();
  await act(async () => (element as HTMLElement).click());
}
async function select(label: string, value: string) {
  const element = host.querySelector<HTMLSelectElement>(`select[aria-label="${label}"]`)!;
  await act(async () => {
    element.value = value;
    element.dispatchEvent(new Event('change', { bubbles: true }));
  });
}
async function submit(value: string) {
  const input = host.querySelector<HTMLInputElement>('input[aria-label="搜索素材"]')!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => input.form!.requestSubmit());
}

describe('search cycle', () => {
  it('lists a library without a query, with pages of 24 and the duration badge', async () => {
    await render();
    expect(asked[0].request).toEqual({ query: '', libraryId: 'lib-a', mediaType: '', offset: 0, limit: 24 });
    expect(text()).toContain('正在查找素材…');
    expect(button('搜索')!.hasAttribute('disabled')).toBe(true);
    await answer(0, reply(60, 0));
    expect(text()).toContain('共 60 个素材');
    expect(all('.sucai-result')).toHaveLength(24);
    expect(all('.sucai-duration')[0].textContent).toBe('2:06');
    expect(text()).toContain('1–24 / 60');
    expect(text()).toContain('1 / 3');
    expect(results.at(-1)).toHaveLength(24);
    expect(fake.callsTo('get_sucai_thumbnails')[0].args.materialIds).toHaveLength(24);
    await click(button('下一页'));
    expect(asked[1].request.offset).toBe(24);
    // A new question clears the shown page at once.
    expect(all('.sucai-result')).toHaveLength(0);
    expect(results.at(-1)).toEqual([]);
  });

  it('drops a reply that arrives after a newer cycle started', async () => {
    await render();
    await select('素材类型', 'video');
    expect(asked[1].request.mediaType).toBe('video');
    await answer(1, reply(2, 0));
    await answer(0, reply(60, 0));
    expect(text()).toContain('共 2 个素材');
    expect(all('.sucai-result')).toHaveLength(2);
  });

  it('keeps the shown page while the same question is refreshed, and shows a failure as an error line', async () => {
    await render();
    await answer(0, reply(3, 0));
    await render({ refreshKey: 1 });
    expect(asked).toHaveLength(2);
    expect(all('.sucai-result')).toHaveLength(3);
    await act(async () => asked[1].reject('素材数据库不可用'));
    expect(host.querySelector('[role="alert"]')?.textContent).toBe('素材数据库不可用');
    expect(all('.sucai-result')).toHaveLength(3);
  });

  it('moves to the last page when the shown one lies past the results', async () => {
    await render();
    await answer(0, reply(60, 0));
    await click(button('下一页'));
    await answer(1, reply(60, 24));
    await click(button('下一页'));
    await answer(2, reply(60, 48));
    expect(text()).toContain('3 / 3');
    await render({ refreshKey: 1 });
    await answer(3, reply(40, 48, 0));
    expect(asked[4].request.offset).toBe(24);
    expect(text()).not.toContain('共 40');
    await answer(4, reply(40, 24));
    expect(text()).toContain('2 / 2');
    expect(host.querySelector('[role="alert"]')).toBeNull();
  });

  it('searches nothing on the global page without a query, and the same text twice searches twice', async () => {
    await render({ libraryId: null });
    expect(asked).toHaveLength(0);
    expect(text()).toContain('输入关键词或一句文案，搜索素材画面。');
    await submit('  海边  ');
    await submit('海边');
    expect(asked.map((a) => a.request.query)).toEqual(['海边', '海边']);
    expect(JSON.parse(sessionStorage.getItem('kanvo.sucai.recent-searches.v1')!)).toEqual(['海边']);
    await answer(1, reply(0, 0, 0));
    expect(text()).toContain('找到 0 个素材');
    expect(text()).toContain('没有找到相关素材，试试其他描述或关键词。');
    await click(button('清除搜索'));
    expect(host.querySelector<HTMLInputElement>('input')!.value).toBe('');
    expect(asked).toHaveLength(2);
  });

  it('resets the library filter on a new request and when the chosen library goes away', async () => {
    await render({ libraryId: null });
    await select('搜索素材库', 'lib-b');
    expect(clears).toBe(1);
    await render({ searchRequest: { query: '日落', version: 1 } });
    expect(asked.at(-1)!.request).toMatchObject({ query: '日落', libraryId: null });
    await select('搜索素材库', 'lib-b');
    expect(asked.at(-1)!.request.libraryId).toBe('lib-b');
    await render({ libraries: [LIBRARIES[0]] });
    expect(clears).toBe(3);
    expect(host.querySelector<HTMLSelectElement>('select[aria-label="搜索素材库"]')!.value).toBe('');
    expect(asked.at(-1)!.request.libraryId).toBeNull();
  });

  it('shows the backend note only when it says something', async () => {
    await render();
    await submit('海边');
    await answer(1, reply(1, 0, 1, { message: '当前使用关键词搜索' }));
    expect(text()).toContain('当前使用关键词搜索');
    await submit('日落');
    await answer(2, reply(1, 0, 1, { mode: 'semantic', message: '' }));
    expect(all('.sucai-browser-note')).toHaveLength(0);
  });

  it('does not apply a reply that arrives after the browser is gone', async () => {
    const warn = vi.spyOn(console, 'error');
    await render();
    act(() => root.render(<div />));
    await answer(0, reply(3, 0));
    expect(results).toEqual([[]]);
    expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
  });
});

describe('thumbnails', () => {
  it('ignores a reply for an older id list and notes a failure', async () => {
    let release: (value: Json) => void = () => {};
    fake.answer('get_sucai_thumbnails', () => new Promise((resolve) => (release = resolve)));
    await render();
    await answer(0, reply(2, 0));
    const first = release;
    await select('素材类型', 'image');
    await answer(1, reply(1, 0, 1, { materials: [material(9, { type: 'image' })] }));
    await act(async () => first({ missing_count: 0, thumbnails: { m1: '/thumbs/m1.jpg' } }));
    expect(host.querySelector('img')).toBeNull();
    await act(async () => release({ missing_count: 0, thumbnails: { m9: '/thumbs/m9.jpg' } }));
    expect(host.querySelector('img')!.getAttribute('src')).toContain(encodeURIComponent('/thumbs/m9.jpg'));
    expect(host.querySelector('img')!.getAttribute('loading')).toBe('lazy');
    await act(async () => host.querySelector('img')!.dispatchEvent(new Event('error')));
    expect(text()).toContain('暂无缩略图');

    fake.fail('get_sucai_thumbnails', '缩略图目录不可读');
    await select('素材类型', '');
    await answer(2, reply(2, 0));
    expect(text()).toContain('缩略图暂不可用，可先预览原素材。缩略图目录不可读');
    expect(all('.sucai-thumb-empty')).toHaveLength(2);
  });
});

describe('recent-search dropdown', () => {
  it('opens on focus, filters in lower case, clears after confirmation and closes on Escape and outside presses', async () => {
    sessionStorage.setItem('kanvo.sucai.recent-searches.v1', JSON.stringify(['City Night', '海边日落']));
    await render();
    const input = host.querySelector<HTMLInputElement>('input')!;
    await act(async () => input.focus());
    expect(host.querySelector('[role="region"][aria-label="最近搜索"]')).not.toBeNull();
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, 'city');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(all('.sucai-recent li button').map((b) => b.textContent)).toEqual(['City Night']);
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, '森林');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(text()).toContain('没有匹配的历史记录');
    await act(async () => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(host.querySelector('.sucai-recent')).toBeNull();
    expect(document.activeElement).toBe(input);
    await act(async () => input.click());
    await act(async () => document.body.dispatchEvent(new Event('pointerdown', { bubbles: true })));
    expect(host.querySelector('.sucai-recent')).toBeNull();

    await click(button('清空当前输入'));
    expect(input.value).toBe('');
    await click(button('清空最近搜索'));
    expect(text()).toContain('清空所有搜索记录？');
    await click(button('确认清空'));
    expect(host.querySelector('.sucai-recent')).toBeNull();
    expect(sessionStorage.getItem('kanvo.sucai.recent-searches.v1')).toBe('[]');
  });

  it('submits a chosen entry and stays shut while its page is hidden', async () => {
    sessionStorage.setItem('kanvo.sucai.recent-searches.v1', JSON.stringify(['海边日落']));
    await render();
    const input = host.querySelector<HTMLInputElement>('input')!;
    await act(async () => input.focus());
    await click(all('.sucai-recent li button')[0]);
    expect(asked.at(-1)!.request.query).toBe('海边日落');
    expect(host.querySelector('.sucai-recent')).toBeNull();
    await render({ active: false });
    await act(async () => input.click());
    expect(host.querySelector('.sucai-recent')).toBeNull();
  });
});
