import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeTransport, type FakeTransport } from '../testing/fakeTransport';
import { copyText } from './clipboard';

type Exec = (command: string) => boolean;

let fake: FakeTransport & { restore(): void };
let execCalls: { command: string; selected: string; readOnly: boolean; left: string }[];
let exec: Exec;

beforeEach(() => {
  fake = installFakeTransport();
  execCalls = [];
  exec = () => true;
  // jsdom has no copy command; this one records what the page selected when it asked.
  (document as unknown as { execCommand: Exec }).execCommand = (command: string) => {
    const area = document.querySelector('textarea');
    execCalls.push({
      command,
      selected: area ? area.value.slice(area.selectionStart, area.selectionEnd) : '',
      readOnly: area?.readOnly ?? false,
      left: area?.style.left ?? '',
    });
    return exec(command);
  };
});

afterEach(() => {
  fake.restore();
  delete (document as unknown as { execCommand?: Exec }).execCommand;
});

describe('copyText', () => {
  it('uses the shell clipboard first and touches no text area', async () => {
    fake.answer('clipboard.write_text', null);
    await expect(copyText('素材库：旅行')).resolves.toBe(true);
    expect(fake.callsTo('clipboard.write_text').map((call) => call.args)).toEqual([{ text: '素材库：旅行' }]);
    expect(execCalls).toEqual([]);
  });

  const fallbacks: { name: string; exec: Exec; copied: boolean }[] = [
    { name: 'copy command succeeds', exec: () => true, copied: true },
    { name: 'copy command refuses', exec: () => false, copied: false },
    {
      name: 'copy command throws',
      exec: () => {
        throw new Error('not allowed');
      },
      copied: false,
    },
  ];
  it.each(fallbacks)('falls back to a hidden text area when the shell refuses: $name', async (c) => {
    fake.fail('clipboard.write_text', 'shell operation clipboard.write_text is not allowed');
    exec = c.exec;
    const text = '第一行\n第二行';
    await expect(copyText(text)).resolves.toBe(c.copied);
    expect(execCalls).toEqual([{ command: 'copy', selected: text, readOnly: true, left: '-9999px' }]);
    expect(document.querySelector('textarea')).toBeNull();
  });

  it('gives focus back to the element that had it', async () => {
    fake.fail('clipboard.write_text', 'refused');
    const button = document.createElement('button');
    document.body.appendChild(button);
    button.focus();
    await copyText('x');
    expect(document.activeElement).toBe(button);
    button.remove();
  });
});
