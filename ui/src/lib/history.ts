// History screens' own statements on the history database; each runs after the previous one answered.
import { sqlExecute, sqlSelect } from "./plugins";
import { instantNanos } from "./dates";
import { Severity, State, type HistoryDocument, type HistoryDownload, type HistoryMessage } from "./types";

type Row = Record<string, unknown>;

function toDownload(row: Row): HistoryDownload {
  return {
    id: row.id as number,
    startedAt: row.started_at as string,
    endedAt: (row.ended_at as string | null) ?? null,
    tenantId: row.tenant_id as string,
    tenantName: row.tenant_name as string,
    state: row.state as number,
    rangeFrom: row.range_from as string,
    rangeTo: row.range_to as string,
    destination: row.destination as string,
    swidoc: row.swidoc as number,
    language: row.language as number,
  };
}

function toDocument(row: Row, messages: HistoryMessage[]): HistoryDocument {
  return {
    downloadId: row.download_id as number,
    uuid: row.uuid as string,
    kind: row.kind as number,
    date: row.date as string,
    remoteId: row.remote_id as string,
    fileName: row.file_name as string,
    number: row.number as string,
    state: row.state as number,
    startedAt: (row.started_at as string | null) ?? null,
    messages,
  };
}

export async function listDownloads(): Promise<HistoryDownload[]> {
  const rows = await sqlSelect("SELECT * FROM downloads ORDER BY started_at DESC", []);
  return rows.map(toDownload);
}

export async function getDownload(id: number): Promise<HistoryDownload | undefined> {
  const rows = await sqlSelect("SELECT * FROM downloads WHERE id = ?", [id]);
  return rows.length > 0 ? toDownload(rows[0]) : undefined;
}

// A message of the download itself (its preparation failed, say) names no document.
const OF_THE_DOWNLOAD = "";

function byDocument(messageRows: Row[]): Map<string, HistoryMessage[]> {
  const grouped = new Map<string, HistoryMessage[]>();
  for (const row of messageRows) {
    const uuid = (row.document_uuid as string | null) ?? OF_THE_DOWNLOAD;
    let list = grouped.get(uuid);
    if (!list) grouped.set(uuid, (list = []));
    list.push({ instant: row.instant as string, severity: row.severity as number, code: row.code as string });
  }
  return grouped;
}

// Message rows (latest first) grouped under their documents; rows of unknown documents are dropped.
export function groupMessages(documentRows: Row[], messageRows: Row[]): HistoryDocument[] {
  return underDocuments(documentRows, byDocument(messageRows));
}

function underDocuments(documentRows: Row[], grouped: Map<string, HistoryMessage[]>): HistoryDocument[] {
  return documentRows.map((row) => toDocument(row, grouped.get(row.uuid as string) ?? []));
}

export type DownloadHistory = {
  documents: HistoryDocument[];
  // the download's own messages, latest first
  messages: HistoryMessage[];
};

export async function getDocumentsWithMessages(id: number): Promise<DownloadHistory> {
  const documents = await sqlSelect("SELECT * FROM documents WHERE download_id = ? ORDER BY date DESC", [id]);
  const messages = await sqlSelect("SELECT * FROM messages WHERE download_id = ? ORDER BY instant DESC", [id]);
  const grouped = byDocument(messages);
  return { documents: underDocuments(documents, grouped), messages: grouped.get(OF_THE_DOWNLOAD) ?? [] };
}

export async function deleteDownload(id: number): Promise<void> {
  await sqlExecute("DELETE FROM documents WHERE download_id = ?", [id]);
  await sqlExecute("DELETE FROM messages WHERE download_id = ?", [id]);
  await sqlExecute("DELETE FROM downloads WHERE id = ?", [id]);
}

export async function deleteAllDownloads(): Promise<void> {
  await sqlExecute("DELETE FROM documents", []);
  await sqlExecute("DELETE FROM messages", []);
  await sqlExecute("DELETE FROM downloads", []);
}

// The leading decimal digits of the path parameter; none gives no number.
export function parseDownloadId(param: string): number | undefined {
  const m = /^\d+/.exec(param);
  return m ? Number.parseInt(m[0], 10) : undefined;
}

// A download that ended without storing any document (killed or failed while its lists were
// read) has nothing to read back, yet a retry lists its range again: it may be retried too.
export function canRetry(documents: HistoryDocument[], download?: Pick<HistoryDownload, "state">): boolean {
  if (documents.length === 0) return download !== undefined && download.state !== State.Done;
  return documents.some((d) => d.state !== State.Done);
}

// A message of an earlier run lies strictly before its document's latest start.
export function isEarlierRun(message: HistoryMessage, document: HistoryDocument): boolean {
  const started = instantNanos(document.startedAt);
  const instant = instantNanos(message.instant);
  return started !== undefined && instant !== undefined && instant < started;
}

function countsInSummary(message: HistoryMessage, document: HistoryDocument): boolean {
  const started = instantNanos(document.startedAt);
  if (started === undefined) return true;
  const instant = instantNanos(message.instant);
  return instant !== undefined && instant > started;
}

export type Summary = {
  states: { state: number; count: number }[];
  severities: { severity: number; count: number }[];
};

export function summarize(documents: HistoryDocument[]): Summary {
  const stateCounts = new Map<number, number>();
  const severityCounts = new Map<number, number>();
  for (const doc of documents) {
    stateCounts.set(doc.state, (stateCounts.get(doc.state) ?? 0) + 1);
    for (const message of doc.messages) {
      if (message.severity !== Severity.Warning && message.severity !== Severity.Error) continue;
      if (!countsInSummary(message, doc)) continue;
      severityCounts.set(message.severity, (severityCounts.get(message.severity) ?? 0) + 1);
    }
  }
  return {
    states: [State.Pending, State.Running, State.Done]
      .map((state) => ({ state, count: stateCounts.get(state) ?? 0 }))
      .filter((s) => s.count > 0),
    severities: [Severity.Warning, Severity.Error]
      .map((severity) => ({ severity, count: severityCounts.get(severity) ?? 0 }))
      .filter((s) => s.count > 0),
  };
}
