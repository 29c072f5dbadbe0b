import { useState } from "react";
import { getRouteApi, useRouter } from "@tanstack/react-router";
import { useTranslation } from "react-i18next";
import { Card, CardContent, CardTitle } from "@/components/ui/card";
import { Table, TableBody, TableCaption, TableCell, TableHead, TableHeader, TableRow } from "@/components/ui/table";
import { DropdownMenuItem } from "@/components/ui/dropdown-menu";
import {
  ActionsMenu,
  CloseButton,
  DeleteIcon,
  StateBadge,
  StickyCardHeader,
  useLeaving,
  useWindowList,
} from "@/components/history-parts";
import { DetailsLink } from "@/components/details-link";
import { dateLocale } from "@/lib/i18n";
import { formatIsoDate, formatStartedAt } from "@/lib/dates";
import { deleteAllDownloads } from "@/lib/history";
import { confirmWarning } from "@/lib/plugins";
import { showError } from "@/lib/errors";
import type { HistoryDownload } from "@/lib/types";
import type { Locale } from "date-fns";

const route = getRouteApi("/history/" as "/history");

// A row's height before it is measured (badge and link in padded cells).
const ROW_HEIGHT = 41;
const estimateRow = () => ROW_HEIGHT;
const keyOfDownload = (d: HistoryDownload) => d.id;

// Only the rows near the viewport are drawn; spacer rows above and below keep the scroll height.
function DownloadRows({ downloads, locale }: { downloads: HistoryDownload[]; locale: Locale }) {
  const { listRef, virtualizer, scrollMargin } = useWindowList<HistoryDownload, HTMLTableSectionElement>(
    downloads,
    estimateRow,
    keyOfDownload,
  );
  const rows = virtualizer.getVirtualItems();
  const before = rows.length > 0 ? rows[0].start - scrollMargin : 0;
  const after = rows.length > 0 ? virtualizer.getTotalSize() - (rows[rows.length - 1].end - scrollMargin) : 0;
  return (
    <TableBody ref={listRef}>
      {before > 0 ? <tr aria-hidden style={{ height: before }} /> : null}
      {rows.map((row) => {
        const d = downloads[row.index];
        return (
          <TableRow key={row.key} ref={virtualizer.measureElement} data-index={row.index} data-download-id={d.id}>
            <TableCell>
              <StateBadge state={d.state} />
            </TableCell>
            <TableCell>{formatStartedAt(d.startedAt, locale)}</TableCell>
            <TableCell className="max-w-48 truncate">{d.tenantName}</TableCell>
            <TableCell>{`${formatIsoDate(d.rangeFrom)} - ${formatIsoDate(d.rangeTo)}`}</TableCell>
            <TableCell className="text-right">
              <DetailsLink downloadId={d.id} />
            </TableCell>
          </TableRow>
        );
      })}
      {after > 0 ? <tr aria-hidden style={{ height: after }} /> : null}
    </TableBody>
  );
}

export function HistoryListScreen() {
  const { t, i18n } = useTranslation();
  const router = useRouter();
  const downloads = route.useLoaderData();
  const [busy, setBusy] = useState(false);
  const leaving = useLeaving();
  const locale = dateLocale(i18n.language);

  const deleteAll = async () => {
    setBusy(true);
    try {
      if (await confirmWarning(t("history/overview/delete-confirm"))) {
        await deleteAllDownloads();
        await router.invalidate();
      }
    } catch (e) {
      showError(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    // Flat like the details: a shadow is blurred over the card's whole height on every paint.
    <Card className="m-4 animate-fade-in shadow-none" inert={leaving}>
      <StickyCardHeader className="flex-row items-center justify-between">
        <CardTitle>{t("history/overview/title")}</CardTitle>
        <CloseButton />
      </StickyCardHeader>
      <CardContent className="flex flex-col gap-4">
        <Table>
          {downloads.length === 0 ? <TableCaption>{t("history/overview/no-downloads")}</TableCaption> : null}
          <TableHeader>
            <TableRow>
              <TableHead>{t("history/state/label")}</TableHead>
              <TableHead>{t("history/overview/started-at")}</TableHead>
              <TableHead>{t("history/overview/tenant")}</TableHead>
              <TableHead>{t("history/overview/range")}</TableHead>
              <TableHead />
            </TableRow>
          </TableHeader>
          <DownloadRows downloads={downloads} locale={locale} />
        </Table>
        <div className="flex justify-end">
          <ActionsMenu busy={busy}>
            <DropdownMenuItem variant="destructive" onSelect={() => void deleteAll()}>
              <DeleteIcon />
              {t("history/overview/delete")}
            </DropdownMenuItem>
          </ActionsMenu>
        </div>
      </CardContent>
    </Card>
  );
}
