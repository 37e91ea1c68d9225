// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { invoke, shellOp } from '../bridge';
import type { KeyShape } from 'virtual:kanvo-command-keys';
import { createFakeTransport, installFakeTransport, unknownKeyIn } from './fakeTransport';

describe('fake transport', () => {
  let fake: ReturnType<typeof installFakeTransport>;
  afterEach(() => fake.restore());

  it('answers by name, records the arguments and refuses what the backend does not have', async () => {
    fake = installFakeTransport({ load_client_settings: { a: '1' } });
    fake.answer('save_client_setting', (args) => args.value as string);
    fake.fail('clear_auth_session', '登录状态正在保存，请稍后重试退出。');
    await expect(invoke('load_client_settings')).resolves.toEqual({ a: '1' });
    await expect(invoke('save_client_setting', { key: 'k', value: 'v' })).resolves.toBe('v');
    await expect(invoke('clear_auth_session', { expectedToken: null })).rejects.toBe('登录状态正在保存，请稍后重试退出。');
    await expect(invoke('x')).rejects.toBe('Command x not found');
    await expect(invoke('load_auth_session')).rejects.toBe('Command load_auth_session not answered by this test');
    await expect(shellOp('window.hide')).rejects.toBe('shell operation window.hide is not allowed');
    expect(fake.callsTo('save_client_setting')).toEqual([
      { kind: 'invoke', name: 'save_client_setting', args: { key: 'k', value: 'v' } },
    ]);
  });

  it('refuses argument keys the command does not read, as a test build of the shell does', async () => {
    fake = installFakeTransport({ save_client_setting: 'v', update_agent_api_context: null });
    await expect(invoke('save_client_setting', { key: 'k', value: 'v', only_if_missing: true })).rejects.toBe(
      'Unknown argument only_if_missing for save_client_setting',
    );
    await expect(invoke('update_agent_api_context', { input: { draftOutputDir: '/d' } })).rejects.toBe(
      'Unknown argument input.draftOutputDir for update_agent_api_context',
    );
  });

  it('will not answer a name that is no backend command', () => {
    expect(() => createFakeTransport({ echo: 1 })).toThrow('echo');
    expect(() => createFakeTransport().answer('window.inner_size', { width: 1, height: 1 })).not.toThrow();
  });
});

describe('unknownKeyIn', () => {
  const record: KeyShape = { a: 'value', list: [{ id: 'value' }], free: 'any' };
  it.each([
    ['known keys', { a: 1, list: [{ id: 1 }], free: { x: 1 } }, null],
    ['top-level key', { b: 1 }, 'b'],
    ['inside a sequence', { list: [{ id: 1 }, { Id: 2 }] }, 'list[1].Id'],
    ['free-form keeps its keys', { free: { anything: { deep: 1 } } }, null],
    ['an array where a record is read is not walked', { list: [[1, 2]] }, null],
  ])('%s', (_name, value, expected) => {
    expect(unknownKeyIn(value, record)).toBe(expected);
  });
});
