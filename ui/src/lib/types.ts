// Mirrors of the back end's small enumerations and records.

export const SwidocMode = { Off: 0, _5: 5, _10: 10, _20: 20, Unlimited: 255 } as const;
export type SwidocMode = (typeof SwidocMode)[keyof typeof SwidocMode];

export const Language = { German: 1, French: 2, Italian: 3, English: 4 } as const;
export type Language = (typeof Language)[keyof typeof Language];

export const State = { Pending: 0, Running: 1, Done: 2, Failed: 3, Cancelled: 4 } as const;
export type State = (typeof State)[keyof typeof State];

export const Severity = { Info: 0, Warning: 1, Error: 2 } as const;
export type Severity = (typeof Severity)[keyof typeof Severity];

export type Tenant = {
  uuid: string;
  name: string;
  initials?: string | null;
  initials_color?: string | null;
  logo?: string | null;
  language?: Language | null;
};

export type DownloadConfig = {
  tenantName: string;
  tenantId: string;
  rangeFrom: string;
  rangeTo: string;
  destination: string;
  swidoc: number;
  language: number;
};

export type DownloadStatus = {
  total: number;
  pending: number;
  running: number;
  failed: number;
  done: number;
  warnings: number;
  errors: number;
};

export type StatusEvent = {
  status: DownloadStatus;
  downloadId: number;
  documentUuid: string;
  state: number;
};

export type DoneEvent = {
  status: DownloadStatus;
  downloadId: number;
  state: number;
  code: string | null;
};

export type HistoryDownload = {
  id: number;
  startedAt: string;
  endedAt: string | null;
  tenantId: string;
  tenantName: string;
  state: number;
  rangeFrom: string;
  rangeTo: string;
  destination: string;
  swidoc: number;
  language: number;
};

export type HistoryMessage = {
  instant: string;
  severity: number;
  code: string;
};

export type HistoryDocument = {
  downloadId: number;
  uuid: string;
  kind: number;
  date: string;
  remoteId: string;
  fileName: string;
  number: string;
  state: number;
  startedAt: string | null;
  messages: HistoryMessage[];
};
