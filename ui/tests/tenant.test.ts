import { describe, expect, it } from "vitest";
import { sortTenants, tenantInitials } from "@/lib/tenant";

describe("tenantInitials", () => {
  it.each([
    ["Muster Treuhand AG", "MTA"],
    ["Alpha Beta Gamma Delta", "ABD"],
    ["müller & söhne", "MS"],
    ["1st Choice GmbH", "CG"],
    ["Ørsted  Energy", "ØE"],
    ["Ελληνικά Δεδομένα", "ΕΔ"],
    ["", ""],
    ["solo", "S"],
  ])("%j gives %j", (name, initials) => {
    expect(tenantInitials(name)).toBe(initials);
  });
});

describe("tenant order", () => {
  it("sorts by character codes, upper case first, without changing the input", () => {
    const input = [{ uuid: "1", name: "beta" }, { uuid: "2", name: "alpha" }, { uuid: "3", name: "Alpha" }, { uuid: "4", name: "Zeta" }];
    expect(sortTenants(input).map((t) => t.name)).toEqual(["Alpha", "Zeta", "alpha", "beta"]);
    expect(input[0].name).toBe("beta");
  });
});
