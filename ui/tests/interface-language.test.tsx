import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Calendar } from "@/components/date-field";
import { i18n } from "@/lib/i18n";
import { renderApp, resetStores, baseBackend } from "./app";
import { startI18n } from "./i18n-test";

beforeEach(() => {
  resetStores();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

function renderCalendar() {
  const day = new Date(2025, 11, 28); // a Sunday
  return render(<Calendar selected={day} month={day} onMonthChange={() => {}} onSelect={() => {}} />);
}

// The weekday row is hidden from screen readers (each day's label names its weekday).
const weekdays = () => Array.from(document.querySelectorAll(".rdp-weekday")).map((h) => h.textContent);

describe("the calendar follows the interface language", () => {
  it("German: Monday first, German names and screen-reader labels", async () => {
    await startI18n("de");
    renderCalendar();
    expect(weekdays()).toEqual(["Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"]);
    expect(document.querySelector(".rdp-weekday")).toHaveAttribute("aria-label", "Montag");
    expect(screen.getByRole("button", { name: "Zum vorherigen Monat" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Zum nächsten Monat" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /^Sonntag, 28\. Dezember 2025, ausgewählt$/ })).toBeInTheDocument();
    expect(screen.getByRole("combobox", { name: "Monat auswählen" })).toHaveDisplayValue("Dez");
    expect(screen.getByRole("grid", { name: "Dezember 2025" })).toBeInTheDocument();
  });

  it.each([
    ["en", "Su", "Go to the Previous Month"],
    ["fr", "lu", "Aller au mois précédent"],
    ["it", "lun", "Vai al mese precedente"],
    ["fr-CH", "lu", "Aller au mois précédent"],
  ])("%s starts the week with %s and labels the previous month %j", async (language, first, previous) => {
    await startI18n(language);
    renderCalendar();
    expect(weekdays()[0]).toBe(first);
    expect(screen.getByRole("button", { name: previous })).toBeInTheDocument();
  });
});

describe("names for screen readers", () => {
  it("the page's lang and the header's names follow the interface language", async () => {
    const user = userEvent.setup();
    await renderApp("/", baseBackend());
    expect(document.documentElement.lang).toBe("en");
    await act(() => i18n.changeLanguage("de"));
    expect(document.documentElement.lang).toBe("de");
    const header = screen.getByRole("banner");
    for (const name of ["Hilfe", "Design", "Menü"]) expect(within(header).getByRole("button", { name })).toBeInTheDocument();
    expect(screen.getByRole("region", { name: /^Benachrichtigungen/ })).toBeInTheDocument();
    await user.click(screen.getByRole("textbox", { name: "Von" }));
    await user.keyboard("{ArrowDown}");
    expect(await screen.findByRole("dialog", { name: "Kalender" })).toBeInTheDocument();
  });
});
