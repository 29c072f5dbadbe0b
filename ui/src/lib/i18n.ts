import i18next, { type i18n as I18n, type InitOptions, type Resource } from "i18next";
import { initReactI18next } from "react-i18next";
import HttpBackend from "i18next-http-backend";
import LanguageDetector from "i18next-browser-languagedetector";
import type { Locale } from "date-fns";
import { deAT, enUS, frCH, itCH } from "date-fns/locale";

export const SUPPORTED_LANGUAGES = ["en", "de", "fr", "it"] as const;

export const DETECTION_ORDER = [
  "querystring",
  "cookie",
  "localStorage",
  "sessionStorage",
  "navigator",
  "htmlTag",
] as const;

export function i18nOptions(resources?: Resource): InitOptions {
  return {
    supportedLngs: [...SUPPORTED_LANGUAGES],
    nonExplicitSupportedLngs: true,
    fallbackLng: "en",
    ns: ["translation"],
    defaultNS: "translation",
    keySeparator: "/",
    // error codes are free text; ":" must never be read as a namespace
    nsSeparator: false,
    interpolation: { escapeValue: false },
    returnNull: false,
    detection: {
      order: [...DETECTION_ORDER],
      lookupQuerystring: "lng",
      lookupLocalStorage: "i18nextLng",
      lookupSessionStorage: "i18nextLng",
      caches: ["localStorage"],
    },
    ...(resources
      ? { resources }
      : { backend: { loadPath: "/locales/{{lng}}/{{ns}}.json" } }),
    react: { useSuspense: false },
  };
}

export const i18n: I18n = i18next.createInstance();

// Starts the translation layer; the http backend is left out when resources are given (tests).
export async function initI18n(resources?: Resource): Promise<I18n> {
  if (!resources) i18n.use(HttpBackend);
  i18n.use(LanguageDetector).use(initReactI18next);
  // Screen readers pick their voice from the page's language.
  i18n.on("languageChanged", (lng) => document.documentElement.setAttribute("lang", lng));
  await i18n.init(i18nOptions(resources));
  return i18n;
}

// "area/reason" -> text of "area/errors/reason"; a key without text shows the key.
export function errorMessage(code: string, instance: I18n = i18n): string {
  const key = code.replace("/", "/errors/");
  const text = instance.t(key, { returnObjects: true, defaultValue: key });
  return typeof text === "string" ? text : key;
}

// The base language of a code ("fr-CH" gives "fr").
export function baseLanguage(language: string | undefined = i18n.language): string {
  return (language ?? "").split("-")[0];
}

export function dateLocale(language: string | undefined = i18n.language): Locale {
  switch (language) {
    case "de":
      return deAT;
    case "en":
      return enUS;
    case "fr":
      return frCH;
    case "it":
      return itCH;
    default:
      return deAT;
  }
}
