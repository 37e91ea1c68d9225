// A transport for the Vitest tables: answers commands and shell operations by name and records
// every call, so a table can check both what the page sent and what it made of the answer.
import { setTransport, type Json, type Transport } from '../bridge';

export interface FakeCall {
  kind: 'invoke' | 'shell';
  name: string;
  args: Record<string, unknown>;
}

// An answer is a value, or a function of the arguments; a function that throws (or rejects) gives
// the shell's error envelope with its message.
export type FakeAnswer = Json | ((args: Record<string, unknown>, call: FakeCall) => Json | Promise<Json>);

export class FakeCommandError extends Error {}

export interface FakeTransport extends Transport {
  readonly calls: FakeCall[];
  answer(name: string, value: FakeAnswer): FakeTransport;
  fail(name: string, message: string): FakeTransport;
  callsTo(name: string): FakeCall[];
  clear(): void;
}

function messageOfThrown(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export function createFakeTransport(answers: Record<string, FakeAnswer> = {}): FakeTransport {
  const table = new Map<string, FakeAnswer>(Object.entries(answers));
  const calls: FakeCall[] = [];
  const fake: FakeTransport = {
    calls,
    answer(name, value) {
      table.set(name, value);
      return fake;
    },
    fail(name, message) {
      table.set(name, () => {
        throw new FakeCommandError(message);
      });
      return fake;
    },
    callsTo(name) {
      return calls.filter((call) => call.name === name);
    },
    clear() {
      calls.length = 0;
    },
    async post(kind, name, args) {
      // Arguments are copied as the wire would carry them, so later mutation by the page is not seen.
      const call: FakeCall = { kind, name, args: JSON.parse(JSON.stringify(args ?? {})) };
      calls.push(call);
      if (!table.has(name)) {
        const error = kind === 'invoke' ? `Command ${name} not found` : `shell operation ${name} is not allowed`;
        return JSON.stringify({ ok: false, error });
      }
      const entry = table.get(name)!;
      try {
        const value = typeof entry === 'function' ? await entry(call.args, call) : entry;
        return JSON.stringify({ ok: true, value: value ?? null });
      } catch (reason) {
        return JSON.stringify({ ok: false, error: messageOfThrown(reason) });
      }
    },
  };
  return fake;
}

// Installs a fake as the page's transport; the returned function puts the previous state back.
export function installFakeTransport(answers: Record<string, FakeAnswer> = {}): FakeTransport & { restore(): void } {
  const fake = createFakeTransport(answers);
  setTransport(fake);
  return Object.assign(fake, { restore: () => setTransport(null) });
}
