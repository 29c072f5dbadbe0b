import { format, formatRelative, isSameDay, type Locale } from "date-fns";

// Date-field reading: "dd.MM.yyyy" when there are three parts and the last has more than two
// characters, else "dd.MM.yy" (two-digit years land in [year-50, year+49]).
export function parseDateField(text: string, today: Date = new Date()): Date | undefined {
  const parts = text.split(".");
  const longYear = parts.length === 3 && parts[2].length > 2;
  const match = (longYear ? /^(\d{1,2})\.(\d{1,2})\.(\d{1,4})$/ : /^(\d{1,2})\.(\d{1,2})\.(\d{1,2})$/).exec(
    text,
  );
  if (!match) return undefined;
  const day = Number(match[1]);
  const month = Number(match[2]);
  let year = Number(match[3]);
  if (!longYear) year = twoDigitYear(year, today.getFullYear());
  if (year < 1) return undefined;
  const date = new Date(2000, month - 1, day);
  date.setFullYear(year, month - 1, day);
  date.setHours(0, 0, 0, 0);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return undefined;
  return date;
}

export function twoDigitYear(yy: number, currentYear: number): number {
  const start = currentYear - 50;
  return start + ((((yy - start) % 100) + 100) % 100);
}

export function formatDateField(date: Date | undefined): string {
  return date ? format(date, "dd.MM.yyyy") : "";
}

function pad(n: number, width: number): string {
  return String(n).padStart(width, "0");
}

// Local calendar date as "YYYY-MM-DD".
export function toIsoDate(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}

// A stored "YYYY-MM-DD" as the local calendar date it names.
export function fromIsoDate(text: string): Date | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return undefined;
  const date = new Date(2000, 0, 1);
  date.setFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  date.setHours(0, 0, 0, 0);
  return date;
}

export function formatIsoDate(text: string): string {
  const date = fromIsoDate(text);
  return date ? format(date, "dd.MM.yyyy") : text;
}

// RFC 3339 text -> nanoseconds since the epoch, so instants with fractions of different lengths
// compare exactly.
export function instantNanos(text: string | null | undefined): bigint | undefined {
  if (!text) return undefined;
  const m = /^(.*T\d{2}:\d{2}:\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:\d{2})$/i.exec(text);
  if (!m) {
    const ms = Date.parse(text);
    return Number.isNaN(ms) ? undefined : BigInt(ms) * 1_000_000n;
  }
  const ms = Date.parse(m[1] + m[3]);
  if (Number.isNaN(ms)) return undefined;
  const frac = (m[2] ?? "").slice(0, 9).padEnd(9, "0");
  return BigInt(ms) * 1_000_000n + BigInt(frac);
}

export function parseInstant(text: string): Date {
  return new Date(text);
}

// Relative form: the day relative to today with the time; beyond a week the short date and time.
export function formatRelativeInstant(text: string, locale: Locale, now: Date = new Date()): string {
  const date = parseInstant(text);
  if (Number.isNaN(date.getTime())) return text;
  const withTime: Locale = {
    ...locale,
    formatRelative: (token, d, base, options) =>
      token === "other" ? "P p" : locale.formatRelative!(token, d, base, options),
  };
  return formatRelative(date, now, { locale: withTime });
}

// The list screen's start column: relative form today, otherwise "dd.MM.yyyy HH:mm".
export function formatStartedAt(text: string, locale: Locale, now: Date = new Date()): string {
  const date = parseInstant(text);
  if (Number.isNaN(date.getTime())) return text;
  if (isSameDay(date, now)) return formatRelativeInstant(text, locale, now);
  return format(date, "dd.MM.yyyy HH:mm");
}
