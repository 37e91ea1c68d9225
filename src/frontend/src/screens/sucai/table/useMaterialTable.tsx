// What the material screen keeps for its tables: the selection, the rows each page last showed,
// the batch confirmation and run, and the details dialog. The dialog and the confirmations belong
// to the screen, so they outlive tab changes and serve both pages.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { SucaiLayer } from '../../../sucai/layer';
import type { SucaiMaterial } from '../../../sucai/search';
import { textOf } from '../../../sucai/snapshot';
import { ConfirmDialog } from '../../../ui/Modal';
import { MaterialDetails, type DetailsState as Details } from './MaterialDetails';
import { MaterialTable } from './MaterialTable';
import {
  batchConfirmLabel,
  batchNotice,
  batchText,
  batchTitle,
  DESCRIPTION_MISSING,
  pruneSelection,
  qualityScoreOf,
  selectedRows,
  splitTags,
  tagsOf,
  toggleAll,
  toggleOne,
  type BatchAction,
} from './model';

export type TablePage = 'search' | 'library';

export interface MaterialTableOptions {
  layer: Pick<SucaiLayer, 'updateSucaiMaterial' | 'resetSucaiMaterialAnalysis' | 'deleteSucaiMaterial'>;
  setNotice(text: string): void;
  setHint(text: string): void;
  // Which page's rows are the shown ones.
  shownPage: TablePage;
  // Any change of these clears the selection.
  resetKey: string;
}

// What one page hands its results browser.
export interface TableSlot {
  listContent: ReactNode;
  selectionToolbar: ReactNode;
  onResults(materials: SucaiMaterial[]): void;
  onClearSelection(): void;
  onEdit(material: SucaiMaterial): void;
}

const NO_ROWS: SucaiMaterial[] = [];
const NO_SELECTION: ReadonlySet<string> = new Set();

