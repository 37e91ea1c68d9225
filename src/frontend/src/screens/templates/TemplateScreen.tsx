// The two template screens: "AI 剪辑" (video templates: online, local and the editing settings) and
// "爆款模板" (hot templates: online, local and a multi-select that copies one batch prompt).
import { useCallback, useEffect, useState, type MouseEvent } from 'react';
import { useFrame } from '../../app/frameContext';
import { ConfirmDialog } from '../../ui/Modal';
import { menuPosition } from './menuPosition';
import { usePromptInputs } from './promptInputs';
import { TemplateCard } from './TemplateCard';
import { TemplateMenu } from './TemplateMenu';
import type { Feedback, TemplateSource } from './templateLibrary';
import { cardKey, type TemplateKind, type TemplateRecord } from './templateRecord';
import { TEMPLATE_SLOTS, templateLibrary, useSharedCards, useTemplateState } from './templateStore';
import './templates.css';

const TEXTS = {
  hot: {
    tabs: '爆款模板来源',
    category: '爆款模板分类',
    refresh: '刷新爆款模板',
    loading: '正在筛选爆款模板...',
    emptyOnline: '暂无爆款模板，管理员上传发布后会展示在这里。',
    emptyLocal: '暂无本地爆款模板，可在本地预设页右键保存。',
    deleteTitle: '删除本地爆款模板？',
    deleteText: '只会删除 Kanvo 保存的模板参数和记录，不会删除剪映中的原预设。',
  },
  video: {
    tabs: 'AI 剪辑页面',
    category: 'AI 剪辑模板分类',
    refresh: '刷新视频模板',
    loading: '正在筛选视频模板...',
    emptyOnline: '暂无在线视频模板，后台上传发布后会展示在这里。',
    emptyLocal: '暂无本地视频模板，可在本地预设页右键保存。',
    deleteTitle: '删除本地视频模板？',
    deleteText: '只会删除 Kanvo 保存的视频模板参数和记录，不会删除剪映中的原预设。',
  },
} as const;

interface MenuState {
  record: TemplateRecord;
  tab: 'online' | 'local';
  position: { left: number; top: number };
}

function scrollBox(): HTMLElement | null {
  return document.querySelector<HTMLElement>('.screen-body');
}

// Runs after two animation frames, when the restored screen has laid out its cards.
function afterTwoFrames(action: () => void): void {
  requestAnimationFrame(() => requestAnimationFrame(action));
}

