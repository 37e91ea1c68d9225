// The "封面模板" sub-page: the cover-template library, where templates are added from a folder or
// a ZIP, one is made the default (or none), and templates are removed. One command at a time.
import { useEffect, useRef, useState } from 'react';
import { assetUrl, invoke, messageOf, openDialog, type OpenDialogOptions } from '../bridge';
import { useFrame } from '../app/frameContext';
import { coverName, coverSlotText, matchesCoverSearch, readCoverLibrary, type CoverLibrary } from './libraries';
import { SearchRow, backToSettings } from './shared';
import { useAlive } from '../ui/useAlive';
import './editorResources.css';

const FOLDER_DIALOG: OpenDialogOptions = { title: '添加封面模板文件夹', directory: true, multiple: false };
const ZIP_DIALOG: OpenDialogOptions = {
  title: '添加封面模板 ZIP', directory: false, multiple: false, filters: [{ name: '封面模板 ZIP', extensions: ['zip'] }],
};

function firstPath(chosen: string | string[] | null): string {
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  return typeof path === 'string' ? path : '';
}

export function CoverTemplatesPage() {
  const frame = useFrame();
  const [library, setLibrary] = useState<CoverLibrary | null>(null);
  const [busy, setBusy] = useState(true);
  const [error, setError] = useState('');
  const [search, setSearch] = useState('');
  const [adding, setAdding] = useState(false);
  const busyRef = useRef(true);
  const alive = useAlive();

  const setBusyBoth = (value: boolean) => {
    busyRef.current = value;
    if (alive.current) setBusy(value);
  };

  // Every command answers with the whole library; a failure keeps the last one.
  const run = async (command: string, args: Record<string, unknown> = {}, force = false) => {
    if (busyRef.current && !force) return;
    setBusyBoth(true);
    if (alive.current) setError('');
    try {
      const answer = readCoverLibrary(await invoke(command, args));
      if (alive.current) setLibrary(answer);
    } catch (reason) {
      if (alive.current) setError(messageOf(reason));
    } finally {
      setBusyBoth(false);
    }
  };

  useEffect(() => {
    void run('get_cover_template_library', {}, true);
  }, []);

  const add = async (options: OpenDialogOptions) => {
    setAdding(false);
    if (busyRef.current) return;
    let path = '';
    try {
      path = firstPath(await openDialog(options));
    } catch (reason) {
      if (alive.current) setError(messageOf(reason));
      return;
    }
    if (path) await run('import_cover_template', { path });
  };

  const templates = library?.templates ?? [];
  const shown = templates.filter((template) => matchesCoverSearch(template, search));
  const defaultId = library?.default_template_id ?? '';
  const noneChecked = library !== null && defaultId === '';
  const setDefault = (templateId: string) => void run('set_default_cover_template', { templateId });

  return (
    <div className="er-page ct-page">
      <div className="er-toolbar">
        <button type="button" className="button" disabled={busy} onClick={() => backToSettings(frame)}>返回 AI 剪辑设置</button>
        <input className="er-search" type="search" placeholder="搜索封面模板" aria-label="搜索封面模板" value={search}
          onChange={(event) => setSearch(event.target.value)} />
        <div className="ct-add">
          <button type="button" className="button primary" aria-expanded={adding} aria-haspopup="menu"
            onClick={() => setAdding((open) => !open)}>添加模板</button>
          {adding && (
            <div className="ct-popover" role="menu">
              <button type="button" role="menuitem" disabled={busy} onClick={() => void add(FOLDER_DIALOG)}>添加文件夹</button>
              <button type="button" role="menuitem" disabled={busy} onClick={() => void add(ZIP_DIALOG)}>添加 ZIP</button>
            </div>
          )}
        </div>
      </div>
      {busy && <p className="er-status" role="status"><span className="er-spinner" aria-hidden="true" />正在处理…</p>}
      {error && <p className="er-message" role="alert">{error}</p>}
      {search.trim() !== '' && <SearchRow shown={shown.length} total={templates.length} onClear={() => setSearch('')} />}
      <div className="ct-grid">
        <article className={`ct-card ct-none${noneChecked ? ' is-default' : ''}`}>
          <button type="button" className="ct-picture" aria-label="不使用通用封面" disabled={busy} onClick={() => setDefault('')}>
            <strong>不使用通用模板</strong>
            <span>（保留模板自带封面）</span>
          </button>
          <label className="ct-row">
            <input type="radio" name="default-cover-template" checked={noneChecked} disabled={busy} onChange={() => setDefault('')} />
            <span className="ct-name">不使用通用封面</span>
          </label>
        </article>
        {shown.map((template) => {
          const name = coverName(template);
          const isDefault = template.template_id === defaultId;
          return (
            <article key={template.template_id} className={`ct-card${isDefault ? ' is-default' : ''}`} data-template-id={template.template_id}>
              <div className="ct-picture">
                {template.preview_path ? (
                  <img src={assetUrl(template.preview_path)} alt={`${name} 样式预览`} loading="lazy" />
                ) : (
                  <span className="ct-placeholder" role="img" aria-label="暂无预览图">▧</span>
                )}
              </div>
              <div className="ct-row">
                <input type="radio" name="default-cover-template" checked={isDefault} disabled={busy}
                  aria-label={`${name}，${isDefault ? '默认模板' : '设为默认'}`} title={isDefault ? '默认模板' : '设为默认'}
                  onChange={() => setDefault(template.template_id)} />
                <span className="ct-name" title={name}>{name}</span>
                <details className="ct-details">
                  <summary aria-label={`${name} 模板详情`} title="模板详情">⋯</summary>
                  <div className="ct-details-body">
                    <p>{template.has_background === true ? '自带背景' : '项目画面作背景'}</p>
                    {coverSlotText(template) && <p>{coverSlotText(template)}</p>}
                    <button type="button" className="button danger" disabled={busy}
                      onClick={() => void run('delete_cover_template', { templateId: template.template_id })}>移除</button>
                  </div>
                </details>
              </div>
            </article>
          );
        })}
      </div>
      {!busy && shown.length === 0 && (
        <p className="er-empty">{search.trim() !== '' ? '没有找到匹配的封面模板。' : '还没有封面模板，请添加模板文件夹或 ZIP。'}</p>
      )}
    </div>
  );
}
