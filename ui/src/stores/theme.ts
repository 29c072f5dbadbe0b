import { proxy, subscribe } from "valtio";

export type Theme = "light" | "dark";

function initialTheme(): Theme {
  const stored = localStorage.getItem("theme");
  if (stored === "light" || stored === "dark") return stored;
  const dark = typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
  return dark ? "dark" : "light";
}

export const themeStore = proxy<{ className: Theme }>({ className: initialTheme() });

export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  root.classList.remove(theme === "dark" ? "light" : "dark");
  root.classList.add(theme);
}

// Applies the theme now and on every change, storing each change under "theme".
export function bindTheme(): () => void {
  applyTheme(themeStore.className);
  return subscribe(themeStore, () => {
    applyTheme(themeStore.className);
    localStorage.setItem("theme", themeStore.className);
  }, true);
}

export function toggleTheme(): void {
  themeStore.className = themeStore.className === "dark" ? "light" : "dark";
}

// "/banner.svg" -> "/banner_inverted.svg" in the dark theme.
export function themedSource(source: string, theme: Theme): string {
  if (theme !== "dark") return source;
  const dot = source.lastIndexOf(".");
  if (dot < 0) return source;
  return `${source.slice(0, dot)}_inverted${source.slice(dot)}`;
}
