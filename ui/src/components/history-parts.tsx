// Pieces shared by the two history screens.
import type * as React from "react";
import { useTranslation } from "react-i18next";
import { Trash2 } from "lucide-react";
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

export function StateBadge({ state, count }: { state: number; count?: number }) {
  const { t } = useTranslation();
  const text = t(`history/state/status-${state}`);
  return (
    <Badge variant={STATE_VARIANT[state] ?? "outline"} data-state={state}>
      {count !== undefined ? `${count} ${text}` : text}
    </Badge>
  );
}

export function SeverityBadge({ severity, count }: { severity: number; count?: number }) {
  const { t } = useTranslation();
  const text = t(`history/severity/severity-${severity}`);
  return (
    <Badge variant={SEVERITY_VARIANT[severity] ?? "outline"} data-severity={severity}>
      {count !== undefined ? `${count} ${text}` : text}
    </Badge>
  );
}

export function ActionsMenu({ busy, disabled, children }: { busy: boolean; disabled?: boolean; children: React.ReactNode }) {
  const { t } = useTranslation();
  return (
    <DropdownMenu>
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

export function DeleteIcon() {
  return <Trash2 className="text-destructive" />;
}
