// The history details screen of one download with 10,000 documents, in the real window under
// Xvfb: the time from a click on the download's details link in the history list until every
// document of it is on screen (measured in the page, up to the frame after the last one).
// The history database is seeded directly (sqlite3 program) between two starts of the
// program, with 10,000 documents and 500 messages on them. Prints one line of the benchmark
// table. Usage: QB_BUILD_DIR=<build> node bench/history.mjs [runs] [documents]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { launchApp, waitFor } from '../tests/e2e/lib/harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const count = Number(process.argv[3] ?? 10000);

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

let app = await launchApp();
const home = app.home;
const db = path.join(app.dirs.config, 'ch.quillbox.app', 'default.db');
const samples = [];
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
       const t0 = performance.now();
       document.querySelector('tr[data-download-id="' + id + '"] a').click();
       const check = () => {
         if (document.querySelectorAll('[data-document]').length >= count)
           requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
         else requestAnimationFrame(check);
       };
       requestAnimationFrame(check);`,
      [id, count],
    );
    samples.push(ms);
    // Back to the form for the next run.
    await app.execute('history.go(-2); return true;');
    await waitFor(async () => (await app.execute('return location.pathname')) === '/', { what: 'the form' });
  }
} finally {
  await app.close();
  fs.rmSync(home, { recursive: true, force: true });
}
samples.sort((a, b) => a - b);
const median = samples[Math.floor(samples.length / 2)];
console.log(
  `| history | details screen of one download with ${count.toLocaleString('en')} documents, click to all shown | ` +
    `median ${Math.round(median)} ms (min ${Math.round(samples[0])}, max ${Math.round(samples.at(-1))}, ${runs} runs) | — | measured |`,
);
