// The runtime platform ({platform, arch} from get_runtime_platform), asked once per page life and
// appended to the runtime descriptor and update requests. Exports: RuntimePlatform,
// RuntimePlatformQuery, createRuntimePlatformQuery, appendPlatformQuery, runtimePlatformQuery.
import { invoke } from '../bridge';

export interface RuntimePlatform {
  platform: string;
  arch: string;
}

export interface RuntimePlatformQuery {
  get(): Promise<RuntimePlatform>;
  // The path with "platform=…&arch=…" appended.
  appendTo(path: string): Promise<string>;
}

export function appendPlatformQuery(path: string, runtime: RuntimePlatform): string {
  const separator = path.includes('?') ? '&' : '?';
  return `${path}${separator}platform=${encodeURIComponent(runtime.platform)}&arch=${encodeURIComponent(runtime.arch)}`;
}

function readPlatform(answer: unknown): RuntimePlatform {
  const value = (answer ?? {}) as { platform?: unknown; arch?: unknown };
  return {
    platform: typeof value.platform === 'string' ? value.platform : '',
    arch: typeof value.arch === 'string' ? value.arch : '',
  };
}

export function createRuntimePlatformQuery(ask: () => Promise<unknown>): RuntimePlatformQuery {
  let pending: Promise<RuntimePlatform> | null = null;
  const get = () => {
    if (!pending) {
      pending = ask().then(readPlatform);
      // A failed call is no answer: the next use asks again.
      pending.catch(() => {
        pending = null;
      });
    }
    return pending;
  };
  return { get, appendTo: async (path) => appendPlatformQuery(path, await get()) };
}

// The page's one query; the frame and the material layer share it.
export const runtimePlatformQuery: RuntimePlatformQuery = createRuntimePlatformQuery(() => invoke('get_runtime_platform'));
