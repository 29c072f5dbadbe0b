import type { Resource } from "i18next";
import en from "../public/locales/en/translation.json";
import de from "../public/locales/de/translation.json";
import fr from "../public/locales/fr/translation.json";
import it from "../public/locales/it/translation.json";
import { i18n, initI18n } from "@/lib/i18n";

export const resources: Resource = {
  en: { translation: en },
  de: { translation: de },
  fr: { translation: fr },
  it: { translation: it },
};

export async function startI18n(language = "en") {
  if (!i18n.isInitialized) await initI18n(resources);
  await i18n.changeLanguage(language);
  return i18n;
}
