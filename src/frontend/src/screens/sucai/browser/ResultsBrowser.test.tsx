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

const inBody = (selector: string) => [...document.body.querySelectorAll<HTMLElement>(selector)];
const bodyButton = (name: string) =>
  inBody('button').find((b) => b.textContent?.trim() === name || b.getAttribute('aria-label') === name) ?? null;
const escape = () => act(async () => {
  document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
});
const job = (status: string, patch: Record<string, Json> = {}): Json => ({
  library_id: 'lib-a', status, total: 10, processed: 4, generated: 3, skipped: 1, failed: 0, current_file: '', error: '', ...patch,
});

describe('thumbnail job', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('starts from a new request, polls 750 ms after each answer and reloads thumbnails when it ends', async () => {
    fake.answer('get_sucai_thumbnail_job', job('idle')).answer('start_sucai_thumbnails', job('running', { processed: 0 }));
    await render();
    await answer(0, reply(2, 0));
    const thumbnailQueries = fake.callsTo('get_sucai_thumbnails').length;
    await render({ thumbnailRequestVersion: 1 });
    expect(fake.callsTo('start_sucai_thumbnails')[0].args).toEqual({ libraryId: 'lib-a' });
    expect(document.getElementById('sucai-thumbnail-progress-title')?.textContent).toBe('正在补全缩略图');
    // Not closable while it runs: no close button, Escape does nothing.
    expect(bodyButton('关闭')).toBeNull();
    await escape();
    expect(document.getElementById('sucai-thumbnail-progress-title')).not.toBeNull();

    const queries = () => fake.callsTo('get_sucai_thumbnail_job').length;
    const before = queries();
    fake.answer('get_sucai_thumbnail_job', job('running', { processed: 6, current_file: 'clip-1.mp4' }));
    await act(async () => vi.advanceTimersByTimeAsync(749));
    expect(queries()).toBe(before);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(queries()).toBe(before + 1);
    expect(document.body.textContent).toContain('6 / 10');
    expect(document.body.textContent).toContain('clip-1.mp4');

    fake.answer('get_sucai_thumbnail_job', job('completed', { processed: 10, failed: 2 }));
    await act(async () => vi.advanceTimersByTimeAsync(750));
    expect(document.getElementById('sucai-thumbnail-progress-title')?.textContent).toBe('缩略图补全完成');
    expect(fake.callsTo('get_sucai_thumbnails').length).toBe(thumbnailQueries + 1);
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(queries()).toBe(before + 2);

    // "继续补全" starts again for the job's library.
    await click(bodyButton('继续补全'));
    expect(fake.callsTo('start_sucai_thumbnails')).toHaveLength(2);
    await escape();
    expect(document.getElementById('sucai-thumbnail-progress-title')).not.toBeNull();
  });

  it('stops polling on a failed query until 重试查询, and shows a refused start as the error', async () => {
    fake.answer('get_sucai_thumbnail_job', job('running')).answer('start_sucai_thumbnails', job('running'));
    await render();
    await answer(0, reply(2, 0));
    // A running job found on activation reopens its dialog.
    expect(document.getElementById('sucai-thumbnail-progress-title')).not.toBeNull();
    fake.fail('get_sucai_thumbnail_job', '查询失败');
    await act(async () => vi.advanceTimersByTimeAsync(750));
    const count = fake.callsTo('get_sucai_thumbnail_job').length;
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(fake.callsTo('get_sucai_thumbnail_job')).toHaveLength(count);
    expect(inBody('[role="alert"]').map((e) => e.textContent)).toContain('查询失败');
    fake.answer('get_sucai_thumbnail_job', job('stopped'));
    await click(bodyButton('重试查询'));
    await act(async () => vi.advanceTimersByTimeAsync(750));
    expect(document.getElementById('sucai-thumbnail-progress-title')?.textContent).toBe('已停止补全');

    fake.fail('start_sucai_thumbnails', '请先安装 FFmpeg 视频处理组件，再补全缩略图。');
    await click(bodyButton('继续补全'));
    expect(fake.callsTo('start_sucai_thumbnails')[0].args).toEqual({ libraryId: 'lib-a' });
    expect(document.body.textContent).toContain('请先安装 FFmpeg 视频处理组件，再补全缩略图。');
    await click(bodyButton('关闭'));
    expect(document.getElementById('sucai-thumbnail-progress-title')).toBeNull();
  });
});

