import "@testing-library/jest-dom/vitest";
import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

// jsdom lacks what the Radix primitives and the theme probe use.
if (!Element.prototype.hasPointerCapture) {
  Element.prototype.hasPointerCapture = () => false;
  Element.prototype.setPointerCapture = () => {};
  Element.prototype.releasePointerCapture = () => {};
}
if (!Element.prototype.scrollIntoView) Element.prototype.scrollIntoView = () => {};
if (!globalThis.ResizeObserver) {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}
if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener() {},
      removeListener() {},
      addEventListener() {},
      removeEventListener() {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}

afterEach(() => {
  cleanup();
});

if (!document.elementFromPoint) document.elementFromPoint = () => null;

// jsdom does not scroll; the virtualized lists scroll the window, so keep scrollY and tell
// listeners as a browser would: after the call, not inside it.
window.scrollTo = ((a?: number | ScrollToOptions, b?: number) => {
  const top = typeof a === "object" ? (a.top ?? window.scrollY) : (b ?? window.scrollY);
  Object.defineProperty(window, "scrollY", { value: top, configurable: true, writable: true });
  setTimeout(() => window.dispatchEvent(new Event("scroll")), 0);
}) as typeof window.scrollTo;
