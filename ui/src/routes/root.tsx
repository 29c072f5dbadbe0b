import { useCallback, useState } from "react";
import { Outlet } from "@tanstack/react-router";
import { useSnapshot } from "valtio";
import { Toaster } from "sonner";
import { useTranslation } from "react-i18next";
import { CircleCheck, CircleX, Info, LoaderCircle, TriangleAlert } from "lucide-react";
import { themeStore } from "@/stores/theme";
import { Header } from "@/components/header";
import { StartScreen } from "@/components/start-screen";

export function RootLayout() {
  const [ended, setEnded] = useState(false);
  const { t } = useTranslation();
  const { className: theme } = useSnapshot(themeStore);
  const onEnded = useCallback(() => setEnded(true), []);
  return (
    <>
      {ended ? (
        <>
          <Header />
          <main className="mx-auto w-full max-w-4xl px-4 pt-16 pb-6">
            <Outlet />
          </main>
        </>
      ) : (
        <main>
          <StartScreen onEnded={onEnded} />
        </main>
      )}
      <Toaster
        // Centred over the card's title, where no screen has a control: in the right corner
        // they lay over the history screens' close button and took its clicks.
        position="top-center"
        offset={{ top: "3.75rem", right: "0.75rem", left: "0.75rem" }}
        duration={4000}
        visibleToasts={3}
        richColors
        theme={theme}
        containerAriaLabel={t("shared/labels/notifications")}
        icons={{
          success: <CircleCheck className="size-4" />,
          info: <Info className="size-4" />,
          warning: <TriangleAlert className="size-4" />,
          error: <CircleX className="size-4" />,
          loading: <LoaderCircle className="size-4 animate-spin" />,
        }}
      />
    </>
  );
}