describe('preview', () => {
  beforeEach(() => {
    fake.answer('get_sucai_thumbnail_job', job('idle'));
    // jsdom has no media playback.
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => undefined);
    vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => undefined);
  });
  afterEach(() => vi.restoreAllMocks());

  it('focuses its first button, closes the confirmation before itself on Escape and returns focus to the card', async () => {
    await render();
    await answer(0, reply(2, 0));
    const card = all('.sucai-result-media')[0];
    card.focus();
    await click(card);
    expect(document.querySelector('.sucai-preview-title')?.textContent).toBe('clip-1.mp4');
    expect(document.activeElement?.getAttribute('aria-label')).toBe('定位文件');
    expect(host.inert).toBe(true);
    await click(bodyButton('删除素材'));
    expect(document.activeElement?.textContent).toBe('取消');
    expect(bodyButton('删除素材')!.hasAttribute('disabled')).toBe(true);
    await escape();
    expect(document.body.textContent).not.toContain('删除这个素材？');
    expect(document.querySelector('.sucai-preview')).not.toBeNull();
    await escape();
    expect(document.querySelector('.sucai-preview')).toBeNull();
    expect(host.inert).toBe(false);
    expect(document.activeElement).toBe(card);
  });

  it.each([
    ['a false result', () => Promise.resolve(false), '素材未能删除，请稍后重试。'],
    ['a refusal', () => Promise.reject('素材文件不在素材库目录内。'), '素材文件不在素材库目录内。'],
  ])('shows %s in the confirmation and keeps the page', async (_name, onDelete, shown) => {
    await render({ onDelete });
    await answer(0, reply(2, 0));
    await click(all('.sucai-result-media')[1]);
    await click(bodyButton('删除素材'));
    await click(bodyButton('确认删除'));
    expect(document.querySelector('.confirm-dialog [role="alert"]')?.textContent).toBe(shown);
    expect(asked).toHaveLength(1);
  });

  it('closes after a delete and searches the same page again', async () => {
    let deleted: SucaiMaterial | null = null;
    await render({ onDelete: async (m) => ((deleted = m), true) });
    await answer(0, reply(2, 0));
    await click(all('.sucai-result-media')[0]);
    await click(bodyButton('删除素材'));
    await click(bodyButton('确认删除'));
    expect(deleted!.id).toBe('m1');
    expect(document.querySelector('.sucai-preview')).toBeNull();
    expect(asked).toHaveLength(2);
    expect(asked[1].request).toEqual(asked[0].request);
    expect(clears).toBe(1);
    // The same question keeps its page until the new answer arrives.
    expect(all('.sucai-result')).toHaveLength(2);
  });

  it('shows locate failures and copy results as the action message, in the preview and on the page', async () => {
    fake.fail('reveal_sucai_material', '素材文件不存在或已移动。');
    await render();
    await answer(0, reply(1, 0, 1, { materials: [material(1, { path: undefined })] }));
    await click(button('定位文件：clip-1.mp4'));
    expect(fake.callsTo('reveal_sucai_material')[0].args).toEqual({ materialId: 'm1' });
    expect(host.querySelector('[role="status"].sucai-browser-note')?.textContent).toBe('素材文件不存在或已移动。');
    await click(all('.sucai-result-media')[0]);
    expect(document.body.textContent).toContain('素材文件路径不可用');
    await click(bodyButton('定位文件'));
    expect(document.querySelector('.sucai-preview-status')?.textContent).toBe('素材文件不存在或已移动。');
    expect(document.querySelector('.sucai-preview-status')?.getAttribute('role')).toBe('status');
  });
});

describe('tooltip', () => {
  beforeEach(() => {
    fake.answer('get_sucai_thumbnail_job', job('idle'));
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  const hover = (element: Element) => act(async () => {
    element.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, clientX: 40, clientY: 50, relatedTarget: document.body }));
  });
  const tip = () => document.querySelector('.sucai-tooltip');

  it.each([
    ['a scroll', () => document.dispatchEvent(new Event('scroll'))],
    ['a pointer press', () => document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }))],
    ['a key press', () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }))],
    ['a window resize', () => window.dispatchEvent(new Event('resize'))],
  ])('shows 450 ms after the pointer enters and hides on %s', async (_name, hide) => {
    await render();
    await answer(0, reply(2, 0, 2, { materials: [material(1, { library_name: '旅行', summary: ' 海 ' }), material(2)] }));
    await hover(all('.sucai-result-media')[0]);
    await act(async () => vi.advanceTimersByTimeAsync(449));
    expect(tip()).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(tip()?.textContent).toBe('clip-1.mp4素材库：旅行描述：海');
    await act(async () => hide());
    expect(tip()).toBeNull();
  });
});
