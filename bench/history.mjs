// The history details screen in the real window under Xvfb, three figures:
// 1. One download with 10,000 documents and 500 messages on them (the history database seeded
//    with the sqlite3 program between two starts of the program): the time from a click on the
//    download's details link in the history list until the summary and the first screenful of
//    documents are drawn (measured in the page, up to the frame after they are there).
// 2. Then scrolled to the end: the frames until the last document is drawn in the viewport.
// 3. A real download of about 3,000 documents from the stand-in (20 ms added to each request),
//    its details screen open while it runs: the CPU time of the web process's main thread per
//    second (the screen reads again once a second), on the details screen less the same span on
//    the form, whose progress bar follows the same events.
// Prints one line of the benchmark table per figure.
// Usage: QB_BUILD_DIR=<build> [QB_HISTORY_ONLY=seeded|live] node bench/history.mjs [runs=5] [documents=10000]
//        [live-documents-per-kind=600]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { descendants, launchApp, processName, startStandin, waitFor } from '../tests/e2e/lib/harness.mjs';
import { launch, signIn, sql, startDownload, useDestination } from '../tests/e2e/journey-kit.mjs';

const runs = Number(process.argv[2] ?? 5);
const count = Number(process.argv[3] ?? 10000);
const livePerKind = Number(process.argv[4] ?? 600);

function seed(db) {
  const now = new Date().toISOString().replace('Z', '+00:00');
  const script = `
    PRAGMA busy_timeout = 5000;
    BEGIN;
    INSERT INTO downloads (started_at, ended_at, state, tenant_id, tenant_name, range_from, range_to, destination, language, swidoc)
      VALUES ('${now}', '${now}', 3, 'bench-tenant', 'Muster AG', '2025-01-01', '2025-12-31', '/tmp/quillbox-bench', 1, 0);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
    INSERT INTO documents (uuid, download_id, kind, date, remote_id, file_name, number, receiver, amount, currency,
                           started_at, ended_at, state)
      SELECT printf('%08x-0000-4000-8000-%012x', i, i), (SELECT MAX(id) FROM downloads), (i % 5) + 1,
             date('2025-01-01', '+' || (i % 365) || ' days'), CAST(100000 + i AS TEXT),
             date('2025-01-01', '+' || (i % 365) || ' days') || '_RE-' || printf('%05d', i) || '_Kunde ' || (i % 97) || '.pdf',
             'RE-' || printf('%05d', i), 'Kunde ' || (i % 97), 100.5 + i, 'CHF', '${now}', '${now}',
             CASE WHEN i % 40 = 0 THEN 3 ELSE 2 END
      FROM n;
    INSERT INTO messages (download_id, document_uuid, instant, severity, code)
      SELECT download_id, uuid, '${now}', CASE WHEN state = 3 THEN 2 ELSE 1 END,
             CASE WHEN state = 3 THEN 'download/fetch-failed' ELSE 'download/file-overwritten' END
      FROM documents WHERE state = 3 OR CAST(remote_id AS INTEGER) % 40 = 20;
    COMMIT;
    SELECT id FROM downloads ORDER BY id DESC LIMIT 1;`;
  // The last line is the id (the pragma answers a line of its own).
  return Number(execFileSync('sqlite3', [db], { input: script, encoding: 'utf8' }).trim().split('\n').at(-1));
}

// In the page: true once the summary and the documents filling the viewport (or all of them)
// are drawn. Works for a list that draws every document as well as for one that draws a window.
const FIRST_SCREEN = `(count) => {
  if (!document.querySelector('[data-testid="summary"] [data-state]')) return false;
  const docs = document.querySelectorAll('[data-document]');
  if (docs.length === 0) return false;
  if (docs.length >= count) return true;
  return docs[docs.length - 1].getBoundingClientRect().bottom >= window.innerHeight;
}`;

// In the page: the last document is drawn and inside the viewport.
const LAST_SHOWN = `(count) => {
  const docs = document.querySelectorAll('[data-document]');
  const last = docs[docs.length - 1];
  if (!last) return false;
  const index = last.getAttribute('data-index');
  if (index !== null ? Number(index) !== count - 1 : docs.length < count) return false;
  const r = last.getBoundingClientRect();
  return r.bottom > 0 && r.top < window.innerHeight;
}`;

