// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { UpdateInfo } from '../../service/appConfig';
import { createUpdateStore, promptShown, updateAvailable, UPDATE_TEXTS, type UpdateState } from './update';

const APP = '0.2.32';
const INFO: UpdateInfo = {
  enabled: true, latestVersion: '0.3.0', mandatory: false, notes: [], sizeBytes: null,
  downloadUrl: 'https://svc.example/app/kanvo-0.3.0-linux-x86_64.zip', fileName: 'kanvo-0.3.0-linux-x86_64.zip', sha256: '',
};
const state = (info: Partial<UpdateInfo> | null, dismissedVersion = ''): UpdateState => ({
  info: info && { ...INFO, ...info }, dismissedVersion, status: '', downloading: false,
});

describe('availability and the prompt', () => {
  it.each([
    ['no info yet', null, '', false, false],
    ['latest "0.2.32"', { latestVersion: '0.2.32' }, '', false, false],
    ['an older version', { latestVersion: '0.2.9' }, '', false, false],
    ['disabled', { enabled: false }, '', false, false],
    ['an empty file name', { fileName: '' }, '', false, false],
    ['no download address', { downloadUrl: '' }, '', false, false],
    ['a newer version', {}, '', true, true],
    ['a newer version put off', {}, '0.3.0', true, false],
    ['a version newer than the one put off', { latestVersion: '0.3.1' }, '0.3.0', true, true],
    ['a mandatory version put off', { mandatory: true }, '0.3.0', true, true],
  ] as const)('%s', (_name, info, dismissed, available, shown) => {
    expect(updateAvailable(state(info).info, APP)).toBe(available);
    expect(promptShown(state(info, dismissed), APP)).toBe(shown);
  });
});

function store(info: Partial<UpdateInfo>, download: () => Promise<unknown> = async () => '/data/updates/x.zip') {
  const calls: unknown[] = [];
  const warnings: string[] = [];
  const updates = createUpdateStore({
    appVersion: APP,
    fetchUpdateInfo: async () => ({ ...INFO, ...info }),
    downloadAndOpen: (args) => {
      calls.push(args);
      return download();
    },
    messageOf: (reason) => (reason instanceof Error ? reason.message : String(reason)),
    warn: (text) => warnings.push(text),
  });
  return { updates, calls, warnings };
}

describe('update store', () => {
  it.each(['the close button', 'the later button', 'a click outside'])('a mandatory prompt stays after %s', async () => {
    // The three ways all end in dismiss(); the dialog wires each of them to it.
    const { updates } = store({ mandatory: true });
    await updates.check();
    updates.dismiss();
    expect(updates.promptShown()).toBe(true);
  });

  it('dismissing records the version and hides the prompt', async () => {
    const { updates } = store({});
    await updates.check();
    updates.dismiss();
    expect([updates.promptShown(), updates.available(), updates.state().dismissedVersion]).toEqual([false, true, '0.3.0']);
  });

  it('a failed check keeps the earlier answer, and only one check runs at a time', async () => {
    let answers = 0;
    let release!: () => void;
    const updates = createUpdateStore({
      appVersion: APP,
      fetchUpdateInfo: () => {
        answers += 1;
        if (answers === 1) return Promise.resolve(INFO);
        return new Promise((_resolve, reject) => (release = () => reject(new Error('offline'))));
      },
      downloadAndOpen: async () => null,
      messageOf: String,
      warn: () => {},
    });
    await updates.check();
    const running = updates.check();
    await updates.check();
    expect(answers).toBe(2);
    release();
    await running;
    expect(updates.state().info).toEqual(INFO);
  });

  it('a download sends the package and reports it opened; a failure goes to the error line', async () => {
    const errors: string[] = [];
    const ok = store({ sha256: 'ab'.repeat(32) });
    await ok.updates.check();
    await ok.updates.download((text) => errors.push(text));
    expect(ok.calls).toEqual([{ url: INFO.downloadUrl, fileName: INFO.fileName, sha256: 'ab'.repeat(32) }]);
    expect(ok.updates.state()).toMatchObject({ status: UPDATE_TEXTS.opened, downloading: false });

    const failing = store({}, () => Promise.reject(new Error('更新包校验失败，请稍后重试。')));
    await failing.updates.check();
    await failing.updates.download((text) => errors.push(text));
    expect(failing.calls).toEqual([{ url: INFO.downloadUrl, fileName: INFO.fileName, sha256: null }]);
    expect(failing.updates.state()).toMatchObject({ status: '', downloading: false });
    expect(failing.updates.promptShown()).toBe(true);
    expect(errors).toEqual(['', '', '更新包校验失败，请稍后重试。']);
  });

  it('without a package address the error line says so and nothing is called', async () => {
    const errors: string[] = [];
    const { updates, calls } = store({ fileName: '' });
    await updates.check();
    await updates.download((text) => errors.push(text));
    expect([errors, calls]).toEqual([[UPDATE_TEXTS.noPackage], []]);
  });
});
