import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { baseBackend, renderApp, resetStores } from "./app";
import { appError } from "./fake-ipc";
import { abaninjaStore } from "@/stores/abaninja";
import { showError } from "@/lib/errors";
import { onDownloadDone } from "@/lib/download-events";

beforeEach(() => {
  resetStores();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

const status = { total: 3, pending: 0, running: 0, failed: 3, done: 0, warnings: 0, errors: 3 };

describe("an ended accounting session", () => {
  it("a command answering login-required leads to the sign-in screen", async () => {
    const { router } = await renderApp("/", baseBackend());
    abaninjaStore.isSignedIn = true;
    act(() => showError({ code: "abaninja/login-required" }));
    await screen.findByText("Enter your AbaNinja credentials below to connect to your account.");
    expect(router.state.location.pathname).toBe("/abaninja/login");
    expect(router.state.location.search).toEqual({ redirect: "/" });
    expect(abaninjaStore.isSignedIn).toBe(false);
  });

  it("a start refused with login-required opens the sign-in screen from the form", async () => {
    const user = userEvent.setup();
    const ipc = baseBackend()
      .on("abaninja_is_signed_in", () => true)
      .on("download_start", () => {
        throw appError("abaninja/login-required");
      });
    const { router } = await renderApp("/", ipc);
    await user.click(await screen.findByRole("button", { name: "Start" }));
    await screen.findByText("Enter your AbaNinja credentials below to connect to your account.");
    expect(router.state.location.pathname).toBe("/abaninja/login");
    expect(abaninjaStore.isSignedIn).toBe(false);
  });

  it("a failed download asks whether the session holds and signs in anew only when it does not", async () => {
    for (const signedIn of [true, false]) {
      const ipc = baseBackend();
      const { router, view } = await renderApp("/", ipc);
      ipc.on("abaninja_is_signed_in", () => signedIn);
      abaninjaStore.isSignedIn = true;
      const asked = ipc.callsOf("abaninja_is_signed_in").length;
      act(() => onDownloadDone({ status, downloadId: 7, state: 3, code: null }));
      await waitFor(() => expect(ipc.callsOf("abaninja_is_signed_in").length).toBe(asked + 1));
      await waitFor(() => expect(router.state.location.pathname).toBe(signedIn ? "/" : "/abaninja/login"));
      expect(abaninjaStore.isSignedIn).toBe(signedIn);
      view.unmount();
      resetStores();
    }
  });
});