function TemplateScreen({ kind }: { kind: TemplateKind }) {
  const frame = useFrame();
  const state = useTemplateState(kind);
  const shared = useSharedCards();
  const inputs = usePromptInputs();
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [confirm, setConfirm] = useState<TemplateRecord | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [editorScroll, setEditorScroll] = useState(0);
  const texts = TEXTS[kind];
  const feedback: Feedback = { setError: frame.setError, setNotice: frame.setNotice, setToast: (text) => frame.setToast(text) };

  useEffect(() => {
    void templateLibrary.load(kind);
    // Leaving the hot-template screen ends its multi-select.
    return () => {
      if (kind === 'hot') templateLibrary.setMultiSelect(false);
    };
  }, [kind]);

  const closeMenu = useCallback(() => setMenu(null), []);
  const tab: 'online' | 'local' = state.source === 'local' ? 'local' : 'online';
  const list = state.source === 'local' ? state.local : state.source === 'online' ? state.online : [];
  const loadingOnline = state.source === 'online' && state.loading;

  const openMenu = (record: TemplateRecord) => (event: MouseEvent) => {
    setMenu({
      record,
      tab,
      position: menuPosition({ x: event.clientX, y: event.clientY }, { width: window.innerWidth, height: window.innerHeight }, tab),
    });
  };
  const openStructure = (record: TemplateRecord) => {
    setEditorScroll(scrollBox()?.scrollTop ?? 0);
    templateLibrary.openEditor(record);
  };
  const closeStructure = () => {
    templateLibrary.closeEditor();
    afterTwoFrames(() => scrollBox()?.scrollTo({ top: editorScroll }));
  };
  const runDelete = async (record: TemplateRecord) => {
    setDeleting(true);
    await templateLibrary.deleteLocal(kind, record, feedback);
    setDeleting(false);
    setConfirm(null);
  };

  const Editor = TEMPLATE_SLOTS.draftTemplateEditor;
  if (kind === 'video' && state.editor && Editor) {
    return <Editor slug={state.editor.slug} name={state.editor.name} onBack={closeStructure} />;
  }
  const Settings = TEMPLATE_SLOTS.videoSettings;
  const tabs: [TemplateSource, string][] = [['online', '在线模板'], ['local', '本地模板']];
  if (kind === 'video') tabs.push(['settings', '剪辑设置']);
  const refreshName = state.source === 'settings' ? '剪辑设置无需刷新' : loadingOnline ? '加载中' : texts.refresh;
  const refreshTip = state.source === 'settings' ? '剪辑设置无需刷新' : loadingOnline ? '加载中' : '刷新';

  return (
    <div className={`screen-page is-${kind}`} data-source={state.source}>
      <div className="tpl-toolbar">
        <div className="tpl-tabs" role="tablist" aria-label={texts.tabs}>
          {tabs.map(([source, label]) => (
            <button key={source} type="button" role="tab" aria-selected={state.source === source}
              className={`tpl-tab${state.source === source ? ' is-active' : ''}`}
              onClick={() => templateLibrary.setSource(kind, source)}>
              {label}
            </button>
          ))}
        </div>
        <div className="tpl-tools">
          {state.source !== 'settings' && (
            <select className="tpl-select" aria-label={texts.category} value={state.category} disabled={state.source !== 'online'}
              onChange={(event) => templateLibrary.setCategory(kind, event.target.value)}>
              <option value="">全部</option>
              {state.categoryOptions.map((option) => <option key={option.id} value={option.id}>{option.name}</option>)}
            </select>
          )}
          {kind === 'hot' && (
            <button type="button" className={`tpl-tool${state.multiSelect ? ' is-active' : ''}`} aria-pressed={state.multiSelect}
              onClick={() => templateLibrary.setMultiSelect(!state.multiSelect)}>
              多选
            </button>
          )}
          <button type="button" className="tpl-tool tpl-refresh" aria-label={refreshName} title={refreshTip}
            disabled={state.source === 'settings' || loadingOnline}
            onClick={() => void templateLibrary.refresh(kind)}>
            <span aria-hidden="true" className={loadingOnline ? 'tpl-spin' : ''}>↻</span>
          </button>
        </div>
      </div>

      {kind === 'hot' && state.multiSelect && (
        <div className="tpl-batch-bar">
          <span className="tpl-batch-count">已选择 {state.selected.length} 个</span>
          <button type="button" className="button" onClick={() => templateLibrary.setMultiSelect(false)}>取消</button>
          <button type="button" className="button primary" disabled={state.selected.length < 2}
            onClick={() => void templateLibrary.copyBatch(inputs, feedback)}>
            复制批量提示词
          </button>
        </div>
      )}

      {loadingOnline && <div className="tpl-loading" role="status">{texts.loading}</div>}

      {state.source === 'settings' ? (
        Settings ? <Settings /> : null
      ) : (
        <>
          {!loadingOnline && list.length === 0 && (
            <p className="tpl-empty">{state.source === 'local' ? texts.emptyLocal : texts.emptyOnline}</p>
          )}
          {list.length > 0 && (
            <div className="tpl-grid">
              {list.map((record, index) => {
                const key = cardKey(kind, record);
                return (
                  <TemplateCard
                    key={`${record.slug}#${index}`}
                    kind={kind}
                    tab={tab}
                    record={record}
                    entry={tab === 'online' ? state.installPaths[record.slug] : undefined}
                    aiEditingEnabled={frame.aiEditingEnabled}
                    gateBusy={shared.busyText !== ''}
                    installing={shared.installingKey === key}
                    playing={shared.inlinePreviewKey === key}
                    multiSelect={kind === 'hot' && state.multiSelect}
                    selected={kind === 'hot' && state.selected.includes(record.slug)}
                    onInstall={() => void templateLibrary.install(kind, record, feedback)}
                    onPrompt={() => void templateLibrary.copyPrompt(kind, record, inputs, feedback)}
                    onToggleSelected={() => templateLibrary.toggleSelected(record.slug, feedback)}
                    onMenu={openMenu(record)}
                    onStructure={() => openStructure(record)}
                  />
                );
              })}
            </div>
          )}
        </>
      )}

      {menu && (
        <TemplateMenu
          kind={kind}
          tab={menu.tab}
          record={menu.record}
          position={menu.position}
          aiEditingEnabled={frame.aiEditingEnabled}
          onClose={closeMenu}
          onCopyName={() => void templateLibrary.copyName(kind, menu.record, feedback)}
          onCopyPrompt={() => void templateLibrary.copyPrompt(kind, menu.record, inputs, feedback)}
          onStructure={() => openStructure(menu.record)}
          onDelete={() => setConfirm(menu.record)}
        />
      )}
      {confirm && (
        <ConfirmDialog
          title={texts.deleteTitle}
          paragraphs={[texts.deleteText]}
          confirmLabel="确认删除"
          danger
          busy={deleting}
          onCancel={() => setConfirm(null)}
          onConfirm={() => void runDelete(confirm)}
        />
      )}
    </div>
  );
}

export function VideoTemplatesScreen() {
  return <TemplateScreen kind="video" />;
}

export function HotTemplatesScreen() {
  return <TemplateScreen kind="hot" />;
}
