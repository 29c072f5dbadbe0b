// The web process's memory over a long session of downloads, in the real window under Xvfb:
// signed in to the stand-in, the form's Start and Cancel buttons are clicked N times in turn
// (each pair one download that ends with its toast and system notification), and the resident
// memory (VmRSS) of the WebKit web process is read before the first pair and after the last,
// each time once the page has been idle for a while (toasts closed). Prints one line of the
// benchmark table. Usage: QB_BUILD_DIR=<build> node bench/page-memory.mjs [pairs=300] [gap-ms=2000]
import fs from 'node:fs';

import { descendants, processName, startStandin, waitFor } from '../tests/e2e/lib/harness.mjs';
import { control, launch, signIn } from '../tests/e2e/journey-kit.mjs';

const pairs = Number(process.argv[2] ?? 300);
// A user's pace: the toast of one download is still up (4 s) when the next one ends.
const gapMs = Number(process.argv[3] ?? 2000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function webProcess(app) {
  const found = descendants(app.pid()).filter((p) => processName(p).startsWith('WebKitWebProc'));
  if (found.length !== 1) throw new Error(`expected one web process, found ${found.length}`);
  return found[0];
}

function rssKiB(pid) {
  const m = /^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]);
}

// Idle: no toast on screen, then a pause for the page's timers and collector.
async function settled(app, pid) {
  await waitFor(async () => (await app.execute('return document.querySelectorAll("[data-sonner-toast]").length')) === 0, {
    what: 'the toasts to close',
    timeout: 60000,
  });
  await sleep(10000);
  return rssKiB(pid);
}

// One start and its cancel through the form's buttons, in the page; answers when the form is
// idle again.
const pairScript = `
  const done = arguments[0];
  const start = () => document.querySelector('form button[type="submit"]');
  const cancel = () => [...document.querySelectorAll('form button[type="button"]')].find((b) => b.textContent.trim() === 'Cancel');
  const until = (test, then) => {
    const t0 = performance.now();
    const poll = () => {
      if (test()) then();
      else if (performance.now() - t0 > 20000) done('stuck');
      else setTimeout(poll, 10);
    };
    poll();
  };
  until(() => start() && !start().disabled, () => {
    start().click();
    until(() => cancel() || (start() && !start().disabled && !start().querySelector('svg.animate-spin')), () => {
      const c = cancel();
      if (c) c.click();
      until(() => !cancel() && start() && !start().disabled, () => done('ok'));
    });
  });`;

const standin = await startStandin(['--documents', '4']);
let app;
try {
  app = await launch(standin);
  await signIn(app, standin.values);
  // Each PDF takes a moment, so the cancel meets a running download.
  await control(standin).post('/pdf', { latencyMs: 200 });
  const pid = webProcess(app);
  const before = await settled(app, pid);
  const t0 = Date.now();
  for (let i = 0; i < pairs; i++) {
    const r = await app.executeAsync(pairScript);
    if (r !== 'ok') throw new Error(`pair ${i + 1}: the form did not come back (${r})`);
    await sleep(gapMs);
  }
  const seconds = (Date.now() - t0) / 1000;
  const after = await settled(app, pid);
  if (webProcess(app) !== pid) throw new Error('the web process was replaced during the run');
  const mb = (kib) => (kib / 1024).toFixed(1);
  console.log(
    `| page-memory | web process RSS over ${pairs} start/cancel pairs (${seconds.toFixed(0)} s) | ` +
      `${mb(before)} MB before, ${mb(after)} MB after (${((after - before) / 1024 / pairs * 1024).toFixed(1)} kB per pair) | — | measured |`,
  );
} finally {
  await app?.close();
  await standin.stop();
}
