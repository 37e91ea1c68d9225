import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createServiceApi } from '../../service/endpoints';
import { createRuntimePlatformQuery } from '../../service/platform';
import { createServiceTransport } from '../../service/request';
import { sharedCards } from '../../state/installGate';
import { createFakeClock, type FakeClock } from '../../testing/fakeClock';
import { createFakeFetch, htmlResponse, jsonResponse, type FakeFetch, type FakeRoute } from '../../testing/fakeFetch';
import { installFakeTransport, type FakeTransport } from '../../testing/fakeTransport';
import { CATALOGUE_CACHE_MS } from './catalogueCache';
import { createTemplateLibrary, type Feedback, type TemplateLibrary } from './templateLibrary';
import { normalizeTemplate } from './templateRecord';

const BASE = 'https://svc.example';
const HOT_ALL = `${BASE}/api/hot-templates?page=1&page_size=100`;
const VIDEO_ALL = `${BASE}/api/video-templates?page=1&page_size=100`;
const MINUTE = 60_000;

interface Setup {
  library: TemplateLibrary;
  fetch: FakeFetch;
  clock: FakeClock;
  shell: FakeTransport & { restore(): void };
  feedback: Feedback & { errors: string[]; notices: string[]; toasts: string[] };
  copied: string[];
}

let current: Setup | null = null;

function setup(routes: Record<string, FakeRoute> = {}, copyOk = true): Setup {
  const fetch = createFakeFetch(routes);
  const clock = createFakeClock(Date.UTC(2026, 2, 5));
  const service = createServiceApi({
    transport: createServiceTransport({ fetch, baseUrls: () => [BASE], clock }),
    token: () => 'tok',
    platform: createRuntimePlatformQuery(async () => ({ platform: 'linux', arch: 'x86_64' })),
  });
  const shell = installFakeTransport({
    scan_hot_template_cache: {},
    scan_video_template_cache: {},
  });
  const copied: string[] = [];
  const errors: string[] = [];
  const notices: string[] = [];
  const toasts: string[] = [];
  const feedback = {
    errors, notices, toasts,
    setError: (text: string) => void (text && errors.push(text)),
    setNotice: (text: string) => void (text && notices.push(text)),
    setToast: (text: string) => void toasts.push(text),
  };
  const library = createTemplateLibrary({
    service,
    now: () => clock.now(),
    limitMs: 15_000,
    copy: async (text, notice, fb) => {
      if (!copyOk) {
        fb.setNotice('复制失败，请手动选择文本复制。');
        return false;
      }
      copied.push(text);
      fb.setNotice(notice);
      return true;
    },
  });
  current = { library, fetch, clock, shell, feedback, copied };
  return current;
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  current?.shell.restore();
  current = null;
  sharedCards.endGate();
  vi.restoreAllMocks();
});

const catalogue = (templates: unknown[], options: unknown[] = [{ id: 'c1', name: '美食' }]) => () =>
  jsonResponse({ templates, category_options: options });

