import { expect } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import { RouterProvider, createMemoryHistory } from "@tanstack/react-router";
import { buildRouter } from "@/router";
import { abaninjaStore } from "@/stores/abaninja";
import { swidocStore } from "@/stores/swidoc";
import { downloadStore } from "@/stores/download";
import { formStore } from "@/stores/form";
import { themeStore } from "@/stores/theme";
import { FakeIpc } from "./fake-ipc";
import { startI18n } from "./i18n-test";

export function resetStores() {
  localStorage.clear();
  abaninjaStore.tenants = [];
  abaninjaStore.isSignedIn = false;
  swidocStore.isSignedIn = false;
  downloadStore.downloadId = undefined;
  downloadStore.progress = 0;
  downloadStore.invalidate = Date.now();
  const year = new Date().getFullYear();
  Object.assign(formStore, {
    tenantId: undefined,
    tenant: undefined,
    destination: undefined,
    swidoc: 0,
    range: "year-0",
    rangeFrom: new Date(year, 0, 1),
    rangeTo: new Date(year, 11, 31),
  });
  themeStore.className = "light";
}

export const TENANTS = [
  { uuid: "t-2", name: "Zeta Consulting", initials: null, initials_color: "#aa0000", logo: null, language: null },
  { uuid: "t-1", name: "Muster Treuhand AG", initials: null, initials_color: "#0000aa", logo: null, language: 1 },
];

// A back end that is signed in nowhere, has no update and no history.
export function baseBackend(): FakeIpc {
  return new FakeIpc({
    "plugin:updater|check": () => null,
    abaninja_is_signed_in: () => false,
    abaninja_tenants: () => TENANTS,
    swidoc_silent_sign_in: () => false,
    "plugin:path|resolve_directory": (a) => (a.directory === 6 ? "/home/u/Documents" : "/home/u/.local/share/q/logs"),
    "plugin:path|join": (a) => (a.paths as string[]).join("/"),
    "plugin:sql|select": () => [],
    "plugin:sql|execute": () => [0, 0],
  });
}

export async function renderApp(path: string, ipc: FakeIpc, { waitForStart = true } = {}) {
  ipc.install();
  await startI18n("en");
  const history = createMemoryHistory({ initialEntries: [path] });
  const router = buildRouter(history);
  const view = render(<RouterProvider router={router} />);
  if (waitForStart) {
    await screen.findByTestId("header-banner", {}, { timeout: 3000 });
    await waitFor(() => expect(screen.queryByTestId("start-screen")).not.toBeInTheDocument());
  }
  return { router, history, view };
}
