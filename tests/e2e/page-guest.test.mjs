// The page as a guest of the program: a damaged history stops the start with a clear message,
// and a web process that dies brings the page back by itself.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { descendants, grabDisplay, launchApp, processName, runBinary, waitFor } from './lib/harness.mjs';

const historyFile = (app) => path.join(app.dirs.config, 'ch.quillbox.app', 'default.db');
const logText = (app) => {
  try {
    return fs.readFileSync(path.join(app.dirs.data, 'ch.quillbox.app', 'logs', 'Quillbox.log'), 'utf8');
  } catch {
    return '';
  }
};

// The WebKit web processes below the program (their name is cut to 15 characters).
function webProcesses(app) {
  const program = app.pid();
  return program ? descendants(program).filter((p) => processName(p).startsWith('WebKitWebProc')) : [];
}

const screen = (app) => grabDisplay(app.env).data;

// Share of pixels that differ between two pictures of the display.
function differingShare(a, b) {
  if (a.length !== b.length) return 1;
  let n = 0;
  for (let i = 0; i < a.length; i += 4) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) n++;
  return n / (a.length / 4);
}

// A picture once the screen has stopped changing (the start screen's fade is over).
async function settledPicture(app) {
  let last = screen(app);
  return waitFor(
    async () => {
      await new Promise((r) => setTimeout(r, 500));
      const now = screen(app);
      const same = differingShare(last, now) === 0;
      last = now;
      return same && now;
    },
    { timeout: 20000, what: 'a still screen' },
  );
}

async function formShown(app, timeout) {
  await waitFor(
    () => app.execute('return document.querySelector(\'header button[aria-label="menu"]\') !== null && document.querySelector("form") !== null'),
    { timeout, what: 'the download form' },
  );
}

describe('the page as a guest', () => {
  test('a history without its downloads table stops the start with exit 101 and says why', async () => {
    const app = await launchApp();
    const home = app.home;
    try {
      await waitFor(() => fs.existsSync(historyFile(app)), { what: 'the history database' });
      await app.close({ keepHome: true });
      execFileSync('sqlite3', [historyFile(app), 'DROP TABLE downloads;']);
      const result = await runBinary(app.env);
      assert.equal(result.code, 101, result.output);
      assert.match(result.output, /history database .* is damaged: the table downloads is missing/);
      assert.match(logText(app), /the table downloads is missing/, 'the log names it too');
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  });

  test('a killed web process comes back with the form, and a second death soon after waits before it reloads', async () => {
    const app = await launchApp();
    try {
      await formShown(app, 40000);
      const destination = await app.execute('return localStorage.getItem("destination")');
      assert.ok(destination, 'the start screen stored the target folder');
      const form = await settledPicture(app);

      // WebKitWebDriver ends its session when the page's process dies, so from here on the
      // window is looked at through the display: the form is back when the screen shows it
      // pixel for pixel as before (the target folder restored into it included).
      const first = webProcesses(app);
      assert.ok(first.length > 0, 'a web process runs');
      for (const p of first) process.kill(p, 'SIGKILL');
      await waitFor(() => logText(app).includes('(it crashed); reloading the page'), {
        timeout: 10000,
        what: 'the reload in the log',
      });
      // The window may keep the dead page's last picture until the new page paints, so the
      // reload is seen by its new web process first, then by the form on screen.
      const servedAnew = (dead) => webProcesses(app).some((p) => !dead.includes(p));
      await waitFor(() => servedAnew(first), { timeout: 40000, what: 'a new web process for the page' });
      await waitFor(() => differingShare(form, screen(app)) === 0, { timeout: 40000, what: 'the form back on screen' });

      // Dying again at once: the reload waits for the pause instead of looping.
      const second = webProcesses(app);
      for (const p of second) process.kill(p, 'SIGKILL');
      const delayed = await waitFor(() => /again soon after a reload; reloading the page in (\d+) ms/.exec(logText(app)), {
        timeout: 10000,
        what: 'the delayed reload in the log',
      });
      const seen = Date.now();
      const pause = Number(delayed[1]);
      await waitFor(() => servedAnew(second), { timeout: pause + 40000, what: 'a new web process after the pause' });
      // The line is seen up to a poll after it was written, hence the slack.
      const waited = Date.now() - seen;
      assert.ok(waited >= pause - 1000, `the page came back ${waited} ms after the line, before its pause of ${pause} ms`);
      await waitFor(() => differingShare(form, screen(app)) === 0, { timeout: 60000, what: 'the form back after the pause' });
    } finally {
      await app.close();
    }
  });
});
