import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { renderApp, resetStores, baseBackend } from "./app";
import { appError } from "./fake-ipc";
import { abaninjaStore } from "@/stores/abaninja";
import { formStore } from "@/stores/form";
import { swidocStore } from "@/stores/swidoc";

beforeEach(() => {
  resetStores();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

function accountBackend({ needsCode }: { needsCode: boolean }) {
  return baseBackend()
    .on("abaninja_sign_in", () => (needsCode ? "otp" : "done"))
    .on("abaninja_otp", (a) => {
      if (a.otp !== "123456") throw appError("abaninja/otp-invalid");
      return null;
    });
}

async function fillCredentials(user: ReturnType<typeof userEvent.setup>) {
  await user.type(await screen.findByLabelText("Email"), "anna@example.ch");
  await user.type(screen.getByLabelText("Password"), "secret");
}

describe("accounting sign-in", () => {
  it("from the tenant box: signing in without a code returns to / with the tenants loaded", async () => {
    const user = userEvent.setup();
    const ipc = accountBackend({ needsCode: false });
    const { router } = await renderApp("/", ipc);
    await user.click(await screen.findByRole("combobox", { name: "AbaNinja tenant" }));
    await screen.findByText("Enter your AbaNinja credentials below to connect to your account.");
    expect(screen.getByLabelText("Email")).toHaveFocus();
    await fillCredentials(user);
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    await screen.findByText("Export & archive documents");
    expect(router.state.location.pathname).toBe("/");
    expect(ipc.callsOf("abaninja_sign_in")[0].args).toEqual({ username: "anna@example.ch", password: "secret" });
    expect(abaninjaStore.isSignedIn).toBe(true);
    expect(formStore.tenantId).toBe("t-1");
    expect(screen.getByRole("combobox", { name: "AbaNinja tenant" })).toHaveTextContent("Muster Treuhand AG");
  });

  it("shows the service's logo without a referrer, and no broken image when it cannot load", async () => {
    const { router } = await renderApp("/", baseBackend());
    await act(() => router.navigate({ to: "/abaninja/login" }));
    const logo = await screen.findByRole("img", { name: "AbaNinja" });
    expect(logo).toHaveAttribute("referrerpolicy", "no-referrer");
    expect(logo.getAttribute("src")).toMatch(/^https:\/\//);
    fireEvent.error(logo);
    expect(screen.queryByRole("img", { name: "AbaNinja" })).not.toBeInTheDocument();
  });

  it("a wrong password keeps the screen and the entered values", async () => {
    const user = userEvent.setup();
    const ipc = baseBackend().on("abaninja_sign_in", () => {
      throw appError("abaninja/login-invalid");
    });
    const { router } = await renderApp("/", ipc);
    await act(() => router.navigate({ to: "/abaninja/login" }));
    await fillCredentials(user);
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    expect(await screen.findByText("Either the email or the password is incorrect.")).toBeInTheDocument();
    expect(router.state.location.pathname).toBe("/abaninja/login");
    expect(screen.getByLabelText("Email")).toHaveValue("anna@example.ch");
    expect(screen.getByLabelText("Password")).toHaveValue("secret");
    expect(screen.getByRole("button", { name: "Sign in" })).toBeEnabled();
  });

  it("an address that is not an e-mail blocks the submission", async () => {
    const user = userEvent.setup();
    const ipc = accountBackend({ needsCode: false });
    const { router } = await renderApp("/", ipc);
    await act(() => router.navigate({ to: "/abaninja/login" }));
    await user.type(await screen.findByLabelText("Email"), "not-an-address");
    await user.type(screen.getByLabelText("Password"), "secret");
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    await new Promise((r) => setTimeout(r, 50));
    expect(ipc.commands()).not.toContain("abaninja_sign_in");
  });

  it("an account with a code: the code screen keeps redirect, a wrong code stays, the right one leads on", async () => {
    const user = userEvent.setup();
    const ipc = accountBackend({ needsCode: true });
    const { router } = await renderApp("/", ipc);
    await act(() => router.navigate({ to: "/abaninja/login", search: { redirect: "/history" } }));
    await fillCredentials(user);
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    await screen.findByText("AbaNinja requires Two-factor authentication.");
    expect(router.state.location.pathname).toBe("/abaninja/otp");
    expect(router.state.location.search).toEqual({ redirect: "/history" });

    const input = document.getElementById("otp") as HTMLInputElement;
    expect(input).toHaveAttribute("autocomplete", "one-time-code");
    expect(input).toHaveAttribute("inputmode", "numeric");
    expect(input).toHaveAttribute("maxlength", "6");
    await waitFor(() => expect(input).toHaveFocus());
    await user.keyboard("654321");
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    expect(await screen.findByText("Your code is not valid.")).toBeInTheDocument();
    expect(router.state.location.pathname).toBe("/abaninja/otp");
    expect(input).toHaveValue("654321");

    await user.clear(input);
    await user.keyboard("123456");
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    await screen.findByText("Past downloads");
    expect(router.state.location.pathname).toBe("/history");
    expect(ipc.callsOf("abaninja_otp").map((c) => c.args.otp)).toEqual(["654321", "123456"]);
  });

  it("pasting a six-digit code fills all six boxes", async () => {
    const { router } = await renderApp("/", accountBackend({ needsCode: true }));
    await act(() => router.navigate({ to: "/abaninja/otp" }));
    const input = (await waitFor(() => {
      const el = document.getElementById("otp");
      expect(el).not.toBeNull();
      return el;
    })) as HTMLInputElement;
    const user = userEvent.setup();
    await user.click(input);
    await user.paste("987654");
    await waitFor(() => expect(input).toHaveValue("987654"));
    const boxes = input.parentElement!.parentElement!.querySelectorAll("[data-active], .size-11");
    expect(Array.from(boxes).map((b) => b.textContent)).toEqual(["9", "8", "7", "6", "5", "4"]);
  });

  it("Cancel on the code screen goes back to the e-mail and password screen", async () => {
    const user = userEvent.setup();
    const { router } = await renderApp("/", accountBackend({ needsCode: true }));
    await act(() => router.navigate({ to: "/abaninja/login", search: { redirect: "/" } }));
    await fillCredentials(user);
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    await screen.findByText("AbaNinja requires Two-factor authentication.");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await screen.findByText("Enter your AbaNinja credentials below to connect to your account.");
    expect(router.state.location.pathname).toBe("/abaninja/login");
  });

  it("a redirect outside the application is ignored", async () => {
    const user = userEvent.setup();
    const { router } = await renderApp("/", accountBackend({ needsCode: false }));
    await act(() => router.history.push("/abaninja/login?redirect=%22https%3A%2F%2Fevil.example%22"));
    await screen.findByLabelText("Email");
    await fillCredentials(user);
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    await screen.findByText("Export & archive documents");
    expect(router.state.location.pathname).toBe("/");
  });
});

describe("archive token", () => {
  it("sends the token trimmed and sets ten years once connected", async () => {
    const user = userEvent.setup();
    const ipc = baseBackend().on("swidoc_sign_in", (a) => {
      if (a.token !== "tok-123") throw appError("swidoc/token-invalid");
      return null;
    });
    const { router } = await renderApp("/", ipc);
    await user.click(await screen.findByRole("button", { name: "Connect" }));
    const field = await screen.findByLabelText("API token");
    expect(field).toHaveAttribute("rows", "8");
    await user.type(field, "bad");
    await user.click(screen.getByRole("button", { name: "Connect" }));
    expect(await screen.findByText("Your API token is invalid.")).toBeInTheDocument();
    expect(field).toHaveValue("bad");
    await user.clear(field);
    fireEvent.change(field, { target: { value: "  tok-123\n" } });
    await user.click(screen.getByRole("button", { name: "Connect" }));
    await screen.findByText("Export & archive documents");
    expect(router.state.location.pathname).toBe("/");
    expect(ipc.callsOf("swidoc_sign_in").at(-1)!.args).toEqual({ token: "tok-123" });
    expect(swidocStore.isSignedIn).toBe(true);
    expect(formStore.swidoc).toBe(10);
    const duration = screen.getByRole("combobox", { name: "Archive duration" });
    expect(duration).toBeEnabled();
    expect(duration).toHaveTextContent("10 years");
  });
});
