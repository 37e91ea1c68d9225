// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { invoke, type Json } from '../bridge';
import { installFakeTransport, type FakeAnswer } from '../testing/fakeTransport';
import { DraftTemplateEditor, TEXTS } from './editorState';

const MANIFEST = { template_slug: 'opening', ai_usage: { instructions: '', scope: 'x' }, semantic_catalog: {} };
const reply = (manifest: Json = MANIFEST, validation: Json = { valid: true, errors: [], warnings: [] }): Json => ({
  manifest,
  analysis: {},
  template_dir: '/data/video-templates-local/opening',
  manifest_path: '/data/video-templates-local/opening/draft_template_manifest.json',
  analysis_path: '/data/video-templates-local/opening/draft_template_analysis.json',
  validation,
});

let restore = () => {};
afterEach(() => restore());

function setup(answers: Record<string, FakeAnswer>, confirmAnswer = true) {
  const fake = installFakeTransport(answers);
  restore = fake.restore;
  const asked: string[] = [];
  const copied: string[] = [];
  let copyWorks = true;
  const editor = new DraftTemplateEditor('opening', {
    invoke: (name, args) => invoke(name, args),
    confirm: (question) => {
      asked.push(question);
      return confirmAnswer;
    },
    copy: async (text) => {
      copied.push(text);
      return copyWorks;
    },
  });
  return { fake, editor, asked, copied, breakCopy: () => (copyWorks = false) };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('loading', () => {
  it('applies the answer, or shows the failure and keeps the empty editor', async () => {
    const ok = setup({ load_draft_template_editor: reply() });
    expect(ok.editor.get().loading).toBe(true);
    await ok.editor.load();
    expect(ok.editor.get()).toMatchObject({ loading: false, unsaved: false, templateDir: '/data/video-templates-local/opening', error: '' });
    expect(ok.fake.callsTo('load_draft_template_editor')[0].args).toEqual({ slug: 'opening' });
    restore();

    const failed = setup({});
    failed.fake.fail('load_draft_template_editor', '未找到本地 AI 剪辑模板：opening');
    await failed.editor.load();
    expect(failed.editor.get()).toMatchObject({ loading: false, error: '未找到本地 AI 剪辑模板：opening', manifest: {}, templateDir: '' });
    await failed.editor.copyPrompt();
    expect(failed.copied[0]).toContain('模板目录：<模板目录>\n模板清单：<模板目录>\\draft_template_manifest.json');
    expect(failed.editor.get()).toMatchObject({ notice: TEXTS.copied, error: '' });
  });

  it('drops an answer that arrives after closing', async () => {
    const late = deferred<Json>();
    const { editor } = setup({ load_draft_template_editor: () => late.promise });
    const loading = editor.load();
    editor.close();
    late.resolve(reply());
    await loading;
    expect(editor.get().loading).toBe(true);
    expect(editor.get().manifest).toEqual({});
  });
});

describe('editing, checking and saving', () => {
  it('a note edit sets the flag and clears the notice; a check leaves the manifest and flag; save sends the edit', async () => {
    const { fake, editor } = setup({
      load_draft_template_editor: reply(),
      validate_draft_template_manifest: (args) => reply(JSON.parse(String(args.manifestJson)), { valid: true, errors: [], warnings: [] }),
      save_draft_template_manifest: (args) => reply(JSON.parse(String(args.manifestJson))),
    });
    await editor.load();
    expect(editor.canSave()).toBe(false);
    await editor.validate();
    expect(editor.get()).toMatchObject({ notice: '检查通过，未发现问题。', unsaved: false, tab: 'overview' });
    expect(editor.canSave()).toBe(false);

    const loaded = editor.get().manifest;
    editor.editInstructions('只用于美食');
    expect(editor.get()).toMatchObject({ unsaved: true, notice: '' });
    expect(loaded).toEqual(MANIFEST);
    await editor.validate();
    expect(editor.get().unsaved).toBe(true);
    expect(editor.canSave()).toBe(true);
    await editor.save();
    const sent = JSON.parse(String(fake.callsTo('save_draft_template_manifest')[0].args.manifestJson));
    expect(sent.ai_usage).toEqual({ instructions: '只用于美食', scope: 'x', priority: 'user' });
    expect(editor.get()).toMatchObject({ unsaved: false, notice: TEXTS.saved, busy: '' });
  });

  it('findings open the warnings tab; a validation-less answer is read as the validation itself', async () => {
    const { editor } = setup({
      load_draft_template_editor: reply(),
      validate_draft_template_manifest: { errors: ['模板清单的 template_slug 与当前本地模板不一致。'], warnings: [{}] },
    });
    await editor.load();
    await editor.validate();
    expect(editor.get()).toMatchObject({ tab: 'warnings', notice: '检查完成：发现 2 项需要关注。' });
    expect(editor.get().validation).toEqual({ errors: ['模板清单的 template_slug 与当前本地模板不一致。'], warnings: [{}] });
  });

  it('a refused save keeps the edit and the flag and shows the message', async () => {
    const { fake, editor } = setup({ load_draft_template_editor: reply() });
    fake.fail('save_draft_template_manifest', '模板清单的 template_slug 与当前本地模板不一致。');
    await editor.load();
    editor.editInstructions('备注');
    await editor.save();
    expect(editor.get()).toMatchObject({ unsaved: true, error: '模板清单的 template_slug 与当前本地模板不一致。', busy: '' });
    expect((editor.get().manifest.ai_usage as Record<string, unknown>).instructions).toBe('备注');
  });
});

describe('confirmations', () => {
  it.each([
    ['cancelled analysis keeps the edit', false, 0, true],
    ['confirmed analysis replaces it', true, 1, false],
  ])('%s', async (_name, answer, calls, unsaved) => {
    const { fake, editor, asked } = setup({ load_draft_template_editor: reply(), analyze_draft_template: reply() }, answer);
    await editor.load();
    await editor.analyze();
    expect(asked).toEqual([]);
    editor.editInstructions('备注');
    await editor.analyze();
    expect(asked).toEqual([TEXTS.confirmAnalyze]);
    expect(fake.callsTo('analyze_draft_template')).toHaveLength(1 + calls);
    expect(editor.get().unsaved).toBe(unsaved);
    if (!unsaved) expect(editor.get().notice).toBe(TEXTS.analyzed);
  });

  it('leaving asks only with unsaved edits', async () => {
    const { editor, asked } = setup({ load_draft_template_editor: reply() }, false);
    await editor.load();
    expect(editor.mayLeave()).toBe(true);
    editor.editInstructions('x');
    expect(editor.mayLeave()).toBe(false);
    expect(asked).toEqual([TEXTS.confirmBack]);
  });
});

describe('copying the prompt', () => {
  it('reports a failed copy', async () => {
    const { editor, breakCopy } = setup({ load_draft_template_editor: reply() });
    await editor.load();
    breakCopy();
    await editor.copyPrompt();
    expect(editor.get().error).toBe(TEXTS.copyFailed);
  });
});
