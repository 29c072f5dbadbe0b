// Build settings (Vite env at build time); defaults match the native build's settings.
const env = import.meta.env;

export const VERSION = "2.0.23";
export const WEBSITE_URL: string = env.VITE_WEBSITE_URL ?? "https://www.quillbox.ch";
export const ABANINJA_LOGO_URL: string =
  env.VITE_ABANINJA_LOGO_URL ?? "https://www.abaninja.ch/images/abaninja-logo.svg";
export const SWIDOC_LOGO_URL: string =
  env.VITE_SWIDOC_LOGO_URL ?? "https://www.swidoc.ch/images/swidoc-logo.svg";