describe('catalogue cache', () => {
  it('serves an entry written 29 minutes ago and asks again after 31 minutes', async () => {
    const { library, fetch, clock } = setup({ [HOT_ALL]: catalogue([{ slug: 'a', name: 'A' }]) });
    await library.loadOnline('hot');
    expect(fetch.requests).toHaveLength(1);
    await clock.advance(29 * MINUTE);
    await library.loadOnline('hot');
    expect(fetch.requests).toHaveLength(1);
    expect(library.state('hot').online.map((r) => r.slug)).toEqual(['a']);
    await clock.advance(2 * MINUTE);
    await library.loadOnline('hot');
    expect(fetch.requests).toHaveLength(2);
    expect(CATALOGUE_CACHE_MS).toBe(30 * MINUTE);
  });

  it('the refresh button asks the service and rewrites its own category only', async () => {
    const { library, fetch, clock } = setup({
      [HOT_ALL]: catalogue([{ slug: 'a' }]),
      [`${HOT_ALL}&category=c1`]: catalogue([{ slug: 'food' }]),
    });
    await library.loadOnline('hot');
    library.setCategory('hot', 'c1');
    await vi.waitFor(() => expect(library.state('hot').online.map((r) => r.slug)).toEqual(['food']));
    const before = JSON.parse(localStorage.getItem('molan.hotTemplatesCache')!);
    await clock.advance(MINUTE);
    await library.refresh('hot');
    expect(fetch.requests.map((r) => r.url)).toEqual([HOT_ALL, `${HOT_ALL}&category=c1`, `${HOT_ALL}&category=c1`]);
    const after = JSON.parse(localStorage.getItem('molan.hotTemplatesCache')!);
    expect(after.all).toEqual(before.all);
    expect(after.c1.updatedAt).toBe(before.c1.updatedAt + MINUTE);
  });

  it('an unparsable key reads as absent and is removed whole by the refresh', async () => {
    localStorage.setItem('molan.videoTemplatesCache', '{not json');
    const { library, fetch } = setup({ [VIDEO_ALL]: catalogue([{ slug: 'v' }]) });
    library.setSource('video', 'local');
    library.setSource('video', 'online');
    localStorage.setItem('molan.videoTemplatesCache', '{not json');
    await library.refresh('video');
    expect(fetch.requests.length).toBeGreaterThanOrEqual(1);
    expect(Object.keys(JSON.parse(localStorage.getItem('molan.videoTemplatesCache')!))).toEqual(['all']);
  });

  it('ignores a throwing write and still shows the list', async () => {
    const { library } = setup({ [HOT_ALL]: catalogue([{ slug: 'a' }]) });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    await library.loadOnline('hot');
    expect(library.state('hot').online.map((r) => r.slug)).toEqual(['a']);
    expect(library.state('hot').loading).toBe(false);
  });

  it('neither caches nor shows any download address the service sent', async () => {
    const keys = { download_url: 'u', downloadUrl: 'u', package_url: 'u', packageUrl: 'u', zip_url: 'u', zipUrl: 'u' };
    const { library } = setup({ [HOT_ALL]: catalogue([{ slug: 'a', ...keys }]) });
    await library.loadOnline('hot');
    const stored = localStorage.getItem('molan.hotTemplatesCache')!;
    for (const key of Object.keys(keys)) {
      expect(stored).not.toContain(key);
      expect(library.state('hot').online[0]).not.toHaveProperty(key);
    }
  });

  it('hostile answers show empty cards and no page error', async () => {
    const { library } = setup({
      [HOT_ALL]: () => jsonResponse({ templates: 'x', category_options: 'y' }),
      [VIDEO_ALL]: () => jsonResponse({ templates: [{ slug: 's', name: 5, tags: 'x', template_config: 'x' }] }),
    });
    await library.loadOnline('hot');
    await library.loadOnline('video');
    expect(library.state('hot').online).toEqual([]);
    expect(library.state('video').online[0]).toMatchObject({ slug: 's', name: '', tags: [], template_config: null });
  });
});

describe('failed catalogue loads', () => {
  it.each([
    ['an HTML answer', () => htmlResponse(200)],
    ['a hung service past the bound', () => 'hang' as const],
  ])('%s: the hot list empties and keeps its options, the video list empties without them', async (_name, failure) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { library, clock } = setup({ [HOT_ALL]: catalogue([{ slug: 'a' }]), [VIDEO_ALL]: catalogue([{ slug: 'v' }]) });
    await library.loadOnline('hot');
    await library.loadOnline('video');
    current!.fetch.route(HOT_ALL, failure).route(VIDEO_ALL, failure);
    const hot = library.refresh('hot');
    const video = library.refresh('video');
    expect(library.state('hot').loading).toBe(true);
    await clock.advance(15_000);
    await Promise.all([hot, video]);
    expect(library.state('hot')).toMatchObject({ online: [], loading: false, categoryOptions: [{ id: 'c1', name: '美食' }] });
    expect(library.state('video')).toMatchObject({ online: [], loading: false, categoryOptions: [] });
    expect(warn).toHaveBeenCalled();
  });
});

