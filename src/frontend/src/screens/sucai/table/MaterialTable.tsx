// The list view of the results browser: one row per material of the shown page, a checkbox per
// row and one in the header for the whole page. A row click opens the details dialog; a click in
// the checkbox cell only selects.
import { memo } from 'react';
import { sameJson } from '../../../shared/sameJson';
import type { SucaiMaterial } from '../../../sucai/search';
import { textOf } from '../../../sucai/snapshot';
import { descriptionOf, EMPTY_TABLE_TEXT, headerCheckbox, rowDetails, statusText, tagsOf } from './model';

export interface MaterialTableProps {
  rows: readonly SucaiMaterial[];
  selection: ReadonlySet<string>;
  onToggle(id: string): void;
  // Called with the table's rows.
  onToggleAll(rows: readonly SucaiMaterial[]): void;
  onOpen(material: SucaiMaterial): void;
}

interface RowProps {
  row: SucaiMaterial;
  selected: boolean;
  onToggle(id: string): void;
  onOpen(material: SucaiMaterial): void;
}

function Row({ row, selected, onToggle, onOpen }: RowProps) {
  const name = textOf(row.file_name);
  const details = rowDetails(row);
  const tags = tagsOf(row);
  const status = statusText(row);
  return (
    <tr data-material={row.id} className={selected ? 'selected' : undefined} onClick={() => onOpen(row)}>
      <td className="sucai-table-select" onClick={(event) => event.stopPropagation()}>
        <input type="checkbox" aria-label={`选择素材 ${name}`} checked={selected} onChange={() => onToggle(row.id)} />
      </td>
      <td title={details}>{name}</td>
      <td title={details}>{descriptionOf(row)}</td>
      <td title={tags}>{tags}</td>
      <td title={status}>{status}</td>
    </tr>
  );
}

// Every new snapshot searches the shown page again and every reply brings new records: a row is
// drawn again only when its record's content or its selection changed.
const MaterialRow = memo(Row, (before, after) =>
  before.selected === after.selected && before.onToggle === after.onToggle && before.onOpen === after.onOpen
  && (before.row === after.row || sameJson(before.row, after.row)));

export function MaterialTable({ rows, selection, onToggle, onToggleAll, onOpen }: MaterialTableProps) {
  const header = headerCheckbox(rows, selection);
  return (
    <table className="sucai-table">
      <colgroup>
        <col className="sucai-col-select" />
        <col className="sucai-col-file" />
        <col className="sucai-col-description" />
        <col className="sucai-col-tags" />
        <col className="sucai-col-status" />
      </colgroup>
      <thead>
        <tr>
          <th scope="col">
            <input type="checkbox" aria-label="选择当前页素材" checked={header.checked} disabled={header.disabled} onChange={() => onToggleAll(rows)} />
          </th>
          <th scope="col">文件</th>
          <th scope="col">描述</th>
          <th scope="col">标签</th>
          <th scope="col">状态</th>
        </tr>
      </thead>
      <tbody>
        {rows.length === 0 ? (
          <tr className="sucai-table-empty">
            <td colSpan={5}>{EMPTY_TABLE_TEXT}</td>
          </tr>
        ) : (
          rows.map((row) => (
            <MaterialRow key={row.id} row={row} selected={selection.has(row.id)} onToggle={onToggle} onOpen={onOpen} />
          ))
        )}
      </tbody>
    </table>
  );
}
