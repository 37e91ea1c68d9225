// A transport for the Vitest tables: answers commands and shell operations by name and records
// every call, so a table can check both what the page sent and what it made of the answer.
// Commands and their argument keys are checked against the backend's own list, as a test build of
// the shell does, so a table cannot call what does not exist or send a misspelt key.
import commandKeys, { type KeyShape } from 'virtual:kanvo-command-keys';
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

// The first key of `value` that `shape` does not name, as a path ("input.zipPath", "items[2].id").
export function unknownKeyIn(value: unknown, shape: KeyShape, path = ''): string | null {
  if (Array.isArray(shape)) {
    if (!Array.isArray(value)) return null;
    for (let i = 0; i < value.length; i += 1) {
      const found = unknownKeyIn(value[i], shape[0], `${path}[${i}]`);
      if (found) return found;
    }
    return null;
  }
  if (typeof shape !== 'object' || value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  for (const [key, member] of Object.entries(value)) {
    const inner = path ? `${path}.${key}` : key;
    if (!Object.hasOwn(shape, key)) return inner;
    const found = unknownKeyIn(member, shape[key], inner);
    if (found) return found;
  }
  return null;
}

function isCommand(name: string): boolean {
  return Object.hasOwn(commandKeys, name);
}

function messageOfThrown(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

// Shell operations carry dots ("window.inner_size"); every other name must be a backend command.
function checkAnswerable(name: string): void {
  if (!name.includes('.') && !isCommand(name)) throw new Error(`fake answer for ${name}, which is no backend command`);
}

export function createFakeTransport(answers: Record<string, FakeAnswer> = {}): FakeTransport {
  Object.keys(answers).forEach(checkAnswerable);
  const table = new Map<string, FakeAnswer>(Object.entries(answers));
  const calls: FakeCall[] = [];
  const fake: FakeTransport = {
    calls,
    answer(name, value) {
      checkAnswerable(name);
      table.set(name, value);
      return fake;
    },
    fail(name, message) {
      checkAnswerable(name);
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
      if (kind === 'invoke') {
        if (!isCommand(name)) return JSON.stringify({ ok: false, error: `Command ${name} not found` });
        const unknown = unknownKeyIn(call.args, commandKeys[name]);
        if (unknown) return JSON.stringify({ ok: false, error: `Unknown argument ${unknown} for ${name}` });
      }
      if (!table.has(name)) {
        const error = kind === 'invoke' ? `Command ${name} not answered by this test` : `shell operation ${name} is not allowed`;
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
