// Downloads whose program goes away in the middle: the window closed, or the process killed
// with SIGKILL while transfers hang mid-body. Either way the history is true afterwards (no
// row left Running), no temporary file stays in the user's folders, and a retry brings back
// every document with its complete file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { descendants, processName, startStandin, waitFor } from './lib/harness.mjs';
import {
  button,
  chooseTenant,
  click,
  control,
  filesBelow,
  launch,
  retryFromHistory,
  relativePathOf,
  signIn,
  sql,
  startDownload,
  tempHome,
  useDestination,
  waitEnded,
  waitToast,
} from './journey-kit.mjs';

const PDF_SIZE = 2048; // the stand-in's default
const TENANT = 'Esempio Sagl';

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

const isTemporary = (rel) => /^\.quillbox-\d+-\d+\.part$/.test(path.basename(rel));

async function catalogueOf(ctl, name, year) {
  const t = (await ctl.get('/tenants')).find((x) => x.name === name);
  return ctl.get(`/documents?tenant=${t.uuid}&from=${year}-01-01&to=${year}-12-31`);
}

// Starts a download of last year into `folder` whose credit notes hang mid-body, and waits
// until the other documents are done and a worker holds a hanging one.
async function startHanging(app, ctl, folder) {
  await useDestination(app, folder);
  await chooseTenant(app, TENANT);
  await click(app, button('Last year'));
  await ctl.post('/pdf', { scope: 'credit-note', stallAfter: 700 });
  const id = await startDownload(app);
  await waitFor(
    async () => {
      const docs = await sql(app, `SELECT kind, state FROM documents WHERE download_id = ${id}`);
      return docs.some((d) => d.state === 2) && docs.some((d) => d.kind === 3 && d.state === 1);
    },
    { what: 'documents done and a credit note hanging mid-body', timeout: 30000 },
  );
  // The hanging transfers are written to temporary files beside their targets.
  await waitFor(() => filesBelow(folder).some(isTemporary), { what: 'a temporary file of a hanging transfer' });
  return id;
}


// After the program has gone: the row closed as Cancelled, nothing Running, no temporary file.
async function assertClosed(app, id, folder) {
  const [row] = await sql(app, `SELECT * FROM downloads WHERE id = ${id}`);
  assert.equal(row.state, 4, 'the download is Cancelled');
  assert.ok(row.ended_at, 'with its end time');
  const docs = await sql(app, `SELECT state FROM documents WHERE download_id = ${id}`);
  assert.ok(docs.length > 0);
  assert.ok(
    docs.every((d) => d.state === 0 || d.state === 2),
    `every document Done or Pending: ${JSON.stringify(docs)}`,
  );
  assert.deepEqual(filesBelow(folder).filter(isTemporary), []);
  for (const f of filesBelow(folder)) assert.equal(fs.statSync(path.join(folder, f)).size, PDF_SIZE, f);
}

// Runs the program again in the same folders, retries the download and checks every file.
async function retryAll(standin, ctl, home, id, folder, catalogue) {
  await ctl.post('/pdf/reset');
  const app = await launch(standin, { home });
  try {
    await signIn(app, standin.values, { withCode: false });
    await retryFromHistory(app, id);
    await waitToast(app, /documents were successfully downloaded/, { timeout: 60000 });
    await waitEnded(app, id);
    const [row] = await sql(app, `SELECT * FROM downloads WHERE id = ${id}`);
    assert.equal(row.state, 2);
    assert.ok((await sql(app, `SELECT state FROM documents WHERE download_id = ${id}`)).every((d) => d.state === 2));
    assert.deepEqual(filesBelow(folder), catalogue.map((d) => relativePathOf(TENANT, d)).sort());
    for (const f of filesBelow(folder)) assert.equal(fs.statSync(path.join(folder, f)).size, PDF_SIZE, f);
  } finally {
    await app.close();
  }
}

// SIGKILL, as a crash or the task manager ends it; its web processes go with it.
async function kill(app) {
  const pid = app.pid();
  assert.ok(pid);
  const helpers = descendants(pid);
  process.kill(pid, 'SIGKILL');
  await waitFor(() => !alive(pid), { what: 'the killed program gone' });
  for (const p of helpers) if (processName(p).startsWith('WebKit')) process.kill(p, 'SIGKILL');
  app.session = null;
}

