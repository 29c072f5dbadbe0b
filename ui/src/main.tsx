import "./index.css";

// The page itself holds the start screen (index.html). The application's code (most of the
// front end's bytes) is loaded after the window has painted it, so parsing that code does not
// hold back the first paint. A page that is not drawn runs no animation frame; the timer
// starts it then.
const FIRST_PAINT_WAIT_MS = 100;
let started = false;
function load() {
  if (started) return;
  started = true;
  import("./app").then(({ start }) => start(), (e) => console.error(e));
}
requestAnimationFrame(() => setTimeout(load, 0));
setTimeout(load, FIRST_PAINT_WAIT_MS);
