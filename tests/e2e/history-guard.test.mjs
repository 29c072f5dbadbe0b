// One history, one program, nothing lost: a second program on the same history from another
// runtime folder, signals during a download, folders that are files, a history that lost its
// migration record, and a history a newer build left with more than this one knows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { alive, appEnvironment, display, launchApp, runBinary, startStandin, waitFor } from './lib/harness.mjs';
import {
  button,
  chooseTenant,
  click,
  control,
  dbPath,
  filesBelow,
  isTemporary,
  launch,
  signIn,
  sql,
  startDownload,
  tempHome,
  useDestination,
} from './journey-kit.mjs';

const TENANT = 'Esempio Sagl';
const ID = 'ch.quillbox.app';

const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// A signed-in program in a fresh home whose download of last year hangs mid-body on its
// credit notes, with a temporary file of a hanging transfer on disk.
async function hangingDownload(standin, ctl, name) {
  const home = tempHome(`quillbox-e2e-${name}-`);
  const folder = path.join(home, 'target');
  const app = await launch(standin, { home });
  try {
    await signIn(app, standin.values, { withCode: false });
    await useDestination(app, folder);
    await chooseTenant(app, TENANT);
    await click(app, button('Last year'));
    await ctl.post('/pdf', { scope: 'credit-note', stallAfter: 700 });
    const id = await startDownload(app);
    await waitFor(async () => (await sql(app, `SELECT 1 FROM documents WHERE download_id = ${id} AND state = 1`)).length > 0, {
      what: 'a document Running',
      timeout: 30000,
    });
    await waitFor(() => filesBelow(folder).some(isTemporary), { what: 'a temporary file of a hanging transfer' });
    return { home, folder, app, id };
  } catch (e) {
    await app.close();
    throw e;
  }
}

// Closed the way a closed window closes it: Cancelled with its end, nothing Running, no temporary.
async function assertClosed(app, id, folder) {
  const [row] = await sql(app, `SELECT state, ended_at FROM downloads WHERE id = ${id}`);
  assert.equal(row.state, 4, 'the download is Cancelled');
  assert.ok(row.ended_at, 'with its end time');
  assert.equal((await sql(app, `SELECT count(*) AS n FROM documents WHERE state = 1`))[0].n, 0, 'no document Running');
  assert.deepEqual(filesBelow(folder).filter(isTemporary), []);
}

describe('a download and what ends or meets its program', () => {
  let standin;
  let ctl;

  before(async () => {
    standin = await startStandin(['--documents', '2']);
    ctl = control(standin);
  });
  after(async () => {
    await standin?.stop();
  });

  test('a second program on the same history from another runtime folder exits with a message, and the first download runs on', async () => {
    const { home, folder, app, id } = await hangingDownload(standin, ctl, 'two-programs');
    try {
      const runtime = path.join(home, 'other-runtime');
      fs.mkdirSync(runtime, { mode: 0o700 });
      const second = await runBinary({ ...app.env, XDG_RUNTIME_DIR: runtime });
      assert.equal(second.code, 101, second.output);
      assert.match(second.output, /history database .*default\.db is in use by another running Quillbox \(process \d+\)/);
      // The second program touched nothing: the first one's download is still its own.
      await new Promise((r) => setTimeout(r, 1500));
      const [row] = await sql(app, `SELECT state, ended_at FROM downloads WHERE id = ${id}`);
      assert.deepEqual(row, { state: 1, ended_at: null });
      assert.ok(filesBelow(folder).some(isTemporary), 'the hanging transfer still runs');

      // The first one ends it itself when its window closes.
      const pid = app.pid();
      await app.session.cmd('DELETE', '/window');
      app.session = null;
      await waitFor(() => !alive(pid), { what: 'the first program to exit', timeout: 10000 });
      await assertClosed(app, id, folder);
    } finally {
      await app.close();
      await ctl.post('/pdf/reset');
      fs.rmSync(home, { recursive: true, force: true });
    }
  });

  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    test(`${signal} during a download ends the program as a closed window does: rows closed, no temporary left`, async (t) => {
      const { home, folder, app, id } = await hangingDownload(standin, ctl, signal.toLowerCase());
      try {
        const pid = app.pid();
        assert.ok(pid);
        const sent = Date.now();
        process.kill(pid, signal);
        await waitFor(() => !alive(pid), { what: `the program to exit after ${signal}`, timeout: 10000 });
        // About a second in practice; the bound only catches a hang.
        assert.ok(Date.now() - sent < 10000);
        t.diagnostic(`gone ${Date.now() - sent} ms after ${signal}`);
        app.session = null;
        await assertClosed(app, id, folder);
      } finally {
        await app.close();
        await ctl.post('/pdf/reset');
        fs.rmSync(home, { recursive: true, force: true });
      }
    });
  }
});