describe('install paths', () => {
  it('reads a plain string as an installed folder', () => {
    localStorage.setItem('molan.hotTemplateInstallPaths', JSON.stringify({ a: '/data/hot-templates/a/a', b: 5 }));
    const { library } = setup();
    expect(library.state('hot').installPaths).toEqual({ a: { templatePath: '/data/hot-templates/a/a' } });
  });

  it('a rejected scan empties the map', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('molan.hotTemplateInstallPaths', JSON.stringify({ a: { templatePath: '/x', configPath: '/x.json' } }));
    const { library, shell } = setup({ [HOT_ALL]: catalogue([{ slug: 'a' }]) });
    shell.fail('scan_hot_template_cache', '读取爆款模板缓存失败：denied');
    await library.loadOnline('hot');
    await vi.waitFor(() => expect(library.state('hot').installPaths).toEqual({}));
    expect(localStorage.getItem('molan.hotTemplateInstallPaths')).toBe('{}');
  });

  it('merges a scan by folder name, else slug, keeping tool folders, and drops a folder that is gone', async () => {
    localStorage.setItem('molan.videoTemplateInstallPaths', JSON.stringify({
      xyz: { templatePath: '/old', configPath: '/old.json', toolDir: '/tools', skillDir: '/skill' },
      gone: { templatePath: '/gone' },
      other: { templatePath: '/other' },
    }));
    const { library, shell } = setup({
      [VIDEO_ALL]: catalogue([{ slug: 'xyz', template_config: { template_slug: 'abc' } }, { slug: 'plain' }, { slug: 'gone' }]),
    });
    shell.answer('scan_video_template_cache', {
      abc: { template_kind: 'replica', template_path: '/v/abc/abc', config_path: null },
      plain: { template_kind: null, template_path: '/v/plain/plain', config_path: '/v/plain/plain/plain.template.json' },
    });
    await library.loadOnline('video');
    await vi.waitFor(() => expect(library.state('video').installPaths.plain).toBeDefined());
    expect(library.state('video').installPaths).toEqual({
      xyz: { templatePath: '/v/abc/abc', configPath: '/old.json', templateKind: 'replica', toolDir: '/tools', skillDir: '/skill' },
      plain: { templatePath: '/v/plain/plain', configPath: '/v/plain/plain/plain.template.json' },
      other: { templatePath: '/other' },
    });
  });
});

const DOWNLOAD = `${BASE}/api/templates/download`;

function installRoutes(ticket: unknown) {
  return {
    [VIDEO_ALL]: catalogue([{ slug: 'xyz', name: '片头', sha256: 'entry-digest', template_config: { template_slug: 'abc', text_slots: [] } }]),
    [HOT_ALL]: catalogue([{ slug: 'h1', name: '爆款一' }, { slug: 'h2', name: '爆款二' }, { slug: 'h3', name: 'h3' }]),
    [DOWNLOAD]: () => jsonResponse(ticket),
  };
}

// The backend as it behaves: an installed folder is found by the next scan under its folder name.
function answerInstall(shell: FakeTransport) {
  const folders = new Set<string>();
  shell.answer('install_online_preset', (args) => {
    folders.add(String(args.folderName));
    return { installed: true, message: '', target_path: `/data/t/${args.folderName}/${args.folderName}`, cache_path: null, backup_path: null };
  });
  const scan = () => Object.fromEntries([...folders].map((name) => [name, {
    template_kind: null, template_path: `/data/t/${name}/${name}`, config_path: `/data/t/${name}/${name}/${name}.template.json`,
  }]));
  shell.answer('scan_video_template_cache', scan).answer('scan_hot_template_cache', scan);
  const save = (args: Record<string, unknown>) => ({
    config_path: `${args.templateDir}/${args.slug}.template.json`, tool_dir: '/tool', skill_dir: '/skill',
  });
  shell.answer('save_video_template_config', save).answer('save_hot_template_config', save);
}

