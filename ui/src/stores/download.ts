import { proxy } from "valtio";

export const downloadStore = proxy<{ downloadId?: number; progress: number; invalidate: number }>({
  downloadId: undefined,
  progress: 0,
  invalidate: Date.now(),
});
