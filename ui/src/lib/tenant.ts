import type { Tenant } from "./types";

export function tenantInitials(name: string): string {
  const letters = name
    .split(" ")
    .map((part) => Array.from(part)[0] ?? "")
    .filter((c) => /^\p{L}$/u.test(c));
  const kept = letters.length > 3 ? [letters[0], letters[1], letters[letters.length - 1]] : letters;
  return kept.join("").toUpperCase();
}

// By name, by character codes (upper case before lower case), not by locale.
export function sortTenants(tenants: Tenant[]): Tenant[] {
  return [...tenants].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

const DARK_TEXT = "#111827";
const LIGHT_TEXT = "#ffffff";

function luminance(hex: string): number | undefined {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return undefined;
  const digits = m[1].length === 3 ? [...m[1]].map((d) => d + d).join("") : m[1];
  const channel = (i: number) => {
    const c = Number.parseInt(digits.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
}

// The colour of the initials on the tenant's own colour: dark or white, whichever reads better
// (white on a light green could not be read). A colour that is not a hex value keeps white.
export function initialsTextColor(background: string | null | undefined): string {
  const bg = background ? luminance(background) : undefined;
  if (bg === undefined) return LIGHT_TEXT;
  const dark = luminance(DARK_TEXT)!;
  return (bg + 0.05) / (dark + 0.05) > 1.05 / (bg + 0.05) ? DARK_TEXT : LIGHT_TEXT;
}
