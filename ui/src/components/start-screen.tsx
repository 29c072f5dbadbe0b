import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useRouter } from "@tanstack/react-router";
import { ThemedImage } from "./themed-image";
import { VERSION } from "@/lib/settings";
import { showError } from "@/lib/errors";
import { checkUpdate, downloadAndInstall } from "@/lib/plugins";
import {
  checkSignedIn,
  loadTenants,
  restoreDestination,
  restoreSwidoc,
  selectFirstTenant,
  updateRelaunch,
} from "@/stores/commands";

export type Status = { key: string; values?: Record<string, unknown> } | undefined;
type SetStatus = (status: Status) => void;

export async function updateStep(setStatus: SetStatus): Promise<void> {
  setStatus({ key: "splash/check-update" });
  const update = await checkUpdate();
  if (!update) return;
  let total = 1;
  let received = 0;
  await downloadAndInstall(update.rid, (message) => {
    if (message.event === "Started") {
      total = message.data?.contentLength ?? 1;
    } else if (message.event === "Progress") {
      received += message.data.chunkLength;
      setStatus({ key: "splash/install-update", values: { progress: Math.trunc((received * 100) / total) } });
    }
  });
  setStatus({ key: "splash/relaunch" });
  // restarts the application; it does not answer
  await updateRelaunch(update.currentVersion, update.version);
}

export async function restoreStep(setStatus: SetStatus): Promise<void> {
  setStatus({ key: "splash/restore-state" });
  if (await checkSignedIn()) {
    await loadTenants();
    selectFirstTenant();
  }
  await restoreSwidoc();
  await restoreDestination();
}

export async function guardedStep(step: () => Promise<void>): Promise<void> {
  try {
    await step();
  } catch (e) {
    showError(e);
  }
}

export function StartScreen({ onEnded }: { onEnded: () => void }) {
  const { t } = useTranslation();
  const router = useRouter();
  const [status, setStatus] = useState<Status>(undefined);
  const [fading, setFading] = useState(false);
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    performance.mark("qb:start-screen");
    void (async () => {
      await guardedStep(() => updateStep(setStatus));
      await guardedStep(() => restoreStep(setStatus));
      await router.navigate({ to: "/", replace: true });
      setFading(true);
    })();
  }, [router]);

  useEffect(() => {
    if (!fading) return;
    const timer = setTimeout(onEnded, 500);
    return () => clearTimeout(timer);
  }, [fading, onEnded]);

  return (
    <div
      data-testid="start-screen"
      className={`fixed inset-0 flex items-center justify-center transition-opacity duration-500 ${fading ? "opacity-0" : "opacity-100"}`}
    >
      <span className="absolute top-3 right-4 text-xs text-muted-foreground">{VERSION}</span>
      <div className="flex w-full max-w-sm flex-col items-center gap-6 px-6">
        <ThemedImage src="/banner.svg" alt="Quillbox" className="w-full" />
        <p className="text-sm text-muted-foreground" data-testid="start-status">
          {status ? t(status.key, status.values) : "Loading..."}
        </p>
      </div>
    </div>
  );
}
