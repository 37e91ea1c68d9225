import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { SucaiMaterial } from '../../../sucai/search';
import { MaterialTable } from './MaterialTable';
import * as model from './model';

vi.mock('./model', async (original) => {
  const actual = await original<typeof import('./model')>();
  return { ...actual, rowDetails: vi.fn(actual.rowDetails) };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const row = (n: number, summary = `海边 ${n}`): SucaiMaterial => ({
  id: `m${n}`, file_name: `clip-${n}.mp4`, summary, keywords_json: '["海边"]', analysis_status: 'completed',
});

let host: HTMLElement;
let root: Root;
const onToggle = () => {};
const onToggleAll = () => {};
const onOpen = () => {};

async function draw(rows: SucaiMaterial[], selection: ReadonlySet<string> = new Set()) {
  await act(async () => root.render(
    <MaterialTable rows={rows} selection={selection} onToggle={onToggle} onToggleAll={onToggleAll} onOpen={onOpen} />,
  ));
}
const drawn = () => vi.mocked(model.rowDetails).mock.calls.map(([material]) => material.id);

beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.mocked(model.rowDetails).mockClear();
});

it('draws again only the rows whose record or selection changed when a refresh brings new records', async () => {
  await draw([row(1), row(2), row(3)]);
  expect(drawn()).toEqual(['m1', 'm2', 'm3']);
  vi.mocked(model.rowDetails).mockClear();
  // A search after a new snapshot: new objects, one of them edited.
  await draw([row(1), row(2, '新的描述'), row(3)]);
  expect(drawn()).toEqual(['m2']);
  expect(host.querySelector('tr[data-material="m2"] td:nth-child(3)')?.textContent).toBe('新的描述');
  vi.mocked(model.rowDetails).mockClear();
  await draw([row(1), row(2, '新的描述'), row(3)], new Set(['m3']));
  expect(drawn()).toEqual(['m3']);
  expect(host.querySelector('tr[data-material="m3"]')?.className).toBe('selected');
});
