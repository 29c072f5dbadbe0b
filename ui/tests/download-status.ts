import type { DownloadStatus } from "@/lib/types";

// A download's counts: zero but for those given.
export function status(partial: Partial<DownloadStatus>): DownloadStatus {
  return { total: 0, pending: 0, running: 0, failed: 0, done: 0, warnings: 0, errors: 0, ...partial };
}