describe('a start that cannot use its folders or its history', () => {
  test('a folder of the program or its web view that is a file stops the start with a message naming it', async () => {
    for (const variable of ['XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME']) {
      const home = tempHome('quillbox-e2e-folder-file-');
      try {
        const run = appEnvironment({ home, displayName: await display() });
        const file = path.join(home, 'a-file');
        fs.writeFileSync(file, 'not a folder');
        const result = await runBinary({ ...run.env, [variable]: file });
        assert.equal(result.signal, null, `${variable}: ended by a signal\n${result.output}`);
        assert.equal(result.code, 101, `${variable}: ${result.output}`);
        assert.match(result.output, new RegExp(`folder ${file}/${ID}\\S* cannot be made: ${file} is not a folder`), variable);
      } finally {
        fs.rmSync(home, { recursive: true, force: true });
      }
    }
  });

  test('a history that lost its migration record stops the start with exit 101 and stays byte for byte', async () => {
    const app = await launchApp();
    const home = app.home;
    try {
      await waitFor(() => fs.existsSync(dbPath(app)), { what: 'the history database' });
      await app.close({ keepHome: true });
      execFileSync('sqlite3', [
        dbPath(app),
        `INSERT INTO downloads (started_at, state, tenant_id, tenant_name, range_from, range_to, destination, language, swidoc)
           VALUES ('2024-05-01T10:00:00+00:00', 2, 't', 'Esempio Sagl', '2023-01-01', '2023-12-31', '/tmp/x', 3, 0);
         INSERT INTO documents (uuid, download_id, kind, date, remote_id, file_name, number, state)
           VALUES ('u1', 1, 1, '2023-02-01', 'r1', 'f1', 'n1', 2), ('u2', 1, 2, '2023-03-01', 'r2', 'f2', 'n2', 2);
         DELETE FROM schema_migrations;`,
      ]);
      const before = digest(dbPath(app));
      const result = await runBinary(app.env);
      assert.equal(result.code, 101, result.output);
      assert.match(result.output, /history database .*default\.db is damaged: .*lacks version\(s\) 1, 2/);
      assert.equal(digest(dbPath(app)), before, 'the file is left as it was');
      assert.deepEqual(await sql(app, 'SELECT count(*) AS n FROM documents'), [{ n: 2 }]);
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  });

  test('a history with a column and a table this build does not know starts, and its rows are shown', async () => {
    const first = await launchApp();
    const home = first.home;
    let again;
    try {
      await waitFor(() => fs.existsSync(dbPath(first)), { what: 'the history database' });
      await first.close({ keepHome: true });
      execFileSync('sqlite3', [
        dbPath(first),
        `ALTER TABLE downloads ADD COLUMN note TEXT NOT NULL DEFAULT '';
         CREATE TABLE download_tags (download_id INT NOT NULL, tag TEXT NOT NULL);
         INSERT INTO downloads (started_at, ended_at, state, tenant_id, tenant_name, range_from, range_to, destination, language, swidoc, note)
           VALUES ('2024-05-01T10:00:00+00:00', '2024-05-01T10:01:00+00:00', 2, 't', 'Esempio Sagl', '2023-01-01', '2023-12-31', '/tmp/x', 3, 0, 'newer');`,
      ]);
      again = await launchApp({ home });
      await again.waitFor('#root *', { timeout: 30000 });
      const reply = await again.invoke('plugin:sql|select', { db: 'sqlite:default.db', query: 'SELECT tenant_name FROM downloads', values: [] });
      assert.deepEqual(reply, { ok: true, value: [{ tenant_name: 'Esempio Sagl' }] });
    } finally {
      await again?.close();
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
});
