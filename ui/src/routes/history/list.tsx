import { useState } from "react";
import { getRouteApi, useRouter } from "@tanstack/react-router";
import { useTranslation } from "react-i18next";
import { X } from "lucide-react";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { Button } from "@/components/ui/button";
import { Table, TableBody, TableCaption, TableCell, TableHead, TableHeader, TableRow } from "@/components/ui/table";
import { DropdownMenuItem } from "@/components/ui/dropdown-menu";
import { ActionsMenu, DeleteIcon, StateBadge } from "@/components/history-parts";
import { DetailsLink } from "@/components/details-link";
import { dateLocale } from "@/lib/i18n";
import { formatIsoDate, formatStartedAt } from "@/lib/dates";
import { deleteAllDownloads } from "@/lib/history";
import { confirmWarning } from "@/lib/plugins";
import { showError } from "@/lib/errors";

const route = getRouteApi("/history/" as "/history");

export function HistoryListScreen() {
  const { t, i18n } = useTranslation();
  const router = useRouter();
  const downloads = route.useLoaderData();
  const [busy, setBusy] = useState(false);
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
    <Card className="m-4 animate-fade-in">
      <CardHeader className="flex-row items-center justify-between">
        <CardTitle>{t("history/overview/title")}</CardTitle>
        <Button variant="ghost" size="icon" aria-label="close" onClick={() => router.history.back()}>
          <X />
        </Button>
      </CardHeader>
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
          <TableBody>
            {downloads.map((d) => (
              <TableRow key={d.id} data-download-id={d.id}>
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
            ))}
          </TableBody>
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
