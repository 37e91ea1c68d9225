// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { DEFAULT_APP_CONFIG, compareVersions, normalizeAppConfig, normalizeUpdateInfo, type UpdateInfo } from './appConfig';

describe('application config', () => {
  it('defaults to the built-in values, the application version always its own', () => {
    expect(normalizeAppConfig(undefined)).toEqual(DEFAULT_APP_CONFIG);
    expect(DEFAULT_APP_CONFIG).toMatchObject({ version: '0.2.32', configVersion: '2026.08.21', adTitle: '活动入口', communityTitle: '交流群' });
    expect(normalizeAppConfig({ version: '9.9.9' }).version).toBe('0.2.32');
  });

  const answer = {
    updated_at: '2026-09-01',
    schema_version: 3,
    app: {
      homepage_url: 'https://home.example',
      support_url: 'https://support.example',
      setting_help_video_url: 'https://v.example/s.mp4',
      ai_editing_help_video_url: 'https://v.example/a.mp4',
      promotion_material_url: 'https://p.example/m.zip',
    },
    about: { ad: { image_url: 'https://i.example/ad.png', link_url: 'https://ad.example', title: '新活动' }, community: { qr_url: 'https://i.example/qr.png', title: '用户群' } },
  };

  const cases: { name: string; answer: unknown; expected: Partial<typeof DEFAULT_APP_CONFIG> }[] = [
    {
      name: 'every field taken from a full answer',
      answer,
      expected: {
        configVersion: '2026-09-01',
        websiteUrl: 'https://home.example',
        adImageUrl: 'https://i.example/ad.png',
        adLinkUrl: 'https://ad.example',
        adTitle: '新活动',
        communityQrUrl: 'https://i.example/qr.png',
        communityTitle: '用户群',
        settingHelpVideoUrl: 'https://v.example/s.mp4',
        aiEditingHelpVideoUrl: 'https://v.example/a.mp4',
        promotionMaterialUrl: 'https://p.example/m.zip',
      },
    },
    { name: 'an empty ad title keeps 活动入口', answer: { about: { ad: { title: '' } } }, expected: { adTitle: '活动入口' } },
    { name: 'support_url when homepage_url is empty', answer: { app: { homepage_url: '', support_url: 'https://s.example' } }, expected: { websiteUrl: 'https://s.example' } },
    { name: 'the text of schema_version without updated_at', answer: { schema_version: 4 }, expected: { configVersion: '4' } },
    {
      name: 'wrong-typed fields read as absent',
      answer: { updated_at: 5, schema_version: { v: 1 }, app: 'x', about: { ad: { title: 7, image_url: ['u'] }, community: null } },
      expected: { ...DEFAULT_APP_CONFIG },
    },
    { name: 'an array answer leaves the defaults', answer: [answer], expected: { ...DEFAULT_APP_CONFIG } },
  ];
  for (const c of cases) it(c.name, () => expect(normalizeAppConfig(c.answer)).toEqual({ ...DEFAULT_APP_CONFIG, ...c.expected }));
});

describe('update info', () => {
  const base: UpdateInfo = { enabled: false, latestVersion: '0.2.32', mandatory: false, notes: [], downloadUrl: '', fileName: '', sha256: '', sizeBytes: null };
  const linux = { url: 'https://dl.example/kanvo-0.3.0-linux-x86_64.zip', sha256: 'l'.repeat(64), size_bytes: 1234 };
  const windows = { url: 'https://dl.example/kanvo-0.3.0-setup.exe', sha256: 'w'.repeat(64), size_bytes: 999 };
  const cases: { name: string; answer: unknown; platform?: string; expected: Partial<UpdateInfo> }[] = [
    { name: 'an empty answer', answer: {}, expected: {} },
    {
      name: 'the Linux package of a platform table, never the Windows one',
      answer: { enabled: true, latest_version: '0.3.0', downloads: { windows, linux } },
      expected: {
        enabled: true,
        latestVersion: '0.3.0',
        downloadUrl: linux.url,
        fileName: 'kanvo-0.3.0-linux-x86_64.zip',
        sha256: linux.sha256,
        sizeBytes: 1234,
      },
    },
    { name: 'a table with only a Windows package gives nothing to download', answer: { enabled: true, downloads: { windows } }, expected: { enabled: true } },
    {
      name: 'download_url and sha256 at the top win',
      answer: { download_url: 'https://dl.example/top.zip', sha256: 'top', downloads: { linux } },
      expected: { downloadUrl: 'https://dl.example/top.zip', fileName: 'top.zip', sha256: 'top', sizeBytes: 1234 },
    },
    {
      name: 'a "%20" segment is decoded to a blank',
      answer: { download_url: 'https://dl.example/files/Kanvo%20Setup.zip/' },
      expected: { downloadUrl: 'https://dl.example/files/Kanvo%20Setup.zip/', fileName: 'Kanvo Setup.zip' },
    },
    { name: 'an unparsable URL gives no file name', answer: { download_url: 'not a url' }, expected: { downloadUrl: 'not a url', fileName: '' } },
    { name: 'a malformed escape gives no file name', answer: { download_url: 'https://dl.example/a%E0.zip' }, expected: { downloadUrl: 'https://dl.example/a%E0.zip', fileName: '' } },
    { name: 'file_name wins', answer: { download_url: 'https://dl.example/x.zip', file_name: 'given.zip' }, expected: { downloadUrl: 'https://dl.example/x.zip', fileName: 'given.zip' } },
    { name: 'version when latest_version is absent', answer: { version: '0.2.40' }, expected: { latestVersion: '0.2.40' } },
    { name: 'force_update makes it mandatory', answer: { force_update: true }, expected: { mandatory: true } },
    { name: 'notes as a text', answer: { notes: '修复问题' }, expected: { notes: ['修复问题'] } },
    { name: 'notes as a list', answer: { notes: ['一', 2, '二'], release_notes: ['x'] }, expected: { notes: ['一', '二'] } },
    { name: 'release_notes without notes', answer: { release_notes: ['旧'] }, expected: { notes: ['旧'] } },
    {
      name: 'wrong-typed fields read as absent',
      answer: { enabled: 'yes', latest_version: 3, mandatory: 1, notes: 5, download_url: 7, sha256: false, downloads: { linux: { url: 1, size_bytes: '12' } } },
      expected: {},
    },
    { name: 'an unknown platform takes no package', answer: { downloads: { linux } }, platform: '', expected: {} },
  ];
  for (const c of cases) {
    it(c.name, () => expect(normalizeUpdateInfo(c.answer, c.platform ?? 'linux')).toEqual({ ...base, ...c.expected }));
  }
});

describe('version comparison', () => {
  const cases: [string, string, number][] = [
    ['v0.2.40', '0.2.32', 1],
    ['0.2.32', 'V0.2.40', -1],
    ['0.3', '0.3.0', 0],
    ['1.x', '1.0', 0],
    ['1.10', '1.9', 1],
    ['2.0.1', '2.0.1', 0],
    ['0.2.3rc1', '0.2.3', 0],
    ['vv1', '0', 0],
    ['', '0.0.0', 0],
  ];
  for (const [a, b, sign] of cases) it(`${a} against ${b}`, () => expect(compareVersions(a, b)).toBe(sign));
});
