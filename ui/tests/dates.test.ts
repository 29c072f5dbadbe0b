import { describe, expect, it } from "vitest";
import { enUS } from "date-fns/locale";
import {
  formatDateField,
  formatIsoDate,
  formatStartedAt,
  instantNanos,
  parseDateField,
  toIsoDate,
  twoDigitYear,
} from "@/lib/dates";

const in2025 = new Date(2025, 5, 15);

describe("typing a date", () => {
  it.each([
    ["1.2.25", "2025-02-01"],
    ["01.02.2025", "2025-02-01"],
    ["1.2.80", "1980-02-01"],
    ["31.12.74", "2074-12-31"],
    ["1.1.75", "1975-01-01"],
    ["1.1.00", "2000-01-01"],
    ["1.1.5", "2005-01-01"],
    ["29.02.2024", "2024-02-29"],
    ["5.3.199", "0199-03-05"],
  ])("%s reads as %s", (text, iso) => {
    const date = parseDateField(text, in2025);
    expect(date && toIsoDate(date).padStart(10, "0")).toBe(iso);
  });

  it.each([
    "31.02.2025",
    "29.02.2025",
    "32.01.2025",
    "1.13.2025",
    "0.1.2025",
    "1.2",
    "1.2.2025x",
    "1.2.2025 ",
    "1.2.20255",
    "a.b.cc",
    "",
    "1-2-2025",
    "111.2.2025",
  ])("%j changes nothing", (text) => {
    expect(parseDateField(text, in2025)).toBeUndefined();
  });

  it("the two-digit window moves with the current year", () => {
    expect(twoDigitYear(75, 2025)).toBe(1975);
    expect(twoDigitYear(74, 2025)).toBe(2074);
    expect(twoDigitYear(76, 2026)).toBe(1976);
    expect(twoDigitYear(75, 2026)).toBe(2075);
    expect(parseDateField("1.1.76", new Date(2026, 0, 1))!.getFullYear()).toBe(1976);
  });

  it("shows dates as dd.MM.yyyy and sends them as local calendar dates", () => {
    expect(formatDateField(new Date(2025, 2, 1))).toBe("01.03.2025");
    expect(toIsoDate(new Date(2025, 2, 1))).toBe("2025-03-01");
    expect(toIsoDate(new Date(2025, 11, 31, 23, 59))).toBe("2025-12-31");
    expect(formatIsoDate("2024-01-05")).toBe("05.01.2024");
  });
});

describe("instants", () => {
  it("compare exactly across fraction lengths", () => {
    const a = instantNanos("2025-05-01T10:00:00+00:00")!;
    const b = instantNanos("2025-05-01T10:00:00.000000001+00:00")!;
    const c = instantNanos("2025-05-01T10:00:00.5+00:00")!;
    const d = instantNanos("2025-05-01T12:00:00.4+02:00")!;
    expect(a < b).toBe(true);
    expect(b < c).toBe(true);
    expect(d < c).toBe(true);
    expect(instantNanos(null)).toBeUndefined();
  });

  it("a start today is relative, one yesterday is dd.MM.yyyy HH:mm", () => {
    const now = new Date(2025, 5, 15, 18, 0);
    const today = new Date(2025, 5, 15, 9, 5).toISOString();
    const yesterday = new Date(2025, 5, 14, 9, 5).toISOString();
    expect(formatStartedAt(today, enUS, now)).toBe("today at 9:05 AM");
    expect(formatStartedAt(yesterday, enUS, now)).toBe("14.06.2025 09:05");
  });
});
