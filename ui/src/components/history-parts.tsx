// Pieces shared by the two history screens.
import type * as React from "react";
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useWindowVirtualizer } from "@tanstack/react-virtual";
import { useRouter, useRouterState } from "@tanstack/react-router";
import { Trash2, X } from "lucide-react";
import { CardHeader } from "./ui/card";
import { cn } from "@/lib/utils";
import { Badge } from "./ui/badge";
import { Button } from "./ui/button";
import { Spinner } from "./ui/spinner";
import { DropdownMenu, DropdownMenuContent, DropdownMenuTrigger } from "./ui/dropdown-menu";
import { Severity, State } from "@/lib/types";

type BadgeVariant = "default" | "secondary" | "destructive" | "warning" | "outline";

const STATE_VARIANT: Record<number, BadgeVariant> = {
  [State.Pending]: "outline",
  [State.Running]: "secondary",
  [State.Done]: "default",
  [State.Failed]: "destructive",
  [State.Cancelled]: "destructive",
};

const SEVERITY_VARIANT: Record<number, BadgeVariant> = {
  [Severity.Info]: "outline",
  [Severity.Warning]: "warning",
  [Severity.Error]: "destructive",
};

// With a count the text takes the count's plural form ("1 Warning", "28 Warnungen").
function useBadgeText(key: string, count: number | undefined): string {
  const { t } = useTranslation();
  return count !== undefined ? `${count} ${t(key, { count })}` : t(key);
}

export function StateBadge({ state, count }: { state: number; count?: number }) {
  const text = useBadgeText(`history/state/status-${state}`, count);
  return (
    <Badge variant={STATE_VARIANT[state] ?? "outline"} data-state={state}>
      {text}
    </Badge>
  );
}

export function SeverityBadge({ severity, count }: { severity: number; count?: number }) {
  const text = useBadgeText(`history/severity/severity-${severity}`, count);
  return (
    <Badge variant={SEVERITY_VARIANT[severity] ?? "outline"} data-severity={severity}>
      {text}
    </Badge>
  );
}

export function ActionsMenu({ busy, disabled, children }: { busy: boolean; disabled?: boolean; children: React.ReactNode }) {
  const { t } = useTranslation();
  return (
    <DropdownMenu modal={false}>
      <DropdownMenuTrigger asChild>
        <Button variant="outline" disabled={busy || disabled} aria-busy={busy || undefined}>
          {busy ? <Spinner /> : null}
          {t("shared/actions")}
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end">{children}</DropdownMenuContent>
    </DropdownMenu>
  );
}

// The card's head (title, close button) stays in view below the fixed header while the page
// scrolls, so the close button is never under the header nor scrolled away.
export function StickyCardHeader({ className, ...props }: React.ComponentProps<"div">) {
  return <CardHeader className={cn("sticky top-14 z-10 rounded-t-xl bg-card", className)} {...props} />;
}

export function CloseButton() {
  const { t } = useTranslation();
  const router = useRouter();
  return (
    <Button variant="ghost" size="icon" aria-label={t("shared/labels/close")} data-action="close" onClick={() => router.history.back()}>
      <X />
    </Button>
  );
}

export function DeleteIcon() {
  return <Trash2 className="text-destructive-text" />;
}

// Rows drawn beyond the viewport on each side, so a short scroll never shows a gap.
const OVERSCAN_ROWS = 8;

// A list scrolled with the page that draws only the rows near the viewport: a history can hold
// thousands of documents, and drawing them all froze the page for seconds. Heights start as
// estimates and are measured once a row is drawn; keys keep those measurements across re-reads.
export function useWindowList<T, E extends HTMLElement = HTMLDivElement>(
  items: readonly T[],
  estimate: (item: T) => number,
  keyOf: (item: T) => string | number,
) {
  const listRef = useRef<E>(null);
  const [scrollMargin, setScrollMargin] = useState(0);
  // Where the list starts on the page; the summary above it may wrap differently per read.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    let top = 0;
    for (let e: HTMLElement | null = el; e; e = e.offsetParent as HTMLElement | null) top += e.offsetTop;
    if (top !== scrollMargin) setScrollMargin(top);
  });
  const estimateSize = useCallback((i: number) => estimate(items[i]), [items, estimate]);
  const getItemKey = useCallback((i: number) => keyOf(items[i]), [items, keyOf]);
  const virtualizer = useWindowVirtualizer({
    count: items.length,
    estimateSize,
    getItemKey,
    overscan: OVERSCAN_ROWS,
    scrollMargin,
  });
  return { listRef, virtualizer, scrollMargin };
}

// True while the page is on its way to another address: a history screen stays on view until
// the next one has read its data, and meanwhile must not take clicks meant for that one.
export function useLeaving(): boolean {
  return useRouterState({
    select: (s) => s.resolvedLocation !== undefined && s.location.href !== s.resolvedLocation.href,
  });
}
