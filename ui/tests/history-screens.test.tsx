import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { renderApp, resetStores, baseBackend } from "./app";
import { appError, type FakeIpc } from "./fake-ipc";
import { downloadStore } from "@/stores/download";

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

function historyBackend(docs = documents): FakeIpc {
  return baseBackend()
    .on("abaninja_is_signed_in", () => true)
    .on("plugin:sql|select", (a) => {
      const q = String(a.query);
      if (q.startsWith("SELECT * FROM downloads WHERE")) return (a.values as number[])[0] === 4 ? [downloadRow(4, yesterday, 3)] : [];
      if (q.startsWith("SELECT * FROM downloads")) return [downloadRow(5, todayAt9, 2), downloadRow(4, yesterday, 3)];
      if (q.startsWith("SELECT * FROM documents")) return docs;
      if (q.startsWith("SELECT * FROM messages")) return messages;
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

describe("one download", () => {
  it("summarises this run and fades the messages of an earlier one", async () => {
    await openDetails(historyBackend());
    const summary = screen.getByTestId("summary");
    expect(Array.from(summary.querySelectorAll("[data-state],[data-severity],[role=separator]")).map((e) => e.textContent || "|")).toEqual([
      "3 Done",
      "|",
      "1 Warnings",
      "1 Errors",
    ]);
    const earlier = screen.getByText("Could not fetch invoice from AbaNinja.").closest("li")!;
    expect(earlier).toHaveAttribute("data-earlier", "true");
    expect(earlier).toHaveClass("opacity-50");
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

  it("opening a file that cannot be opened says the file was not found", async () => {
    const ipc = historyBackend();
    await openDetails(ipc);
    fireEvent.contextMenu(screen.getByText("2025-03-01_f1.pdf"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Open PDF" }));
    expect(await screen.findByText("The file could not be found.")).toBeInTheDocument();
    const call = ipc.callsOf("download_path")[0].args;
    expect((call.document as { uuid: string }).uuid).toBe("f1");
    expect(call.config).toMatchObject({ tenantId: "t-1", tenantName: "Muster Treuhand AG", rangeFrom: "2025-01-01", language: 1, swidoc: 0 });
    expect(ipc.callsOf("plugin:opener|open_path")[0].args).toEqual({ path: "/home/u/QuillBox/2025-03-01_f1.pdf", with: null });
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
