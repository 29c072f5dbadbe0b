import { useEffect, useState, type FormEvent } from "react";
import { Link, useNavigate } from "@tanstack/react-router";
import { useSnapshot } from "valtio";
import { useTranslation } from "react-i18next";
import { Download, Folder, Link as LinkIcon, Unlink, X } from "lucide-react";
import { formStore } from "@/stores/form";
import { abaninjaStore } from "@/stores/abaninja";
import { swidocStore } from "@/stores/swidoc";
import { downloadStore } from "@/stores/download";
import {
  cancelDownload,
  disconnectSwidoc,
  selectFirstTenant,
  selectTenant,
  setDestination,
  setRangeFrom,
  setRangePreset,
  setRangeTo,
  setSwidocMode,
  startDownload,
} from "@/stores/commands";
import { showError } from "@/lib/errors";
import { pickFolder } from "@/lib/plugins";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Separator } from "@/components/ui/separator";
import { Field, Label } from "@/components/ui/field";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Button } from "@/components/ui/button";
import { AsyncButton } from "@/components/ui/async-button";
import { DateField } from "@/components/date-field";
import { TenantBadge } from "@/components/tenant-badge";
import { DownloadProgress } from "@/components/download-progress";
import { DetailsLink } from "@/components/details-link";
import type { Tenant } from "@/lib/types";

function TenantField({ readOnly }: { readOnly: boolean }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { tenantId } = useSnapshot(formStore);
  const { tenants, isSignedIn } = useSnapshot(abaninjaStore);

  useEffect(() => {
    selectFirstTenant();
  }, []);

  const toSignIn = () => void navigate({ to: "/abaninja/login", search: { redirect: "/" } });

  return (
    <Field>
      <Label htmlFor="tenant">{t("download/tenant/label")}</Label>
      <Select
        required
        disabled={readOnly}
        value={tenantId ?? ""}
        open={isSignedIn ? undefined : false}
        onOpenChange={() => {
          if (!isSignedIn) toSignIn();
        }}
        onValueChange={selectTenant}
      >
        <SelectTrigger id="tenant" className="h-12">
          <SelectValue placeholder={isSignedIn ? t("download/tenant/placeholder") : t("abaninja/login/title")} />
        </SelectTrigger>
        <SelectContent>
          {tenants.map((tenant) => (
            <SelectItem key={tenant.uuid} value={tenant.uuid}>
              <TenantBadge tenant={tenant as Tenant} />
              <span>{tenant.name}</span>
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </Field>
  );
}

const PRESETS = [
  { preset: "year-0", key: "download/range/this-year" },
  { preset: "year-1", key: "download/range/last-year" },
] as const;

function RangeField({ readOnly }: { readOnly: boolean }) {
  const { t } = useTranslation();
  const { range, rangeFrom, rangeTo } = useSnapshot(formStore);
  return (
    <Field>
      <div className="flex items-center gap-2">
        <Label className="mr-auto">{t("download/range/label")}</Label>
        {PRESETS.map(({ preset, key }) => (
          <Button
            key={preset}
            type="button"
            size="sm"
            disabled={readOnly}
            variant={range === preset ? "default" : "outline"}
            aria-pressed={range === preset}
            // keeps the focus (and the text being typed) in a date field
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => setRangePreset(preset)}
          >
            {t(key)}
          </Button>
        ))}
      </div>
      <div className="flex items-center gap-3">
        <DateField id="range-from" label={t("download/from/label")} value={rangeFrom} onChange={setRangeFrom} disabled={readOnly} />
        <span className="text-sm text-muted-foreground">{t("download/to/label")}</span>
        <DateField id="range-to" label={t("download/to/label")} value={rangeTo} onChange={setRangeTo} disabled={readOnly} />
      </div>
    </Field>
  );
}

function FolderField({ readOnly }: { readOnly: boolean }) {
  const { t } = useTranslation();
  const { destination } = useSnapshot(formStore);
  const pick = async () => {
    if (readOnly) return;
    try {
      const folder = await pickFolder();
      if (folder) setDestination(folder);
    } catch (e) {
      showError(e);
    }
  };
  return (
    <Field>
      <Label htmlFor="destination">{t("download/target/label")}</Label>
      <button
        id="destination"
        type="button"
        disabled={readOnly}
        onClick={() => void pick()}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") {
            e.preventDefault();
            void pick();
          }
        }}
        className="flex h-9 w-full items-center gap-2 rounded-md border border-input bg-transparent px-3 text-left text-sm shadow-xs outline-none focus-visible:border-ring focus-visible:ring-2 focus-visible:ring-ring/40 disabled:cursor-not-allowed disabled:opacity-50"
      >
        <Folder className="size-4 shrink-0 text-muted-foreground" />
        <span className="truncate" data-testid="destination">{destination ?? ""}</span>
      </button>
    </Field>
  );
}

