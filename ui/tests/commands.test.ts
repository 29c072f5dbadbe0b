import { beforeEach, describe, expect, it } from "vitest";
import { abaninjaStore } from "@/stores/abaninja";
import { swidocStore } from "@/stores/swidoc";
import { downloadStore } from "@/stores/download";
import { formStore } from "@/stores/form";
import {
  buildConfig,
  cancelDownload,
  checkSignedIn,
  finishSignIn,
  loadTenants,
  restoreDestination,
  retryDownload,
  selectFirstTenant,
  selectTenant,
  setRangeFrom,
  setRangePreset,
  setSwidocMode,
  signIn,
  startDownload,
  submitOtp,
} from "@/stores/commands";
import { invoke } from "@/lib/ipc";
import type { Tenant } from "@/lib/types";
import { FakeIpc, appError } from "./fake-ipc";

const tenants: Tenant[] = [
  { uuid: "b", name: "beta", initials: null, initials_color: null, logo: null, language: 1 },
  { uuid: "A", name: "Alpha", initials: "AL", initials_color: "#123456", logo: null, language: null },
  { uuid: "a", name: "alpha", initials: null, initials_color: null, logo: null, language: 2 },
];

beforeEach(() => {
  localStorage.clear();
  abaninjaStore.tenants = [];
  abaninjaStore.isSignedIn = false;
  swidocStore.isSignedIn = false;
  downloadStore.downloadId = undefined;
  downloadStore.progress = 0;
  Object.assign(formStore, { tenantId: undefined, tenant: undefined, destination: undefined, swidoc: 0, range: "year-0" });
});

describe("the channel", () => {
  it("rejects with the error value unchanged: an object for app errors, a string for the shell's", async () => {
    new FakeIpc({ download_cancel: () => { throw appError("download/sqlite-failed"); } }).install();
    await expect(invoke("download_cancel")).rejects.toEqual({ code: "download/sqlite-failed" });
    await expect(invoke("nope")).rejects.toBe("command nope not found");
  });
});

