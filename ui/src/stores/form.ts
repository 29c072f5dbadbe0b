import { proxy } from "valtio";
import type { Tenant } from "@/lib/types";

export type RangePreset = string;

export type FormState = {
  tenantId?: string;
  tenant?: Tenant;
  destination?: string;
  rangeFrom: Date;
  rangeTo: Date;
  range: RangePreset;
  swidoc: number;
};

function yearRange(year: number): { rangeFrom: Date; rangeTo: Date } {
  return { rangeFrom: new Date(year, 0, 1), rangeTo: new Date(year, 11, 31) };
}

export const formStore = proxy<FormState>({
  tenantId: undefined,
  tenant: undefined,
  destination: undefined,
  ...yearRange(new Date().getFullYear()),
  range: "year-0",
  swidoc: 0,
});

export function rangeOfPreset(preset: string, today: Date = new Date()): { rangeFrom: Date; rangeTo: Date } | undefined {
  const [kind, n] = preset.split("-");
  if (kind !== "year") return undefined;
  const years = Number.parseInt(n ?? "", 10);
  if (Number.isNaN(years)) return undefined;
  return yearRange(today.getFullYear() - years);
}
