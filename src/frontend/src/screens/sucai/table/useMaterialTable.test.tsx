import { act, Profiler, useState, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SucaiMaterial } from '../../../sucai/search';
import { useMaterialTable, type MaterialTableOptions, type TableSlot, type TablePage } from './useMaterialTable';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const row = (n: number, fields: Partial<SucaiMaterial> = {}): SucaiMaterial => ({
  id: `m${n}`, file_name: `clip-${n}.mp4`, path: `/lib/clip-${n}.mp4`, type: 'video', summary: `海边 ${n}`,
  keywords_json: '["海边","日落"]', analysis_status: 'completed', ...fields,
});

interface Deferred {
  args: unknown[];
  resolve(value: boolean): void;
}

// Each layer call waits until the test answers it.
function fakeLayer() {
  const calls: { name: string; call: Deferred }[] = [];
  const op = (name: string) => vi.fn((...args: unknown[]) => new Promise<boolean>((resolve) => calls.push({ name, call: { args, resolve } })));
  return {
    calls,
    layer: { updateSucaiMaterial: op('update'), resetSucaiMaterialAnalysis: op('reset'), deleteSucaiMaterial: op('delete') },
  };
}

let host: HTMLElement;
let root: Root;
let slots: Record<TablePage, TableSlot>;
let setShown: (page: TablePage) => void;
let setResetKey: (key: string) => void;
let notices: string[];
let hints: string[];
let fake: ReturnType<typeof fakeLayer>;
// Every commit of the harness, with the toolbar's text as that commit left it.
let commits: string[];

function Harness({ layer }: { layer: MaterialTableOptions['layer'] }) {
  const [shownPage, setPage] = useState<TablePage>('library');
  const [resetKey, setKey] = useState('a');
  setShown = setPage;
  setResetKey = setKey;
  const table = useMaterialTable({ layer, setNotice: (t) => notices.push(t), setHint: (t) => hints.push(t), shownPage, resetKey });
  slots = { search: table.slot('search'), library: table.slot('library') };
  const page = slots[shownPage];
  return (
    <div>
      {page.selectionToolbar}
      {page.listContent}
      {table.dialogs}
    </div>
  );
}

async function mount() {
  notices = [];
  hints = [];
  fake = fakeLayer();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  commits = [];
  const onCommit = () => commits.push(document.querySelector('.sucai-selection-bar span')?.textContent ?? '');
  await act(async () => root.render(<Profiler id="table" onRender={onCommit}><Harness layer={fake.layer} /></Profiler>));
}
async function rows(page: TablePage, list: SucaiMaterial[]) {
  await act(async () => slots[page].onResults(list));
}
async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

