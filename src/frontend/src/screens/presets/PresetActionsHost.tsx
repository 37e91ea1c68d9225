// What the preset actions keep on the page whichever screen shows: the preset context menu, the
// preset-folder prompt, and the import result list the settings screen's import dialog shows.
import { useRef } from 'react';
import { useMenuDismiss } from '../../ui/useMenuDismiss';
import { createPortal } from 'react-dom';
import { Modal } from '../../ui/Modal';
import { CopyIcon } from '../../ui/icons';
import { useSharedCards } from '../templates/templateStore';
import { importRowName } from './presetEntries';
import { presetActions, useAiPresetState, usePresetActionState, usePresetState } from './instance';
import { favoriteKeys } from './favorites';
import type { PresetMenuState } from './presetActions';
import '../templates/templates.css';
import './presetActions.css';

function PresetMenu({ menu }: { menu: PresetMenuState }) {
  const { record, left, top } = menu;
  const actionState = usePresetActionState();
  const { favorites } = usePresetState();
  const { index } = useAiPresetState();
  const { installingKey } = useSharedCards();
  const ref = useRef<HTMLDivElement>(null);
  useMenuDismiss(ref, presetActions.closeMenu);

  const local = record.source === 'local';
  const favorite = favoriteKeys(favorites).has(record.key);
  const inIndex = index.presets.some((entry) => entry.preset_id === record.key);
  // Only the catalogue's items show the analysis under way; a local item's entry keeps its label.
  const analysing = !local && actionState.addingHighlight && installingKey === record.key;
  const saving = actionState.savingKey;
  const highlight = analysing ? '正在分析并添加…' : inIndex ? '已是重点字幕预设' : '添加为重点字幕预设';
  const saveLabel = (kind: 'hot' | 'video', label: string) => (saving === `${kind}:${record.key}` ? '正在保存并分析…' : label);

  return createPortal(
    <div ref={ref} className={local ? 'preset-context-menu template-action-menu' : 'preset-context-menu'} role="menu"
      style={{ left, top }} onMouseDown={(event) => event.stopPropagation()} onContextMenu={(event) => event.preventDefault()}>
      <div className="context-section-label">名称</div>
      <button type="button" role="menuitem" className="context-name" title={record.name} onClick={() => void presetActions.copyName(record)}>
        <span className="context-name-text">{record.name}</span>
        <span className="context-name-mark"><CopyIcon /></span>
      </button>
      <button type="button" role="menuitem" className="context-action" onClick={() => void presetActions.menuToggleFavorite(record)}>
        {favorite ? '取消收藏' : '添加到收藏'}
      </button>
      <button type="button" role="menuitem" className={`context-primary-action${analysing ? ' processing' : ''}`} disabled={analysing}
        onClick={() => void presetActions.addAsHighlightPreset(record)}>
        {highlight}
      </button>
      {local && (
        <>
          <div className="context-divider" role="separator" />
          <button type="button" role="menuitem" className="context-action" disabled={saving !== '' || !record.folderPath}
            onClick={() => void presetActions.saveAsTemplate(record, 'hot')}>
            {saveLabel('hot', '保存为爆款模板')}
          </button>
          <button type="button" role="menuitem" className="context-action" disabled={saving !== '' || !record.folderPath}
            onClick={() => void presetActions.saveAsTemplate(record, 'video')}>
            {saveLabel('video', '保存为 AI 模板')}
          </button>
        </>
      )}
    </div>,
    document.body,
  );
}

function PresetFolderPrompt() {
  return (
    <Modal title="未设置剪映预设目录" className="preset-folder-prompt" onClose={presetActions.closeFolderPrompt}
      footer={
        <>
          <button type="button" className="button" onClick={presetActions.goToSettings}>去设置</button>
          <button type="button" className="button primary" onClick={() => void presetActions.installForAiOnly()}>仅供 AI 剪辑</button>
        </>
      }>
      <p>如果不设置剪映目录，预设只会下载到 Kanvo 中，仅供 AI 剪辑使用，不会出现在剪映个人预设里。</p>
    </Modal>
  );
}

export function PresetActionsHost() {
  const { menu, folderPrompt } = usePresetActionState();
  return (
    <>
      {menu && <PresetMenu key={menu.record.key} menu={menu} />}
      {folderPrompt && <PresetFolderPrompt />}
    </>
  );
}

// The import result list; the import dialog of the settings screen shows it.
export function PresetImportResults() {
  const { importing, importResults } = usePresetActionState();
  const count = importing ? '正在导入...' : importResults.length ? `${importResults.length} 条记录` : '暂无记录';
  return (
    <section className="import-results" aria-label="导入结果">
      <header className="import-results-head">
        <strong>导入结果</strong>
        <span>{count}</span>
      </header>
      {importResults.length ? (
        importResults.map((row, index) => (
          <div key={`${index}:${row.source_path}`} className={`import-result-row ${row.ok ? 'ok' : 'error'}`}>
            <span className="import-result-name" title={row.source_path}>{importRowName(row.source_path)}</span>
            <span className="import-result-message">{row.message}</span>
            <span className="import-result-state">{row.ok ? '成功' : '失败'}</span>
          </div>
        ))
      ) : (
        <p className="import-results-empty">还没有导入记录。</p>
      )}
    </section>
  );
}
