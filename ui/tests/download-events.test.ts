import { beforeEach, describe, expect, it, vi } from "vitest";

const toastCalls: { kind: string; message: string; options?: unknown }[] = [];
vi.mock("sonner", () => {
  const make = (kind: string) => (message: string, options?: unknown) => toastCalls.push({ kind, message, options });
  return { toast: { success: make("success"), warning: make("warning"), error: make("error"), info: make("info") } };
});

import { doneToast, onDownloadDone, onDownloadStatus, progressOf, subscribeDownloadEvents } from "@/lib/download-events";
import { downloadStore } from "@/stores/download";
import { State } from "@/lib/types";
import { startI18n } from "./i18n-test";
import { FakeIpc } from "./fake-ipc";
import { status } from "./download-status";

const notifications: { title: string; body?: string }[] = [];
class FakeNotification {
  constructor(title: string, options?: { body?: string }) {
    notifications.push({ title, body: options?.body });
  }
}

beforeEach(async () => {
  await startI18n("en");
  toastCalls.length = 0;
  notifications.length = 0;
  vi.stubGlobal("Notification", FakeNotification);
  downloadStore.downloadId = 7;
  downloadStore.progress = 0;
  downloadStore.invalidate = 0;
});

describe("progress", () => {
  it.each([
    [{ done: 3, failed: 1, total: 8 }, 50],
    [{ done: 1, failed: 0, total: 3 }, 33],
    [{ done: 1, failed: 0, total: 8 }, 13],
    [{ done: 2, failed: 0, total: 3 }, 67],
    [{ done: 1, failed: 0, total: 200 }, 1],
    [{ done: 0, failed: 0, total: 0 }, 0],
  ])("%j gives %i percent", (counts, percent) => {
    expect(progressOf(counts)).toBe(percent);
  });

  it("ten status events within half a second after a quiet second move invalidate once", () => {
    const start = 10_000;
    downloadStore.invalidate = start - 1500;
    for (let i = 0; i < 10; i++) {
      onDownloadStatus({ status: status({ total: 10, done: i + 1 }), downloadId: 1, documentUuid: "u", state: 2 }, start + i * 50);
    }
    expect(downloadStore.invalidate).toBe(start);
    expect(downloadStore.progress).toBe(100);
    onDownloadStatus({ status: status({ total: 10, done: 10 }), downloadId: 1, documentUuid: "u", state: 2 }, start + 1000);
    expect(downloadStore.invalidate).toBe(start);
    onDownloadStatus({ status: status({ total: 10, done: 10 }), downloadId: 1, documentUuid: "u", state: 2 }, start + 1001);
    expect(downloadStore.invalidate).toBe(start + 1001);
  });
});

describe("end of a download", () => {
  it.each([
    [State.Failed, { done: 5, total: 7, warnings: 1, errors: 2 }, "error", "The download failed: 5 of 7 documents downloaded (1 warning, 2 errors)"],
    [State.Done, { done: 7, total: 7, warnings: 3 }, "warning", "7 of 7 documents were successfully downloaded (3 warnings)"],
    [State.Failed, { done: 6, total: 7, errors: 1 }, "error", "The download failed: 6 of 7 documents downloaded (1 error)"],
    [State.Done, { done: 7, total: 7 }, "success", "7 of 7 documents were successfully downloaded"],
    [State.Done, { done: 1, total: 1 }, "success", "1 of 1 document was successfully downloaded"],
    [State.Failed, { done: 0, total: 0, failed: 4 }, "error", "The download failed: 0 of 0 documents downloaded"],
    [State.Cancelled, { done: 2, total: 7 }, "warning", "The download was cancelled: 2 of 7 documents downloaded"],
    [State.Cancelled, { done: 2, total: 7, errors: 1 }, "error", "The download was cancelled: 2 of 7 documents downloaded (1 error)"],
  ])("state %i with %j gives a %s toast", (state, counts, kind, message) => {
    expect(doneToast(status(counts), state)).toEqual({ kind, message });
  });

  it("clears the running download, shows the toast with a details link and notifies with the same text", () => {
    downloadStore.progress = 80;
    onDownloadDone({ status: status({ done: 2, total: 3, warnings: 1 }), downloadId: 42, state: 2, code: null }, 555);
    expect(downloadStore.downloadId).toBeUndefined();
    expect(downloadStore.progress).toBe(0);
    expect(downloadStore.invalidate).toBe(555);
    expect(toastCalls).toHaveLength(1);
    expect(toastCalls[0].kind).toBe("warning");
    const action = (toastCalls[0].options as { action: { props: { downloadId: number } } }).action;
    expect(action.props.downloadId).toBe(42);
    expect(notifications).toEqual([{ title: "Quillbox", body: toastCalls[0].message }]);
  });

  it.each([State.Failed, State.Done])("a failed preparation (state %i) shows its error, then the counts as a failure, never as a success", (state) => {
    onDownloadDone({ status: status({}), downloadId: 3, state, code: "shared/network-issues" });
    expect(toastCalls.map((c) => [c.kind, c.message])).toEqual([
      ["error", "Network is not available."],
      ["error", "The download failed: 0 of 0 documents downloaded"],
    ]);
    expect(notifications).toEqual([{ title: "Quillbox", body: "The download failed: 0 of 0 documents downloaded" }]);
  });

  it("the texts follow the interface language at the moment of the event", async () => {
    await startI18n("de");
    onDownloadDone({ status: status({ done: 2, total: 2, warnings: 1 }), downloadId: 3, state: 2, code: null });
    expect(toastCalls[0].message).toBe("2 von 2 Dokumenten wurden erfolgreich heruntergeladen (1 Warnung)");
    onDownloadDone({ status: status({ done: 1, total: 2, errors: 1 }), downloadId: 3, state: 3, code: null });
    expect(toastCalls[1].message).toBe("Der Download ist fehlgeschlagen: 1 von 2 Dokumenten heruntergeladen (1 Fehler)");
  });
});

describe("subscriptions", () => {
  it("listen to status and done of any download, and act on their payloads", async () => {
    const ipc = new FakeIpc().install();
    await subscribeDownloadEvents();
    expect(ipc.callsOf("plugin:event|listen").map((c) => c.args.event)).toEqual(["download_status", "download_done"]);
    expect(ipc.callsOf("plugin:event|listen")[0].args.target).toEqual({ kind: "Any" });
    downloadStore.downloadId = 1;
    ipc.emit("download_status", { status: status({ total: 4, done: 1, failed: 1 }), downloadId: 99, documentUuid: "x", state: 3 });
    expect(downloadStore.progress).toBe(50);
    ipc.emit("download_done", { status: status({ total: 4, done: 4 }), downloadId: 99, state: 2, code: null });
    expect(downloadStore.downloadId).toBeUndefined();
    expect(toastCalls[0].kind).toBe("success");
  });
});
