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
