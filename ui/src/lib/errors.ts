import { toast } from "sonner";
import { errorMessage } from "./i18n";
import { LOGIN_REQUIRED, sessionEnded } from "./session-end";

export function hasCode(value: unknown): value is { code: string } {
  return typeof value === "object" && value !== null && typeof (value as { code?: unknown }).code === "string";
}

// The one way failures are shown: console always, a toast only for application errors.
export function showError(value: unknown): void {
  console.error(value);
  if (!hasCode(value)) return;
  toast.error(errorMessage(value.code));
  if (value.code === LOGIN_REQUIRED) sessionEnded();
}