async function seededFigures() {
  let app = await launchApp();
  const home = app.home;
  const db = path.join(app.dirs.config, 'ch.quillbox.app', 'default.db');
  const samples = [];
  const frames = [];
  try {
    await waitFor(() => fs.existsSync(db), { what: 'the history database' });
    await app.close({ keepHome: true });
    const id = seed(db);
    app = await launchApp({ home });
    await app.waitFor('header button[aria-label="menu"]', { timeout: 40000 });
    for (let i = 0; i < runs; i++) {
      await app.execute('document.querySelector(\'form a[href^="/history"]\').click(); return true;');
      await app.waitFor(`tr[data-download-id="${id}"] a`);
      const ms = await app.executeAsync(
        `const [id, count, done] = arguments;
         const ready = (${FIRST_SCREEN});
         const t0 = performance.now();
         document.querySelector('tr[data-download-id="' + id + '"] a').click();
         const check = () => {
           if (ready(count)) requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
           else requestAnimationFrame(check);
         };
         requestAnimationFrame(check);`,
        [id, count],
      );
      samples.push(ms);
      const n = await app.executeAsync(
        `const [count, done] = arguments;
         const shown = (${LAST_SHOWN});
         let frames = 0;
         window.scrollTo(0, document.documentElement.scrollHeight);
         const check = () => {
           if (shown(count)) done(frames);
           else if (++frames > 600) done(-1);
           else requestAnimationFrame(check);
         };
         requestAnimationFrame(check);`,
        [count],
      );
      frames.push(n);
      // Back to the form for the next run.
      await app.execute('window.scrollTo(0, 0); history.go(-2); return true;');
      await waitFor(async () => (await app.execute('return location.pathname')) === '/', { what: 'the form' });
    }
  } finally {
    await app.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
  samples.sort((a, b) => a - b);
  const median = samples[Math.floor(samples.length / 2)];
  console.log(
    `| history | details screen of one download with ${count.toLocaleString('en')} documents, click to summary and first screenful drawn | ` +
      `median ${Math.round(median)} ms (min ${Math.round(samples[0])}, max ${Math.round(samples.at(-1))}, ${runs} runs) | < 300 ms | ${median < 300 ? 'within' : 'over'} |`,
  );
  const worst = frames.includes(-1) ? -1 : Math.max(...frames);
  console.log(
    `| history scroll | scrolled to the end: animation frames until the last of ${count.toLocaleString('en')} documents is drawn | ` +
      `${worst < 0 ? 'not within 600 frames' : `at most ${worst} (${frames.join(', ')})`} | ≤ 2 frames | ${worst >= 0 && worst <= 2 ? 'within' : 'over'} |`,
  );
}

// CPU time (ms) the web process's main thread has used so far: its JavaScript, style, layout and
// paint. Read from /proc, so a loaded machine does not count as the page's work.
function mainThreadMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // utime and stime are fields 14 and 15 of the line, in clock ticks of 10 ms
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

async function liveFigure() {
  // Dated this year, the range the form starts with.
  const year = String(new Date().getFullYear());
  const standin = await startStandin(['--documents', String(livePerKind), '--year', year, '--latency-ms', '20']);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quillbox-bench-live-'));
  let app;
  try {
    app = await launch(standin);
    await useDestination(app, folder);
    await signIn(app, standin.values);
    const id = await startDownload(app);
    // The documents are all recorded (Pending) before the workers take the first one.
    await waitFor(async () => (await sql(app, `SELECT count(*) AS n FROM documents WHERE download_id = ${id} AND state <> 0`))[0].n > 0, {
      what: 'the documents of the running download',
      timeout: 60000,
    });
    const [{ n: total }] = await sql(app, `SELECT count(*) AS n FROM documents WHERE download_id = ${id}`);
    const web = descendants(app.pid()).find((p) => processName(p).startsWith('WebKitWebProc'));
    if (!web) throw new Error('no web process found');
    // The screen reads again at most once a second while events arrive (every ~1 s here).
    const seconds = 12;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    // The form first, its progress bar following the same download: what the events alone cost.
    let t = mainThreadMs(web);
    await sleep(seconds * 1000);
    const form = mainThreadMs(web) - t;
    await app.execute(`document.querySelector('form a[href="/history/${id}"]').click(); return true;`);
    await app.waitFor('[data-testid="summary"] [data-state]', { timeout: 30000 });
    await sleep(1000);
    t = mainThreadMs(web);
    await sleep(seconds * 1000);
    const details = mainThreadMs(web) - t;
    const [{ n: stillRunning }] = await sql(app, `SELECT count(*) AS n FROM downloads WHERE id = ${id} AND ended_at IS NULL`);
    const perRead = Math.max(0, details - form) / seconds;
    console.log(
      `| history live | details of a running download of ${total.toLocaleString('en')} documents: main-thread CPU time per once-a-second re-read ` +
        `(the web process's main thread over ${seconds} s on the details screen, less the same span on the form during the same download, per second) | ` +
        `${Math.round(perRead)} ms (${details} ms on the details screen, ${form} ms on the form, in ${seconds} s each` +
        `${stillRunning ? '' : '; the download ended meanwhile'}) | < 50 ms | ${perRead < 50 ? 'within' : 'over'} |`,
    );
    await app.invoke('download_cancel');
  } finally {
    if (app) await app.close();
    await standin.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// QB_HISTORY_ONLY=seeded or =live runs one part alone.
const only = process.env.QB_HISTORY_ONLY;
if (only !== 'live') await seededFigures();
if (only !== 'seeded') await liveFigure();
