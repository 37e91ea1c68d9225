import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emitLocal, type Json } from '../../bridge';
import { FrameContext, type FrameContextValue } from '../../app/frameContext';
import { createSucaiLayer, type SucaiLayer } from '../../sucai/layer';
import { installFakeTransport, type FakeAnswer } from '../../testing/fakeTransport';
import type { BrowserSlotProps } from './BrowserSlot';
import { SucaiScreen, USAGE_CLEAR_QUESTION } from './SucaiScreen';

// The results browser is tested on its own; here only what the screen hands it counts.
const slot = vi.hoisted(() => ({ props: [] as BrowserSlotProps[] }));
vi.mock('./BrowserSlot', () => ({
  BrowserSlot: (props: BrowserSlotProps) => {
    slot.props.push(props);
    return <div className="sucai-browser" />;
  },
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function library(id: string, name: string, counts: Partial<Record<string, number>> = {}) {
  return {
    id, name, root_path: `/data/素材库/${name}`, description: '', created_at: 1765000000, updated_at: 1765000000,
    collection_count: 0, material_count: 0, analyzed_count: 0, embedded_count: 0, pending_count: 0, source_count: 0,
    pending_source_count: 0, ...counts,
  };
}
const snapshot = (libraries: Json[]) => ({ collections: [], db_path: '/data/kanvo-sucai.db', libraries, materials: [] }) as Json;
const TWO = snapshot([library('lib-a', '旅行', { pending_source_count: 3 }), library('lib-b', '城市', { material_count: 10, analyzed_count: 10, embedded_count: 7 })]);
const storage = (materials: number) => ({ default_library_base_dir: '/data/素材库', library_base_dir: '/data/素材库', library_count: 2, material_count: materials });

let fake: ReturnType<typeof installFakeTransport>;
let host: HTMLElement;
let root: Root;
let layer: SucaiLayer;
let notices: string[];
let clearUsage: ReturnType<typeof vi.fn>;

async function mount(answers: Record<string, FakeAnswer> = {}) {
  fake = installFakeTransport({
    get_sucai_db_status: TWO,
    get_ffmpeg_runtime_status: { installed: false },
    get_sucai_storage_status: storage(0),
    get_runtime_platform: { platform: 'linux', arch: 'x86_64' },
    ...answers,
  });
  notices = [];
  layer = createSucaiLayer({
    service: {
      fetchFfmpegRuntimeDescriptor: () => Promise.reject(new Error('offline')),
      requestMaterialEmbeddings: () => Promise.reject(new Error('offline')),
      requestSearchEmbedding: () => Promise.reject(new Error('offline')),
    },
    platform: { get: () => Promise.resolve({ platform: 'linux', arch: 'x86_64' }) },
    token: () => '',
    refreshLoginStatus: () => {},
    refreshAgentApiStatus: () => {},
    showSuccess: (text) => notices.push(text),
    onFfmpegInstallError: () => {},
    navigate: () => {},
  });
  await layer.refreshSucaiStatus();
  clearUsage = vi.fn(() => Promise.resolve({ clearedCount: 1234 }));
  const frame = {
    sucai: layer,
    agentContextFile: '/data/agent-context.json',
    setNotice: (text: string) => notices.push(text),
    clearSucaiUsageHistory: clearUsage,
  } as unknown as FrameContextValue;
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root.render(<FrameContext.Provider value={frame}><SucaiScreen /></FrameContext.Provider>));
}

const all = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)];
const button = (text: string) => all('button').find((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text) ?? null;
const text = () => document.body.textContent ?? '';
async function click(element: Element | null) {
  expect(element).not.toBeNull();
  await act(async () => (element as HTMLElement).click());
}
async function type(element: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), 'value')!.set!;
  await act(async () => {
    setter.call(element, value);
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  fake.restore();
  localStorage.clear();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('library home', () => {
  it('shows one card per library with its state, counts and default button', async () => {
    await mount();
    expect(all('.sucai-card .sucai-name').map((n) => n.textContent)).toEqual(['旅行', '城市']);
    expect(all('.sucai-card .sucai-state').map((n) => n.textContent)).toEqual(['待整理 3 个', '待更新索引 3 个']);
    expect(text()).toContain('0 个正式素材 / 3 个待整理');
    await click(all('.sucai-card')[1].querySelector('[aria-pressed]'));
    expect(localStorage.getItem('molan.sucai.defaultLibraryId')).toBe('lib-b');
    expect(all('.sucai-card [aria-pressed="true"]').map((b) => b.textContent)).toEqual(['默认素材库']);
  });

  it('shows the empty state without libraries', async () => {
    await mount({ get_sucai_db_status: snapshot([]) });
    expect(text()).toContain('还没有素材库');
    expect(text()).toContain('先创建一个素材库，再进入详情页添加素材。');
  });

  it('enters a library and leaves it by the back button or the settings tab, clearing the keys', async () => {
    await mount();
    await click(all('.sucai-card')[0].querySelector('button'));
    expect(localStorage.getItem('molan.sucai.selectedLibraryId')).toBe('lib-a');
    expect(text()).toContain('待整理 3');
    await click(button('返回素材库'));
    expect(localStorage.getItem('molan.sucai.selectedLibraryId')).toBeNull();
    expect(all('.sucai-card')).toHaveLength(2);
    // The selection may be set elsewhere (the search page's results) while the home page shows.
    await act(async () => layer.selectSucaiLibrary('lib-b'));
    await click(button('设置'));
    expect(localStorage.getItem('molan.sucai.selectedLibraryId')).toBeNull();
    expect(text()).toContain('当前保存目录');
  });

  it('reopens the last entered library on a new entry', async () => {
    localStorage.setItem('molan.sucai.selectedLibraryId', 'lib-b');
    await mount();
    expect(button('返回素材库')).not.toBeNull();
    expect(text()).toContain('可匹配 7 / 10');
  });
});

describe('home search', () => {
  it('hands the trimmed, cut query to the search page with the next version, which stays mounted', async () => {
    await mount();
    const input = () => document.querySelector<HTMLInputElement>('input[aria-label="搜索全部素材库"]')!;
    const lastGlobal = () => slot.props.filter((props) => props.libraryId === null).at(-1);
    await type(input(), '  海边日落  ');
    await click(button('清空当前输入'));
    expect(input().value).toBe('');
    expect(button('清空当前输入')).toBeNull();

    await type(input(), '  海边日落  ');
    await click(button('搜索素材'));
    expect(all('[role="tab"][aria-selected="true"]').map((t) => t.textContent)).toEqual(['搜索']);
    expect(lastGlobal()?.searchRequest).toEqual({ query: '海边日落', version: 1 });

    await click(button('我的素材库'));
    expect(all('.sucai-page[hidden]')).toHaveLength(1);
    await type(input(), ` ${'山'.repeat(600)} `);
    await click(button('搜索素材'));
    expect(lastGlobal()?.searchRequest).toEqual({ query: '山'.repeat(500), version: 2 });
    expect(all('.sucai-page[hidden]')).toHaveLength(0);
  });
});

describe('create panel', () => {
  it('asks for a name before invoking and enters the new library', async () => {
    await mount({ create_sucai_library: { library_id: 'lib-a', status: TWO } });
    await click(button(' 创建素材库') ?? button('创建素材库'));
    await click(button('创建并进入详情页'));
    expect(text()).toContain('请先填写素材库名称。');
    expect(fake.callsTo('create_sucai_library')).toHaveLength(0);
    await type(document.querySelector('input[placeholder="云南旅游素材"]')!, '  旅行  ');
    await click(button('创建并进入详情页'));
    await settle();
    expect(fake.callsTo('create_sucai_library')[0].args).toEqual({ name: '旅行' });
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(button('返回素材库')).not.toBeNull();
  });

  it('keeps the panel and the name when the backend refuses', async () => {
    await mount();
    fake.fail('create_sucai_library', '素材库名称不能只包含特殊字符。');
    await click(button('创建素材库'));
    await type(document.querySelector('input[placeholder="云南旅游素材"]')!, '///');
    await click(button('创建并进入详情页'));
    await settle();
    expect(layer.getState().sucaiMessage).toBe('素材库名称不能只包含特殊字符。');
    expect(document.querySelector<HTMLInputElement>('input[placeholder="云南旅游素材"]')!.value).toBe('///');
  });
});

describe('add panel', () => {
  async function openAdd(answers: Record<string, FakeAnswer> = {}) {
    localStorage.setItem('molan.sucai.selectedLibraryId', 'lib-a');
    await mount(answers);
    await click(button('添加素材'));
    await settle();
  }
  const area = () => document.querySelector<HTMLTextAreaElement>('textarea')!;

  it('lists a folder dropped twice once, and sends typed lines as typed', async () => {
    await openAdd({ import_sucai_materials: { imported_count: 1, skipped_count: 1, status: TWO } });
    await act(async () => emitLocal('kanvo://drag-drop', { type: 'enter', paths: [] }));
    expect(document.querySelector('.sucai-drop.active')).not.toBeNull();
    await act(async () => emitLocal('kanvo://drag-drop', { type: 'drop', paths: ['/m/trip'] }));
    await act(async () => emitLocal('kanvo://drag-drop', { type: 'drop', paths: ['/m/trip'] }));
    expect(document.querySelector('.sucai-drop.active')).toBeNull();
    expect(area().value).toBe('/m/trip');
    await type(area(), '/m/trip\n/m/trip');
    await click(all('[role="dialog"] button').find((b) => b.textContent === '添加素材')!);
    await settle();
    expect(fake.callsTo('import_sucai_materials')[0].args).toEqual({ libraryId: 'lib-a', sourcePaths: ['/m/trip', '/m/trip'] });
    expect(text()).toContain('已添加 1 个待整理素材，跳过 1 个重复或无效素材。');
    expect(notices.at(-1)).toBe('素材已添加到待整理列表，可以复制提示词给 Agent 开始整理。');
    await click(button(' 继续添加素材') ?? button('继续添加素材'));
    expect(text()).toContain('上一批素材已添加，可以继续选择下一批。');
    expect(area().value).toBe('');
  });

  it('keeps only absolute paths from a web drop and hints when none is usable', async () => {
    await openAdd();
    const drop = async (data: Record<string, string>) => {
      const event = new Event('drop', { bubbles: true, cancelable: true }) as Event & { dataTransfer: unknown };
      event.dataTransfer = { files: [], getData: (kind: string) => data[kind] ?? '' };
      await act(async () => document.querySelector('.sucai-drop')!.dispatchEvent(event));
    };
    await drop({ 'text/uri-list': 'file:///tmp/a%20b\nrelative/x' });
    expect(area().value).toBe('/tmp/a b');
    await drop({ 'text/plain': 'hello' });
    expect(text()).toContain('没有读取到路径，可以直接粘贴完整路径。');
  });

  it('asks for paths before importing and drops no paths while closed', async () => {
    await openAdd();
    await click(all('[role="dialog"] button').find((b) => b.textContent === '添加素材')!);
    expect(text()).toContain('请先选择、拖入或粘贴素材来源路径。');
    await click(button('关闭素材库面板'));
    await act(async () => emitLocal('kanvo://drag-drop', { type: 'drop', paths: ['/late'] }));
    await click(button('添加素材'));
    expect(area().value).toBe('');
  });
});

describe('hint strip', () => {
  it('clears 3.6 s after it was last set', async () => {
    vi.useFakeTimers();
    await mount();
    await click(button('创建素材库'));
    await click(button('创建并进入详情页'));
    await act(async () => vi.advanceTimersByTime(3000));
    await click(button('创建并进入详情页'));
    await act(async () => vi.advanceTimersByTime(3000));
    expect(document.querySelector('.sucai-hint')?.textContent).toBe('请先填写素材库名称。');
    await act(async () => vi.advanceTimersByTime(600));
    expect(document.querySelector('.sucai-hint')).toBeNull();
  });
});

describe('detail page', () => {
  it('keeps 开始分析 enabled with pending sources and no materials', async () => {
    localStorage.setItem('molan.sucai.selectedLibraryId', 'lib-a');
    await mount();
    expect(button('开始分析')!.hasAttribute('disabled')).toBe(false);
  });

  it('closes the menu on Escape with focus back on its button', async () => {
    localStorage.setItem('molan.sucai.selectedLibraryId', 'lib-b');
    await mount();
    await click(button('更多'));
    const menu = document.querySelector('[role="menu"]')!;
    expect(menu.getAttribute('aria-label')).toBe('素材库更多操作');
    expect([...menu.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['生成索引', '补全缩略图', '删除此素材库']);
    (menu.querySelector('button') as HTMLElement).focus();
    await act(async () => menu.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(button('更多'));
  });

  it('holds both delete buttons while deleting and leaves the library after', async () => {
    localStorage.setItem('molan.sucai.selectedLibraryId', 'lib-a');
    let finish!: () => void;
    await mount({ delete_sucai_library: () => new Promise((resolve) => (finish = () => resolve({ status: snapshot([library('lib-b', '城市')]) }))) });
    await click(button('更多'));
    await click(button('删除此素材库'));
    expect(text()).toContain('确定删除“旅行”吗？');
    await click(button('确认删除'));
    expect(button('删除中')!.hasAttribute('disabled')).toBe(true);
    expect(button('取消')!.hasAttribute('disabled')).toBe(true);
    await act(async () => document.querySelector('.modal-backdrop')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    await act(async () => finish());
    await settle();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(localStorage.getItem('molan.sucai.selectedLibraryId')).toBeNull();
    expect(all('.sucai-card .sucai-name').map((n) => n.textContent)).toEqual(['城市']);
  });

  it('repeats the clear-pending notice with n grouped', async () => {
    localStorage.setItem('molan.sucai.selectedLibraryId', 'lib-a');
    await mount({ clear_sucai_pending_sources: { cleared_count: 1200, status: TWO } });
    await click(button('清除'));
    await click(button('确认清除'));
    await settle();
    expect(notices.slice(-2)).toEqual(['已清除 1200 个待整理素材。', '已清除 1,200 个待整理素材。']);
  });
});

describe('settings page', () => {
  it.each([
    [0, false],
    [4, true],
  ])('with %i materials moves the folder, asking first: %s', async (materials, asks) => {
    await mount({
      get_sucai_storage_status: storage(materials),
      'dialog.open': '/new/base',
      update_sucai_storage_dir: { storage: storage(materials), status: TWO, warnings: [], moved: materials },
    });
    await click(button('设置'));
    await click(button(' 更换目录') ?? button('更换目录'));
    await settle();
    expect(fake.callsTo('dialog.open')[0].args).toEqual({ directory: true, multiple: false, defaultPath: '/data/素材库' });
    await click(button(asks ? '开始更换目录' : '保存目录'));
    if (asks) {
      expect(text()).toContain('确认更换保存目录？');
      expect(fake.callsTo('update_sucai_storage_dir')).toHaveLength(0);
      await click(button('确认移动'));
    }
    await settle();
    expect(fake.callsTo('update_sucai_storage_dir')[0].args).toEqual({ newBaseDir: '/new/base' });
    expect(text().includes('素材库已复制到新的保存目录')).toBe(asks);
    if (!asks) expect(notices.at(-1)).toBe('素材库保存目录已更新。');
  });

  it('changes nothing when the folder dialog is cancelled', async () => {
    await mount({ 'dialog.open': null });
    await click(button('设置'));
    await click(button('更换目录'));
    await settle();
    expect(text()).not.toContain('新保存目录');
  });

  it('saves every policy change at once and clears usage only after the confirm', async () => {
    await mount();
    await click(button('设置'));
    await click(all('.sucai-policy')[0]);
    await click(document.querySelector('input[name="sucai-mode"]:nth-of-type(1)') && all('input[name="sucai-mode"]')[2]);
    const select = document.querySelector<HTMLSelectElement>('.sucai-field select')!;
    await act(async () => {
      select.value = '3';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(JSON.parse(localStorage.getItem('molan.sucai.matchingPolicy')!)).toMatchObject({ mode: 'limit', max_usage_count: 3 });
    const ask = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    await click(button('清空使用记录'));
    expect(clearUsage).not.toHaveBeenCalled();
    await click(button('清空使用记录'));
    await settle();
    expect(ask).toHaveBeenCalledWith(USAGE_CLEAR_QUESTION);
    expect(notices.at(-1)).toBe('已清空 1234 条素材使用记录。');
  });

  it('shows a failed usage clear with the error text in the notice', async () => {
    await mount();
    clearUsage.mockImplementationOnce(() => Promise.reject(new Error('数据库已锁定')));
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    await click(button('设置'));
    await click(all('.sucai-policy')[0]);
    await click(button('清空使用记录'));
    await settle();
    expect(notices.at(-1)).toBe('清空素材使用记录失败：数据库已锁定');
    expect(button('清空使用记录')?.hasAttribute('disabled')).toBe(false);
  });
});
