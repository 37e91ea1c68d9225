// The page's only road to the shell: named commands, pushed events and the few window and
// system operations the shell grants. Every failure rejects with one message text.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type UnlistenFn = () => void;
export type EventHandler<T = unknown> = (payload: T) => void;

// What carries a message to the shell and brings back the answer as JSON text.
export interface Transport {
  post(kind: 'invoke' | 'shell', name: string, args: Record<string, unknown>): Promise<string>;
}

// Set by the shell before the page's scripts run: the window's WebKit message handler, or the
// test harness's loopback HTTP (with the run's token). The page itself never branches on it.
interface ShellMarker {
  transport: 'webkit' | 'http';
  test?: boolean;
  assetBase?: string;
  token?: string;
  serviceOrigins?: readonly string[];
}

interface WebKitHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __KANVO_SHELL__?: ShellMarker;
    __kanvoEmit?: (name: string, payloadJson: string) => void;
    __kanvoTest?: unknown;
    webkit?: { messageHandlers?: { kanvo?: WebKitHandler } };
  }
}

// A rejection from the shell reaches the page as an Error or a bare value; the page sees text.
export function messageOf(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && 'message' in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

// The shell answers with an envelope {"ok":true,"value":…} or {"ok":false,"error":"…"}.
export function decodeReply(text: unknown): Json {
  if (typeof text !== 'string') throw new Error('shell reply is not text');
  const envelope = JSON.parse(text) as { ok?: unknown; value?: Json; error?: unknown };
  if (envelope.ok === true) return envelope.value ?? null;
  throw typeof envelope.error === 'string' ? envelope.error : 'shell reply without a message';
}

export const webkitTransport: Transport = {
  async post(kind, name, args) {
    const handler = window.webkit?.messageHandlers?.kanvo;
    if (!handler) throw 'shell is not available';
    try {
      return (await handler.postMessage({ kind, name, args })) as string;
    } catch (reason) {
      throw messageOf(reason);
    }
  },
};

// The test harness's road: each call is one POST to the page's own origin, answered with the
// same envelope as the window's message handler.
export const httpTransport: Transport = {
  async post(kind, name, args) {
    const route = kind === 'invoke' ? '/__ipc/' : '/__shell/';
    let response: Response;
    try {
      response = await fetch(route + encodeURIComponent(name), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Kanvo-Token': window.__KANVO_SHELL__?.token ?? '' },
        body: JSON.stringify(args ?? {}),
      });
    } catch (reason) {
      throw messageOf(reason);
    }
    if (!response.ok) throw `shell refused the call (${response.status})`;
    return response.text();
  },
};

export function inShell(): boolean {
  const kind = window.__KANVO_SHELL__?.transport;
  return kind === 'webkit' || kind === 'http';
}

// The service base URLs the shell names (the maker's service, or a test's stand-in).
export function shellServiceOrigins(): string[] {
  return [...(window.__KANVO_SHELL__?.serviceOrigins ?? [])];
}

let transport: Transport | null = null;

export function setTransport(next: Transport | null): void {
  transport = next;
}

function currentTransport(): Transport {
  if (transport) return transport;
  const kind = window.__KANVO_SHELL__?.transport;
  if (kind === 'webkit') return webkitTransport;
  if (kind === 'http') return httpTransport;
  throw 'shell is not available';
}

async function post<T>(kind: 'invoke' | 'shell', name: string, args: Record<string, unknown>): Promise<T> {
  let reply: string;
  try {
    reply = await currentTransport().post(kind, name, args);
  } catch (reason) {
    throw messageOf(reason);
  }
  return decodeReply(reply) as T;
}

// Calls a backend command by its name with one object of arguments.
export function invoke<T = Json>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return post<T>('invoke', name, args);
}

const listeners = new Map<string, Set<EventHandler>>();

// Delivers one pushed event to every listener of its name; a faulty listener does not stop the rest.
export function emitLocal(name: string, payload: unknown): void {
  for (const handler of [...(listeners.get(name) ?? [])]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(error);
    }
  }
}

function deliverEvent(name: string, payloadJson: string): void {
  let payload: unknown = null;
  try {
    payload = JSON.parse(payloadJson);
  } catch {
    return;
  }
  emitLocal(name, payload);
}

// The window calls __kanvoEmit; the test harness pushes the same events as server-sent events,
// one JSON object {event, payload} each.
export function installEventSink(target: Window = window): void {
  target.__kanvoEmit = deliverEvent;
  const marker = target.__KANVO_SHELL__;
  if (marker?.transport === 'http' && typeof EventSource !== 'undefined') {
    const source = new EventSource('/__events?token=' + encodeURIComponent(marker.token ?? ''));
    source.onmessage = (message: MessageEvent<string>) => {
      let event: { event?: unknown; payload?: unknown };
      try {
        event = JSON.parse(message.data) as { event?: unknown; payload?: unknown };
      } catch {
        return;
      }
      if (typeof event.event === 'string') emitLocal(event.event, event.payload ?? null);
    };
  }
}

export function listen<T = unknown>(name: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  const entry = handler as EventHandler;
  set.add(entry);
  return Promise.resolve(() => {
    listeners.get(name)?.delete(entry);
  });
}

export interface WindowSize {
  width: number;
  height: number;
}

// Window operations of the main window; anything not listed here is refused by the shell.
export const win = {
  startDragging: () => post<null>('shell', 'window.start_dragging', {}),
  setAlwaysOnTop: (value: boolean) => post<null>('shell', 'window.set_always_on_top', { value }),
  hide: () => post<null>('shell', 'window.hide', {}),
  minimize: () => post<null>('shell', 'window.minimize', {}),
  scaleFactor: () => post<number>('shell', 'window.scale_factor', {}),
  innerSize: () => post<WindowSize>('shell', 'window.inner_size', {}),
  setSize: (size: WindowSize) => post<null>('shell', 'window.set_size', { ...size }),
};

export interface DragDropEvent {
  type: 'enter' | 'over' | 'leave' | 'drop';
  paths?: string[];
  position?: { x: number; y: number };
}

// Files dragged over or dropped onto the window (absolute paths).
export function onDragDrop(handler: EventHandler<DragDropEvent>): Promise<UnlistenFn> {
  return listen<DragDropEvent>('kanvo://drag-drop', handler);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

// The system's open dialog: the chosen path, the paths when `multiple`, or null when cancelled.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return post<string | string[] | null>('shell', 'dialog.open', { ...options });
}

// Opens a web, mail or phone address with the system; anything else is refused.
export function openUrl(url: string): Promise<null> {
  return post<null>('shell', 'opener.open_url', { url });
}

// Opens a file or folder with the system; only folders the shell allows for it (backups,
// JianyingPro's combination presets) are opened.
export function openPath(path: string): Promise<null> {
  return post<null>('shell', 'opener.open_path', { path });
}

// Shows a file selected in the system's file browser (or opens its folder).
export function revealItemInDir(path: string): Promise<null> {
  return post<null>('shell', 'opener.reveal_item_in_dir', { path });
}

export function writeClipboard(text: string): Promise<null> {
  return post<null>('shell', 'clipboard.write_text', { text });
}

// Raw access for the shell's own operations (used by the window helpers above).
export function shellOp<T = Json>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return post<T>('shell', name, args);
}

// A URL for an image, video or audio element that shows a local file (absolute path). The
// shell serves only files inside its scope; anything else does not load.
export function assetUrl(path: string): string {
  const base = window.__KANVO_SHELL__?.assetBase ?? '';
  return base + encodeURIComponent(path);
}
