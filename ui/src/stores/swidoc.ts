import { proxy } from "valtio";

export const swidocStore = proxy<{ isSignedIn: boolean }>({ isSignedIn: false });
