import { useState } from "react";
import { useTranslation } from "react-i18next";
import { DayPicker, type DayPickerLocale } from "react-day-picker";
import { deAT, enUS, frCH, itCH } from "react-day-picker/locale";
import "react-day-picker/style.css";
import { CalendarDays } from "lucide-react";
import { format } from "date-fns";
import { formatDateField, parseDateField } from "@/lib/dates";
import { baseLanguage } from "@/lib/i18n";
import { cn } from "@/lib/utils";
import { Popover, PopoverAnchor, PopoverContent, PopoverTrigger } from "./ui/popover";

// The picker's locales carry its own translated labels for screen readers besides the date
// library's names and the first day of the week (Monday in de-AT, fr-CH and it-CH, Sunday in
// en-US). A regional code uses its base language: the calendar of a fr-CH user is French.
const CALENDAR_LOCALES: Record<string, DayPickerLocale> = { de: deAT, en: enUS, fr: frCH, it: itCH };

export function calendarLocale(language: string | undefined): DayPickerLocale {
  return CALENDAR_LOCALES[baseLanguage(language)] ?? enUS;
}

export function Calendar({
  selected,
  month,
  onMonthChange,
  onSelect,
}: {
  selected: Date;
  month: Date;
  onMonthChange: (month: Date) => void;
  onSelect: (date: Date) => void;
}) {
  const { i18n } = useTranslation();
  const year = new Date().getFullYear();
  const locale = calendarLocale(i18n.language);
  return (
    <DayPicker
      locale={locale}
      mode="single"
      required
      selected={selected}
      onSelect={(d) => d && onSelect(d)}
      month={month}
      onMonthChange={onMonthChange}
      captionLayout="dropdown"
      startMonth={new Date(year - 100, 0)}
      endMonth={new Date(year, 11)}
      showOutsideDays
      formatters={{ formatMonthDropdown: (m) => format(m, "LLL", { locale }) }}
    />
  );
}

// A date typed as "dd.MM.yyyy" or "dd.MM.yy", with a calendar below it.
export function DateField({
  value,
  onChange,
  disabled,
  id,
  label,
}: {
  value: Date;
  onChange: (date: Date) => void;
  disabled?: boolean;
  id?: string;
  label?: string;
}) {
  const { t } = useTranslation();
  const [text, setText] = useState(() => formatDateField(value));
  const [focused, setFocused] = useState(false);
  const [open, setOpen] = useState(false);
  const [month, setMonth] = useState(value);
  const shown = focused ? text : formatDateField(value);

  return (
    <Popover open={open && !disabled} onOpenChange={setOpen}>
      <PopoverAnchor asChild>
        <div className="relative w-40">
          <input
            id={id}
            aria-label={label}
            required
            disabled={disabled}
            value={shown}
            onFocus={() => {
              setText(formatDateField(value));
              setFocused(true);
            }}
            onBlur={() => setFocused(false)}
            onChange={(e) => {
              setText(e.target.value);
              const date = parseDateField(e.target.value);
              if (date) {
                onChange(date);
                setMonth(date);
              }
            }}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") {
                e.preventDefault();
                setOpen(true);
              }
            }}
            className={cn(
              "flex h-9 w-full rounded-md border border-input bg-transparent px-8 py-1 text-center text-sm shadow-xs outline-none focus-visible:border-ring focus-visible:ring-2 focus-visible:ring-ring/40 disabled:cursor-not-allowed disabled:opacity-50",
            )}
          />
          <PopoverTrigger asChild>
            <button
              type="button"
              tabIndex={-1}
              disabled={disabled}
              aria-label={t("shared/labels/calendar")}
              className="absolute top-1/2 right-1.5 -translate-y-1/2 rounded p-1 text-muted-foreground hover:text-foreground disabled:opacity-50"
            >
              <CalendarDays className="size-4" />
            </button>
          </PopoverTrigger>
        </div>
      </PopoverAnchor>
      <PopoverContent align="end" className="w-auto p-2" aria-label={t("shared/labels/calendar")}>
        <Calendar
          selected={value}
          month={month}
          onMonthChange={setMonth}
          onSelect={(date) => {
            onChange(date);
            setText(formatDateField(date));
            setMonth(date);
            setOpen(false);
          }}
        />
      </PopoverContent>
    </Popover>
  );
}
