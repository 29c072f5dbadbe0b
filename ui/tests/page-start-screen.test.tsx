import { readFileSync } from "node:fs";
import path from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { screen } from "@testing-library/react";
import { baseBackend, renderApp, resetStores } from "./app";
import { VERSION } from "@/lib/settings";

const ui = path.resolve(__dirname, "..");

// The page (index.html) holds a copy of the start screen for the time before the main script
// runs; the script's first render replaces it, so both must look the same.
const page = readFileSync(path.join(ui, "index.html"), "utf8");
const pageRoot = () => {
  const doc = new DOMParser().parseFromString(page.replaceAll("%QB_VERSION%", VERSION), "text/html");
  return doc.getElementById("root")!;
};
const classes = (el: Element | null | undefined) => [...(el?.classList ?? [])].sort();

beforeEach(() => {
  resetStores();
  document.documentElement.className = "";
});

describe("start screen before the main script runs", () => {
  it("looks like the start screen's first render: version, the banner's place, Loading...", async () => {
    // An update check that never answers keeps the start screen up.
    await renderApp("/", baseBackend().on("plugin:updater|check", () => new Promise(() => {})), { waitForStart: false });
    const rendered = await screen.findByTestId("start-screen");
    const copy = pageRoot().querySelector("main > div")!;
    expect(classes(copy)).toEqual(classes(rendered));

    const [version, renderedVersion] = [copy.querySelector("span"), rendered.querySelector("span")];
    expect(version?.textContent).toBe(VERSION);
    expect(version?.textContent).toBe(renderedVersion?.textContent);
    expect(classes(version)).toEqual(classes(renderedVersion));

    const column = copy.querySelector("span + div");
    expect(classes(column)).toEqual(classes(rendered.querySelector("span + div")));
    const status = column?.querySelector("p");
    expect(status?.textContent).toBe("Loading...");
    expect(classes(status)).toEqual(classes(screen.getByTestId("start-status")));

    // The banner's place is kept, at the banner's width and its picture's proportions, so
    // nothing moves when the script's render brings the banner in.
    const renderedBanner = rendered.querySelector("img")!;
    const place = column?.firstElementChild;
    expect(place?.tagName).toBe("DIV");
    expect(place?.childElementCount).toBe(0);
    expect(classes(place)).toContain("w-full");
    expect(classes(renderedBanner)).toContain("w-full");
    const [, , width, height] = readFileSync(path.join(ui, "public", "banner.svg"), "utf8")
      .match(/viewBox="([^"]+)"/)![1]
      .split(" ");
    expect(classes(place)).toContain(`aspect-[${width}/${height}]`);
    expect(column?.querySelector("img")).toBeNull();
  });

  it("the theme is on the page before its first paint: a plain script in the head runs while it is read", () => {
    const doc = new DOMParser().parseFromString(page, "text/html");
    const theme = doc.querySelector('head > script[src="/theme.js"]');
    expect(theme).not.toBeNull();
    expect(["type", "async", "defer"].filter((a) => theme?.hasAttribute(a))).toEqual([]);
  });
});

describe("theme script of the page", () => {
  const script = readFileSync(path.join(ui, "public", "theme.js"), "utf8");
  const run = (stored: string | null, systemDark: boolean) => {
    document.documentElement.className = "";
    localStorage.clear();
    if (stored !== null) localStorage.setItem("theme", stored);
    const original = window.matchMedia;
    window.matchMedia = ((query: string) => ({ ...original(query), matches: systemDark })) as typeof window.matchMedia;
    try {
      new Function(script)();
    } finally {
      window.matchMedia = original;
    }
    return document.documentElement.className;
  };

  it.each([
    { stored: "dark", systemDark: false, theme: "dark" },
    { stored: "light", systemDark: true, theme: "light" },
    { stored: null, systemDark: true, theme: "dark" },
    { stored: null, systemDark: false, theme: "light" },
    { stored: "purple", systemDark: true, theme: "dark" },
  ])("stored $stored, system dark $systemDark: the page gets the class $theme", ({ stored, systemDark, theme }) => {
    expect(run(stored, systemDark)).toBe(theme);
  });
});
