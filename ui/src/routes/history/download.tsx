import * as React from "react";
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { getRouteApi, useRouter } from "@tanstack/react-router";
import { useSnapshot } from "valtio";
import { useTranslation } from "react-i18next";
import { ExternalLink, FolderOpen, Info, RotateCcw, SquareX, TriangleAlert } from "lucide-react";
import { Card, CardContent, CardFooter, CardTitle } from "@/components/ui/card";
import { Separator } from "@/components/ui/separator";
import { DropdownMenuItem } from "@/components/ui/dropdown-menu";
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuTrigger } from "@/components/ui/context-menu";
import {
  ActionsMenu,
  CloseButton,
  DeleteIcon,
  SeverityBadge,
  StateBadge,
  StickyCardHeader,
  useLeaving,
  useWindowList,
} from "@/components/history-parts";
import { DownloadProgress } from "@/components/download-progress";
import { dateLocale, errorMessage } from "@/lib/i18n";
import { formatRelativeInstant } from "@/lib/dates";
import { canRetry, deleteDownload, isEarlierRun, summarize } from "@/lib/history";
import { confirmWarning, isFileGone, openPath, revealItem } from "@/lib/plugins";
import { showError } from "@/lib/errors";
import { invoke } from "@/lib/ipc";
import { Severity, State, type HistoryDocument, type HistoryDownload, type HistoryMessage } from "@/lib/types";
import { downloadStore } from "@/stores/download";
import { retryDownload } from "@/stores/commands";
import { cn } from "@/lib/utils";

const route = getRouteApi("/history/$downloadId");

type FileAction = { run: (path: string) => Promise<unknown>; failure: string };
const OPEN: FileAction = { run: openPath, failure: "history/no-application" };
const REVEAL: FileAction = { run: revealItem, failure: "history/no-file-manager" };

// A path that cannot be made, or a file that is gone, is "not found"; a file that is there but
// that nothing on the desktop could show gets the action's own text.
async function withPath(document: HistoryDocument, download: HistoryDownload | undefined, action: FileAction) {
  let path: string;
  try {
    if (!download) throw new Error("download not found");
    path = await invoke<string>("download_path", { document, config: download });
  } catch (e) {
    console.error(e);
    showError({ code: "history/file-not-found" });
    return;
  }
  try {
    await action.run(path);
  } catch (e) {
    console.error(e);
    showError({ code: isFileGone(e) ? "history/file-not-found" : action.failure });
  }
}

function MessageLine({ message, earlier = false }: { message: HistoryMessage; earlier?: boolean }) {
  const { i18n } = useTranslation();
  const icon =
    message.severity === Severity.Error ? (
      <SquareX className={cn("size-4 shrink-0", !earlier && "text-destructive-text")} />
    ) : message.severity === Severity.Warning ? (
      <TriangleAlert className={cn("size-4 shrink-0", !earlier && "text-warning")} />
    ) : (
      <Info className={cn("size-4 shrink-0", !earlier && "text-primary")} />
    );
  // An earlier run's line is set apart by its grey text and uncoloured icon, not by fading it:
  // faded text could no longer be read.
  return (
    <li className={cn("flex items-center gap-2 pl-2 text-sm", earlier && "text-muted-foreground italic")} data-earlier={earlier || undefined}>
      {icon}
      <span>{errorMessage(message.code)}</span>
      <span className="text-muted-foreground">({formatRelativeInstant(message.instant, dateLocale(i18n.language))})</span>
    </li>
  );
}

// Heights of a document's entry before it is measured (as drawn: its file-name row, then the
// list of its messages, one line each); close estimates keep the first screen from shifting.
const ENTRY_HEIGHT = 45;
const MESSAGES_GAP = 2;
const MESSAGE_HEIGHT = 24;
const estimateEntry = (d: HistoryDocument) =>
  ENTRY_HEIGHT + (d.messages.length > 0 ? MESSAGES_GAP + d.messages.length * MESSAGE_HEIGHT : 0);
const keyOfDocument = (d: HistoryDocument) => d.uuid;

// A re-read brings new objects for the same documents; an entry is drawn again only when what
// it shows has changed.
function sameEntry(a: EntryProps, b: EntryProps): boolean {
  if (a.index !== b.index || a.offset !== b.offset || a.measure !== b.measure) return false;
  const x = a.document;
  const y = b.document;
  if (x === y) return true;
  if (x.uuid !== y.uuid || x.state !== y.state || x.fileName !== y.fileName || x.startedAt !== y.startedAt) return false;
  if (x.messages.length !== y.messages.length) return false;
  return x.messages.every((m, i) => m.instant === y.messages[i].instant && m.code === y.messages[i].code && m.severity === y.messages[i].severity);
}

// The file name takes the focus; the context-menu key, Shift+F10, Enter or Space open its menu
// there, as a secondary click does.
function FileName({ document }: { document: HistoryDocument }) {
  const openMenu = (el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left, clientY: r.bottom, button: 2 }));
  };
  return (
    <button
      type="button"
      data-file={document.uuid}
      aria-haspopup="menu"
      className="cursor-context-menu truncate rounded-sm text-left text-sm font-medium outline-none focus-visible:ring-2 focus-visible:ring-ring/60"
      onKeyDown={(e) => {
        if (e.key === "ContextMenu" || (e.shiftKey && e.key === "F10")) {
          e.preventDefault();
          openMenu(e.currentTarget);
        }
      }}
      // a click from the keyboard (Enter, Space) has no pointer position
      onClick={(e) => {
        if (e.detail === 0) openMenu(e.currentTarget);
      }}
    >
      {document.fileName}
    </button>
  );
}