describe('a download whose program goes away', () => {
  let standin;
  let ctl;
  let year;

  before(async () => {
    standin = await startStandin(['--documents', '2']);
    ctl = control(standin);
    year = Number(standin.values.DEMO_YEAR);
  });
  after(async () => {
    await standin?.stop();
  });

  // A signed-in program whose download hangs mid-body in a folder of a fresh home.
  async function hangingDownload(name, folderName) {
    const home = tempHome(`quillbox-e2e-${name}-`);
    const folder = path.join(home, folderName);
    const catalogue = await catalogueOf(ctl, TENANT, year);
    const app = await launch(standin, { home });
    try {
      await signIn(app, standin.values, { withCode: false });
      const id = await startHanging(app, ctl, folder);
      return { home, folder, catalogue, app, id };
    } catch (e) {
      await app.close();
      throw e;
    }
  }

  test('closing the window cancels the download first: rows closed, no temporary file, and a retry completes it', async () => {
    const { home, folder, catalogue, app, id } = await hangingDownload('close', 'closed');
    try {
      const pid = app.pid();
      assert.ok(pid);
      const started = Date.now();
      await app.session.cmd('DELETE', '/window');
      app.session = null;
      await waitFor(() => !alive(pid), { what: 'the program to exit', timeout: 10000 });
      // A couple of seconds in practice; the bound only catches a hang.
      assert.ok(Date.now() - started < 10000);
      await assertClosed(app, id, folder);
    } finally {
      await app.close();
    }
    await retryAll(standin, ctl, home, id, folder, catalogue);
    fs.rmSync(home, { recursive: true, force: true });
  });

  test('killed mid-download and started again: the row Cancelled, documents Pending, its temporaries removed, and a retry completes it', async () => {
    const { home, folder, catalogue, app, id } = await hangingDownload('kill', 'killed');
    try {
      await kill(app);
      // What the kill left: the row Running, a credit note Running, temporaries on disk.
      const [row] = await sql(app, `SELECT state, ended_at FROM downloads WHERE id = ${id}`);
      assert.equal(row.state, 1);
      assert.ok(filesBelow(folder).some(isTemporary));
    } finally {
      await app.close();
    }

    // Started again: the history is closed before the window reads it, and the closed
    // download's temporaries are gone before anything is retried.
    const again = await launch(standin, { home });
    try {
      const [row] = await sql(again, `SELECT state FROM downloads WHERE id = ${id}`);
      assert.equal(row.state, 4);
      assert.equal((await sql(again, `SELECT count(*) AS n FROM documents WHERE state = 1`))[0].n, 0);
      assert.deepEqual(filesBelow(folder).filter(isTemporary), []);
    } finally {
      await again.close();
    }
    await retryAll(standin, ctl, home, id, folder, catalogue);
    assert.deepEqual(filesBelow(folder).filter(isTemporary), []);
    fs.rmSync(home, { recursive: true, force: true });
  });
  test('killed while the documents are listed and started again: the row Cancelled, and a retry lists the range and fetches all of it', async () => {
    const home = tempHome('quillbox-e2e-kill-listing-');
    const folder = path.join(home, 'killed-listing');
    const catalogue = await catalogueOf(ctl, TENANT, year);
    const t = (await ctl.get('/tenants')).find((x) => x.name === TENANT);
    const prefix = `/webapi/accounts/${t.uuid}/accounting_years`;
    const app = await launch(standin, { home });
    let id;
    try {
      await signIn(app, standin.values, { withCode: false });
      await useDestination(app, folder);
      await chooseTenant(app, TENANT);
      await click(app, button('Last year'));
      await ctl.post('/accounting', { delay: { prefix, ms: 20000 } });
      id = await startDownload(app);
      await kill(app);
    } finally {
      await app.close();
      await ctl.post('/accounting', { delay: { prefix, ms: 0 } });
    }

    const again = await launch(standin, { home });
    try {
      const [row] = await sql(again, `SELECT state, ended_at FROM downloads WHERE id = ${id}`);
      assert.equal(row.state, 4);
      assert.ok(row.ended_at);
      assert.deepEqual(await sql(again, `SELECT * FROM documents WHERE download_id = ${id}`), []);
      await signIn(again, standin.values, { withCode: false });
      // A download that stored no document still offers its retry on the details screen.
      await retryFromHistory(again, id);
      await waitFor(
        async () => (await sql(again, `SELECT state FROM downloads WHERE id = ${id}`))[0].state === 2,
        { what: 'the retry to end Done', timeout: 60000 },
      );
      const docs = await sql(again, `SELECT state FROM documents WHERE download_id = ${id}`);
      assert.equal(docs.length, catalogue.length);
      assert.ok(docs.every((d) => d.state === 2));
      assert.deepEqual(filesBelow(folder), catalogue.map((d) => relativePathOf(TENANT, d)).sort());
    } finally {
      await again.close();
    }
    fs.rmSync(home, { recursive: true, force: true });
  });
});
