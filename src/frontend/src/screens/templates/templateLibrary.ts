// The state and operations of the two template screens, one set per kind, kept for the page's
// life so that switching screens loses nothing but the multi-select. Components read it through
// useTemplateState; other screens call its operations (the saved-as-template result, the gate).
import { invoke, messageOf } from '../../bridge';
import { createObservable } from '../../service/observable';
import type { ServiceApi } from '../../service/endpoints';
import { sharedCards } from '../../state/installGate';
import { clearCatalogueCache, readCatalogueCache, writeCatalogueCache } from './catalogueCache';
import { configEntryOf, mergeScan, readInstallPaths, writeInstallPaths, type InstallPaths } from './installPaths';
import { batchCopyTexts, batchPrompt, singleCopyTexts, singlePrompt, type FollowUp } from './prompts';
import {
  cardKey,
  displayName,
  normalizeCategoryOptions,
  normalizeTemplate,
  normalizeTemplates,
  templateFolderName,
  videoTemplateType,
  videoTemplateTypeLabel,
  type IdName,
  type InstallEntry,
  type TemplateKind,
  type TemplateRecord,
} from './templateRecord';

export type TemplateSource = 'online' | 'local' | 'settings';

export const MAX_SELECTION = 10;
export const CATALOGUE_LIMIT_MS = 15_000;

export interface KindState {
  online: TemplateRecord[];
  local: TemplateRecord[];
  source: TemplateSource;
  category: string;
  categoryOptions: IdName[];
  loading: boolean;
  installPaths: InstallPaths;
  multiSelect: boolean;
  selected: string[];
  // The draft-template editor shown in place of the screen (video templates).
  editor: { slug: string; name: string } | null;
}

export interface DialogState {
  followUp: FollowUp | null;
  saved: { kind: TemplateKind; title: string; message: string } | null;
}

export interface Feedback {
  setError(text: string): void;
  setNotice(text: string): void;
  setToast(text: string): void;
}

export interface PromptInputs {
  contextFile: string;
  libraryLine: string;
}

export interface TemplateLibraryDeps {
  service: Pick<ServiceApi, 'fetchTemplateCatalogue' | 'requestTemplateDownload'>;
  now(): number;
  // Copies with the copy rule's notices; true when copied.
  copy(text: string, notice: string, feedback: Feedback): Promise<boolean>;
  limitMs?: number;
}

const LIST_COMMAND = { hot: 'list_local_hot_templates', video: 'list_local_video_templates' } as const;
const SCAN_COMMAND = { hot: 'scan_hot_template_cache', video: 'scan_video_template_cache' } as const;
const SAVE_COMMAND = { hot: 'save_hot_template_config', video: 'save_video_template_config' } as const;
const DELETE_COMMAND = { hot: 'delete_local_hot_template', video: 'delete_local_video_template' } as const;
const INSTALL_KIND = { hot: 'hot_template', video: 'video_template' } as const;

const nonEmptyText = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

function initialKind(kind: TemplateKind): KindState {
  return {
    online: [], local: [], source: 'online', category: '', categoryOptions: [], loading: false,
    installPaths: readInstallPaths(kind), multiSelect: false, selected: [], editor: null,
  };
}

