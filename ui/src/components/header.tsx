import { useSnapshot } from "valtio";
import { useTranslation } from "react-i18next";
import { CircleHelp, Menu, Moon, Sun } from "lucide-react";
import { themeStore, toggleTheme } from "@/stores/theme";
import { Button } from "./ui/button";
import {
  DropdownMenu,
  DropdownMenuCheckboxItem,
  DropdownMenuContent,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuSeparator,
  DropdownMenuSub,
  DropdownMenuSubContent,
  DropdownMenuSubTrigger,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "./ui/dropdown-menu";
import { ThemedImage } from "./themed-image";
import { LOG_DIRECTORY, openUrl, resolveDirectory, revealItem } from "@/lib/plugins";
import { showError } from "@/lib/errors";
import { VERSION, WEBSITE_URL } from "@/lib/settings";

const LANGUAGES = ["de", "fr", "it", "en"] as const;

async function showLogs() {
  try {
    await revealItem(await resolveDirectory(LOG_DIRECTORY));
  } catch (e) {
    showError(e);
  }
}

export function Header() {
  const { t, i18n } = useTranslation();
  const { className: theme } = useSnapshot(themeStore);
  return (
    <header className="fixed inset-x-0 top-0 z-40 animate-slide-down border-b bg-background/95 backdrop-blur">
      <div className="mx-auto flex h-14 max-w-4xl items-center gap-1 px-4">
        <ThemedImage src="/banner.svg" alt="Quillbox" className="mr-auto h-7" data-testid="header-banner" />
        <Button
          variant="ghost"
          size="icon"
          aria-label={t("shared/labels/help")}
          onClick={() => openUrl(`${WEBSITE_URL}/hilfe`).catch(showError)}
        >
          <CircleHelp />
        </Button>
        <Button variant="ghost" size="icon" aria-label={t("shared/labels/theme")} data-theme-icon={theme === "dark" ? "sun" : "moon"} onClick={toggleTheme}>
          {theme === "dark" ? <Sun /> : <Moon />}
        </Button>
        <DropdownMenu modal={false}>
          <DropdownMenuTrigger asChild>
            <Button variant="ghost" size="icon" aria-label={t("shared/labels/menu")}>
              <Menu />
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end" className="w-56">
            <DropdownMenuCheckboxItem checked={theme === "dark"} onCheckedChange={toggleTheme}>
              {t("menu/toggle-theme/label")}
            </DropdownMenuCheckboxItem>
            <DropdownMenuSub>
              <DropdownMenuSubTrigger>{t("menu/change-language/label")}</DropdownMenuSubTrigger>
              <DropdownMenuSubContent>
                <DropdownMenuRadioGroup value={i18n.language} onValueChange={(lng) => void i18n.changeLanguage(lng)}>
                  {LANGUAGES.map((lng) => (
                    <DropdownMenuRadioItem key={lng} value={lng}>
                      {t(`menu/change-language/${lng}`)}
                    </DropdownMenuRadioItem>
                  ))}
                </DropdownMenuRadioGroup>
              </DropdownMenuSubContent>
            </DropdownMenuSub>
            <DropdownMenuSeparator />
            <DropdownMenuSub>
              <DropdownMenuSubTrigger className="text-xs text-muted-foreground" chevronClassName="ml-0">
                <span className="ml-auto">v{VERSION}</span>
              </DropdownMenuSubTrigger>
              <DropdownMenuSubContent>
                <DropdownMenuItem onSelect={() => void showLogs()}>{t("menu/dev/show-logs")}</DropdownMenuItem>
              </DropdownMenuSubContent>
            </DropdownMenuSub>
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
    </header>
  );
}