type EntryProps = {
  document: HistoryDocument;
  index: number;
  offset: number;
  measure: (el: HTMLElement | null) => void;
};

const DocumentEntry = memo(function DocumentEntry({
  document,
  index,
  offset,
  measure,
}: EntryProps) {
  return (
    <div
      ref={measure}
      data-index={index}
      data-document={document.uuid}
      className="absolute top-0 left-0 flex w-full flex-col gap-1.5 pb-3"
      style={{ transform: `translateY(${offset}px)` }}
    >
      <Separator />
      <div className="flex items-center gap-2 pt-1">
        <StateBadge state={document.state} />
        <FileName document={document} />
      </div>
      {document.messages.length > 0 ? (
        <ul className="flex flex-col gap-1">
          {document.messages.map((m, i) => (
            <MessageLine key={i} message={m} earlier={isEarlierRun(m, document)} />
          ))}
        </ul>
      ) : null}
    </div>
  );
}, sameEntry);

// The documents, drawn as far as they are on screen, under one context menu: the file name that
// was clicked decides which document the menu acts on.
function DocumentList({ documents, download }: { documents: HistoryDocument[]; download?: HistoryDownload }) {
  const { t } = useTranslation();
  const { listRef, virtualizer, scrollMargin } = useWindowList(documents, estimateEntry, keyOfDocument);
  const target = useRef<HistoryDocument | undefined>(undefined);
  const targetElement = useRef<HTMLElement | null>(null);

  // Returns whether the event hit a file name; only then does the menu open.
  const pick = (event: React.SyntheticEvent) => {
    const file = (event.target as Element).closest?.("[data-file]") as HTMLElement | null | undefined;
    const uuid = file?.getAttribute("data-file");
    target.current = uuid ? documents.find((d) => d.uuid === uuid) : undefined;
    targetElement.current = file ?? null;
    return target.current !== undefined;
  };
  const act = (action: FileAction) => {
    const document = target.current;
    if (document) void withPath(document, download, action);
  };

  return (
    <ContextMenu modal={false}>
      <ContextMenuTrigger
        asChild
        onContextMenu={(e) => {
          if (!pick(e)) e.preventDefault();
        }}
        onPointerDown={(e) => {
          // a long press opens the menu too, but only on a file name
          if (e.pointerType !== "mouse" && !pick(e)) e.preventDefault();
        }}
      >
        <div ref={listRef} className="relative w-full" style={{ height: virtualizer.getTotalSize() }} data-testid="documents">
          {virtualizer.getVirtualItems().map((row) => (
            <DocumentEntry
              key={row.key}
              document={documents[row.index]}
              index={row.index}
              offset={row.start - scrollMargin}
              measure={virtualizer.measureElement}
            />
          ))}
        </div>
      </ContextMenuTrigger>
      <ContextMenuContent
        aria-label={t("shared/labels/file-menu")}
        // back to the file name the menu was opened on, for the keyboard
        onCloseAutoFocus={(e) => {
          e.preventDefault();
          targetElement.current?.focus();
        }}
      >
        <ContextMenuItem onSelect={() => act(OPEN)}>
          <ExternalLink />
          {t("history/details/open-pdf")}
        </ContextMenuItem>
        <ContextMenuItem onSelect={() => act(REVEAL)}>
          <FolderOpen />
          {t("history/details/open-folder")}
        </ContextMenuItem>
      </ContextMenuContent>
    </ContextMenu>
  );
}

export function HistoryDownloadScreen() {
  const { t } = useTranslation();
  const router = useRouter();
  const { id, documents, messages, download } = route.useLoaderData();
  const { downloadId, invalidate } = useSnapshot(downloadStore);
  const [busy, setBusy] = useState(false);
  const leaving = useLeaving();
  const running = id !== undefined && downloadId === id;
  const retryPossible = useMemo(() => canRetry(documents, download), [documents, download]);
  const summary = useMemo(() => summarize(documents), [documents]);

  // Read again while the shown download runs, and once more when it stops: its end clears the
  // running id in the same step that stamps the last change, and without that last read the
  // documents finished in its final second would show Running for good.
  const first = useRef(true);
  const wasRunning = useRef(running);
  useEffect(() => {
    const was = wasRunning.current;
    wasRunning.current = running;
    if (first.current) {
      first.current = false;
      return;
    }
    if (running || was) void router.invalidate({ filter: (m) => m.routeId === route.id });
  }, [invalidate, running, router]);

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

  // No fade-in and no shadow here: fading a card as tall as thousands of documents costs
  // frames at the start, and WebKit blurs its shadow over the whole height on every paint.
  return (
    <Card className="m-4 shadow-none" inert={leaving}>
      <StickyCardHeader>
        <div className="flex items-center justify-between">
          <CardTitle>{t("history/details/title")}</CardTitle>
          <CloseButton />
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
      </StickyCardHeader>
      <CardContent className="flex flex-col gap-3">
        {messages.length > 0 ? (
          <ul className="flex flex-col gap-1" data-testid="download-messages">
            {messages.map((m, i) => (
              <MessageLine key={i} message={m} />
            ))}
          </ul>
        ) : null}
        {documents.length === 0 ? (
          <p className="text-sm text-muted-foreground">
            {download?.state === State.Running ? t("history/details/reading-lists") : t("history/details/no-documents")}
          </p>
        ) : (
          <DocumentList documents={documents} download={download} />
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
