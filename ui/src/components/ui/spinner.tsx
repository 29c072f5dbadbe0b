import { LoaderCircle } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "@/lib/utils";

export function Spinner({ className }: { className?: string }) {
  const { t } = useTranslation();
  return <LoaderCircle role="status" aria-label={t("shared/labels/loading")} className={cn("size-4 animate-spin", className)} />;
}
