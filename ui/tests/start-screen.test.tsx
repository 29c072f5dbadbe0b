import { beforeEach, describe, expect, it, vi } from "vitest";
import { screen, waitFor } from "@testing-library/react";
import { renderApp, resetStores, baseBackend, TENANTS } from "./app";
import { appError } from "./fake-ipc";
import { abaninjaStore } from "@/stores/abaninja";
import { formStore } from "@/stores/form";
import { swidocStore } from "@/stores/swidoc";

beforeEach(() => {
  resetStores();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("start screen", () => {
  it("a failed update check only logs; the session is restored and the form shown at /", async () => {
    const ipc = baseBackend().on("plugin:updater|check", () => {
      throw "network unreachable";
    });
    const { router } = await renderApp("/history/5", ipc);
    expect(await screen.findByText("Export & archive documents")).toBeInTheDocument();
    expect(router.state.location.pathname).toBe("/");
    expect(console.error).toHaveBeenCalledWith("network unreachable");
    expect(ipc.commands()).toEqual(expect.arrayContaining(["abaninja_is_signed_in", "swidoc_silent_sign_in", "plugin:path|join"]));
    expect(ipc.commands()).not.toContain("abaninja_tenants");
    expect(formStore.destination).toBe("/home/u/Documents/QuillBox");
    expect(screen.queryAllByRole("listitem").filter((li) => li.hasAttribute("data-sonner-toast"))).toHaveLength(0);
  });

  it("signed in: tenants are loaded sorted and the first selected; the archive token restored", async () => {
    const ipc = baseBackend().on("abaninja_is_signed_in", () => true).on("swidoc_silent_sign_in", () => true);
    await renderApp("/", ipc);
    expect(abaninjaStore.tenants.map((t) => t.uuid)).toEqual(["t-1", "t-2"]);
    expect(formStore.tenantId).toBe("t-1");
    expect(swidocStore.isSignedIn).toBe(true);
    expect(formStore.swidoc).toBe(0);
    expect(ipc.commands().indexOf("abaninja_tenants")).toBeLessThan(ipc.commands().indexOf("swidoc_silent_sign_in"));
    expect(TENANTS).toHaveLength(2);
  });

  it("a refused tenant list shows its error and skips the rest of the restore step", async () => {
    const ipc = baseBackend()
      .on("abaninja_is_signed_in", () => true)
      .on("abaninja_tenants", () => {
        throw appError("abaninja/get-tenants-failed");
      });
    await renderApp("/", ipc);
    expect(await screen.findByText("Could not fetch tenants from AbaNinja.")).toBeInTheDocument();
    expect(ipc.commands()).not.toContain("swidoc_silent_sign_in");
    expect(ipc.commands()).not.toContain("plugin:path|resolve_directory");
    expect(formStore.destination).toBeUndefined();
  });

  it("installs an offered update without asking, counting an unknown size against 1, then relaunches", async () => {
    const ipc = baseBackend()
      .on("plugin:updater|check", () => ({ rid: 3, currentVersion: "2.0.23", version: "2.1.0", date: null, body: null, rawJson: {} }))
      .on("plugin:updater|download_and_install", (args) => {
        ipc.channelSend(args.onEvent, { event: "Started", data: {} });
        ipc.channelSend(args.onEvent, { event: "Progress", data: { chunkLength: 0.4 } });
        ipc.channelSend(args.onEvent, { event: "Progress", data: { chunkLength: 0.2 } });
        return new Promise((resolve) => setTimeout(() => resolve(null), 50));
      })
      .on("update_relaunch", () => new Promise(() => {}));
    await renderApp("/", ipc, { waitForStart: false });
    expect(await screen.findByText("Installing update 60%")).toBeInTheDocument();
    expect(await screen.findByText("Restarting application")).toBeInTheDocument();
    await waitFor(() => expect(ipc.callsOf("update_relaunch")).toHaveLength(1));
    expect(ipc.callsOf("update_relaunch")[0].args).toEqual({ oldVersion: "2.0.23", newVersion: "2.1.0" });
    expect(ipc.callsOf("plugin:updater|download_and_install")[0].args.rid).toBe(3);
    expect(ipc.commands()).not.toContain("abaninja_is_signed_in");
    expect(screen.getByTestId("start-screen")).toBeInTheDocument();
  });

  it("an update a system-wide install cannot take says why; no relaunch, the session still restored", async () => {
    const ipc = baseBackend()
      .on("plugin:updater|check", () => ({ rid: 4, currentVersion: "2.0.23", version: "2.1.0", date: null, body: null, rawJson: {} }))
      .on("plugin:updater|download_and_install", () => {
        throw appError("shared/update-not-writable");
      });
    await renderApp("/", ipc);
    expect(await screen.findByText(/cannot be updated from your account/)).toBeInTheDocument();
    expect(ipc.commands()).not.toContain("update_relaunch");
    expect(ipc.commands()).toContain("swidoc_silent_sign_in");
  });
});