describe("command wrappers", () => {
  it("sign-in answers decide the signed-in flag; a rejection leaves the store alone", async () => {
    const ipc = new FakeIpc({ abaninja_sign_in: (a) => (a.username === "otp@x.ch" ? "otp" : "done"), abaninja_otp: () => null }).install();
    expect(await signIn("otp@x.ch", "pw")).toBe("otp");
    expect(abaninjaStore.isSignedIn).toBe(false);
    expect(ipc.calls[0].args).toEqual({ username: "otp@x.ch", password: "pw" });
    await submitOtp("12");
    expect(ipc.calls[1].args).toEqual({ otp: "12" });
    expect(abaninjaStore.isSignedIn).toBe(true);

    abaninjaStore.isSignedIn = false;
    ipc.on("abaninja_sign_in", () => { throw appError("abaninja/login-invalid"); });
    await expect(signIn("a@b.ch", "x")).rejects.toEqual({ code: "abaninja/login-invalid" });
    expect(abaninjaStore.isSignedIn).toBe(false);
  });

  it("loads tenants with logos, sorted by name, and finishSignIn selects the first", async () => {
    const ipc = new FakeIpc({ abaninja_tenants: () => tenants, abaninja_is_signed_in: () => true }).install();
    expect(await checkSignedIn()).toBe(true);
    expect(await finishSignIn("/history")).toBe("/history");
    expect(ipc.callsOf("abaninja_tenants")[0].args).toEqual({ withLogos: "." });
    expect(abaninjaStore.tenants.map((t) => t.name)).toEqual(["Alpha", "alpha", "beta"]);
    expect(formStore.tenantId).toBe("A");
    expect(formStore.tenant?.name).toBe("Alpha");
  });

  it("selecting an unknown tenant, or the first of none, changes nothing", () => {
    selectFirstTenant();
    expect(formStore.tenantId).toBeUndefined();
    abaninjaStore.tenants = tenants;
    selectTenant("b");
    selectTenant("zzz");
    expect(formStore.tenantId).toBe("b");
  });

  it("starts a download with the earlier date first and English for a tenant without language", async () => {
    const ipc = new FakeIpc({ download_start: () => 17, abaninja_tenants: () => tenants }).install();
    await loadTenants();
    selectTenant("A");
    formStore.destination = "/home/u/QuillBox";
    formStore.rangeFrom = new Date(2025, 11, 31);
    formStore.rangeTo = new Date(2025, 0, 1);
    formStore.swidoc = 10;
    await startDownload();
    const config = ipc.callsOf("download_start")[0].args.config as Record<string, unknown>;
    expect(Object.keys(config)).toEqual(["tenantName", "tenantId", "rangeFrom", "rangeTo", "destination", "swidoc", "language"]);
    expect(config).toEqual({
      tenantName: "Alpha",
      tenantId: "A",
      rangeFrom: "2025-01-01",
      rangeTo: "2025-12-31",
      destination: "/home/u/QuillBox",
      swidoc: 10,
      language: 4,
    });
    expect(formStore.rangeFrom.getMonth()).toBe(11);
    expect(downloadStore.downloadId).toBe(17);
  });

  it("without a folder or tenant nothing is sent", async () => {
    const ipc = new FakeIpc({ download_start: () => 1 }).install();
    await startDownload();
    expect(buildConfig()).toBeUndefined();
    expect(ipc.calls).toHaveLength(0);
  });

  it("retry marks the download running before the call and clears it when refused", async () => {
    let seenDuringCall: number | undefined;
    const ipc = new FakeIpc({
      download_retry: () => {
        seenDuringCall = downloadStore.downloadId;
        throw appError("abaninja/login-required");
      },
    }).install();
    downloadStore.progress = 40;
    await expect(retryDownload(5)).rejects.toEqual({ code: "abaninja/login-required" });
    expect(seenDuringCall).toBe(5);
    expect(downloadStore.downloadId).toBeUndefined();
    ipc.on("download_retry", () => null);
    await retryDownload(5);
    expect(ipc.callsOf("download_retry")[1].args).toEqual({ downloadId: 5 });
    expect(downloadStore.downloadId).toBe(5);
    expect(downloadStore.progress).toBe(0);
  });

  it("cancel clears the running download only once it answered", async () => {
    let release!: () => void;
    new FakeIpc({ download_cancel: () => new Promise<null>((r) => (release = () => r(null))) }).install();
    downloadStore.downloadId = 9;
    const pending = cancelDownload();
    await new Promise((r) => setTimeout(r, 0));
    expect(downloadStore.downloadId).toBe(9);
    release();
    await pending;
    expect(downloadStore.downloadId).toBeUndefined();
  });
});

describe("store operations", () => {
  it("presets set whole years; a typed date makes the range custom", () => {
    setRangePreset("year-1", new Date(2025, 4, 3));
    expect([formStore.rangeFrom, formStore.rangeTo]).toEqual([new Date(2024, 0, 1), new Date(2024, 11, 31)]);
    expect(formStore.range).toBe("year-1");
    setRangePreset("year-0", new Date(2025, 4, 3));
    expect(formStore.rangeTo).toEqual(new Date(2025, 11, 31));
    setRangeFrom(new Date(2025, 1, 1));
    expect(formStore.range).toBe("custom");
    setRangePreset("custom", new Date(2025, 4, 3));
    expect(formStore.rangeFrom).toEqual(new Date(2025, 1, 1));
  });

  it("the archive duration stays off until the archive is connected", () => {
    setSwidocMode(20);
    expect(formStore.swidoc).toBe(0);
    swidocStore.isSignedIn = true;
    setSwidocMode(20);
    expect(formStore.swidoc).toBe(20);
  });

  it("without a stored folder the destination is Documents/QuillBox, and it is stored", async () => {
    const ipc = new FakeIpc({
      "plugin:path|resolve_directory": () => "/home/u/Documents",
      "plugin:path|join": (a) => (a.paths as string[]).join("/"),
    }).install();
    await restoreDestination();
    expect(ipc.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:path|resolve_directory", { directory: 6 }],
      ["plugin:path|join", { paths: ["/home/u/Documents", "QuillBox"] }],
    ]);
    expect(formStore.destination).toBe("/home/u/Documents/QuillBox");
    expect(localStorage.getItem("destination")).toBe("/home/u/Documents/QuillBox");

    localStorage.setItem("destination", "/data/archive");
    await restoreDestination();
    expect(formStore.destination).toBe("/data/archive");
    expect(ipc.calls).toHaveLength(2);
  });
});
