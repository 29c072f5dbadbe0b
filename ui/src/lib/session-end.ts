import { abaninjaStore } from "@/stores/abaninja";
import { invoke } from "./ipc";

export const LOGIN_REQUIRED = "abaninja/login-required";

// Opens the sign-in screen; set by the router once it exists.
let openSignIn: (() => void) | undefined;

export function onSessionEnd(open: () => void): void {
  openSignIn = open;
}

// The back end holds no accounting session any more (the identity provider refused a refresh,
// or a command found nobody signed in): the page stops counting as signed in and signs in anew.
export function sessionEnded(): void {
  abaninjaStore.isSignedIn = false;
  openSignIn?.();
}

// A download's documents fail one by one when the session ends under them; after a failed
// download the back end is asked whether the session still holds.
export async function checkSessionAfterFailure(): Promise<void> {
  try {
    if (!(await invoke<boolean>("abaninja_is_signed_in"))) sessionEnded();
  } catch (e) {
    console.error(e);
  }
}
