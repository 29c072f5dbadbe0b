import "./index.css";
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { RouterProvider } from "@tanstack/react-router";
import { bindTheme } from "./stores/theme";
import { initI18n } from "./lib/i18n";
import { subscribeDownloadEvents } from "./lib/download-events";
import { buildRouter } from "./router";

// Everything that talks to the shell runs inside start(): never await the channel at a module's
// top level (a reload while such a reply is pending makes the web process spin).
async function start() {
  bindTheme();
  await initI18n();
  subscribeDownloadEvents().catch((e) => console.error(e));
  document.addEventListener("contextmenu", (e) => e.preventDefault());
  const router = buildRouter();
  createRoot(document.getElementById("root")!).render(createElement(RouterProvider, { router }));
}

void start();
