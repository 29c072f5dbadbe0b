import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { doneToast } from "@/lib/download-events";
import { SeverityBadge } from "@/components/history-parts";
import { Severity, State } from "@/lib/types";
import { startI18n } from "./i18n-test";
import { status } from "./download-status";

describe("counts take the plural form of the interface language", () => {
  it.each([
    ["en", State.Done, { done: 1, total: 1 }, "1 of 1 document was successfully downloaded"],
    ["en", State.Done, { done: 2, total: 2, warnings: 1 }, "2 of 2 documents were successfully downloaded (1 warning)"],
    ["en", State.Failed, { done: 0, total: 1, errors: 1 }, "The download failed: 0 of 1 document downloaded (1 error)"],
    ["de", State.Done, { done: 1, total: 1 }, "1 von 1 Dokument wurde erfolgreich heruntergeladen"],
    ["de", State.Done, { done: 28, total: 28, warnings: 28 }, "28 von 28 Dokumenten wurden erfolgreich heruntergeladen (28 Warnungen)"],
    ["de", State.Failed, { done: 1, total: 2, warnings: 1, errors: 1 }, "Der Download ist fehlgeschlagen: 1 von 2 Dokumenten heruntergeladen (1 Warnung, 1 Fehler)"],
    ["fr", State.Done, { done: 1, total: 1 }, "1 sur 1 document a été téléchargé avec succès"],
    ["fr", State.Failed, { done: 1, total: 3, errors: 1, warnings: 2 }, "Le téléchargement a échoué : 1 sur 3 documents téléchargés (2 avertissements, 1 erreur)"],
    ["it", State.Done, { done: 1, total: 1 }, "1 di 1 documento è stato scaricato correttamente"],
    ["it", State.Cancelled, { done: 3, total: 5, errors: 1 }, "Il download è stato annullato: 3 di 5 documenti scaricati (1 errore)"],
  ])("%s: state %i with %j reads %j", async (language, state, counts, text) => {
    await startI18n(language);
    expect(doneToast(status(counts), state).message).toBe(text);
  });

  it.each([
    ["en", Severity.Warning, 1, "1 Warning"],
    ["en", Severity.Error, 1, "1 Error"],
    ["en", Severity.Warning, 28, "28 Warnings"],
    ["de", Severity.Warning, 1, "1 Warnung"],
    ["de", Severity.Warning, 28, "28 Warnungen"],
    ["de", Severity.Error, 3, "3 Fehler"],
    ["fr", Severity.Warning, 28, "28 Avertissements"],
    ["fr", Severity.Error, 1, "1 Erreur"],
    ["it", Severity.Warning, 28, "28 Avvisi"],
    ["it", Severity.Error, 2, "2 Errori"],
  ])("%s: the badge of severity %i with %i reads %j", async (language, severity, count, text) => {
    await startI18n(language);
    const { container } = render(<SeverityBadge severity={severity} count={count} />);
    expect(container.textContent).toBe(text);
  });

  it("a badge without a count keeps the severity's own text", async () => {
    await startI18n("de");
    const { container } = render(<SeverityBadge severity={Severity.Warning} />);
    expect(container.textContent).toBe("Warnung");
  });
});
