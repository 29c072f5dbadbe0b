import { useEffect, useRef, useState } from "react";
import { getRouteApi, useRouter } from "@tanstack/react-router";
import { useSnapshot } from "valtio";
import { useTranslation } from "react-i18next";
import { ExternalLink, FolderOpen, Info, RotateCcw, SquareX, TriangleAlert, X } from "lucide-react";
import { Card, CardContent, CardFooter, CardHeader, CardTitle } from "@/components/ui/card";
import { Button } from "@/components/ui/button";
import { Separator } from "@/components/ui/separator";
import { DropdownMenuItem } from "@/components/ui/dropdown-menu";
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuTrigger } from "@/components/ui/context-menu";
import { ActionsMenu, DeleteIcon, SeverityBadge, StateBadge } from "@/components/history-parts";
import { DownloadProgress } from "@/components/download-progress";
import { dateLocale, errorMessage } from "@/lib/i18n";
import { formatRelativeInstant } from "@/lib/dates";
import { canRetry, deleteDownload, isEarlierRun, summarize } from "@/lib/history";
import { confirmWarning, openPath, revealItem } from "@/lib/plugins";
import { showError } from "@/lib/errors";
import { invoke } from "@/lib/ipc";
import { Severity, type HistoryDocument, type HistoryDownload, type HistoryMessage } from "@/lib/types";
import { downloadStore } from "@/stores/download";
import { retryDownload } from "@/stores/commands";
import { cn } from "@/lib/utils";

const route = getRouteApi("/history/$downloadId");

async function withPath(document: HistoryDocument, download: HistoryDownload | undefined, action: (path: string) => Promise<unknown>) {
  try {
    if (!download) throw new Error("download not found");
    const path = await invoke<string>("download_path", { document, config: download });
    await action(path);
  } catch (e) {
    console.error(e);
    showError({ code: "history/file-not-found" });
  }
}

function MessageLine({ message, document }: { message: HistoryMessage; document: HistoryDocument }) {
  const { i18n } = useTranslation();
  const earlier = isEarlierRun(message, document);
  const icon =
    message.severity === Severity.Error ? (
      <SquareX className={cn("size-4 shrink-0", !earlier && "text-destructive")} />
    ) : message.severity === Severity.Warning ? (
      <TriangleAlert className={cn("size-4 shrink-0", !earlier && "text-warning")} />
    ) : (
      <Info className={cn("size-4 shrink-0", !earlier && "text-primary")} />
    );
  return (
    <li className={cn("flex items-center gap-2 pl-2 text-sm", earlier && "opacity-50")} data-earlier={earlier || undefined}>
      {icon}
      <span>{errorMessage(message.code)}</span>
      <span className="text-muted-foreground">({formatRelativeInstant(message.instant, dateLocale(i18n.language))})</span>
    </li>
  );
}

function DocumentEntry({ document, download }: { document: HistoryDocument; download?: HistoryDownload }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-1.5" data-document={document.uuid}>
      <Separator />
      <div className="flex items-center gap-2 pt-1">
        <StateBadge state={document.state} />
        <ContextMenu>
          <ContextMenuTrigger asChild>
            <span className="cursor-context-menu truncate text-sm font-medium">{document.fileName}</span>
          </ContextMenuTrigger>
          <ContextMenuContent>
            <ContextMenuItem onSelect={() => void withPath(document, download, openPath)}>
              <ExternalLink />
              {t("history/details/open-pdf")}
            </ContextMenuItem>
            <ContextMenuItem onSelect={() => void withPath(document, download, revealItem)}>
              <FolderOpen />
              {t("history/details/open-folder")}
            </ContextMenuItem>
          </ContextMenuContent>
        </ContextMenu>
      </div>
      {document.messages.length > 0 ? (
        <ul className="flex flex-col gap-1">
          {document.messages.map((m, i) => (
            <MessageLine key={i} message={m} document={document} />
          ))}
        </ul>
      ) : null}
    </div>
  );
}

export function HistoryDownloadScreen() {
  const { t } = useTranslation();
  const router = useRouter();
  const { id, documents, download } = route.useLoaderData();
  const { downloadId, invalidate } = useSnapshot(downloadStore);
  const [busy, setBusy] = useState(false);
  const running = id !== undefined && downloadId === id;
  const retryPossible = canRetry(documents);
  const summary = summarize(documents);

  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (downloadId !== undefined && downloadId === id) void router.invalidate();
  }, [invalidate, downloadId, id, router]);

  const retry = async () => {
    if (!download || !retryPossible) return;
    if (downloadStore.downloadId !== undefined) {
      showError({ code: "download/already-downloading" });
      return;
    }
    setBusy(true);
    try {
      await retryDownload(download.id);
    } catch (e) {
      showError(e);
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    setBusy(true);
    try {
      if (download && (await confirmWarning(t("history/details/delete-confirm")))) {
        await deleteDownload(download.id);
        router.history.back();
      }
    } catch (e) {
      showError(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Card className="m-4 animate-fade-in">
      <CardHeader>
        <div className="flex items-center justify-between">
          <CardTitle>{t("history/details/title")}</CardTitle>
          <Button variant="ghost" size="icon" aria-label="close" onClick={() => router.history.back()}>
            <X />
          </Button>
        </div>
        <div className="flex flex-wrap items-center gap-2" data-testid="summary">
          {summary.states.map((s) => (
            <StateBadge key={s.state} state={s.state} count={s.count} />
          ))}
          <Separator orientation="vertical" />
          {summary.severities.map((s) => (
            <SeverityBadge key={s.severity} severity={s.severity} count={s.count} />
          ))}
        </div>
      </CardHeader>
      <CardContent className="flex flex-col gap-3">
        {documents.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t("history/details/no-documents")}</p>
        ) : (
          documents.map((d) => <DocumentEntry key={d.uuid} document={d} download={download} />)
        )}
      </CardContent>
      <CardFooter className="justify-between gap-6">
        <div className="flex-1">{running ? <DownloadProgress /> : null}</div>
        <ActionsMenu busy={busy} disabled={running}>
          <DropdownMenuItem disabled={!retryPossible} onSelect={() => void retry()}>
            <RotateCcw />
            {t("history/details/retry")}
          </DropdownMenuItem>
          <DropdownMenuItem variant="destructive" onSelect={() => void remove()}>
            <DeleteIcon />
            {t("history/details/delete")}
          </DropdownMenuItem>
        </ActionsMenu>
      </CardFooter>
    </Card>
  );
}