export function createTemplateLibrary(deps: TemplateLibraryDeps) {
  const limitMs = deps.limitMs ?? CATALOGUE_LIMIT_MS;
  const states: Record<TemplateKind, KindState> = { hot: initialKind('hot'), video: initialKind('video') };
  let dialogs: DialogState = { followUp: null, saved: null };
  // Each kind's latest catalogue request; an older answer is dropped.
  const requestIds: Record<TemplateKind, number> = { hot: 0, video: 0 };
  const changes = createObservable();

  const shownList = (state: KindState) => (state.source === 'local' ? state.local : state.online);

  function update(kind: TemplateKind, patch: Partial<KindState>): void {
    let next = { ...states[kind], ...patch };
    if (next.selected.length && ('online' in patch || 'local' in patch)) {
      const shown = new Set(shownList(next).map((record) => record.slug));
      next = { ...next, selected: next.selected.filter((slug) => shown.has(slug)) };
    }
    states[kind] = next;
    changes.notify();
  }

  function setDialogs(patch: Partial<DialogState>): void {
    dialogs = { ...dialogs, ...patch };
    changes.notify();
  }

  function setInstallPaths(kind: TemplateKind, paths: InstallPaths): void {
    writeInstallPaths(kind, paths);
    update(kind, { installPaths: paths });
  }

  async function refreshInstallPaths(kind: TemplateKind, templates: readonly TemplateRecord[]): Promise<void> {
    let scan: unknown;
    try {
      scan = await invoke(SCAN_COMMAND[kind]);
    } catch (reason) {
      console.warn('读取模板安装目录失败：', messageOf(reason));
      setInstallPaths(kind, {});
      return;
    }
    setInstallPaths(kind, mergeScan(states[kind].installPaths, templates, scan));
  }

  async function loadLocal(kind: TemplateKind): Promise<void> {
    try {
      const answer = await invoke<{ templates?: unknown }>(LIST_COMMAND[kind]);
      update(kind, { local: normalizeTemplates(answer?.templates) });
    } catch (reason) {
      console.warn('读取本地模板失败：', messageOf(reason));
      update(kind, { local: [] });
    }
  }

  async function loadOnline(kind: TemplateKind, options: { force?: boolean; category?: string } = {}): Promise<void> {
    const category = options.category ?? states[kind].category;
    const id = ++requestIds[kind];
    if (!options.force) {
      const cached = readCatalogueCache(kind, category, deps.now());
      if (cached) {
        update(kind, { online: cached.templates, categoryOptions: cached.category_options, loading: false });
        void refreshInstallPaths(kind, cached.templates);
        return;
      }
    }
    update(kind, { loading: true });
    try {
      const answer = await deps.service.fetchTemplateCatalogue(kind, category || null, { timeoutMs: limitMs });
      if (id !== requestIds[kind]) return;
      const data = { templates: normalizeTemplates(answer.templates), category_options: normalizeCategoryOptions(answer.category_options) };
      update(kind, { online: data.templates, categoryOptions: data.category_options, loading: false });
      writeCatalogueCache(kind, category, data, deps.now());
      void refreshInstallPaths(kind, data.templates);
    } catch (reason) {
      if (id !== requestIds[kind]) return;
      console.warn('读取在线模板失败：', messageOf(reason));
      if (kind === 'hot') {
        update(kind, { online: [], loading: false });
      } else {
        const cached = readCatalogueCache(kind, category, deps.now());
        update(kind, { online: cached?.templates ?? [], categoryOptions: cached?.category_options ?? [], loading: false });
      }
    }
  }

  // What entering a screen, or changing its tab or category, loads.
  function load(kind: TemplateKind): Promise<void> {
    const { source } = states[kind];
    if (source === 'local') return loadLocal(kind);
    if (source === 'online') return loadOnline(kind);
    return Promise.resolve();
  }

  async function install(kind: TemplateKind, record: TemplateRecord, feedback: Feedback): Promise<InstallEntry | null> {
    const name = displayName(record);
    if (!sharedCards.beginGate(`正在下载并安装：${name}`, feedback.setToast)) return null;
    feedback.setError('');
    feedback.setNotice('');
    sharedCards.setInstallingKey(cardKey(kind, record));
    try {
      const ticket = await deps.service.requestTemplateDownload(
        { type: INSTALL_KIND[kind], slug: record.slug, purpose: 'normal' },
        { timeoutMs: limitMs },
      );
      const folderName = templateFolderName(record);
      const installed = await invoke<{ cache_path?: unknown; target_path?: unknown }>('install_online_preset', {
        // Anything but a text counts as no address; the backend refuses it.
        downloadUrl: typeof ticket?.download_url === 'string' ? ticket.download_url : '',
        sha256: nonEmptyText(ticket?.sha256) ?? nonEmptyText(record.sha256),
        folderName,
        customDir: null,
        syncToJianying: false,
        installKind: INSTALL_KIND[kind],
      });
      const templateDir = nonEmptyText(installed?.cache_path) ?? nonEmptyText(installed?.target_path) ?? '';
      const saved = await invoke<{ config_path?: unknown; tool_dir?: unknown; skill_dir?: unknown }>(SAVE_COMMAND[kind], {
        slug: folderName,
        templateName: record.name || folderName,
        templateDir,
        templateConfigJson: JSON.stringify(record.template_config ?? {}),
      });
      const entry: InstallEntry = { templatePath: templateDir };
      const configPath = nonEmptyText(saved?.config_path);
      const toolDir = nonEmptyText(saved?.tool_dir);
      const skillDir = nonEmptyText(saved?.skill_dir);
      if (configPath) entry.configPath = configPath;
      if (toolDir) entry.toolDir = toolDir;
      if (skillDir) entry.skillDir = skillDir;
      setInstallPaths(kind, { ...states[kind].installPaths, [record.slug]: entry });
      await refreshInstallPaths(kind, [record]);
      feedback.setNotice(
        kind === 'hot' ? '模板已下载到 Kanvo ，复制 Agent 提示词后即可开始创作。' : `视频模板“${name}”已下载到 Kanvo 。`,
      );
      return states[kind].installPaths[record.slug] ?? entry;
    } catch (reason) {
      feedback.setError(messageOf(reason));
      return null;
    } finally {
      sharedCards.setInstallingKey('');
      sharedCards.endGate();
    }
  }

  // The configuration file a prompt names, installing the template first when it has none.
  async function configFor(kind: TemplateKind, record: TemplateRecord, feedback: Feedback): Promise<InstallEntry | null> {
    const found = configEntryOf(record, states[kind].installPaths[record.slug]);
    if (found) return found;
    const installed = await install(kind, record, feedback);
    return installed?.configPath ? installed : null;
  }

  async function copyPrompt(kind: TemplateKind, record: TemplateRecord, inputs: PromptInputs, feedback: Feedback): Promise<void> {
    const entry = await configFor(kind, record, feedback);
    if (!entry?.configPath) return;
    const text = singlePrompt(kind, record, entry.configPath, inputs);
    const texts = singleCopyTexts(kind, displayName(record));
    if (await deps.copy(text, texts.notice, feedback)) setDialogs({ followUp: texts.followUp });
  }

  function selectedRecords(): TemplateRecord[] {
    const state = states.hot;
    const selected = new Set(state.selected);
    return shownList(state).filter((record) => selected.has(record.slug));
  }

  async function copyBatch(inputs: PromptInputs, feedback: Feedback): Promise<void> {
    const records = selectedRecords();
    if (records.length < 2) {
      feedback.setToast('请至少选择 2 个爆款模板。');
      return;
    }
    for (const record of records) {
      const entry = await configFor('hot', record, feedback);
      if (!entry?.configPath) {
        feedback.setError(`模板“${displayName(record)}”下载失败，暂时无法复制批量提示词。`);
        return;
      }
    }
    const texts = batchCopyTexts(records.length);
    if (await deps.copy(batchPrompt(records, inputs), texts.notice, feedback)) setDialogs({ followUp: texts.followUp });
  }

  function copyName(kind: TemplateKind, record: TemplateRecord, feedback: Feedback): Promise<boolean> {
    return deps.copy(displayName(record), kind === 'hot' ? '模板名称已复制。' : '视频模板名称已复制。', feedback);
  }

  function toggleSelected(slug: string, feedback: Feedback): void {
    const { selected } = states.hot;
    if (selected.includes(slug)) {
      update('hot', { selected: selected.filter((item) => item !== slug) });
    } else if (selected.length >= MAX_SELECTION) {
      feedback.setToast('一次最多选择 10 个爆款模板。');
    } else {
      update('hot', { selected: [...selected, slug] });
    }
  }

  async function deleteLocal(kind: TemplateKind, record: TemplateRecord, feedback: Feedback): Promise<void> {
    try {
      const answer = await invoke<{ templates?: unknown }>(DELETE_COMMAND[kind], { slug: record.slug });
      update(kind, { local: normalizeTemplates(answer?.templates) });
      feedback.setNotice(kind === 'hot' ? '本地爆款模板已删除。' : '本地视频模板已删除。');
    } catch (reason) {
      feedback.setError(messageOf(reason));
    }
  }

  // A preset saved as a template on the local-preset screen: the record heads the local list and
  // a dialog offers to go there.
  function savedAsTemplate(kind: TemplateKind, value: unknown): void {
    const record = normalizeTemplate(value);
    if (!record) return;
    update(kind, { local: [record, ...states[kind].local.filter((item) => item.slug !== record.slug)] });
    setDialogs({
      saved:
        kind === 'hot'
          ? { kind, title: '已保存为爆款模板', message: '模板已保存到本地爆款模板中，可以现在前往查看，也可以继续留在当前页面。' }
          : {
              kind,
              title: '已保存为 AI 模板',
              message: `系统已完成分析并识别为${videoTemplateTypeLabel(videoTemplateType(record))}，可以现在前往查看。`,
            },
    });
  }

  return {
    state: (kind: TemplateKind): KindState => states[kind],
    dialogs: (): DialogState => dialogs,
    subscribe: changes.subscribe,
    shownList: (kind: TemplateKind) => shownList(states[kind]),
    selectedRecords,
    load,
    loadLocal,
    loadOnline,
    refreshInstallPaths,
    setSource(kind: TemplateKind, source: TemplateSource): void {
      if (states[kind].source === source) return;
      update(kind, { source });
      void load(kind);
    },
    setCategory(kind: TemplateKind, category: string): void {
      if (states[kind].category === category) return;
      update(kind, { category });
      void load(kind);
    },
    // The refresh button: the local list again, or the current category from the service.
    refresh(kind: TemplateKind): Promise<void> {
      const { source, category } = states[kind];
      if (source === 'local') return loadLocal(kind);
      if (source !== 'online') return Promise.resolve();
      clearCatalogueCache(kind, category);
      return loadOnline(kind, { force: true, category });
    },
    install,
    copyPrompt,
    copyBatch,
    copyName,
    toggleSelected,
    setMultiSelect(on: boolean): void {
      update('hot', { multiSelect: on, selected: [] });
    },
    deleteLocal,
    savedAsTemplate,
    openEditor(record: TemplateRecord): void {
      update('video', { source: 'local', editor: { slug: record.slug, name: record.name } });
    },
    closeEditor(): void {
      update('video', { source: 'local', editor: null });
    },
    closeFollowUp: () => setDialogs({ followUp: null }),
    closeSaved: () => setDialogs({ saved: null }),
  };
}

export type TemplateLibrary = ReturnType<typeof createTemplateLibrary>;
