// A stand-in for the shell's "ipc" message handler: answers commands from a table of handlers and
// records every call, so tests see exactly what the page sent.
type Handler = (args: Record<string, unknown>) => unknown;

export type Call = { cmd: string; args: Record<string, unknown> };

export class FakeIpc {
  calls: Call[] = [];
  handlers = new Map<string, Handler>();
  private listeners = new Map<string, number[]>();

  constructor(handlers: Record<string, Handler> = {}) {
    for (const [k, v] of Object.entries(handlers)) this.handlers.set(k, v);
    this.handlers.set("plugin:event|listen", (args) => {
      const list = this.listeners.get(args.event as string) ?? [];
      list.push(args.handler as number);
      this.listeners.set(args.event as string, list);
      return args.handler;
    });
    this.handlers.set("plugin:event|unlisten", () => null);
  }

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  install(): this {
    window.webkit = {
      messageHandlers: {
        ipc: {
          postMessage: async (message: string) => {
            const { cmd, args } = JSON.parse(message) as Call;
            this.calls.push({ cmd, args });
            const handler = this.handlers.get(cmd);
            if (!handler) return JSON.stringify({ ok: false, error: `command ${cmd} not found` });
            try {
              const value = await handler(args);
              return JSON.stringify({ ok: true, value: value ?? null });
            } catch (error) {
              return JSON.stringify({ ok: false, error });
            }
          },
        },
      },
    };
    return this;
  }

  // Sends an event to every handler listening to it, as the shell does.
  emit(event: string, payload: unknown): void {
    for (const id of this.listeners.get(event) ?? []) window.__QUILLBOX_IPC__!.dispatch(id, event, payload);
  }

  // Sends a channel message to the channel passed as args[key] of a call.
  channelSend(channelArg: unknown, message: unknown): void {
    const id = (channelArg as { __channel__: number }).__channel__;
    window.__QUILLBOX_IPC__!.dispatch(id, "__channel__", message);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

// An application error as the back end rejects with it.
export function appError(code: string) {
  return { code };
}
