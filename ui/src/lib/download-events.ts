import { createElement, type ReactNode } from "react";
import { toast } from "sonner";
import type { i18n as I18n } from "i18next";
import { i18n } from "./i18n";
import { showError } from "./errors";
import { LOGIN_REQUIRED, checkSessionAfterFailure } from "./session-end";
import { listen } from "./ipc";
import { State, type DoneEvent, type DownloadStatus, type StatusEvent } from "./types";
import { downloadStore } from "@/stores/download";
import { DetailsLink } from "@/components/details-link";

// (done + failed) of total as a whole percentage, halves upwards.
export function progressOf(status: Pick<DownloadStatus, "done" | "failed" | "total">): number {
  if (!status.total) return 0;
  return Math.round(((status.done + status.failed) * 100) / status.total);
}

export function onDownloadStatus(event: StatusEvent, now: number = Date.now()): void {
  downloadStore.progress = progressOf(event.status);
  if (now - downloadStore.invalidate > 1000) downloadStore.invalidate = now;
}

export type DoneToastKind = "error" | "warning" | "success";

// A failed or cancelled end is never announced as a success: it gets its own text, and its
// toast is at least as grave as the end (the counts may make it graver).
const END: Record<number, { text: string; least: DoneToastKind }> = {
  [State.Failed]: { text: "download/done/failed", least: "error" },
  [State.Cancelled]: { text: "download/done/cancelled", least: "warning" },
};
const GRAVITY: DoneToastKind[] = ["success", "warning", "error"];

export function doneToast(
  status: DownloadStatus,
  state: number = State.Done,
  t: I18n["t"] = i18n.t.bind(i18n),
): { kind: DoneToastKind; message: string } {
  const end = END[state];
  let message = t(end?.text ?? "download/done/message", { ...status, count: status.total });
  const additions: string[] = [];
  if (status.warnings > 0) additions.push(t("download/done/warnings", { count: status.warnings }));
  if (status.errors > 0) additions.push(t("download/done/errors", { count: status.errors }));
  if (additions.length > 0) message += ` (${additions.join(", ")})`;
  const byCounts: DoneToastKind = status.errors > 0 ? "error" : status.warnings > 0 ? "warning" : "success";
  const kind = GRAVITY[Math.max(GRAVITY.indexOf(byCounts), GRAVITY.indexOf(end?.least ?? "success"))];
  return { kind, message };
}

export function notify(title: string, body: string): void {
  if (typeof Notification === "undefined") return;
  try {
    new Notification(title, { body });
  } catch (e) {
    console.error(e);
  }
}

export function onDownloadDone(event: DoneEvent, now: number = Date.now()): void {
  downloadStore.downloadId = undefined;
  downloadStore.progress = 0;
  downloadStore.invalidate = now;
  const failedEarly = event.code !== null && event.code !== undefined;
  if (failedEarly) showError({ code: event.code });
  // A code means the preparation failed, whatever state came with it.
  const { kind, message } = doneToast(event.status, failedEarly ? State.Failed : event.state);
  const action: ReactNode = createElement(DetailsLink, { downloadId: event.downloadId });
  toast[kind](message, { action });
  notify("Quillbox", message);
  if (event.state === State.Failed && event.code !== LOGIN_REQUIRED) void checkSessionAfterFailure();
}

// Kept for the life of the page.
export async function subscribeDownloadEvents(): Promise<void> {
  await listen<StatusEvent>("download_status", (e) => onDownloadStatus(e.payload));
  await listen<DoneEvent>("download_done", (e) => onDownloadDone(e.payload));
}
