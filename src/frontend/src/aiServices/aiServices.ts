// The AI service settings as one state layer: the list (read once, then changed only by save and
// delete), the editor draft with its key test, the deletion dialog, the optional-services dialog
// they may return to, and the voice picker with the user's voices. The list is kept only by the
// settings store; nothing here writes it anywhere else.
import { createObservable } from '../service/observable';
import {
  addUserVoice,
  checkDraft,
  copyEntry,
  entryFromTemplate,
  keyValue,
  readAiServiceList,
  readUserVoices,
  removeUserVoice,
  replaceOrAppend,
  serializeList,
  storableVoices,
  useVoice,
  type AiServiceEntry,
  type AiServiceParameter,
  type AiServiceType,
  type IdSource,
  type Voice,
  type VoiceKind,
} from './aiServiceList';

export const AI_SERVICE_TEXTS = {
  builtInModel: '未填写豆包大模型密钥，将使用墨岚 Kanvo 内置模型服务。',
  needKey: '请先填写密钥后再测试。',
  testing: '正在测试...',
  testOk: '测试成功。',
  testFailed: '测试失败。',
  saved: 'AI 服务接口设置已保存。',
  saveFailed: 'AI 服务接口设置保存失败。',
  unnamed: '未命名服务',
} as const;

export interface AiServicesDeps {
  readSetting(): string | null;
  saveSetting(text: string): Promise<void>;
  testService(input: { service_type: AiServiceType; parameters: { key: string; value: string }[] }): Promise<unknown>;
  readVoices(): unknown;
  writeVoices(voices: Voice[]): void;
  setError(text: string): void;
  setNotice(text: string): void;
  messageOf(reason: unknown): string;
  ids?: IdSource;
}

export interface EditorState {
  draft: AiServiceEntry;
  testing: boolean;
  message: string;
  saving: boolean;
}

export interface DeletionState {
  id: string;
  name: string;
  busy: boolean;
}

export interface VoicePickerState {
  paramId: string;
  tab: VoiceKind;
  addName: string;
  addId: string;
}

export interface AiServicesState {
  list: AiServiceEntry[];
  editor: EditorState | null;
  deletion: DeletionState | null;
  optionalOpen: boolean;
  picker: VoicePickerState | null;
  userVoices: Voice[];
}

