import { afterEach, describe, expect, it } from 'vitest';
import { invoke, shellOp } from '../bridge';
import { installFakeTransport } from './fakeTransport';

describe('fake transport', () => {
  let fake: ReturnType<typeof installFakeTransport>;
  afterEach(() => fake.restore());

  it('answers by name, records the arguments and refuses what it does not know', async () => {
    fake = installFakeTransport({ load_client_settings: { a: '1' } });
    fake.answer('echo', (args) => ({ got: args.value as string }));
    fake.fail('broken', '坏了');
    await expect(invoke('load_client_settings')).resolves.toEqual({ a: '1' });
    await expect(invoke('echo', { value: 'x' })).resolves.toEqual({ got: 'x' });
    await expect(invoke('broken')).rejects.toBe('坏了');
    await expect(invoke('x')).rejects.toBe('Command x not found');
    await expect(shellOp('window.hide')).rejects.toBe('shell operation window.hide is not allowed');
    expect(fake.callsTo('echo')).toEqual([{ kind: 'invoke', name: 'echo', args: { value: 'x' } }]);
  });
});
