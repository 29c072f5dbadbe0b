import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { renderApp, resetStores, baseBackend } from "./app";
import { appError, type FakeIpc } from "./fake-ipc";
import { downloadStore } from "@/stores/download";
import { onDownloadDone } from "@/lib/download-events";

beforeEach(() => {
  resetStores();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

const now = new Date();
const todayAt9 = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 9, 5);
const yesterday = new Date(todayAt9.getTime() - 24 * 3600 * 1000);

function downloadRow(id: number, startedAt: Date, state: number) {
  return {
    id, started_at: startedAt.toISOString(), ended_at: null, state, tenant_id: "t-1", tenant_name: "Muster Treuhand AG",
    range_from: "2025-01-01", range_to: "2025-12-31", destination: "/home/u/QuillBox", language: 1, swidoc: 0,
  };
}

function documentRow(uuid: string, state: number, startedAt: string | null) {
  return {
    uuid, download_id: 4, kind: 2, date: "2025-03-01", remote_id: "r-" + uuid, file_name: `2025-03-01_${uuid}.pdf`,
    number: uuid, receiver: null, amount: null, currency: null, started_at: startedAt, ended_at: null, state,
  };
}

const start = "2025-05-01T10:00:05+00:00";
const documents = [
  documentRow("d1", 2, start),
  documentRow("d2", 2, start),
  documentRow("d3", 2, start),
  documentRow("f1", 3, start),
];
const messages = [
  { id: 3, download_id: 4, document_uuid: "f1", instant: "2025-05-01T10:00:09+00:00", severity: 2, code: "download/fetch-failed", data: null },
  { id: 2, download_id: 4, document_uuid: "d2", instant: "2025-05-01T10:00:07+00:00", severity: 1, code: "download/file-overwritten", data: null },
  { id: 1, download_id: 4, document_uuid: "f1", instant: "2025-04-30T08:00:00+00:00", severity: 2, code: "abaninja/invoice-url-failed", data: null },
];

function historyBackend(docs = documents, msgs: Record<string, unknown>[] = messages): FakeIpc {
  return baseBackend()
    .on("abaninja_is_signed_in", () => true)
    .on("plugin:sql|select", (a) => {
      const q = String(a.query);
      if (q.startsWith("SELECT * FROM downloads WHERE")) return (a.values as number[])[0] === 4 ? [downloadRow(4, yesterday, 3)] : [];
      if (q.startsWith("SELECT * FROM downloads")) return [downloadRow(5, todayAt9, 2), downloadRow(4, yesterday, 3)];
      if (q.startsWith("SELECT * FROM documents")) return docs;
      if (q.startsWith("SELECT * FROM messages")) return msgs;
      return [];
    })
    .on("plugin:dialog|confirm", () => true)
    .on("download_path", (a) => `/home/u/QuillBox/${(a.document as { fileName: string }).fileName}`)
    .on("plugin:opener|open_path", () => {
      throw "No such file or directory";
    })
    .on("download_retry", () => null);
}

async function openDetails(ipc: FakeIpc, id = "4") {
  const app = await renderApp("/", ipc);
  await act(() => app.router.navigate({ to: "/history/$downloadId", params: { downloadId: id } }));
  await screen.findByText("Download history");
  return app;
}

describe("list of downloads", () => {
  it("shows newest first with state, relative start today, date range and details link", async () => {
    const ipc = historyBackend();
    const { router } = await renderApp("/", ipc);
    await act(() => router.navigate({ to: "/history" }));
    await screen.findByText("Past downloads");
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows).toHaveLength(2);
    expect(within(rows[0]).getByText("Done")).toBeInTheDocument();
    expect(rows[0]).toHaveTextContent("today at 9:05 AM");
    const y = yesterday;
    const pad = (n: number) => String(n).padStart(2, "0");
    expect(rows[1]).toHaveTextContent(`${pad(y.getDate())}.${pad(y.getMonth() + 1)}.${y.getFullYear()} 09:05`);
    expect(rows[1]).toHaveTextContent("01.01.2025 - 31.12.2025");
    expect(within(rows[1]).getByRole("link", { name: "Show details" })).toHaveAttribute("href", "/history/4");
  });

  it("an empty history says so and still offers deletion, which asks first", async () => {
    const user = userEvent.setup();
    const ipc = baseBackend().on("plugin:dialog|confirm", () => false);
    const { router } = await renderApp("/", ipc);
    await act(() => router.navigate({ to: "/history" }));
    expect(await screen.findByText("No downloads found")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Actions" }));
    await user.click(await screen.findByRole("menuitem", { name: "Delete history" }));
    await waitFor(() => expect(ipc.callsOf("plugin:dialog|confirm")).toHaveLength(1));
    expect(ipc.callsOf("plugin:dialog|confirm")[0].args).toEqual({
      message: "Are you sure, that you want to delete the whole download history?",
      title: "Quillbox",
      kind: "warning",
    });
    expect(ipc.callsOf("plugin:sql|execute")).toHaveLength(0);
  });

  it("confirmed deletion removes every table's rows and reads the list again", async () => {
    const user = userEvent.setup();
    const ipc = historyBackend();
    const { router } = await renderApp("/", ipc);
    await act(() => router.navigate({ to: "/history" }));
    await screen.findByText("Past downloads");
    const selectsBefore = ipc.callsOf("plugin:sql|select").length;
    await user.click(screen.getByRole("button", { name: "Actions" }));
    await user.click(await screen.findByRole("menuitem", { name: "Delete history" }));
    await waitFor(() => expect(ipc.callsOf("plugin:sql|execute")).toHaveLength(3));
    expect(ipc.callsOf("plugin:sql|execute").map((c) => c.args.query)).toEqual(["DELETE FROM documents", "DELETE FROM messages", "DELETE FROM downloads"]);
    await waitFor(() => expect(ipc.callsOf("plugin:sql|select").length).toBe(selectsBefore + 1));
  });
});

// Chooses an item of the first file's menu and waits for one more toast with the text (toasts
// of earlier cases may still be on screen).
async function chooseOnFile(item: string, text: string) {
  const shown = () => screen.queryAllByText(text).length;
  const before = shown();
  fireEvent.contextMenu(screen.getByText("2025-03-01_f1.pdf"));
  fireEvent.click(await screen.findByRole("menuitem", { name: item }));
  await waitFor(() => expect(shown()).toBe(before + 1));
}

describe("one download", () => {
  it("summarises this run and fades the messages of an earlier one", async () => {
    await openDetails(historyBackend());
    const summary = screen.getByTestId("summary");
    expect(Array.from(summary.querySelectorAll("[data-state],[data-severity],[role=separator]")).map((e) => e.textContent || "|")).toEqual([
      "3 Done",
      "|",
      "1 Warning",
      "1 Error",
    ]);
    // set apart by its grey (still readable), not faded
    const earlier = screen.getByText("Could not fetch invoice from AbaNinja.").closest("li")!;
    expect(earlier).toHaveAttribute("data-earlier", "true");
    expect(earlier).toHaveClass("text-muted-foreground");
    expect(earlier).not.toHaveClass("opacity-50");
    const current = screen.getByText("The file could not be downloaded.").closest("li")!;
    expect(current).not.toHaveAttribute("data-earlier");
    expect(screen.getByText("The existing file has been overwritten.")).toBeInTheDocument();
  });

  it("a download whose documents are all done cannot be retried", async () => {
    const user = userEvent.setup();
    await openDetails(historyBackend(documents.slice(0, 3)));
    await user.click(screen.getByRole("button", { name: "Actions" }));
    expect(await screen.findByRole("menuitem", { name: "Retry" })).toHaveAttribute("data-disabled");
  });

  it("retrying while another download runs says so and changes nothing", async () => {
    const user = userEvent.setup();
    const ipc = historyBackend();
    await openDetails(ipc);
    act(() => {
      downloadStore.downloadId = 99;
    });
    await user.click(screen.getByRole("button", { name: "Actions" }));
    await user.click(await screen.findByRole("menuitem", { name: "Retry" }));
    expect(await screen.findByText("Another download is currently running.")).toBeInTheDocument();
    expect(ipc.commands()).not.toContain("download_retry");
    expect(downloadStore.downloadId).toBe(99);
  });

  it("retry turns the screen live: progress shown, actions locked, data read again on invalidate", async () => {
    const user = userEvent.setup();
    const ipc = historyBackend();
    await openDetails(ipc);
    const reads = () => ipc.callsOf("plugin:sql|select").filter((c) => String(c.args.query).startsWith("SELECT * FROM documents")).length;
    const before = reads();
    await user.click(screen.getByRole("button", { name: "Actions" }));
    await user.click(await screen.findByRole("menuitem", { name: "Retry" }));
    await waitFor(() => expect(ipc.callsOf("download_retry")).toHaveLength(1));
    expect(ipc.callsOf("download_retry")[0].args).toEqual({ downloadId: 4 });
    expect(await screen.findByRole("progressbar")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole("button", { name: "Actions" })).toBeDisabled());
    await waitFor(() => expect(reads()).toBeGreaterThan(before));
    const afterRetry = reads();
    act(() => {
      downloadStore.invalidate = Date.now() + 5000;
    });
    await waitFor(() => expect(reads()).toBe(afterRetry + 1));
  });

  it.each([
    ["Open PDF", "plugin:opener|open_path", "file not found: /home/u/QuillBox/2025-03-01_f1.pdf", "The file could not be found."],
    ["Open PDF", "plugin:opener|open_path", "no application: could not open it: no default handler", "No application could open the file."],
    ["Reveal in folder", "plugin:opener|reveal_item_in_dir", "file not found: /home/u/QuillBox/2025-03-01_f1.pdf", "The file could not be found."],
    ["Reveal in folder", "plugin:opener|reveal_item_in_dir", "no file manager: nothing could show the folder", "No file manager could show the file."],
  ])("%s refused by the opener with %j says %j", async (item, command, rejection, text) => {
    const ipc = historyBackend().on(command, () => {
      throw rejection;
    });
    await openDetails(ipc);
    await chooseOnFile(item, text);
    const call = ipc.callsOf("download_path")[0].args;
    expect((call.document as { uuid: string }).uuid).toBe("f1");
    expect(call.config).toMatchObject({ tenantId: "t-1", tenantName: "Muster Treuhand AG", rangeFrom: "2025-01-01", language: 1, swidoc: 0 });
    expect(ipc.callsOf(command)).toHaveLength(1);
  });

  it("a path that cannot be made says the file was not found, and the opener is not asked", async () => {
    const ipc = historyBackend().on("download_path", () => {
      throw appError("download/sqlite-failed");
    });
    await openDetails(ipc);
    await chooseOnFile("Open PDF", "The file could not be found.");
    expect(ipc.callsOf("plugin:opener|open_path")).toHaveLength(0);
  });

  it.each([
    ["the context-menu key", "{ContextMenu}"],
    ["Shift+F10", "{Shift>}{F10}{/Shift}"],
    ["Enter", "{Enter}"],
  ])("a file name takes the focus and %s opens its menu, which acts on that file", async (_, keys) => {
    const user = userEvent.setup();
    const ipc = historyBackend().on("plugin:opener|open_path", () => null);
    await openDetails(ipc);
    const file = screen.getByRole("button", { name: "2025-03-01_d2.pdf" });
    file.focus();
    expect(file).toHaveFocus();
    await user.keyboard(keys);
    const menu = await screen.findByRole("menu", { name: "Actions for the file" });
    await user.keyboard("{Enter}");
    await waitFor(() => expect(ipc.callsOf("plugin:opener|open_path")).toHaveLength(1));
    expect(ipc.callsOf("plugin:opener|open_path")[0].args).toEqual({ path: "/home/u/QuillBox/2025-03-01_d2.pdf", with: null });
    expect(menu).not.toBeInTheDocument();
  });

  it("the download's own messages are listed, in the interface language, also without documents", async () => {
    const own = { id: 9, download_id: 4, document_uuid: "", instant: "2025-05-01T10:00:01+00:00", severity: 2, code: "shared/network-issues", data: "Could not connect to server" };
    await openDetails(historyBackend([], [own]));
    expect(within(screen.getByTestId("download-messages")).getByText("Network is not available.")).toBeInTheDocument();
    expect(screen.getByText("No documents found")).toBeInTheDocument();
  });

  it("while the lists are still being read the details say so instead of no documents", async () => {
    const ipc = historyBackend([], []).on("plugin:sql|select", (a) => {
      const q = String(a.query);
      if (q.startsWith("SELECT * FROM downloads WHERE")) return [downloadRow(4, yesterday, 1)];
      return [];
    });
    await openDetails(ipc);
    expect(screen.getByText("The lists of documents are still being read.")).toBeInTheDocument();
    expect(screen.queryByText("No documents found")).not.toBeInTheDocument();
  });

  it("reveal in folder hands the file's path to the file manager", async () => {
    const ipc = historyBackend().on("plugin:opener|reveal_item_in_dir", () => null);
    await openDetails(ipc);
    fireEvent.contextMenu(screen.getByText("2025-03-01_d1.pdf"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Reveal in folder" }));
    await waitFor(() => expect(ipc.callsOf("plugin:opener|reveal_item_in_dir")).toHaveLength(1));
    expect(ipc.callsOf("plugin:opener|reveal_item_in_dir")[0].args).toEqual({ paths: ["/home/u/QuillBox/2025-03-01_d1.pdf"] });
  });

  it("deleting one download removes its rows in order and goes back", async () => {
    const user = userEvent.setup();
    const ipc = historyBackend();
    const { router } = await openDetails(ipc);
    await user.click(screen.getByRole("button", { name: "Actions" }));
    await user.click(await screen.findByRole("menuitem", { name: "Delete history" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/"));
    expect(ipc.callsOf("plugin:dialog|confirm")[0].args.message).toBe("Are you sure, that you want to delete this download history?");
    expect(ipc.callsOf("plugin:sql|execute").map((c) => [c.args.query, c.args.values])).toEqual([
      ["DELETE FROM documents WHERE download_id = ?", [4]],
      ["DELETE FROM messages WHERE download_id = ?", [4]],
      ["DELETE FROM downloads WHERE id = ?", [4]],
    ]);
  });

  it("a failed deletion shows its error and stays", async () => {
    const user = userEvent.setup();
    const ipc = historyBackend().on("plugin:sql|execute", () => {
      throw appError("download/sqlite-failed");
    });
    const { router } = await openDetails(ipc);
    await user.click(screen.getByRole("button", { name: "Actions" }));
    await user.click(await screen.findByRole("menuitem", { name: "Delete history" }));
    expect(await screen.findByText("Could not access local database.")).toBeInTheDocument();
    expect(router.state.location.pathname).toBe("/history/4");
    expect(screen.getByRole("button", { name: "Actions" })).toBeEnabled();
  });

  it("an id that is not a number shows no documents and its actions do nothing", async () => {
    const user = userEvent.setup();
    const ipc = historyBackend();
    await openDetails(ipc, "abc");
    expect(screen.getByText("No documents found")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Actions" }));
    expect(await screen.findByRole("menuitem", { name: "Retry" })).toHaveAttribute("data-disabled");
    await user.click(screen.getByRole("menuitem", { name: "Delete history" }));
    await new Promise((r) => setTimeout(r, 50));
    expect(ipc.commands()).not.toContain("plugin:dialog|confirm");
    expect(ipc.commands()).not.toContain("plugin:sql|execute");
  });
});

// jsdom lays nothing out: give every drawn list entry a height (an entry's row and one line per
// message), as the virtualizer measures them in the window.
const ENTRY = 40;
const LINE = 24;
function mockEntrySizes() {
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.hasAttribute("data-index") ? ENTRY + this.querySelectorAll("li").length * LINE : 0;
  });
  // The page is taller than any list here, so it can be scrolled to a list's end.
  vi.spyOn(Element.prototype, "scrollHeight", "get").mockImplementation(function (this: Element) {
    return this === document.documentElement ? 1e8 : 0;
  });
}

function manyDocuments(count: number) {
  return Array.from({ length: count }, (_, i) => {
    const uuid = `m${String(i).padStart(5, "0")}`;
    return documentRow(uuid, i % 40 === 0 ? 3 : i === 1 ? 1 : 2, start);
  });
}

const shownDocuments = () => Array.from(document.querySelectorAll("[data-document]")).map((e) => e.getAttribute("data-document"));

describe("one download with many documents", () => {
  beforeEach(() => {
    mockEntrySizes();
    window.scrollTo(0, 0);
  });

  it("draws only the documents on screen, the first ones in their order, and counts them all", async () => {
    const docs = manyDocuments(10000);
    const msgs = [
      { id: 2, download_id: 4, document_uuid: "m00002", instant: "2025-05-01T10:00:07+00:00", severity: 1, code: "download/file-overwritten", data: null },
      { id: 1, download_id: 4, document_uuid: "m09960", instant: "2025-05-01T10:00:06+00:00", severity: 2, code: "download/fetch-failed", data: null },
    ];
    await openDetails(historyBackend(docs, msgs));
    const shown = shownDocuments();
    expect(shown.length).toBeGreaterThan(5);
    expect(shown.length).toBeLessThan(80);
    expect(shown).toEqual(docs.slice(0, shown.length).map((d) => d.uuid));
    const summary = screen.getByTestId("summary");
    expect(Array.from(summary.querySelectorAll("[data-state],[data-severity]")).map((e) => e.textContent)).toEqual([
      "1 Running",
      "9749 Done",
      "1 Warning",
      "1 Error",
    ]);
    expect(within(document.querySelector('[data-document="m00002"]') as HTMLElement).getByText("The existing file has been overwritten.")).toBeInTheDocument();
    // the list keeps the height of every document, so the scroll bar is true to the whole download
    expect(parseFloat(screen.getByTestId("documents").style.height)).toBeGreaterThanOrEqual(10000 * ENTRY);
  });

  it("scrolling to the end draws the last documents, and their menu opens and reveals the right file", async () => {
    const docs = manyDocuments(10000);
    const ipc = historyBackend(docs).on("plugin:opener|reveal_item_in_dir", () => null);
    await openDetails(ipc);
    act(() => window.scrollTo(0, parseFloat(screen.getByTestId("documents").style.height)));
    await waitFor(() => expect(shownDocuments()).toContain("m09999"));
    expect(shownDocuments()).not.toContain("m00000");
    const last = docs[9998];
    fireEvent.contextMenu(screen.getByText(last.file_name));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Reveal in folder" }));
    await waitFor(() => expect(ipc.callsOf("plugin:opener|reveal_item_in_dir")).toHaveLength(1));
    expect((ipc.callsOf("download_path")[0].args.document as { uuid: string }).uuid).toBe(last.uuid);
    expect(ipc.callsOf("plugin:opener|reveal_item_in_dir")[0].args).toEqual({ paths: [`/home/u/QuillBox/${last.file_name}`] });
  });

  it("one menu serves every file name, and a click beside the file names opens none", async () => {
    const ipc = historyBackend();
    await openDetails(ipc);
    fireEvent.contextMenu(within(document.querySelector('[data-document="d1"]') as HTMLElement).getByText("Done"));
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.queryByRole("menuitem", { name: "Open PDF" })).not.toBeInTheDocument();
    fireEvent.contextMenu(screen.getByText("2025-03-01_d3.pdf"));
    const open = await screen.findByRole("menuitem", { name: "Open PDF" });
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual(["Open PDF", "Reveal in folder"]);
    fireEvent.click(open);
    await waitFor(() => expect(ipc.callsOf("plugin:opener|open_path")).toHaveLength(1));
    expect(ipc.callsOf("plugin:opener|open_path")[0].args).toEqual({ path: "/home/u/QuillBox/2025-03-01_d3.pdf", with: null });
  });
});

describe("a long list of downloads", () => {
  beforeEach(() => {
    mockEntrySizes();
    window.scrollTo(0, 0);
  });

  it("draws only the rows on screen, newest first, and the last one once scrolled to the end", async () => {
    const base = todayAt9.getTime();
    const rows = Array.from({ length: 2000 }, (_, i) => downloadRow(2000 - i, new Date(base - i * 3600 * 1000), 2));
    const ipc = historyBackend().on("plugin:sql|select", () => rows);
    const { router } = await renderApp("/", ipc);
    await act(() => router.navigate({ to: "/history" }));
    await screen.findByText("Past downloads");
    const shownIds = () => Array.from(document.querySelectorAll("[data-download-id]")).map((e) => Number(e.getAttribute("data-download-id")));
    const first = shownIds();
    expect(first.length).toBeGreaterThan(5);
    expect(first.length).toBeLessThan(80);
    expect(first).toEqual(rows.slice(0, first.length).map((r) => r.id));
    act(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await waitFor(() => expect(shownIds()).toContain(1));
    expect(shownIds()).not.toContain(2000);
    const last = document.querySelector('[data-download-id="1"]') as HTMLElement;
    expect(within(last).getByRole("link", { name: "Show details" })).toHaveAttribute("href", "/history/1");
  });
});

describe("keeping the history current", () => {
  it("the details of a running download are read once more when it ends, so no document stays Running", async () => {
    let docs = [documentRow("d1", 2, start), documentRow("d2", 1, start)];
    const ipc = historyBackend().on("plugin:sql|select", (a) => {
      const q = String(a.query);
      if (q.startsWith("SELECT * FROM downloads")) return [downloadRow(4, todayAt9, 1)];
      if (q.startsWith("SELECT * FROM documents")) return docs;
      return [];
    });
    await openDetails(ipc);
    act(() => {
      downloadStore.downloadId = 4;
    });
    await waitFor(() => expect(within(screen.getByTestId("summary")).getByText("1 Running")).toBeInTheDocument());
    docs = [documentRow("d1", 2, start), documentRow("d2", 2, start)];
    act(() => {
      onDownloadDone({ status: { total: 2, pending: 0, running: 0, failed: 0, done: 2, warnings: 0, errors: 0 }, downloadId: 4, state: 2, code: null });
    });
    await waitFor(() => expect(within(screen.getByTestId("summary")).getByText("2 Done")).toBeInTheDocument());
    expect(within(screen.getByTestId("summary")).queryByText("1 Running")).not.toBeInTheDocument();
    expect(screen.queryByRole("progressbar")).not.toBeInTheDocument();
  });

  it("another download's end does not read the shown one again", async () => {
    const ipc = historyBackend();
    await openDetails(ipc);
    const reads = () => ipc.callsOf("plugin:sql|select").length;
    const before = reads();
    act(() => {
      downloadStore.downloadId = 7;
    });
    act(() => {
      onDownloadDone({ status: { total: 1, pending: 0, running: 0, failed: 0, done: 1, warnings: 0, errors: 0 }, downloadId: 7, state: 2, code: null });
    });
    await new Promise((r) => setTimeout(r, 50));
    expect(reads()).toBe(before);
  });

  it("coming back to a history screen waits for a fresh read instead of showing the last visit's rows", async () => {
    let rows = [downloadRow(5, todayAt9, 2), downloadRow(4, yesterday, 3)];
    let gate: Promise<void> = Promise.resolve();
    const ipc = historyBackend().on("plugin:sql|select", async (a) => {
      const q = String(a.query);
      await gate;
      if (q.startsWith("SELECT * FROM downloads WHERE")) return rows.filter((r) => r.id === (a.values as number[])[0]);
      if (q.startsWith("SELECT * FROM downloads")) return rows;
      if (q.startsWith("SELECT * FROM documents")) return rows.some((r) => r.id === 4) ? documents : [];
      return rows.some((r) => r.id === 4) ? messages : [];
    });
    const { router } = await renderApp("/", ipc);
    await act(() => router.navigate({ to: "/history" }));
    await screen.findByText("Past downloads");
    expect(document.querySelector('[data-download-id="4"]')).toBeInTheDocument();
    await act(() => router.navigate({ to: "/history/$downloadId", params: { downloadId: "4" } }));
    await screen.findByText("2025-03-01_f1.pdf");
    await act(() => router.navigate({ to: "/" }));
    await screen.findByText("Export & archive documents");

    // Download 4 is deleted meanwhile (for instance by its own screen); hold the next reads.
    rows = [downloadRow(5, todayAt9, 2)];
    let open!: () => void;
    gate = new Promise((r) => (open = r));
    const selects = ipc.callsOf("plugin:sql|select").length;
    void act(() => router.navigate({ to: "/history" }));
    await waitFor(() => expect(ipc.callsOf("plugin:sql|select").length).toBe(selects + 1));
    expect(document.querySelector('[data-download-id="4"]')).not.toBeInTheDocument();
    await act(async () => open());
    await waitFor(() => expect(document.querySelector('[data-download-id="5"]')).toBeInTheDocument());
    expect(document.querySelector('[data-download-id="4"]')).not.toBeInTheDocument();

    gate = new Promise((r) => (open = r));
    void act(() => router.navigate({ to: "/history/$downloadId", params: { downloadId: "4" } }));
    await waitFor(() => expect(ipc.callsOf("plugin:sql|select").length).toBe(selects + 2));
    expect(screen.queryByText("2025-03-01_f1.pdf")).not.toBeInTheDocument();
    // the list stays on view meanwhile, but takes no clicks meant for the next screen
    expect(screen.getByText("Past downloads").closest("[inert]")).not.toBeNull();
    await act(async () => open());
    expect(await screen.findByText("No documents found")).toBeInTheDocument();
    expect(screen.queryByText("2025-03-01_f1.pdf")).not.toBeInTheDocument();
  });
});
