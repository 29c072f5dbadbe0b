// Wrappers of the back end's commands with their store effects, and the store operations.
import { invoke } from "@/lib/ipc";
import { sortTenants } from "@/lib/tenant";
import { toIsoDate } from "@/lib/dates";
import { DOCUMENT_DIRECTORY, joinPath, resolveDirectory } from "@/lib/plugins";
import { Language, type DownloadConfig, type Tenant } from "@/lib/types";
import { abaninjaStore } from "./abaninja";
import { swidocStore } from "./swidoc";
import { downloadStore } from "./download";
import { formStore, rangeOfPreset } from "./form";

export async function checkSignedIn(): Promise<boolean> {
  const signedIn = await invoke<boolean>("abaninja_is_signed_in");
  abaninjaStore.isSignedIn = signedIn;
  return signedIn;
}

export async function signIn(email: string, password: string): Promise<"done" | "otp"> {
  const answer = await invoke<"done" | "otp">("abaninja_sign_in", { username: email, password });
  abaninjaStore.isSignedIn = answer === "done";
  return answer;
}

export async function submitOtp(code: string): Promise<void> {
  await invoke("abaninja_otp", { otp: code });
  abaninjaStore.isSignedIn = true;
}

export async function loadTenants(): Promise<void> {
  const tenants = await invoke<Tenant[]>("abaninja_tenants", { withLogos: "." });
  abaninjaStore.tenants = sortTenants(tenants);
}

export async function restoreSwidoc(): Promise<void> {
  swidocStore.isSignedIn = await invoke<boolean>("swidoc_silent_sign_in");
}

export async function connectSwidoc(token: string): Promise<void> {
  await invoke("swidoc_sign_in", { token });
  swidocStore.isSignedIn = true;
}

export async function disconnectSwidoc(): Promise<void> {
  await invoke("swidoc_sign_out");
  swidocStore.isSignedIn = false;
}

export function buildConfig(): DownloadConfig | undefined {
  const { destination, tenant, rangeFrom, rangeTo, swidoc } = formStore;
  if (!destination || !tenant) return undefined;
  const [from, to] = rangeFrom.getTime() > rangeTo.getTime() ? [rangeTo, rangeFrom] : [rangeFrom, rangeTo];
  return {
    tenantName: tenant.name,
    tenantId: tenant.uuid,
    rangeFrom: toIsoDate(from),
    rangeTo: toIsoDate(to),
    destination,
    swidoc,
    language: tenant.language ?? Language.English,
  };
}

export async function startDownload(): Promise<void> {
  const config = buildConfig();
  if (!config) return;
  downloadStore.downloadId = await invoke<number>("download_start", { config });
}

export async function retryDownload(id: number): Promise<void> {
  downloadStore.downloadId = id;
  try {
    await invoke("download_retry", { downloadId: id });
    downloadStore.progress = 0;
  } catch (e) {
    downloadStore.downloadId = undefined;
    throw e;
  }
}

export async function cancelDownload(): Promise<void> {
  await invoke("download_cancel");
  downloadStore.downloadId = undefined;
}

export function updateRelaunch(oldVersion: string, newVersion: string): Promise<unknown> {
  return invoke("update_relaunch", { oldVersion, newVersion });
}

export function selectTenant(uuid: string): void {
  const tenant = abaninjaStore.tenants.find((t) => t.uuid === uuid);
  if (!tenant) return;
  formStore.tenant = tenant;
  formStore.tenantId = uuid;
}

export function selectFirstTenant(): void {
  if (abaninjaStore.tenants.length > 0) selectTenant(abaninjaStore.tenants[0].uuid);
}

export async function finishSignIn(target: string): Promise<string> {
  await loadTenants();
  selectFirstTenant();
  return target;
}

export function setDestination(path: string): void {
  formStore.destination = path;
  localStorage.setItem("destination", path);
}

export async function restoreDestination(): Promise<void> {
  const stored = localStorage.getItem("destination");
  if (stored) {
    setDestination(stored);
    return;
  }
  const documents = await resolveDirectory(DOCUMENT_DIRECTORY);
  setDestination(await joinPath(documents, "QuillBox"));
}

export function setRangePreset(preset: string, today: Date = new Date()): void {
  const range = rangeOfPreset(preset, today);
  if (range) {
    formStore.rangeFrom = range.rangeFrom;
    formStore.rangeTo = range.rangeTo;
  }
  formStore.range = preset;
}

export function setRangeFrom(date: Date): void {
  formStore.rangeFrom = date;
  formStore.range = "custom";
}

export function setRangeTo(date: Date): void {
  formStore.rangeTo = date;
  formStore.range = "custom";
}

export function setSwidocMode(mode: number): void {
  formStore.swidoc = swidocStore.isSignedIn ? mode : 0;
}
