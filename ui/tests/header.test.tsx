import { beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { renderApp, resetStores, baseBackend } from "./app";
import { bindTheme, themeStore, themedSource } from "@/stores/theme";
import { dateLocale, i18n } from "@/lib/i18n";

beforeEach(() => {
  resetStores();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("theme", () => {
  it("dark: inverted banner, sun button; a click makes it light, stored under theme", async () => {
    const user = userEvent.setup();
    const unbind = bindTheme();
    themeStore.className = "dark";
    try {
      await renderApp("/", baseBackend());
      expect(document.documentElement).toHaveClass("dark");
      expect(screen.getByTestId("header-banner")).toHaveAttribute("src", "/banner_inverted.svg");
      expect(screen.getByRole("button", { name: "theme" })).toHaveAttribute("data-theme-icon", "sun");
      await user.click(screen.getByRole("button", { name: "theme" }));
      expect(themeStore.className).toBe("light");
      await waitFor(() => expect(document.documentElement).toHaveClass("light"));
      expect(document.documentElement).not.toHaveClass("dark");
      expect(localStorage.getItem("theme")).toBe("light");
      expect(screen.getByTestId("header-banner")).toHaveAttribute("src", "/banner.svg");
    } finally {
      unbind();
    }
  });

  it.each([
    ["/banner.svg", "dark", "/banner_inverted.svg"],
    ["/img/a.b.png", "dark", "/img/a.b_inverted.png"],
    ["/banner", "dark", "/banner"],
    ["/banner.svg", "light", "/banner.svg"],
  ] as const)("themed %s in %s is %s", (src, theme, out) => {
    expect(themedSource(src, theme)).toBe(out);
  });
});

describe("menu", () => {
  it("choosing French changes every text and the date locale", async () => {
    const user = userEvent.setup();
    await renderApp("/", baseBackend());
    await user.click(screen.getByRole("button", { name: "menu" }));
    await user.click(await screen.findByRole("menuitem", { name: "Change language" }));
    const french = await screen.findByRole("menuitemradio", { name: "French" });
    expect(screen.getByRole("menuitemradio", { name: "English" })).toHaveAttribute("aria-checked", "true");
    fireEvent.click(french);
    expect(await screen.findByText("Exporter et archiver des documents")).toBeInTheDocument();
    expect(i18n.language).toBe("fr");
    expect(localStorage.getItem("i18nextLng")).toBe("fr");
    expect(dateLocale().code).toBe("fr-CH");
    await i18n.changeLanguage("en");
  });

  it("the dark mode item toggles the theme and shows a check mark when dark", async () => {
    const user = userEvent.setup();
    await renderApp("/", baseBackend());
    await user.click(screen.getByRole("button", { name: "menu" }));
    const item = await screen.findByRole("menuitemcheckbox", { name: "Dark mode" });
    expect(item).toHaveAttribute("aria-checked", "false");
    await user.click(item);
    expect(themeStore.className).toBe("dark");
    await user.click(screen.getByRole("button", { name: "menu" }));
    expect(await screen.findByRole("menuitemcheckbox", { name: "Dark mode" })).toHaveAttribute("aria-checked", "true");
  });

  it("the version line leads to the logs, revealed in the file manager", async () => {
    const user = userEvent.setup();
    const ipc = baseBackend().on("plugin:opener|reveal_item_in_dir", () => null);
    await renderApp("/", ipc);
    await user.click(screen.getByRole("button", { name: "menu" }));
    await user.click(await screen.findByRole("menuitem", { name: "v2.0.23" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Show logs" }));
    await waitFor(() => expect(ipc.callsOf("plugin:opener|reveal_item_in_dir")).toHaveLength(1));
    expect(ipc.callsOf("plugin:path|resolve_directory").at(-1)!.args).toEqual({ directory: 17 });
    expect(ipc.callsOf("plugin:opener|reveal_item_in_dir")[0].args).toEqual({ paths: ["/home/u/.local/share/q/logs"] });
  });

  it("help opens the product site's help page", async () => {
    const user = userEvent.setup();
    const ipc = baseBackend().on("plugin:opener|open_url", () => null);
    await renderApp("/", ipc);
    await user.click(screen.getByRole("button", { name: "help" }));
    await waitFor(() => expect(ipc.callsOf("plugin:opener|open_url")).toHaveLength(1));
    expect(ipc.callsOf("plugin:opener|open_url")[0].args).toEqual({ url: "https://www.quillbox.ch/hilfe" });
  });

  it("a plain-text rejection shows no toast", async () => {
    const user = userEvent.setup();
    const ipc = baseBackend().on("plugin:opener|open_url", () => {
      throw "plugin:opener|open_url not allowed";
    });
    await renderApp("/", ipc);
    await user.click(screen.getByRole("button", { name: "help" }));
    await waitFor(() => expect(console.error).toHaveBeenCalledWith("plugin:opener|open_url not allowed"));
    expect(document.querySelectorAll("[data-sonner-toast]")).toHaveLength(0);
  });
});
