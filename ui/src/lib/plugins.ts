// Thin wrappers of the shell's plugin commands.
import { invoke, Channel } from "./ipc";

export const DB = "sqlite:default.db";
export const DOCUMENT_DIRECTORY = 6;
export const LOG_DIRECTORY = 17;

export function sqlSelect<T = Record<string, unknown>>(query: string, values: unknown[] = []): Promise<T[]> {
  return invoke<T[]>("plugin:sql|select", { db: DB, query, values });
}

export function sqlExecute(query: string, values: unknown[] = []): Promise<unknown> {
  return invoke("plugin:sql|execute", { db: DB, query, values });
}

export function resolveDirectory(directory: number): Promise<string> {
  return invoke<string>("plugin:path|resolve_directory", { directory });
}

export function joinPath(...paths: string[]): Promise<string> {
  return invoke<string>("plugin:path|join", { paths });
}

export function openUrl(url: string): Promise<unknown> {
  return invoke("plugin:opener|open_url", { url });
}

export function openPath(path: string): Promise<unknown> {
  return invoke("plugin:opener|open_path", { path, with: null });
}

export function revealItem(path: string): Promise<unknown> {
  return invoke("plugin:opener|reveal_item_in_dir", { paths: [path] });
}

// The opener's rejection begins with its reason; only "file not found" means the file is gone.
export function isFileGone(rejection: unknown): boolean {
  return typeof rejection === "string" && rejection.startsWith("file not found");
}

export async function pickFolder(): Promise<string | undefined> {
  const options = Object.freeze({ multiple: false, directory: true });
  const chosen = await invoke<string | null>("plugin:dialog|open", { options });
  return typeof chosen === "string" ? chosen : undefined;
}

export async function confirmWarning(message: string): Promise<boolean> {
  return (await invoke<boolean>("plugin:dialog|confirm", { message, title: "Quillbox", kind: "warning" })) === true;
}

export type Update = { rid: number; currentVersion: string; version: string };

export function checkUpdate(): Promise<Update | null> {
  return invoke<Update | null>("plugin:updater|check", {});
}

export type UpdateEvent =
  | { event: "Started"; data?: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

export async function downloadAndInstall(rid: number, onEvent: (e: UpdateEvent) => void): Promise<void> {
  const channel = new Channel<UpdateEvent>(onEvent);
  try {
    await invoke("plugin:updater|download_and_install", { onEvent: channel, rid });
  } finally {
    channel.close();
  }
}