export function createAiServices(deps: AiServicesDeps) {
  const changes = createObservable();
  let loaded = false;
  let state: AiServicesState = { list: [], editor: null, deletion: null, optionalOpen: false, picker: null, userVoices: [] };
  // The editor or deletion was opened from the optional-services dialog, which comes back after it.
  let returnToOptional = false;
  const stopSampleHooks = new Set<() => void>();

  function ensureLoaded(): void {
    if (loaded) return;
    loaded = true;
    state = { ...state, list: readAiServiceList(deps.readSetting(), deps.ids), userVoices: readUserVoices(deps.readVoices()) };
  }

  const get = (): AiServicesState => {
    ensureLoaded();
    return state;
  };

  function update(patch: Partial<AiServicesState>): void {
    ensureLoaded();
    state = { ...state, ...patch };
    changes.notify();
  }

  function patchEditor(patch: Partial<EditorState>): void {
    if (state.editor) update({ editor: { ...state.editor, ...patch } });
  }

  function openDraft(draft: AiServiceEntry): void {
    update({ editor: { draft, testing: false, message: '', saving: false }, optionalOpen: false });
  }

  function leaveDialog(patch: Partial<AiServicesState>): void {
    const reopen = returnToOptional;
    returnToOptional = false;
    update({ ...patch, optionalOpen: reopen || state.optionalOpen });
  }

  function stopSample(): void {
    for (const stop of stopSampleHooks) stop();
  }

  async function persist(list: AiServiceEntry[]): Promise<string | null> {
    try {
      await deps.saveSetting(serializeList(list));
      return null;
    } catch (reason) {
      return deps.messageOf(reason) || AI_SERVICE_TEXTS.saveFailed;
    }
  }

  return {
    subscribe: changes.subscribe,
    state: get,
    list: () => get().list,
    entryOfType: (type: AiServiceType) => get().list.find((entry) => entry.type === type),

    openOptional: () => update({ optionalOpen: true }),
    closeOptional: () => update({ optionalOpen: false }),

    openEditorForType(type: AiServiceType, fromOptional = false): void {
      returnToOptional = fromOptional;
      const existing = get().list.find((entry) => entry.type === type);
      openDraft(existing ? copyEntry(existing) : entryFromTemplate(type, deps.ids));
    },
    openEditorForId(id: string, fromOptional = false): void {
      const existing = get().list.find((entry) => entry.id === id);
      if (!existing) return;
      returnToOptional = fromOptional;
      openDraft(copyEntry(existing));
    },
    addCustom(fromOptional = false): void {
      returnToOptional = fromOptional;
      openDraft(entryFromTemplate('custom', deps.ids));
    },
    closeEditor(): void {
      stopSample();
      leaveDialog({ editor: null, picker: null });
    },
    isNewDraft: () => !get().list.some((entry) => entry.id === state.editor?.draft.id),

    setName: (name: string) => state.editor && patchEditor({ draft: { ...state.editor.draft, name } }),
    setParameter(id: string, patch: Partial<Pick<AiServiceParameter, 'key' | 'value'>>): void {
      if (!state.editor) return;
      const parameters = state.editor.draft.parameters.map((p) => (p.id === id ? { ...p, ...patch } : p));
      patchEditor({ draft: { ...state.editor.draft, parameters } });
    },
    addParameter(): void {
      if (!state.editor || state.editor.draft.type !== 'custom') return;
      const next = entryFromTemplate('custom', deps.ids).parameters[0];
      patchEditor({ draft: { ...state.editor.draft, parameters: [...state.editor.draft.parameters, next] } });
    },
    removeParameter(id: string): void {
      if (!state.editor || state.editor.draft.type !== 'custom' || state.editor.draft.parameters.length <= 1) return;
      patchEditor({ draft: { ...state.editor.draft, parameters: state.editor.draft.parameters.filter((p) => p.id !== id) } });
    },

    // Single flight; the command's own limits bound the wait.
    async test(): Promise<void> {
      const editor = state.editor;
      if (!editor || editor.testing) return;
      const { draft } = editor;
      const parameters = draft.parameters.map((p) => ({ key: p.key.trim(), value: p.value.trim() }));
      if (keyValue(draft) === '') {
        patchEditor({ message: draft.type === 'doubao_llm' ? AI_SERVICE_TEXTS.builtInModel : AI_SERVICE_TEXTS.needKey });
        return;
      }
      patchEditor({ testing: true, message: AI_SERVICE_TEXTS.testing });
      let message: string;
      try {
        const answer = (await deps.testService({ service_type: draft.type, parameters })) as { ok?: unknown; message?: unknown } | null;
        const text = typeof answer?.message === 'string' ? answer.message : '';
        message = text || (answer?.ok === true ? AI_SERVICE_TEXTS.testOk : AI_SERVICE_TEXTS.testFailed);
      } catch (reason) {
        message = deps.messageOf(reason) || AI_SERVICE_TEXTS.testFailed;
      }
      // The draft may have been closed or replaced meanwhile; the answer belongs to this one only.
      if (state.editor?.draft.id === draft.id) patchEditor({ testing: false, message });
    },

    async save(): Promise<boolean> {
      const editor = state.editor;
      if (!editor || editor.saving) return false;
      const check = checkDraft(editor.draft, deps.ids);
      if (!check.ok) {
        deps.setError(check.message);
        return false;
      }
      const list = replaceOrAppend(state.list, check.entry);
      patchEditor({ saving: true });
      const failure = await persist(list);
      if (failure !== null) {
        patchEditor({ saving: false });
        deps.setError(failure);
        return false;
      }
      stopSample();
      leaveDialog({ list, editor: null, picker: null });
      deps.setNotice(AI_SERVICE_TEXTS.saved);
      return true;
    },

    askDelete(id: string, fromOptional = false): void {
      const entry = get().list.find((item) => item.id === id);
      if (!entry) return;
      returnToOptional = fromOptional;
      update({ deletion: { id, name: entry.name.trim(), busy: false }, optionalOpen: false });
    },
    cancelDelete: () => leaveDialog({ deletion: null }),
    async confirmDelete(): Promise<boolean> {
      const deletion = state.deletion;
      if (!deletion || deletion.busy) return false;
      const list = state.list.filter((entry) => entry.id !== deletion.id);
      update({ deletion: { ...deletion, busy: true } });
      const failure = await persist(list);
      if (failure !== null) {
        update({ deletion: { ...deletion, busy: false } });
        deps.setError(failure);
        return false;
      }
      const editorGoes = state.editor?.draft.id === deletion.id;
      if (editorGoes) stopSample();
      leaveDialog({
        list,
        deletion: null,
        editor: editorGoes ? null : state.editor,
        picker: editorGoes ? null : state.picker,
      });
      deps.setNotice(`已删除 AI 服务：${deletion.name || AI_SERVICE_TEXTS.unnamed}`);
      return true;
    },

    // ---- voice picker ----
    openPicker: (paramId: string) => update({ picker: { paramId, tab: 'ai', addName: '', addId: '' } }),
    closePicker(): void {
      stopSample();
      update({ picker: null });
    },
    setPickerTab(tab: VoiceKind): void {
      if (!state.picker) return;
      stopSample();
      update({ picker: { ...state.picker, tab } });
    },
    setAddFields(fields: Partial<Pick<VoicePickerState, 'addName' | 'addId'>>): void {
      if (state.picker) update({ picker: { ...state.picker, ...fields } });
    },
    useVoice(voice: Voice): void {
      const { editor, picker } = state;
      if (!editor || !picker) return;
      stopSample();
      update({ editor: { ...editor, draft: { ...editor.draft, parameters: useVoice(editor.draft.parameters, picker.paramId, voice) } }, picker: null });
    },
    addVoice(): void {
      const picker = state.picker;
      if (!picker || picker.addId.trim() === '') return;
      const userVoices = storableVoices(addUserVoice(state.userVoices, picker.tab, picker.addName, picker.addId));
      deps.writeVoices(userVoices);
      update({ userVoices, picker: { ...picker, addName: '', addId: '' } });
    },
    removeVoice(kind: VoiceKind, id: string): void {
      const userVoices = removeUserVoice(state.userVoices, kind, id);
      deps.writeVoices(userVoices);
      update({ userVoices });
    },
    // The sample player registers how to stop what it plays.
    onStopSample(stop: () => void): () => void {
      stopSampleHooks.add(stop);
      return () => stopSampleHooks.delete(stop);
    },
  };
}

export type AiServices = ReturnType<typeof createAiServices>;