const all = <T extends HTMLElement = HTMLElement>(selector: string) => [...document.querySelectorAll<T>(selector)];
const byLabel = <T extends HTMLElement = HTMLInputElement>(label: string) => document.querySelector<T>(`[aria-label="${label}"]`);
const button = (text: string) => all<HTMLButtonElement>('button').find((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text) ?? null;
const text = () => document.body.textContent ?? '';
const selected = () => all<HTMLInputElement>('tbody input[type=checkbox]').filter((box) => box.checked).map((box) => box.getAttribute('aria-label'));
async function click(element: Element | null) {
  expect(element).not.toBeNull();
  await act(async () => (element as HTMLElement).click());
}
async function type(element: HTMLTextAreaElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(element, value);
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
async function answer(index: number, value: boolean) {
  await act(async () => fake.calls[index].call.resolve(value));
  await settle();
}
const backdrop = () => all('.modal-backdrop').at(-1)!;
async function backdropClick() {
  await act(async () => backdrop().dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
}
const textareas = () => all<HTMLTextAreaElement>('.sucai-details textarea');

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
});

describe('table', () => {
  it('shows the empty row across five columns and a disabled header checkbox', async () => {
    await mount();
    expect(all('thead th').map((th) => th.textContent)).toEqual(['', '文件', '描述', '标签', '状态']);
    const empty = document.querySelector<HTMLTableCellElement>('tbody td')!;
    expect([empty.colSpan, empty.textContent]).toEqual([5, '当前没有可展示的素材。']);
    expect(byLabel('选择当前页素材')!.disabled).toBe(true);
  });

  it('gives each cell its text and hover title; only the row, not the checkbox cell, opens the dialog', async () => {
    await mount();
    await rows('library', [row(1, { keywords_json: 'oops', embedding_status: 'COMPLETED' })]);
    const cells = all<HTMLTableCellElement>('tbody td');
    expect(cells.slice(1).map((cell) => [cell.textContent, cell.title])).toEqual([
      ['clip-1.mp4', '文件：clip-1.mp4\n描述：海边 1\n状态：已理解 / 可匹配\n路径：/lib/clip-1.mp4'],
      ['海边 1', '文件：clip-1.mp4\n描述：海边 1\n状态：已理解 / 可匹配\n路径：/lib/clip-1.mp4'],
      ['', ''],
      ['已理解 / 可匹配', '已理解 / 可匹配'],
    ]);
    await click(cells[0]);
    expect(document.querySelector('.sucai-details')).toBeNull();
    await click(byLabel('选择素材 clip-1.mp4'));
    expect(document.querySelector('.sucai-details')).toBeNull();
    expect(selected()).toEqual(['选择素材 clip-1.mp4']);
    await click(cells[2]);
    expect(document.querySelector('.sucai-details')).not.toBeNull();
  });
});

describe('selection', () => {
  it('the header adds all rows or unselects them all; the toolbar counts the shown selected rows', async () => {
    await mount();
    await rows('library', [row(1), row(2), row(3)]);
    expect(document.querySelector('.sucai-selection-bar')).toBeNull();
    await click(byLabel('选择素材 clip-2.mp4'));
    expect(document.querySelector('.sucai-selection-bar')!.textContent).toContain('已选择 1 个');
    expect(byLabel('选择当前页素材')!.checked).toBe(false);
    await click(byLabel('选择当前页素材'));
    expect(selected()).toHaveLength(3);
    expect(byLabel('选择当前页素材')!.checked).toBe(true);
    expect(document.querySelector('.sucai-selection-bar')!.textContent).toContain('已选择 3 个');
    await click(byLabel('选择当前页素材'));
    expect(selected()).toEqual([]);
    expect(document.querySelector('.sucai-selection-bar')).toBeNull();
  });

  it('is pruned when the rows change and cleared by the reset key, the browser and the other page', async () => {
    await mount();
    await rows('library', [row(1), row(2), row(3)]);
    await click(byLabel('选择当前页素材'));
    await rows('library', [row(2), row(3), row(4)]);
    expect(selected()).toEqual(['选择素材 clip-2.mp4', '选择素材 clip-3.mp4']);

    await act(async () => setResetKey('b'));
    expect(selected()).toEqual([]);

    await click(byLabel('选择素材 clip-4.mp4'));
    await act(async () => slots.library.onClearSelection());
    expect(selected()).toEqual([]);

    // The search page's rows are the shown ones on the search tab; the library's no longer count.
    await click(byLabel('选择素材 clip-4.mp4'));
    await rows('search', [row(7)]);
    await act(async () => setShown('search'));
    expect(document.querySelector('.sucai-selection-bar')).toBeNull();
    expect(all('tbody tr').map((tr) => tr.dataset.material)).toEqual(['m7']);
  });

  it('prunes in the commit that brings the new rows and clears in the one that brings a new key', async () => {
    await mount();
    await rows('library', [row(1), row(2), row(3)]);
    await click(byLabel('选择当前页素材'));
    commits.length = 0;
    await rows('library', [row(2), row(3), row(4)]);
    expect(commits).toEqual(['已选择 2 个']);
    commits.length = 0;
    await act(async () => setResetKey('b'));
    expect(commits).toEqual(['']);
    expect(selected()).toEqual([]);
  });

  it("keeps the hidden page's table as it was: no selection of the shown page's, nothing drawn again", async () => {
    await mount();
    await rows('search', [row(1), row(2)]);
    await rows('library', [row(1), row(2)]);
    const hidden = slots.search.listContent as ReactElement<{ selection: ReadonlySet<string> }>;
    await click(byLabel('选择当前页素材'));
    expect(selected()).toHaveLength(2);
    expect(slots.search.listContent).toBe(hidden);
    expect(hidden.props.selection.size).toBe(0);
  });
});

describe('batch', () => {
  it('runs the selected rows one after another in row order and reports only true as success', async () => {
    await mount();
    await rows('library', [row(1), row(2), row(3), row(4)]);
    // Selected in another order than the rows'.
    await click(byLabel('选择素材 clip-3.mp4'));
    await click(byLabel('选择素材 clip-1.mp4'));
    await click(byLabel('选择素材 clip-4.mp4'));
    await click(button('删除'));
    expect(text()).toContain('批量删除素材？');
    expect(text()).toContain('确定删除选中的 3 个素材吗？');
    await click(button('确认删除'));
    expect(button('处理中')!.disabled).toBe(true);
    expect(button('删除')!.disabled).toBe(true);
    expect(button('重新分析')!.disabled).toBe(true);
    await backdropClick();
    expect(text()).toContain('批量删除素材？');

    expect(fake.calls.map((c) => [c.name, (c.call.args[0] as SucaiMaterial).id])).toEqual([['delete', 'm1']]);
    expect(fake.calls[0].call.args).toHaveLength(1);
    await answer(0, true);
    // The deleted row leaves with the refreshed page; the running confirmation keeps its count.
    await rows('library', [row(2), row(3), row(4)]);
    expect(text()).toContain('确定删除选中的 3 个素材吗？');
    expect(fake.calls.map((c) => (c.call.args[0] as SucaiMaterial).id)).toEqual(['m1', 'm3']);
    await answer(1, false);
    await answer(2, true);
    expect(fake.calls.map((c) => (c.call.args[0] as SucaiMaterial).id)).toEqual(['m1', 'm3', 'm4']);
    expect(notices).toEqual(['批量处理完成：成功 2 个，失败 1 个。']);
    expect(text()).not.toContain('批量删除素材？');
    expect(selected()).toEqual([]);
  });

  it('re-analyses by id; the confirmation is disabled with nothing selected and its backdrop closes it when idle', async () => {
    await mount();
    await rows('library', [row(1), row(2)]);
    await click(byLabel('选择当前页素材'));
    await click(button('重新分析'));
    expect(text()).toContain('确定将选中的 2 个素材改为待分析吗？下次发送给 Agent 时会重新处理。');
    // The rows went away behind the open confirmation.
    await rows('library', []);
    expect(button('确认重新分析')!.disabled).toBe(true);
    await backdropClick();
    expect(text()).not.toContain('批量重新分析素材？');

    await rows('library', [row(1), row(2)]);
    await click(byLabel('选择素材 clip-2.mp4'));
    await click(button('重新分析'));
    await click(button('确认重新分析'));
    expect(fake.calls.map((c) => [c.name, c.call.args])).toEqual([['reset', ['m2']]]);
    await answer(0, true);
    expect(notices).toEqual(['批量处理完成：成功 1 个，失败 0 个。']);
  });

  it('the open confirmation counts and runs the selection as the latest rows left it', async () => {
    await mount();
    await rows('library', [row(1), row(2), row(3)]);
    await click(byLabel('选择当前页素材'));
    await click(button('删除'));
    expect(text()).toContain('确定删除选中的 3 个素材吗？');
    // Refreshes behind the confirmation: the first row left, then the second came back renamed.
    await rows('library', [row(2), row(3)]);
    expect(text()).toContain('确定删除选中的 2 个素材吗？');
    await rows('library', [row(2, { file_name: 'renamed-2.mp4' }), row(3)]);
    await click(button('确认删除'));
    expect(fake.calls.map((c) => (c.call.args[0] as SucaiMaterial).file_name)).toEqual(['renamed-2.mp4']);
    // While it runs, the count stays the batch's as the rows leave.
    await answer(0, true);
    await rows('library', [row(3)]);
    expect(text()).toContain('确定删除选中的 2 个素材吗？');
    expect(fake.calls.map((c) => (c.call.args[0] as SucaiMaterial).id)).toEqual(['m2', 'm3']);
  });
});

describe('details dialog', () => {
  it('opens with the record texts and saves the trimmed description, split tags and stored quality score', async () => {
    await mount();
    await rows('library', [row(1, { summary: '', keywords_json: '["海边","日落"]', quality_score: 0.8, original_file_name: 'IMG_1.MOV', original_path: '/in/IMG_1.MOV' })]);
    await click(document.querySelector('tbody td:nth-child(3)'));
    expect(textareas().map((area) => area.value)).toEqual(['', '海边、日落']);
    expect(text()).toContain('文件名称：clip-1.mp4');
    expect(document.querySelector('.sucai-details dd')!.getAttribute('title')).toBe('/lib/clip-1.mp4');
    expect(text()).toContain('原始文件：IMG_1.MOV');
    expect(document.querySelector('.sucai-details video')!.getAttribute('preload')).toBe('metadata');

    await click(button('保存修改'));
    expect(hints).toEqual(['请先填写素材描述。']);
    expect(fake.calls).toEqual([]);

    await type(textareas()[0], '  夕阳下的海边  ');
    await type(textareas()[1], '海边, 日落，游客\n\n、赶海;夜景；城市');
    await click(button('保存修改'));
    expect(fake.calls[0].call.args).toEqual(['m1', '夕阳下的海边', ['海边', '日落', '游客', '赶海', '夜景', '城市'], 0.8]);
    expect(button('保存中')!.disabled).toBe(true);
    expect(button('重新分析')!.disabled).toBe(true);
    expect(button('删除素材')!.disabled).toBe(true);
    expect(button('关闭素材详情')!.disabled).toBe(true);
    await backdropClick();
    expect(document.querySelector('.sucai-details')).not.toBeNull();

    // A refused save keeps the dialog and the typed texts.
    await answer(0, false);
    expect(textareas().map((area) => area.value)).toEqual(['  夕阳下的海边  ', '海边, 日落，游客\n\n、赶海;夜景；城市']);
    await click(button('保存修改'));
    await answer(1, true);
    expect(document.querySelector('.sucai-details')).toBeNull();
  });

  it('sends null for a missing score and shows an image, or no preview without a path', async () => {
    await mount();
    await rows('library', [row(1, { type: 'image' }), row(2, { path: '', quality_score: '0.5' as unknown as number })]);
    await click(document.querySelector('tr[data-material=m1] td:nth-child(2)'));
    expect(document.querySelector('.sucai-details img')).not.toBeNull();
    expect(text()).toContain('原始文件：未记录');
    await click(button('关闭素材详情'));
    await click(document.querySelector('tr[data-material=m2] td:nth-child(2)'));
    expect(text()).toContain('没有可预览的素材文件');
    await click(button('保存修改'));
    expect(fake.calls[0].call.args[3]).toBeNull();
  });

  it.each([
    ['reset', '重新分析', '重新分析这个素材？', '确认重新分析', '处理中'],
    ['delete', '删除素材', '删除这个素材？', '确认删除', '删除中'],
  ])('%s: a failure leaves the dialog and confirmation open, success closes both', async (name, open, title, confirm, running) => {
    await mount();
    await rows('library', [row(1)]);
    await click(document.querySelector('tbody td:nth-child(2)'));
    await click(button(open));
    expect(text()).toContain(title);
    await click(button(confirm));
    expect(button(running)!.disabled).toBe(true);
    await backdropClick();
    expect(text()).toContain(title);
    expect(fake.calls[0].name).toBe(name);
    expect(fake.calls[0].call.args).toEqual(name === 'reset' ? ['m1'] : [row(1)]);
    await answer(0, false);
    expect(text()).toContain(title);
    expect(button(confirm)!.disabled).toBe(false);
    await click(button(confirm));
    await answer(1, true);
    expect(document.querySelector('.sucai-details')).toBeNull();
    expect(text()).not.toContain(title);

    // Opening again starts without a confirmation and with the record's texts.
    await click(document.querySelector('tbody td:nth-child(2)'));
    await click(button(open));
    await click(button('取消'));
    await type(textareas()[0], '改过');
    await click(button('关闭素材详情'));
    await act(async () => slots.library.onEdit(row(1)));
    expect(textareas()[0].value).toBe('海边 1');
    expect(text()).not.toContain(title);
  });

  it('stays open over a page change', async () => {
    await mount();
    await rows('library', [row(1)]);
    await click(document.querySelector('tbody td:nth-child(2)'));
    await act(async () => setShown('search'));
    await act(async () => setResetKey('c'));
    expect(document.querySelector('.sucai-details')).not.toBeNull();
  });
});
