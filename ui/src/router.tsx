import {
  createRootRoute,
  createRoute,
  createRouter,
  lazyRouteComponent,
  type RouterHistory,
} from "@tanstack/react-router";
import { RootLayout } from "./routes/root";
import { showError } from "./lib/errors";
import { onSessionEnd } from "./lib/session-end";
import type { HistoryDocument, HistoryDownload, HistoryMessage } from "./lib/types";

export type RedirectSearch = { redirect?: string };

// Only in-app paths are accepted as a target after a sign-in.
export function validateRedirect(search: Record<string, unknown>): RedirectSearch {
  const redirect = search.redirect;
  return typeof redirect === "string" && redirect.startsWith("/") && !redirect.startsWith("//") ? { redirect } : { redirect: undefined };
}

const rootRoute = createRootRoute({ component: RootLayout });

// A history screen is read anew on each entry: a kept answer would first show rows since deleted.
const freshOnEntry = { gcTime: 0 } as const;

export const IndexRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/",
  component: lazyRouteComponent(() => import("./routes/index"), "DownloadScreen"),
});

export const HistoryIndexRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/history/",
  ...freshOnEntry,
  loader: async (): Promise<HistoryDownload[]> => {
    const { listDownloads } = await import("./lib/history");
    try {
      return await listDownloads();
    } catch (e) {
      showError(e);
      return [];
    }
  },
  component: lazyRouteComponent(() => import("./routes/history/list"), "HistoryListScreen"),
});

export type DownloadData = {
  id?: number;
  documents: HistoryDocument[];
  // the download's own messages (a failed preparation), not those of a document
  messages: HistoryMessage[];
  download?: HistoryDownload;
};

export async function loadDownloadData(param: string): Promise<DownloadData> {
  const { getDocumentsWithMessages, getDownload, parseDownloadId } = await import("./lib/history");
  const id = parseDownloadId(param);
  if (id === undefined) return { id, documents: [], messages: [] };
  try {
    const { documents, messages } = await getDocumentsWithMessages(id);
    const download = await getDownload(id);
    return { id, documents, messages, download };
  } catch (e) {
    showError(e);
    return { id, documents: [], messages: [] };
  }
}

export const HistoryDownloadIdRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/history/$downloadId",
  ...freshOnEntry,
  loader: ({ params }) => loadDownloadData(params.downloadId),
  component: lazyRouteComponent(() => import("./routes/history/download"), "HistoryDownloadScreen"),
});

export const AbaninjaLoginRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/abaninja/login",
  validateSearch: validateRedirect,
  component: lazyRouteComponent(() => import("./routes/abaninja/login"), "AbaninjaLoginScreen"),
});

export const AbaninjaOtpRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/abaninja/otp",
  validateSearch: validateRedirect,
  component: lazyRouteComponent(() => import("./routes/abaninja/otp"), "AbaninjaOtpScreen"),
});

export const SwidocLoginRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/swidoc/login",
  validateSearch: validateRedirect,
  component: lazyRouteComponent(() => import("./routes/swidoc/login"), "SwidocLoginScreen"),
});

const routeTree = rootRoute.addChildren([
  IndexRoute,
  HistoryIndexRoute,
  HistoryDownloadIdRoute,
  AbaninjaLoginRoute,
  AbaninjaOtpRoute,
  SwidocLoginRoute,
]);

export function buildRouter(history?: RouterHistory) {
  const router = createRouter({ routeTree, history, defaultPreload: false });
  onSessionEnd(() => {
    if (router.state.location.pathname !== "/abaninja/login")
      void router.navigate({ to: "/abaninja/login", search: { redirect: "/" } });
  });
  return router;
}

declare module "@tanstack/react-router" {
  interface Register {
    router: ReturnType<typeof buildRouter>;
  }
}
