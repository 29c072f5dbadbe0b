import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { RouterProvider } from "@tanstack/react-router";
import { bindTheme } from "./stores/theme";
import { initI18n } from "./lib/i18n";
import { subscribeDownloadEvents } from "./lib/download-events";
import { buildRouter } from "./router";

// The page entry. Everything that talks to the shell runs inside start(): never await the
// channel at a module's top level (a reload while such a reply is pending makes the web
// process spin).
export async function start() {
  performance.mark("qb:script");
  bindTheme();
  await initI18n();
  performance.mark("qb:i18n");
  subscribeDownloadEvents().catch((e) => console.error(e));
  document.addEventListener("contextmenu", (e) => e.preventDefault());
  const router = buildRouter();
  createRoot(document.getElementById("root")!).render(createElement(RouterProvider, { router }));
  performance.mark("qb:render");
}
