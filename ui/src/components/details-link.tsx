import { Link } from "@tanstack/react-router";
import { useTranslation } from "react-i18next";

export function DetailsLink({ downloadId }: { downloadId: number }) {
  const { t } = useTranslation();
  return (
    <Link
      to="/history/$downloadId"
      params={{ downloadId: String(downloadId) }}
      // Inside a toast the toast's swipe handling would capture the pointer, and WebKit then
      // sends the click to the toast instead of the link.
      onPointerDown={(e) => e.stopPropagation()}
      className="text-sm font-medium text-primary underline-offset-4 hover:underline"
    >
      {t("history/details/show")}
    </Link>
  );
}
