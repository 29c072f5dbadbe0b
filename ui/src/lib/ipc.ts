// The one door to the back end: commands, events and channels over the
// "ipc" script message handler of the shell.

type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown };

export type Event<T> = { event: string; id: number; payload: T };
export type UnlistenFn = () => void;

type Handler = (event: string, payload: unknown) => void;

type MessageHandler = { postMessage(message: string): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: MessageHandler } };
    __QUILLBOX_IPC__?: { dispatch(handler: number, event: string, payload: unknown): void };
  }
}

const handlers = new Map<number, Handler>();
let nextHandler = 1;

function freshHandlerId(): number {
  // random start so ids from a page before a reload are not reused
  if (nextHandler === 1) nextHandler = Math.floor(Math.random() * 1_000_000) + 1;
  return nextHandler++;
}

function dispatch(handler: number, event: string, payload: unknown): void {
  const h = handlers.get(handler);
  if (h) h(event, payload);
}

if (typeof window !== "undefined") {
  window.__QUILLBOX_IPC__ = { dispatch };
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const port = window.webkit?.messageHandlers?.ipc;
  if (!port) throw "ipc channel unavailable";
  const reply = await port.postMessage(JSON.stringify({ cmd, args }));
  let envelope: Envelope;
  try {
    envelope = JSON.parse(String(reply)) as Envelope;
  } catch {
    throw "malformed reply";
  }
  if (envelope.ok) return envelope.value as T;
  throw envelope.error;
}

export async function listen<T>(event: string, cb: (e: Event<T>) => void): Promise<UnlistenFn> {
  const id = freshHandlerId();
  handlers.set(id, (name, payload) => cb({ event: name, id, payload: payload as T }));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: id });
  } catch (e) {
    handlers.delete(id);
    throw e;
  }
  return () => {
    handlers.delete(id);
    void invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

// A channel: pass toJSON() (or the channel itself) inside args; messages
// arrive as dispatch(id, "__channel__", message).
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    this.id = freshHandlerId();
    if (onmessage) this.onmessage = onmessage;
    handlers.set(this.id, (name, payload) => {
      if (name === "__channel__") this.onmessage(payload as T);
    });
  }

  close(): void {
    handlers.delete(this.id);
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
  }
}
