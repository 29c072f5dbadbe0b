import { describe, expect, it } from "vitest";
import {
  canRetry,
  deleteAllDownloads,
  deleteDownload,
  getDocumentsWithMessages,
  getDownload,
  groupMessages,
  isEarlierRun,
  listDownloads,
  parseDownloadId,
  summarize,
} from "@/lib/history";
import type { HistoryDocument } from "@/lib/types";
import { FakeIpc, appError } from "./fake-ipc";

const downloadRow = {
  id: 4, started_at: "2025-05-01T10:00:00+00:00", ended_at: null, state: 1, tenant_id: "t1", tenant_name: "Muster AG",
  range_from: "2025-01-01", range_to: "2025-12-31", destination: "/d", language: 1, swidoc: 0,
};

function documentRow(uuid: string, state: number, startedAt: string | null) {
  return {
    uuid, download_id: 4, kind: 2, date: "2025-03-01", remote_id: "r" + uuid, file_name: uuid + ".pdf", number: "1",
    receiver: "x", amount: 1.5, currency: "CHF", started_at: startedAt, ended_at: null, state,
  };
}

function message(document_uuid: string, instant: string, severity: number, code = "download/fetch-failed") {
  return { id: 1, download_id: 4, document_uuid, instant, severity, code, data: null };
}

describe("reading the history", () => {
  it("runs the statements as written, values as parameters, one after another", async () => {
    const ipc = new FakeIpc({
      "plugin:sql|select": (a) => (String(a.query).includes("FROM downloads") ? [downloadRow] : []),
    }).install();
    expect(await listDownloads()).toHaveLength(1);
    const download = await getDownload(4);
    await getDocumentsWithMessages(4);
    expect(ipc.calls.map((c) => c.args)).toEqual([
      { db: "sqlite:default.db", query: "SELECT * FROM downloads ORDER BY started_at DESC", values: [] },
      { db: "sqlite:default.db", query: "SELECT * FROM downloads WHERE id = ?", values: [4] },
      { db: "sqlite:default.db", query: "SELECT * FROM documents WHERE download_id = ? ORDER BY date DESC", values: [4] },
      { db: "sqlite:default.db", query: "SELECT * FROM messages WHERE download_id = ? ORDER BY instant DESC", values: [4] },
    ]);
    expect(download).toEqual({
      id: 4, startedAt: "2025-05-01T10:00:00+00:00", endedAt: null, tenantId: "t1", tenantName: "Muster AG", state: 1,
      rangeFrom: "2025-01-01", rangeTo: "2025-12-31", destination: "/d", swidoc: 0, language: 1,
    });
  });

  it("an unknown id gives no download", async () => {
    new FakeIpc({ "plugin:sql|select": () => [] }).install();
    expect(await getDownload(99)).toBeUndefined();
  });

  it("groups messages under their documents in their order and drops strangers", () => {
    const docs = groupMessages(
      [documentRow("a", 2, null), documentRow("b", 3, null)],
      [message("b", "2025-05-01T10:00:03+00:00", 2), message("zz", "2025-05-01T10:00:02+00:00", 2), message("b", "2025-05-01T10:00:01+00:00", 1)],
    );
    expect(docs.map((d) => [d.uuid, d.messages.map((m) => m.instant)])).toEqual([
      ["a", []],
      ["b", ["2025-05-01T10:00:03+00:00", "2025-05-01T10:00:01+00:00"]],
    ]);
    expect(Object.keys(docs[0])).toEqual(["downloadId", "uuid", "kind", "date", "remoteId", "fileName", "number", "state", "startedAt", "messages"]);
  });
});

describe("deleting", () => {
  it("one download: documents, messages, then the download row", async () => {
    const ipc = new FakeIpc({ "plugin:sql|execute": () => [1, 0] }).install();
    await deleteDownload(4);
    expect(ipc.calls.map((c) => [c.cmd, c.args.query, c.args.values])).toEqual([
      ["plugin:sql|execute", "DELETE FROM documents WHERE download_id = ?", [4]],
      ["plugin:sql|execute", "DELETE FROM messages WHERE download_id = ?", [4]],
      ["plugin:sql|execute", "DELETE FROM downloads WHERE id = ?", [4]],
    ]);
  });

  it("the first failure stops the rest", async () => {
    const ipc = new FakeIpc({
      "plugin:sql|execute": (a) => {
        if (String(a.query).startsWith("DELETE FROM messages")) throw appError("download/sqlite-failed");
        return [0, 0];
      },
    }).install();
    await expect(deleteAllDownloads()).rejects.toEqual({ code: "download/sqlite-failed" });
    expect(ipc.calls.map((c) => c.args.query)).toEqual(["DELETE FROM documents", "DELETE FROM messages"]);
  });
});

describe("summary and runs", () => {
  const started = "2025-05-01T10:00:05.5+00:00";
  const docs: HistoryDocument[] = groupMessages(
    [
      documentRow("d1", 2, started),
      documentRow("d2", 2, started),
      documentRow("d3", 2, "2025-05-01T10:00:06+00:00"),
      documentRow("f1", 3, started),
      documentRow("p1", 0, null),
    ],
    [
      message("d3", "2025-05-01T10:00:07+00:00", 1, "download/file-overwritten"),
      message("f1", "2025-05-01T10:00:06.000000001+00:00", 2),
      message("f1", "2025-05-01T10:00:01+00:00", 2),
      message("f1", started, 2),
      message("p1", "2025-05-01T09:00:00+00:00", 1),
      message("d1", "2025-05-01T10:00:09+00:00", 0),
    ],
  );

  it("counts documents Pending, Running, Done and messages of this run only", () => {
    expect(summarize(docs)).toEqual({
      states: [
        { state: 0, count: 1 },
        { state: 2, count: 3 },
      ],
      severities: [
        { severity: 1, count: 2 },
        { severity: 2, count: 1 },
      ],
    });
  });

  it("fades messages strictly before the document's start", () => {
    const f1 = docs.find((d) => d.uuid === "f1")!;
    expect(f1.messages.map((m) => isEarlierRun(m, f1))).toEqual([false, true, false]);
    const p1 = docs.find((d) => d.uuid === "p1")!;
    expect(isEarlierRun(p1.messages[0], p1)).toBe(false);
  });

  it("retry needs a document that is not done", () => {
    expect(canRetry(docs)).toBe(true);
    expect(canRetry(docs.filter((d) => d.state === 2))).toBe(false);
    expect(canRetry([])).toBe(false);
  });

  it("a download that stored no document may be retried unless it ended done", () => {
    expect(canRetry([], { state: 4 })).toBe(true);
    expect(canRetry([], { state: 3 })).toBe(true);
    expect(canRetry([], { state: 2 })).toBe(false);
    expect(canRetry(docs.filter((d) => d.state === 2), { state: 3 })).toBe(false);
  });

  it.each([
    ["12", 12],
    ["12abc", 12],
    ["007", 7],
    ["abc", undefined],
    ["", undefined],
    ["-3", undefined],
  ])("the path parameter %j gives %j", (param, id) => {
    expect(parseDownloadId(param)).toBe(id);
  });
});