describe('installing', () => {
  it('installs into the folder name, saves the pair under it and stores the entry under the slug', async () => {
    const { library, shell, feedback, fetch } = setup(installRoutes({ download_url: `${BASE}/down/xyz.zip`, sha256: 'ticket-digest' }));
    answerInstall(shell);
    await library.loadOnline('video');
    const record = library.state('video').online[0];
    const entry = await library.install('video', record, feedback);
    expect(JSON.parse(String(fetch.requests.at(-1)!.init.body))).toEqual({ type: 'video_template', slug: 'xyz', purpose: 'normal' });
    expect(shell.callsTo('install_online_preset')[0].args).toEqual({
      downloadUrl: `${BASE}/down/xyz.zip`, sha256: 'ticket-digest', folderName: 'abc', customDir: null,
      syncToJianying: false, installKind: 'video_template',
    });
    expect(shell.callsTo('save_video_template_config')[0].args).toEqual({
      slug: 'abc', templateName: '片头', templateDir: '/data/t/abc/abc', templateConfigJson: '{"template_slug":"abc","text_slots":[]}',
    });
    expect(entry).toMatchObject({ templatePath: '/data/t/abc/abc', configPath: '/data/t/abc/abc/abc.template.json' });
    expect(JSON.parse(localStorage.getItem('molan.videoTemplateInstallPaths')!).xyz.templatePath).toBe('/data/t/abc/abc');
    expect(feedback.notices.at(-1)).toBe('视频模板“片头”已下载到 Kanvo 。');
    expect(sharedCards.get()).toMatchObject({ busyText: '', installingKey: '' });
  });

  it.each([
    ['the ticket digest first', { download_url: `${BASE}/down/h.zip`, sha256: 'a' }, 'a'],
    ['the entry digest when the ticket has none', { download_url: `${BASE}/down/h.zip`, sha256: '' }, 'entry-digest'],
  ])('%s', async (_name, ticket, digest) => {
    const { library, shell, feedback } = setup(installRoutes(ticket));
    answerInstall(shell);
    await library.loadOnline('video');
    await library.install('video', library.state('video').online[0], feedback);
    expect(shell.callsTo('install_online_preset')[0].args.sha256).toBe(digest);
  });

  it('sends null without any digest and an empty address when the ticket has no text', async () => {
    const { library, shell, feedback } = setup(installRoutes({ download_url: 5 }));
    shell.fail('install_online_preset', '在线预设地址不在允许的官方下载目录中。');
    await library.loadOnline('hot');
    const entry = await library.install('hot', library.state('hot').online[0], feedback);
    expect(entry).toBeNull();
    expect(shell.callsTo('install_online_preset')[0].args).toMatchObject({ downloadUrl: '', sha256: null, installKind: 'hot_template' });
    expect(feedback.errors).toEqual(['在线预设地址不在允许的官方下载目录中。']);
    expect(sharedCards.get().busyText).toBe('');
  });

  it('a download answer in HTML shows the helper text and releases the gate', async () => {
    const { library, shell, feedback } = setup({ ...installRoutes({}), [DOWNLOAD]: () => htmlResponse(502) });
    await library.loadOnline('hot');
    expect(await library.install('hot', library.state('hot').online[0], feedback)).toBeNull();
    expect(feedback.errors[0]).toMatch(/^API https:\/\/svc\.example returned 502/);
    expect(shell.callsTo('install_online_preset')).toHaveLength(0);
    expect(sharedCards.get().busyText).toBe('');
  });

  it('a hung download ends as the time-out at the bound', async () => {
    const { library, feedback, clock } = setup({ ...installRoutes({}), [DOWNLOAD]: () => 'hang' });
    await library.loadOnline('hot');
    const install = library.install('hot', library.state('hot').online[0], feedback);
    await clock.advance(15_000);
    expect(await install).toBeNull();
    expect(feedback.errors).toEqual(['请求超时，请稍后重试。']);
    expect(sharedCards.get().busyText).toBe('');
  });
});

describe('copying prompts', () => {
  it('installs a template without configuration first, then copies and opens the follow-up', async () => {
    const { library, shell, feedback, copied } = setup(installRoutes({ download_url: `${BASE}/down/h1.zip` }));
    answerInstall(shell);
    await library.loadOnline('hot');
    await library.copyPrompt('hot', library.state('hot').online[0], { contextFile: '/ctx.json', libraryLine: '' }, feedback);
    expect(copied[0]).toContain('模板参数：/data/t/h1/h1/h1.template.json');
    expect(feedback.notices.at(-1)).toBe('Agent 提示词已复制。');
    expect(library.dialogs().followUp).toEqual({
      title: '提示词已复制', message: '爆款模板“爆款一”的提示词已复制。',
      detail: '现在请前往 Agent，例如 Workbuddy Codex，把提示词粘贴进去开始生成剪映草稿。',
    });
  });

  it('with the gate busy nothing is copied and the busy toast shows', async () => {
    const { library, feedback, copied, shell } = setup(installRoutes({}));
    await library.loadOnline('hot');
    sharedCards.beginGate('正在下载并安装：别的', () => {});
    await library.copyPrompt('hot', library.state('hot').online[0], { contextFile: '', libraryLine: '' }, feedback);
    expect(copied).toEqual([]);
    expect(feedback.toasts).toEqual(['正在下载或安装，请稍候完成后再操作。']);
    expect(shell.callsTo('install_online_preset')).toHaveLength(0);
  });

  it('a local record copies with its own configuration file; a failed copy opens no dialog', async () => {
    const { library, feedback } = setup({}, false);
    const local = normalizeTemplate({ slug: 'l', name: 'L', template_config_file: '/l/l.template.json', template_dir: '/l' })!;
    await library.copyPrompt('video', local, { contextFile: '', libraryLine: '' }, feedback);
    expect(feedback.notices).toEqual(['复制失败，请手动选择文本复制。']);
    expect(library.dialogs().followUp).toBeNull();
  });

  it('the batch copies the selected in list order after installing each; fewer than two is refused', async () => {
    const { library, shell, feedback, copied } = setup(installRoutes({ download_url: `${BASE}/down/x.zip` }));
    answerInstall(shell);
    await library.loadOnline('hot');
    library.setMultiSelect(true);
    library.toggleSelected('h3', feedback);
    await library.copyBatch({ contextFile: '', libraryLine: '' }, feedback);
    expect(feedback.toasts).toEqual(['请至少选择 2 个爆款模板。']);
    library.toggleSelected('h1', feedback);
    await library.copyBatch({ contextFile: '', libraryLine: '' }, feedback);
    expect(shell.callsTo('install_online_preset').map((c) => c.args.folderName)).toEqual(['h1', 'h3']);
    expect(copied[0]).toContain('1. 爆款一（h1）\n2. h3\n');
    expect(feedback.notices.at(-1)).toBe('已复制 2 个模板的批量提示词。');
    expect(library.dialogs().followUp?.title).toBe('批量提示词已复制');
  });

  it('the batch stops at the first template that cannot be installed', async () => {
    const { library, shell, feedback, copied } = setup(installRoutes({ download_url: `${BASE}/down/x.zip` }));
    shell.fail('install_online_preset', '下载失败');
    await library.loadOnline('hot');
    library.setMultiSelect(true);
    library.toggleSelected('h2', feedback);
    library.toggleSelected('h1', feedback);
    await library.copyBatch({ contextFile: '', libraryLine: '' }, feedback);
    expect(feedback.errors).toEqual(['下载失败', '模板“爆款一”下载失败，暂时无法复制批量提示词。']);
    expect(shell.callsTo('install_online_preset')).toHaveLength(1);
    expect(copied).toEqual([]);
  });
});