const DURATIONS = [
  { value: 0, key: "swidoc/duration/off", hint: undefined },
  { value: 5, key: "swidoc/duration/years", hint: "swidoc/duration/hint-5" },
  { value: 10, key: "swidoc/duration/years", hint: "swidoc/duration/hint-10" },
  { value: 20, key: "swidoc/duration/years", hint: "swidoc/duration/hint-20" },
  { value: 255, key: "swidoc/duration/unlimited", hint: undefined },
] as const;

function ArchiveRow({ readOnly }: { readOnly: boolean }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { swidoc } = useSnapshot(formStore);
  const { isSignedIn } = useSnapshot(swidocStore);
  const [busy, setBusy] = useState(false);

  const onArchiveButton = async () => {
    if (!isSignedIn) {
      void navigate({ to: "/swidoc/login" });
      return;
    }
    setBusy(true);
    try {
      setSwidocMode(0);
      await disconnectSwidoc();
    } catch (e) {
      showError(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    // The button shares the row of the duration box and is centred on it; aligned by their
    // bottoms, the smaller button sat a few pixels below the box's text.
    <Field>
      <Label htmlFor="swidoc">{t("swidoc/upload/label")}</Label>
      <div className="flex items-center justify-between gap-4">
        <Select
          disabled={!isSignedIn || readOnly}
          value={String(swidoc)}
          onValueChange={(v) => setSwidocMode(Number.parseInt(v, 10))}
        >
          <SelectTrigger id="swidoc" className="w-96" aria-label={t("swidoc/duration/label")}>
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {DURATIONS.map((d) => (
              <SelectItem key={d.value} value={String(d.value)} hint={d.hint ? t(d.hint) : undefined}>
                {t(d.key, { years: d.value })}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
        <AsyncButton
          type="button"
          size="sm"
          variant="outline"
          disabled={readOnly || busy}
          busy={busy}
          icon={isSignedIn ? <Unlink /> : <LinkIcon />}
          onClick={() => void onArchiveButton()}
        >
          {isSignedIn ? t("swidoc/logout/label") : t("swidoc/login/submit")}
        </AsyncButton>
      </div>
    </Field>
  );
}

function ActionRow({ starting }: { starting: boolean }) {
  const { t } = useTranslation();
  const { downloadId } = useSnapshot(downloadStore);
  const [cancelling, setCancelling] = useState(false);

  if (downloadId === undefined) {
    return (
      <div className="flex items-center justify-between gap-4 pt-2">
        <Link
          to="/history"
          disabled={starting}
          className="text-sm font-medium text-primary underline-offset-4 hover:underline aria-disabled:pointer-events-none aria-disabled:opacity-50"
        >
          {t("history/overview/show")}
        </Link>
        <AsyncButton type="submit" size="lg" busy={starting} disabled={starting} icon={<Download />}>
          {t("download/start/label")}
        </AsyncButton>
      </div>
    );
  }

  const cancel = async () => {
    setCancelling(true);
    try {
      await cancelDownload();
    } catch (e) {
      showError(e);
    } finally {
      setCancelling(false);
    }
  };

  return (
    <div className="flex items-center justify-between gap-6 pt-2">
      <div className="flex flex-1 flex-col gap-2">
        <DownloadProgress />
        <DetailsLink downloadId={downloadId} />
      </div>
      <AsyncButton
        type="button"
        size="lg"
        variant="destructive"
        busy={cancelling}
        disabled={cancelling}
        icon={<X />}
        onClick={() => void cancel()}
      >
        {t("download/cancel/label")}
      </AsyncButton>
    </div>
  );
}

export function DownloadScreen() {
  const { t } = useTranslation();
  const { downloadId } = useSnapshot(downloadStore);
  const [starting, setStarting] = useState(false);
  const readOnly = starting || downloadId !== undefined;

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    if (readOnly) return;
    setStarting(true);
    try {
      await startDownload();
    } catch (err) {
      showError(err);
    } finally {
      setStarting(false);
    }
  };

  return (
    <Card className="m-4 animate-fade-in">
      <CardHeader>
        <CardTitle>{t("download/title")}</CardTitle>
        <CardDescription>{t("download/desc")}</CardDescription>
      </CardHeader>
      <CardContent>
        <Separator className="mb-5" />
        <form className="flex flex-col gap-5" onSubmit={(e) => void onSubmit(e)}>
          <TenantField readOnly={readOnly} />
          <RangeField readOnly={readOnly} />
          <FolderField readOnly={readOnly} />
          <ArchiveRow readOnly={readOnly} />
          <ActionRow starting={starting} />
        </form>
      </CardContent>
    </Card>
  );
}
