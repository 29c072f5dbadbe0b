import { describe, expect, it, beforeEach } from "vitest";
import { createInstance } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import en from "../public/locales/en/translation.json";
import de from "../public/locales/de/translation.json";
import fr from "../public/locales/fr/translation.json";
import itTexts from "../public/locales/it/translation.json";
import { dateLocale, errorMessage, i18nOptions } from "@/lib/i18n";
import { resources, startI18n } from "./i18n-test";

function flatten(node: object, prefix: string[] = []): [string, string][] {
  return Object.entries(node).flatMap(([k, v]) =>
    typeof v === "string" ? [[[...prefix, k].join("/"), v] as [string, string]] : flatten(v as object, [...prefix, k]),
  );
}

describe("translation files", () => {
  it("all four languages hold the same 131 keys in the same order, none empty", () => {
    const keys = flatten(en).map(([k]) => k);
    expect(keys).toHaveLength(131);
    for (const file of [de, fr, itTexts]) {
      const entries = flatten(file);
      expect(entries.map(([k]) => k)).toEqual(keys);
      for (const [, text] of entries) expect(text.trim()).not.toBe("");
    }
    expect(keys[0]).toBe("shared/errors/network-issues");
    expect(keys[130]).toBe("history/severity/severity-2_other");
  });

  it("placeholders survive translation", () => {
    const english = new Map(flatten(en));
    for (const file of [de, fr, itTexts]) {
      for (const [key, text] of flatten(file)) {
        const wanted = (english.get(key)!.match(/\{\{\w+\}\}/g) ?? []).sort();
        expect((text.match(/\{\{\w+\}\}/g) ?? []).sort(), key).toEqual(wanted);
      }
    }
  });
});

describe("errorMessage", () => {
  beforeEach(async () => {
    await startI18n("en");
  });

  it.each([
    ["download/write-failed", "The file could not be written to disk."],
    ["download/sqlite-failed", "Could not access local database."],
    ["abaninja/login-invalid", "Either the email or the password is incorrect."],
    ["shared/network-issues", "Network is not available."],
    [
      "shared/update-not-writable",
      "Quillbox is installed for all users and cannot be updated from your account. Ask your administrator to install the new version.",
    ],
    ["download/already-downloading", "Another download is currently running."],
    ["history/file-not-found", "The file could not be found."],
  ])("shows %s as its English text", (code, text) => {
    expect(errorMessage(code)).toBe(text);
  });

  it.each([
    ["abaninja/no-such-reason", "abaninja/errors/no-such-reason"],
    ["area/reason/with/slashes", "area/errors/reason/with/slashes"],
    ["noslash", "noslash"],
    ["history/", "history/errors/"],
    ["shared", "shared"],
    ["odd:code/x", "odd:code/errors/x"],
  ])("a code without text (%s) shows the key", (code, key) => {
    expect(errorMessage(code)).toBe(key);
  });

  it("follows the interface language and falls back to English for a regional code", async () => {
    await startI18n("de");
    expect(errorMessage("download/already-downloading")).toBe("Ein anderer Download läuft zurzeit.");
    await startI18n("fr-CH");
    expect(errorMessage("history/file-not-found")).toBe("Le fichier est introuvable.");
  });

  it("fills placeholders without escaping", async () => {
    const i18n = await startI18n("en");
    expect(i18n.t("download/done/message", { done: 5, total: 7 })).toBe("5 of 7 documents were successfully downloaded");
    expect(i18n.t("swidoc/duration/years", { years: "<b>" })).toBe("<b> years");
  });
});

describe("dateLocale", () => {
  it.each([
    ["de", "de-AT"],
    ["en", "en-US"],
    ["fr", "fr-CH"],
    ["it", "it-CH"],
    ["fr-CH", "de-AT"],
    ["en-GB", "de-AT"],
    ["es", "de-AT"],
  ])("%s uses %s", (language, code) => {
    expect(dateLocale(language).code).toBe(code);
  });
});

describe("language detection", () => {
  async function detect(setup: () => void): Promise<string> {
    localStorage.clear();
    sessionStorage.clear();
    setup();
    const instance = createInstance();
    instance.use(LanguageDetector);
    await instance.init(i18nOptions(resources));
    return instance.language;
  }

  function setNavigatorLanguages(languages: string[]) {
    Object.defineProperty(window.navigator, "languages", { value: languages, configurable: true });
    Object.defineProperty(window.navigator, "language", { value: languages[0], configurable: true });
  }

  it("a stored language wins over the system language, and the detected code is stored", async () => {
    expect(
      await detect(() => {
        setNavigatorLanguages(["de-CH"]);
        localStorage.setItem("i18nextLng", "fr");
      }),
    ).toBe("fr");
    expect(localStorage.getItem("i18nextLng")).toBe("fr");
  });

  it("session storage comes after local storage and before the system", async () => {
    expect(
      await detect(() => {
        setNavigatorLanguages(["de"]);
        sessionStorage.setItem("i18nextLng", "it");
      }),
    ).toBe("it");
  });

  it("a Swiss German system gives German with its region kept", async () => {
    expect(await detect(() => setNavigatorLanguages(["de-CH", "en"]))).toBe("de-CH");
    expect(localStorage.getItem("i18nextLng")).toBe("de-CH");
  });

  it("unsupported system languages are skipped, ending at English", async () => {
    expect(await detect(() => setNavigatorLanguages(["es-ES", "pt"]))).toBe("en");
    expect(await detect(() => setNavigatorLanguages(["es-ES", "it-CH"]))).toBe("it-CH");
  });

  it("the lng query parameter comes first", async () => {
    window.history.replaceState(null, "", "/?lng=it");
    try {
      expect(
        await detect(() => {
          setNavigatorLanguages(["de"]);
          localStorage.setItem("i18nextLng", "fr");
        }),
      ).toBe("it");
    } finally {
      window.history.replaceState(null, "", "/");
    }
  });
});
