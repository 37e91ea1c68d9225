import { describe, expect, it } from 'vitest';
import {
  createShareStore,
  inviteCodeOf,
  inviteShareText,
  lastPathComponent,
  listDate,
  submissionTitle,
  uploadStatusLabel,
  submissionStatusLabel,
  uploadSummary,
  type ShareDeps,
} from './share';

describe('labels and texts', () => {
  it.each([
    ['/home/u/presets/暖色调', '暖色调'],
    ['C:\\presets\\cool.zip', 'cool.zip'],
    ['/home/u/presets/trail/', 'trail'],
    ['', ''],
  ])('last component of %j', (path, name) => expect(lastPathComponent(path)).toBe(name));

  it.each([
    [2, [], '已上传 2 个，等待管理员整理采用。'],
    [1, ['b：refused'], '已上传 1 个，失败 1 个：b：refused'],
    [0, ['a：x', 'b：y', 'c：z'], '已上传 0 个，失败 3 个：a：x；b：y'],
  ] as const)('upload summary of %i ok and %j', (ok, failures, text) => expect(uploadSummary(ok, [...failures])).toBe(text));

  it.each([
    ['uploaded', '已上传', 'pending', '待审核'],
    ['accepted', '已采用', 'accepted', '已通过'],
    ['rejected', '未采用', 'rejected', '未通过'],
    ['archived', 'archived', 'archived', 'archived'],
  ])('status %s', (upload, uploadLabel, submission, submissionLabel) => {
    expect(uploadStatusLabel(upload)).toBe(uploadLabel);
    expect(submissionStatusLabel(submission)).toBe(submissionLabel);
  });

  it.each([
    [{ id: 1, content_text: '  https://v.example/1 抖音 ', image_urls: [] }, 'https://v.example/1'],
    [{ id: 2, content_text: '', image_urls: ['a', 'b'] }, '2 张截图'],
  ])('submission title', (row, title) => expect(submissionTitle(row)).toBe(title));

  it.each([
    ['2026-03-05T01:07:03Z', new Date('2026-03-05T01:07:03Z').toLocaleDateString('zh-CN')],
    ['not a date', 'not a date'],
  ])('date %s', (text, shown) => expect(listDate(text)).toBe(shown));

  it('the invite code and share text', () => {
    expect(inviteCodeOf({ user: { invite_code: 'U1' }, referral: { invite_code: 'R1' } })).toBe('R1');
    expect(inviteCodeOf({ user: { invite_code: 'U1' } })).toBe('U1');
    expect(inviteCodeOf(null)).toBe('');
    expect(inviteShareText('R1', 'https://site.example')).toBe(
      'Hi~~ 分享一个剪映预设免费下载工具，还可以使用模板进行 AI 剪辑！\nhttps://site.example\n我的邀请码：R1',
    );
  });
});

function shareWith(token: string, refused: (path: string, base: string) => string | null) {
  const uploads: { path: string; apiBaseUrl: string }[] = [];
  const errors: string[] = [];
  const opened: string[] = [];
  let listLoads = 0;
  const deps: ShareDeps = {
    token: () => token,
    baseUrls: () => ['https://a.example', 'https://b.example'],
    uploadShareSource: async (args) => {
      uploads.push({ path: args.path, apiBaseUrl: args.apiBaseUrl });
      const reason = refused(args.path, args.apiBaseUrl);
      if (reason) throw new Error(reason);
      return null;
    },
    fetchUploads: async () => {
      listLoads += 1;
      return [];
    },
    fetchSubmissions: async () => [],
    submitPromotion: async () => {},
    messageOf: (reason) => (reason instanceof Error ? reason.message : String(reason)),
  };
  const share = createShareStore(deps);
  const links = { openAccount: () => opened.push('account'), setError: (text: string) => errors.push(text) };
  return { share, uploads, errors, opened, links, listLoads: () => listLoads };
}

describe('preset upload', () => {
  it('tries every base URL per path and names a path failing on all with its last reason', async () => {
    const run = shareWith('tok', (path, base) => (path.endsWith('two') ? `${base} refused` : base.includes('a.') ? null : 'x'));
    run.share.setPaths(['/p/one', ' ', '/p/two']);
    run.share.setNote('note');
    run.share.setOriginal(true);
    await run.share.upload(run.links);
    expect(run.uploads).toEqual([
      { path: '/p/one', apiBaseUrl: 'https://a.example' },
      { path: '/p/two', apiBaseUrl: 'https://a.example' },
      { path: '/p/two', apiBaseUrl: 'https://b.example' },
    ]);
    expect(run.share.state()).toMatchObject({
      uploadMessage: '已上传 1 个，失败 1 个：two：https://b.example refused', paths: [], note: '', original: false, uploading: false,
    });
    expect(run.listLoads()).toBe(1);
  });

  it('all failing keeps the chosen paths', async () => {
    const run = shareWith('tok', () => 'down');
    run.share.setPaths(['/p/one']);
    await run.share.upload(run.links);
    expect(run.share.state()).toMatchObject({ uploadMessage: '已上传 0 个，失败 1 个：one：down', paths: ['/p/one'] });
  });

  it.each([
    ['no token', '', ['/p/one'], '', ['请先登录用户中心后再上传预设。'], ['account']],
    ['no paths', 'tok', ['  '], '请先选择预设文件夹或 zip 文件。', [], []],
  ])('%s', async (_name, token, paths, message, errors, opened) => {
    const run = shareWith(token, () => null);
    run.share.setPaths(paths);
    await run.share.upload(run.links);
    expect([run.share.state().uploadMessage, run.errors, run.opened, run.uploads]).toEqual([message, errors, opened, []]);
  });
});

describe('promotion', () => {
  it('without a login opens the account screen with the refusal', async () => {
    const run = shareWith('', () => null);
    run.share.setPromotionText('https://v.example/1');
    await run.share.submit(run.links);
    expect([run.errors, run.opened, run.share.state().promotionMessage]).toEqual([['请先登录用户中心后再提交分享证明。'], ['account'], '']);
  });

  it('takes only the first six pictures and needs a text or a picture', async () => {
    const run = shareWith('tok', () => null);
    await run.share.submit(run.links);
    expect(run.share.state().promotionMessage).toBe('请填写视频链接、账号说明，或上传截图证明。');
    run.share.setImages(Array.from({ length: 7 }, (_v, i) => new File(['x'], `s${i}.png`, { type: 'image/png' })));
    expect(run.share.state().images.map((file) => file.name)).toEqual(['s0.png', 's1.png', 's2.png', 's3.png', 's4.png', 's5.png']);
    await run.share.submit(run.links);
    expect(run.share.state()).toMatchObject({ promotionMessage: '已提交，等待管理员审核。', images: [], pickerKey: 1, submitting: false });
  });
});
