import { useState } from "react";
import { DayPicker } from "react-day-picker";
import "react-day-picker/style.css";
import { CalendarDays } from "lucide-react";
import { formatDateField, parseDateField } from "@/lib/dates";
import { cn } from "@/lib/utils";
import { Popover, PopoverAnchor, PopoverContent, PopoverTrigger } from "./ui/popover";

const monthFormat = new Intl.DateTimeFormat(undefined, { month: "short" });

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
  const year = new Date().getFullYear();
  return (
    <DayPicker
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
      formatters={{ formatMonthDropdown: (m) => monthFormat.format(m) }}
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
              aria-label="calendar"
              className="absolute top-1/2 right-1.5 -translate-y-1/2 rounded p-1 text-muted-foreground hover:text-foreground disabled:opacity-50"
            >
              <CalendarDays className="size-4" />
            </button>
          </PopoverTrigger>
        </div>
      </PopoverAnchor>
      <PopoverContent align="end" className="w-auto p-2">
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
