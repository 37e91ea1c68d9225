// The editor's state for one template and its actions, free of the DOM so the tables can drive it
// through a fake transport. A view subscribes and renders `get()`.
import { messageOf } from '../bridge';
import { asObject, type Obj } from './reading';
import { analysisPrompt, checkNotice, findings, withInstructions } from './structure';

export type EditorTab = 'overview' | 'text' | 'audio' | 'effects' | 'warnings';
export type BusyAction = '' | 'analyze' | 'validate' | 'save';

export interface EditorState {
  manifest: Obj;
  // The manifest as the backend last answered it: everything but the note is read from here, so
  // typing does not derive the whole structure again.
  base: Obj;
  analysis: Obj;
  validation: Obj;
  templateDir: string;
  manifestPath: string;
  tab: EditorTab;
  loading: boolean;
  busy: BusyAction;
  unsaved: boolean;
  notice: string;
  error: string;
}

export interface EditorDeps {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  confirm(question: string): boolean;
  copy(text: string): Promise<boolean>;
}

export const TEXTS = {
  loading: '正在读取完整草稿模板...',
  copied: '模板分析提示词已复制，可发送给 Agent 完善当前模板。',
  copyFailed: '复制模板分析提示词失败。',
  confirmAnalyze: '重新分析会覆盖尚未保存的修改，确定继续吗？',
  analyzed: '草稿已重新分析，模板资源已同步检查。',
  saved: '模板结构已保存。',
  confirmBack: '当前修改尚未保存，确定返回吗？',
};

const initial = (): EditorState => ({
  manifest: {},
  base: {},
  analysis: {},
  validation: {},
  templateDir: '',
  manifestPath: '',
  tab: 'overview',
  loading: true,
  busy: '',
  unsaved: false,
  notice: '',
  error: '',
});

function pathText(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export class DraftTemplateEditor {
  private state: EditorState = initial();
  private readonly listeners = new Set<() => void>();
  private closed = false;

  constructor(
    readonly slug: string,
    private readonly deps: EditorDeps,
  ) {}

  get = (): EditorState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<EditorState>): void {
    if (this.closed) return;
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  private applied(response: unknown): Partial<EditorState> {
    const reply = asObject(response);
    const manifest = asObject(reply.manifest);
    return {
      manifest,
      base: manifest,
      analysis: asObject(reply.analysis),
      validation: asObject(reply.validation),
      templateDir: pathText(reply.template_dir),
      manifestPath: pathText(reply.manifest_path),
      unsaved: false,
    };
  }

  // Answers that arrive after this drops them: the page has moved on.
  close(): void {
    this.closed = true;
    this.listeners.clear();
  }

  async load(): Promise<void> {
    this.set({ loading: true, error: '' });
    try {
      const reply = await this.deps.invoke('load_draft_template_editor', { slug: this.slug });
      this.set({ ...this.applied(reply), loading: false });
    } catch (reason) {
      this.set({ error: messageOf(reason), loading: false });
    }
  }

  setTab(tab: EditorTab): void {
    this.set({ tab });
  }

  editInstructions(instructions: string): void {
    this.set({ manifest: withInstructions(this.state.manifest, instructions), unsaved: true, notice: '' });
  }

  async copyPrompt(): Promise<void> {
    const prompt = analysisPrompt(this.state.templateDir, this.state.manifestPath);
    let copied = false;
    let failure = '';
    try {
      copied = await this.deps.copy(prompt);
    } catch (reason) {
      failure = messageOf(reason);
    }
    if (copied) this.set({ notice: TEXTS.copied, error: '' });
    else this.set({ error: failure || TEXTS.copyFailed });
  }

  private async run(busy: Exclude<BusyAction, ''>, step: () => Promise<Partial<EditorState>>): Promise<void> {
    if (this.state.busy) return;
    this.set({ busy, error: '', notice: '' });
    try {
      this.set({ ...(await step()), busy: '' });
    } catch (reason) {
      this.set({ error: messageOf(reason), busy: '' });
    }
  }

  async analyze(): Promise<void> {
    if (this.state.busy) return;
    if (this.state.unsaved && !this.deps.confirm(TEXTS.confirmAnalyze)) return;
    await this.run('analyze', async () => {
      const reply = await this.deps.invoke('analyze_draft_template', { slug: this.slug });
      return { ...this.applied(reply), notice: TEXTS.analyzed };
    });
  }

  async validate(): Promise<void> {
    await this.run('validate', async () => {
      const reply = asObject(
        await this.deps.invoke('validate_draft_template_manifest', { slug: this.slug, manifestJson: JSON.stringify(this.state.manifest) }),
      );
      const validation = reply.validation == null ? reply : asObject(reply.validation);
      const found = findings(validation);
      return { validation, notice: checkNotice(found), ...(found.length ? { tab: 'warnings' as const } : {}) };
    });
  }

  canSave(): boolean {
    return this.state.unsaved && !this.state.busy;
  }

  async save(): Promise<void> {
    if (!this.canSave()) return;
    await this.run('save', async () => {
      const reply = await this.deps.invoke('save_draft_template_manifest', { slug: this.slug, manifestJson: JSON.stringify(this.state.manifest) });
      return { ...this.applied(reply), notice: TEXTS.saved };
    });
  }

  // Whether the page may leave: asks only when there are unsaved edits.
  mayLeave(): boolean {
    return !this.state.unsaved || this.deps.confirm(TEXTS.confirmBack);
  }
}
