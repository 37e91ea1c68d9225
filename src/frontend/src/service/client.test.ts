// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { startClientSync } from './client';

describe('start-up steps', () => {
  it('finish only when both the settings sync and the session restore have finished', async () => {
    const finished: string[] = [];
    let endSync!: () => void;
    let endRestore!: () => void;
    const settings = { sync: () => new Promise<void>((resolve) => (endSync = resolve)) };
    const session = { restore: () => new Promise<void>((resolve) => (endRestore = resolve)) };
    const start = startClientSync(settings, session).then(() => finished.push('start'));
    endRestore();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(finished).toEqual([]);
    endSync();
    await start;
    expect(finished).toEqual(['start']);
  });
});
