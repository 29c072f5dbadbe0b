// Puts the theme's class on the page before its first paint, so the start screen that the
// page itself holds already has the theme's colours. The theme store (src/stores/theme.ts)
// decides the same way and takes over once the main script runs.
(function () {
  var theme = null;
  try {
    theme = localStorage.getItem("theme");
  } catch (e) {
    theme = null;
  }
  if (theme !== "light" && theme !== "dark") {
    var dark = typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
    theme = dark ? "dark" : "light";
  }
  document.documentElement.classList.add(theme);
})();
