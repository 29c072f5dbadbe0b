import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { renderApp, resetStores, baseBackend } from "./app";
import { appError } from "./fake-ipc";
import { formStore } from "@/stores/form";
import { downloadStore } from "@/stores/download";

const year = new Date().getFullYear();

beforeEach(() => {
  resetStores();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

function signedInBackend() {
  return baseBackend()
    .on("abaninja_is_signed_in", () => true)
    .on("download_start", () => 21);
}

describe("download form", () => {
  it("the tenant box leads to the sign-in screen while not signed in", async () => {
    const user = userEvent.setup();
    const { router } = await renderApp("/", baseBackend());
    const box = await screen.findByRole("combobox", { name: "AbaNinja tenant" });
    expect(box).toHaveTextContent("Connect to AbaNinja");
    await user.click(box);
    await waitFor(() => expect(router.state.location.pathname).toBe("/abaninja/login"));
    expect(router.state.location.search).toEqual({ redirect: "/" });
  });

  it("lists tenants with initials badges and selects the first each time the form is shown", async () => {
    const user = userEvent.setup();
    const { router } = await renderApp("/", signedInBackend());
    const box = await screen.findByRole("combobox", { name: "AbaNinja tenant" });
    expect(box).toHaveTextContent("Muster Treuhand AG");
    await user.click(box);
    const options = await screen.findAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual(["MTAMuster Treuhand AG", "ZCZeta Consulting"]);
    await user.click(options[1]);
    expect(formStore.tenantId).toBe("t-2");
    await act(() => router.navigate({ to: "/history" }));
    await screen.findByText("Past downloads");
    await act(() => router.navigate({ to: "/" }));
    await screen.findByText("Export & archive documents");
    expect(formStore.tenantId).toBe("t-1");
  });

  it("typed dates write to the store at once; an impossible date is dropped on leaving the field", async () => {
    const user = userEvent.setup();
    await renderApp("/", baseBackend());
    const from = await screen.findByRole("textbox", { name: "From" });
    expect(from).toHaveValue(`01.01.${year}`);
    await user.clear(from);
    await user.type(from, "1.2.25");
    expect(formStore.rangeFrom).toEqual(new Date(2025, 1, 1));
    expect(formStore.range).toBe("custom");
    expect(screen.getByRole("button", { name: "This year" })).toHaveAttribute("aria-pressed", "false");
    await user.clear(from);
    await user.type(from, "31.02.2025");
    expect(from).toHaveValue("31.02.2025");
    expect(formStore.rangeFrom).toEqual(new Date(2025, 1, 1));
    await user.tab();
    expect(from).toHaveValue("01.02.2025");
  });

  it("a preset chosen while typing leaves the typed text until the field is left", async () => {
    const user = userEvent.setup();
    await renderApp("/", baseBackend());
    const from = await screen.findByRole("textbox", { name: "From" });
    await user.clear(from);
    await user.type(from, "3.4.");
    await user.click(screen.getByRole("button", { name: "Last year" }));
    expect(from).toHaveFocus();
    expect(from).toHaveValue("3.4.");
    expect(formStore.rangeFrom).toEqual(new Date(year - 1, 0, 1));
    await user.tab();
    expect(from).toHaveValue(`01.01.${year - 1}`);
  });

  it("the last-year preset fills both fields and is drawn pressed", async () => {
    const user = userEvent.setup();
    await renderApp("/", baseBackend());
    await user.click(await screen.findByRole("button", { name: "Last year" }));
    expect(screen.getByRole("textbox", { name: "From" })).toHaveValue(`01.01.${year - 1}`);
    expect(screen.getByRole("textbox", { name: "To" })).toHaveValue(`31.12.${year - 1}`);
    expect(screen.getByRole("button", { name: "Last year" })).toHaveAttribute("aria-pressed", "true");
  });

  it("ArrowDown opens the calendar; choosing a day writes it and closes the calendar", async () => {
    const user = userEvent.setup();
    await renderApp("/", baseBackend());
    const to = await screen.findByRole("textbox", { name: "To" });
    await user.click(to);
    await user.keyboard("{ArrowDown}");
    const dialog = await screen.findByRole("dialog");
    const grid = within(dialog).getByRole("grid");
    await user.click(within(grid).getAllByRole("button", { name: /15/ })[0]);
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(formStore.rangeTo).toEqual(new Date(year, 11, 15));
    expect(to).toHaveValue(`15.12.${year}`);
  });

  it("the archive duration is off and disabled until the archive is connected; Disconnect turns it off again", async () => {
    const user = userEvent.setup();
    const ipc = baseBackend().on("swidoc_silent_sign_in", () => true).on("swidoc_sign_out", () => null);
    const { router } = await renderApp("/", baseBackend());
    const duration = await screen.findByRole("combobox", { name: "Archive duration" });
    expect(duration).toBeDisabled();
    expect(duration).toHaveTextContent("Deactivated");
    await user.click(screen.getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/swidoc/login"));

    resetStores();
    await renderApp("/", ipc);
    const enabled = await screen.findAllByRole("combobox", { name: "Archive duration" });
    const box = enabled[enabled.length - 1];
    expect(box).toBeEnabled();
    await user.click(box);
    await user.click(await screen.findByRole("option", { name: /20 years/ }));
    expect(formStore.swidoc).toBe(20);
    await user.click(screen.getAllByRole("button", { name: "Disconnect" }).at(-1)!);
    await waitFor(() => expect(box).toBeDisabled());
    expect(formStore.swidoc).toBe(0);
    expect(box).toHaveTextContent("Deactivated");
    expect(ipc.commands()).toContain("swidoc_sign_out");
  });

  it("the folder picker keeps the folder when cancelled and stores a chosen one", async () => {
    const user = userEvent.setup();
    let answer: string | null = null;
    const ipc = baseBackend().on("plugin:dialog|open", () => answer);
    await renderApp("/", ipc);
    const field = await screen.findByRole("button", { name: /Target folder/ });
    await user.click(field);
    await waitFor(() => expect(ipc.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(ipc.callsOf("plugin:dialog|open")[0].args).toEqual({ options: { multiple: false, directory: true } });
    expect(formStore.destination).toBe("/home/u/Documents/QuillBox");
    answer = "/mnt/archive";
    field.focus();
    await user.keyboard("{ArrowDown}");
    await waitFor(() => expect(screen.getByTestId("destination")).toHaveTextContent("/mnt/archive"));
    expect(localStorage.getItem("destination")).toBe("/mnt/archive");
  });

  it("Start locks the form and turns into Cancel, which stays busy until the download has ended", async () => {
    const user = userEvent.setup();
    let endCancel!: () => void;
    const ipc = signedInBackend().on("download_cancel", () => new Promise<null>((r) => (endCancel = () => r(null))));
    await renderApp("/", ipc);
    await user.click(await screen.findByRole("button", { name: "Start" }));
    await screen.findByRole("button", { name: "Cancel" });
    expect(ipc.callsOf("download_start")[0].args.config).toMatchObject({ tenantId: "t-1", language: 1, swidoc: 0 });
    expect(downloadStore.downloadId).toBe(21);
    expect(screen.getByRole("textbox", { name: "From" })).toBeDisabled();
    expect(screen.getByRole("combobox", { name: "AbaNinja tenant" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "This year" })).toBeDisabled();
    expect(screen.getByRole("button", { name: /Target folder/ })).toBeDisabled();
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "0");
    expect(screen.getByRole("link", { name: "Show details" })).toHaveAttribute("href", "/history/21");

    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("button", { name: /Cancel/ })).toBeDisabled();
    act(() => endCancel());
    await screen.findByRole("button", { name: "Start" });
    expect(screen.getByRole("textbox", { name: "From" })).toBeEnabled();
  });

  it("a refused start shows its error and leaves the form idle", async () => {
    const user = userEvent.setup();
    const ipc = signedInBackend().on("download_start", () => {
      throw appError("download/sqlite-failed");
    });
    await renderApp("/", ipc);
    await user.click(await screen.findByRole("button", { name: "Start" }));
    expect(await screen.findByText("Could not access local database.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Start" })).toBeEnabled();
    expect(downloadStore.downloadId).toBeUndefined();
  });

  it("Start without a tenant sends nothing", async () => {
    const user = userEvent.setup();
    const ipc = baseBackend().on("download_start", () => 1);
    await renderApp("/", ipc);
    await user.click(await screen.findByRole("button", { name: "Start" }));
    await new Promise((r) => setTimeout(r, 50));
    expect(ipc.commands()).not.toContain("download_start");
  });
});

describe("keyboard only", () => {
  it("Tab reaches the range presets and Connect; Enter on Connect opens the token screen", async () => {
    const user = userEvent.setup();
    const { router } = await renderApp("/", signedInBackend());
    await screen.findByRole("combobox", { name: "AbaNinja tenant" });
    const reached: string[] = [];
    for (let i = 0; i < 15 && !reached.includes("Connect"); i++) {
      await user.tab();
      const el = document.activeElement as HTMLElement;
      reached.push(el.getAttribute("aria-label") ?? el.textContent ?? "");
    }
    expect(reached).toEqual(expect.arrayContaining(["This year", "Last year", "Connect"]));
    expect(reached.indexOf("Last year")).toBeLessThan(reached.indexOf("Connect"));
    await user.keyboard("{Enter}");
    await waitFor(() => expect(router.state.location.pathname).toBe("/swidoc/login"));
  });

  it("Enter on a range preset sets its range", async () => {
    const user = userEvent.setup();
    await renderApp("/", baseBackend());
    screen.getByRole("button", { name: "Last year" }).focus();
    await user.keyboard("{Enter}");
    expect(formStore.range).toBe("year-1");
    expect(screen.getByRole("textbox", { name: "From" })).toHaveValue(`01.01.${year - 1}`);
  });
});