export function useMaterialTable({ layer, setNotice, setHint, shownPage, resetKey }: MaterialTableOptions) {
  const [selection, setSelection] = useState<ReadonlySet<string>>(() => new Set());
  const [pageRows, setPageRows] = useState<Record<TablePage, SucaiMaterial[]>>({ search: NO_ROWS, library: NO_ROWS });
  const [batch, setBatch] = useState<BatchAction | null>(null);
  const [batchBusy, setBatchBusy] = useState(false);
  // The rows a running batch handles; the shown selection shrinks as their snapshots arrive.
  const [batchCount, setBatchCount] = useState(0);
  const [details, setDetails] = useState<Details | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const rows = pageRows[shownPage];
  const clearSelection = useCallback(() => setSelection((current) => (current.size === 0 ? current : new Set())), []);
  // New shown rows prune the selection, and a new reset key clears it, in the render that brings
  // them: an effect would commit the stale selection first and draw the screen a second time.
  const [seen, setSeen] = useState({ rows, resetKey });
  if (seen.rows !== rows || seen.resetKey !== resetKey) {
    const reset = seen.resetKey !== resetKey;
    setSeen({ rows, resetKey });
    setSelection((current) => (reset ? (current.size === 0 ? current : new Set()) : pruneSelection(current, rows)));
  }

  const onResults = useCallback((page: TablePage, materials: SucaiMaterial[]) => {
    setPageRows((current) => (current[page] === materials ? current : { ...current, [page]: materials }));
  }, []);

  const openDetails = useCallback((material: SucaiMaterial) => {
    setDetails({ material, description: textOf(material.summary), tags: tagsOf(material), saving: false, confirm: null, running: false });
  }, []);
  const patchDetails = (change: Partial<Details>) => setDetails((current) => (current ? { ...current, ...change } : current));

  const shown = selectedRows(rows, selection);

  const runBatch = async (action: BatchAction) => {
    const targets = shown;
    if (targets.length === 0) return;
    setBatchCount(targets.length);
    setBatchBusy(true);
    let ok = 0;
    for (const material of targets) {
      const done = action === 'reset'
        ? await layer.resetSucaiMaterialAnalysis(material.id)
        : await layer.deleteSucaiMaterial(material);
      if (done === true) ok += 1;
    }
    if (!alive.current) return;
    setBatchBusy(false);
    setSelection(new Set());
    setBatch(null);
    setNotice(batchNotice(ok, targets.length - ok));
  };

  const save = async () => {
    if (!details) return;
    const summary = details.description.trim();
    if (!summary) {
      setHint(DESCRIPTION_MISSING);
      return;
    }
    const { material } = details;
    patchDetails({ saving: true });
    const saved = await layer.updateSucaiMaterial(material.id, summary, splitTags(details.tags), qualityScoreOf(material));
    if (!alive.current) return;
    if (saved) setDetails(null);
    else patchDetails({ saving: false });
  };

  const confirmAction = async (action: 'reset' | 'delete') => {
    if (!details) return;
    const { material } = details;
    patchDetails({ running: true });
    const done = action === 'reset'
      ? await layer.resetSucaiMaterialAnalysis(material.id)
      : await layer.deleteSucaiMaterial(material);
    if (!alive.current) return;
    if (done) setDetails(null);
    else patchDetails({ running: false });
  };

  const toggle = useCallback((id: string) => setSelection((current) => toggleOne(current, id)), []);
  const toggleAllOf = useCallback((tableRows: readonly SucaiMaterial[]) => setSelection((current) => toggleAll(tableRows, current)), []);
  // The selection is the shown page's: the other page's table keeps none, so while hidden it draws
  // nothing when the selection changes.
  const searchSelection = shownPage === 'search' ? selection : NO_SELECTION;
  const librarySelection = shownPage === 'library' ? selection : NO_SELECTION;
  const searchTable = useMemo(() => (
    <MaterialTable rows={pageRows.search} selection={searchSelection} onOpen={openDetails} onToggle={toggle} onToggleAll={toggleAllOf} />
  ), [pageRows.search, searchSelection, openDetails, toggle, toggleAllOf]);
  const libraryTable = useMemo(() => (
    <MaterialTable rows={pageRows.library} selection={librarySelection} onOpen={openDetails} onToggle={toggle} onToggleAll={toggleAllOf} />
  ), [pageRows.library, librarySelection, openDetails, toggle, toggleAllOf]);

  const toolbar = shown.length > 0 && (
    <div className="sucai-selection-bar" role="toolbar" aria-label="批量操作">
      <span>{`已选择 ${shown.length} 个`}</span>
      <span className="sucai-spacer" />
      <button type="button" className="button" disabled={batchBusy} onClick={() => setBatch('reset')}>重新分析</button>
      <button type="button" className="button danger" disabled={batchBusy} onClick={() => setBatch('delete')}>删除</button>
    </div>
  );

  const slot = (page: TablePage): TableSlot => ({
    listContent: page === 'search' ? searchTable : libraryTable,
    selectionToolbar: page === shownPage ? toolbar : null,
    onResults: (materials) => onResults(page, materials),
    onClearSelection: clearSelection,
    onEdit: openDetails,
  });

  // The batch confirmation stays open while every row's snapshot draws the screen again: it draws
  // only when what it shows changes, and its button runs the batch of the latest render.
  const latestRun = useRef(runBatch);
  latestRun.current = runBatch;
  const batchShown = batchBusy ? batchCount : shown.length;
  const batchDialog = useMemo(() => batch && (
    <ConfirmDialog title={batchTitle(batch)} paragraphs={[batchText(batch, batchShown)]}
      confirmLabel={batchConfirmLabel(batch)} busyLabel="处理中" danger={batch === 'delete'} busy={batchBusy}
      confirmDisabled={!batchBusy && batchShown === 0} onConfirm={() => void latestRun.current(batch)} onCancel={() => setBatch(null)} />
  ), [batch, batchBusy, batchShown]);

  const dialogs = (
    <>
      {details && (
        <MaterialDetails {...details}
          setDescription={(description) => patchDetails({ description })} setTags={(tags) => patchDetails({ tags })}
          setConfirm={(confirm) => patchDetails({ confirm })} onSave={() => void save()}
          onReset={() => void confirmAction('reset')} onDelete={() => void confirmAction('delete')}
          onClose={() => setDetails((current) => (current?.saving ? current : null))} />
      )}
      {batchDialog}
    </>
  );

  return { slot, dialogs };
}