describe('selection, deleting and saved templates', () => {
  it('refuses an eleventh selection and keeps only what the new list shows', async () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ slug: `t${i}` }));
    const { library, feedback } = setup({ [HOT_ALL]: catalogue(many), [`${HOT_ALL}&category=c1`]: catalogue([{ slug: 't1' }]) });
    await library.loadOnline('hot');
    library.setMultiSelect(true);
    for (let i = 0; i < 11; i += 1) library.toggleSelected(`t${i}`, feedback);
    expect(library.state('hot').selected).toHaveLength(10);
    expect(feedback.toasts).toEqual(['一次最多选择 10 个爆款模板。']);
    library.setCategory('hot', 'c1');
    await vi.waitFor(() => expect(library.state('hot').selected).toEqual(['t1']));
    library.setMultiSelect(false);
    expect(library.state('hot')).toMatchObject({ multiSelect: false, selected: [] });
  });

  it('deleting shows the new list and the notice; a failure keeps the list', async () => {
    const { library, shell, feedback } = setup();
    shell.answer('list_local_video_templates', { templates: [{ slug: 'a' }, { slug: 'b' }] });
    shell.answer('delete_local_video_template', { templates: [{ slug: 'b' }] });
    await library.loadLocal('video');
    await library.deleteLocal('video', library.state('video').local[0], feedback);
    expect(shell.callsTo('delete_local_video_template')[0].args).toEqual({ slug: 'a' });
    expect(library.state('video').local.map((r) => r.slug)).toEqual(['b']);
    expect(feedback.notices).toEqual(['本地视频模板已删除。']);
    shell.fail('delete_local_hot_template', '读取本地模板目录失败：denied');
    await library.deleteLocal('hot', normalizeTemplate({ slug: 'x' })!, feedback);
    expect(feedback.errors).toEqual(['读取本地模板目录失败：denied']);
  });

  it('a saved template heads the local list once and opens its dialog', () => {
    const { library } = setup();
    library.savedAsTemplate('video', { slug: 'a', template_kind: 'replica' });
    library.savedAsTemplate('video', { slug: 'b' });
    library.savedAsTemplate('video', { slug: 'a', template_kind: 'replica' });
    expect(library.state('video').local.map((r) => r.slug)).toEqual(['a', 'b']);
    expect(library.dialogs().saved).toEqual({ kind: 'video', title: '已保存为 AI 模板', message: '系统已完成分析并识别为复刻模板，可以现在前往查看。' });
    library.savedAsTemplate('hot', { slug: 'h' });
    expect(library.dialogs().saved?.title).toBe('已保存为爆款模板');
  });
});
