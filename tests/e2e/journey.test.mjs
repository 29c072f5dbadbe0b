// The whole journey of a user in the real window against quillbox-standin: start screen, sign
// in with a one-time code, tenant, range, the folder kept in local storage, the archive
// connected with a token, a download with its progress, toast and notification, the files on
// disk and the rows of the history, the history screens, a failed document retried, open and
// reveal refused for a missing file, deletion, and a restart that keeps the archive token.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { startStandin, waitFor } from './lib/harness.mjs';
import {
  button,
  chooseAction,
  chooseTenant,
  click,
  confirmDialog,
  connectArchive,
  control,
  fileNameOf,
  filesBelow,
  find,
  findX,
  launch,
  menuItem,
  pageNotes,
  pathname,
  privateSession,
  progressValue,
  relativePathOf,
  resetWindow,
  rightClick,
  signIn,
  sql,
  startDownload,
  tempHome,
  tenantText,
  textNode,
  toastMark,
  toasts,
  useDestination,
  waitPath,
  waitToast,
  waitToastsGone,
  waitX,
} from './journey-kit.mjs';

const TEN_YEARS_MS = 316224000000;

describe('the journey of a user', () => {
  let standin;
  let ctl;
  let bus;
  let home;
  let app;
  let year;
  let destination;
  const state = {};

  before(async () => {
    standin = await startStandin(['--documents', '2']);
    ctl = control(standin);
    year = Number(standin.values.DEMO_YEAR);
    state.tenants = await ctl.get('/tenants');
    home = tempHome('quillbox-journey-');
    bus = await privateSession(home);
    app = await launch(standin, { home, bus });
    destination = path.join(home, 'Belege Archiv');
  });

  // The cases build on each other, but a fault one of them sets never reaches the next, also
  // when it fails half-way.
  afterEach(async () => {
    await ctl?.post('/reset');
  });

  after(async () => {
    await app?.close();
    await bus?.stop();
    await standin?.stop();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  test('the start screen hands over to the form, signed out, with the folder kept from the last session', async () => {
    // First start: the documents folder joined with "QuillBox".
    assert.equal(
      await app.execute('return document.querySelector("[data-testid=destination]").textContent'),
      path.join(home, 'Documents', 'QuillBox'),
    );
    assert.equal(await app.execute('return localStorage.getItem("destination")'), path.join(home, 'Documents', 'QuillBox'));
    assert.match(await tenantText(app), /Connect to AbaNinja/);
    assert.equal(await app.execute('return document.querySelector("[data-testid=start-screen]")'), null);
    // A folder chosen in an earlier session comes back from local storage on the next page load.
    await useDestination(app, destination);
    assert.equal(await pathname(app), '/');
  });

  test('signing in with a one-time code returns to the form with the first tenant by name', async () => {
    await signIn(app, standin.values, { withCode: true });
    assert.match(await tenantText(app), new RegExp(state.tenants[0].name));
    assert.equal((await app.invoke('abaninja_is_signed_in')).value, true);
  });

  test('choosing a tenant and last year fills the form', async () => {
    await chooseTenant(app, 'Muster AG');
    await click(app, button('Last year'));
    const dates = await app.execute(
      'return [document.getElementById("range-from").value, document.getElementById("range-to").value]',
    );
    assert.deepEqual(dates, [`01.01.${year}`, `31.12.${year}`]);
  });

  test('connecting the archive with a token sets ten years', async () => {
    await connectArchive(app, standin.values.DEMO_SWIDOC_TOKEN);
    assert.equal(await app.session.enabled(await find(app, '#swidoc')), true);
    await waitX(app, button('Disconnect'));
    // The tenant box shows the first tenant again (the form chose it when it was shown).
    await chooseTenant(app, 'Muster AG');
  });

  test('a download shows its progress, locks the form, and ends with a toast and a notification', async () => {
    // Slow PDFs, so the running view can be watched (also on a busy machine).
    await ctl.post('/pdf', { latencyMs: 800 });
    const id = await startDownload(app);
    state.first = id;
    // While it runs: Cancel instead of Start, every field disabled.
    await waitX(app, button('Cancel'));
    for (const sel of ['#tenant', '#destination', '#range-from', '#swidoc'])
      assert.equal(await app.session.enabled(await find(app, sel)), false, `${sel} is disabled`);
    const seen = [];
    await waitFor(
      async () => {
        const v = await progressValue(app);
        if (v === null) return true; // back to the idle view
        if (seen.at(-1) !== v) seen.push(v);
        return false;
      },
      { timeout: 60000, interval: 50, what: 'the end of the download' },
    );
    assert.ok(seen.some((v) => v > 0 && v < 100), `progress between 0 and 100 was shown (${seen})`);
    assert.deepEqual([...seen].sort((a, b) => a - b), seen, 'progress never goes back');
    await ctl.post('/pdf/reset');

    const catalogue = await ctl.get(`/documents?tenant=${tenantId('Muster AG')}&from=${year}-01-01&to=${year}-12-31`);
    state.catalogue = catalogue;
    const done = await waitToast(app, /documents were successfully downloaded/);
    assert.equal(done.text, `${catalogue.length} of ${catalogue.length} documents were successfully downloaded`);
    assert.equal(done.type, 'success');
    assert.equal(done.link, `/history/${id}`);
    await waitFor(async () => (await pageNotes(app)).length > 0, { what: 'a notification' });
    assert.deepEqual(await pageNotes(app), [{ title: 'Quillbox', body: done.text }]);
    await waitFor(() => bus.notifications().some((n) => n.body === done.text), {
      timeout: 10000,
      what: 'the notification on the desktop',
    });
    assert.equal(bus.notifications().find((n) => n.body === done.text).summary, 'Quillbox');
    await waitX(app, button('Start'));
  });

  test('the files lie below the target folder under their exact names, and each went to the archive', async () => {
    const expected = state.catalogue.map((d) => relativePathOf('Muster AG', d)).sort();
    assert.equal(new Set(expected).size, expected.length);
    assert.deepEqual(filesBelow(destination), expected);
    // Every group folder of the tenant's year exists; the kinds of the advanced plan are all there.
    assert.deepEqual(fs.readdirSync(path.join(destination, 'Muster AG', String(year))).sort(), [
      'Customers',
      'Journal',
      'Suppliers',
    ]);
    assert.deepEqual([...new Set(state.catalogue.map((d) => d.kind))].sort(), [1, 2, 3, 4, 5]);
    const uploads = (await ctl.get('/archive')).uploads;
    assert.equal(uploads.length, expected.length);
    const byName = new Map(uploads.map((u) => [u.metadata.fileName, u]));
    for (const rel of expected) {
      const bytes = fs.readFileSync(path.join(destination, rel));
      assert.equal(bytes.subarray(0, 5).toString(), '%PDF-', rel);
      const up = byName.get(path.basename(rel));
      assert.ok(up, `${rel} was uploaded`);
      assert.equal(up.sha256, crypto.createHash('sha256').update(bytes).digest('hex'), `${rel}: the archive got the file`);
      assert.equal(up.metadata.archiveDuration, TEN_YEARS_MS);
      assert.equal(up.metadata.filePath, `AbaNinja/${path.dirname(rel)}`);
      assert.equal(up.bearerMatches, true);
    }
  });

  test('the history database holds the download, its documents Done and no messages', async () => {
    const [row] = await sql(app, `SELECT * FROM downloads WHERE id = ${state.first}`);
    assert.equal(row.state, 2);
    assert.equal(row.tenant_name, 'Muster AG');
    assert.equal(row.tenant_id, tenantId('Muster AG'));
    assert.equal(row.range_from, `${year}-01-01`);
    assert.equal(row.range_to, `${year}-12-31`);
    assert.equal(row.destination, destination);
    assert.equal(row.language, 1); // de_CH
    assert.equal(row.swidoc, 10);
    for (const t of [row.started_at, row.ended_at]) assert.match(t, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$/);
    assert.ok(row.ended_at >= row.started_at);
    const docs = await sql(app, `SELECT * FROM documents WHERE download_id = ${state.first}`);
    assert.equal(docs.length, state.catalogue.length);
    assert.deepEqual(docs.map((d) => d.file_name).sort(), state.catalogue.map(fileNameOf).sort());
    for (const d of docs) {
      assert.equal(d.state, 2, d.file_name);
      assert.ok(d.started_at && d.ended_at && d.ended_at >= d.started_at, d.file_name);
    }
    const byKind = (k) => docs.filter((d) => d.kind === k).length;
    for (const k of [1, 2, 3, 4, 5]) assert.equal(byKind(k), state.catalogue.filter((d) => d.kind === k).length);
    assert.deepEqual(await sql(app, `SELECT * FROM messages WHERE download_id = ${state.first}`), []);
  });

  test('the history lists the download and its details show every document Done; retry is not offered', async () => {
    await click(app, '//a[normalize-space(.)="Show history"]');
    await waitPath(app, '/history');
    await waitX(app, textNode('Past downloads'));
    const row = await app.execute(
      `return document.querySelector('tbody tr[data-download-id="${state.first}"]')?.textContent ?? null`,
    );
    assert.ok(row, 'the row of the download');
    assert.match(row, /Done/);
    assert.match(row, /Muster AG/);
    assert.match(row, new RegExp(`01\\.01\\.${year} - 31\\.12\\.${year}`));
    assert.match(row, /today at/);
    await click(app, `//tr[@data-download-id="${state.first}"]//a`);
    await waitPath(app, `/history/${state.first}`);
    await waitX(app, textNode('Download history'));
    const summary = await app.execute('return document.querySelector("[data-testid=summary]").textContent');
    assert.equal(summary, `${state.catalogue.length} Done`);
    const names = await app.execute(`return [...document.querySelectorAll('[data-document] [data-file]')].map((s) => s.textContent)`);
    assert.deepEqual([...names].sort(), state.catalogue.map(fileNameOf).sort());
    const retry = await chooseAction(app, 'Retry');
    assert.equal(retry.disabled, true, 'Retry is disabled');
    await retry.close();
  });

  test('open and reveal of a file that was moved away say "The file could not be found."', async () => {
    const name = await app.execute(`return document.querySelector('[data-document] [data-file]').textContent`);
    const rel = filesBelow(destination).find((f) => path.basename(f) === name);
    fs.renameSync(path.join(destination, rel), path.join(home, 'moved-away.pdf'));
    for (const item of ['Open PDF', 'Reveal in folder']) {
      const before = (await toasts(app)).length;
      await rightClick(app, await findX(app, `//*[@data-document]//*[@data-file][normalize-space(.)=${JSON.stringify(name)}]`));
      await click(app, menuItem(item));
      const t = await waitFor(async () => (await toasts(app)).slice(before).find((x) => x.type === 'error'), {
        what: `the error toast of ${item}`,
      });
      assert.equal(t.text, 'The file could not be found.');
    }
    fs.renameSync(path.join(home, 'moved-away.pdf'), path.join(destination, rel));
    await waitToastsGone(app);
    await click(app, '//button[@data-action="close"]');
    await waitPath(app, '/history');
    // The list is read anew before it shows; the closing screen stays until then.
    await waitX(app, textNode('Past downloads'));
    await click(app, '//button[@data-action="close"]');
    await waitPath(app, '/');
  });

  test('a document whose PDF is refused fails alone, and a retry fetches it again', async () => {
    await chooseTenant(app, 'Exemple SA');
    const catalogue = await ctl.get(`/documents?tenant=${tenantId('Exemple SA')}&from=${year}-01-01&to=${year}-12-31`);
    // Hold the PDF host while the documents are listed, then refuse one of them.
    await ctl.post('/pdf/hold');
    const mark = await toastMark(app);
    const id = await startDownload(app);
    state.second = id;
    await waitFor(async () => (await sql(app, `SELECT COUNT(*) AS n FROM documents WHERE download_id = ${id}`))[0].n === catalogue.length, {
      what: 'the documents stored',
    });
    const [victim] = await sql(app, `SELECT * FROM documents WHERE download_id = ${id} AND kind = 2 ORDER BY file_name LIMIT 1`);
    await ctl.post('/pdf', { tenantId: tenantId('Exemple SA'), kind: victim.kind, remoteId: victim.remote_id, status: 403 });
    await ctl.post('/pdf/release');
    const done = await waitToast(app, /^The download failed/, { since: mark, timeout: 60000 });
    assert.equal(done.text, `The download failed: ${catalogue.length - 1} of ${catalogue.length} documents downloaded (1 error)`);
    assert.equal(done.type, 'error');
    const [row] = await sql(app, `SELECT state FROM downloads WHERE id = ${id}`);
    assert.equal(row.state, 3);
    const [failed] = await sql(app, `SELECT state FROM documents WHERE uuid = '${victim.uuid}'`);
    assert.equal(failed.state, 3);
    const msgs = await sql(app, `SELECT document_uuid, severity, code FROM messages WHERE download_id = ${id}`);
    assert.deepEqual(msgs, [{ document_uuid: victim.uuid, severity: 2, code: 'download/fetch-failed' }]);
    const tenantFolder = path.join(destination, 'Exemple SA');
    const expected = catalogue.map((d) => relativePathOf('Exemple SA', d)).sort();
    const missing = expected.find((p) => path.basename(p) === victim.file_name);
    assert.deepEqual(filesBelow(destination).filter((f) => f.startsWith('Exemple SA')), expected.filter((p) => p !== missing));
    assert.equal(fs.readdirSync(path.dirname(path.join(destination, missing))).filter((f) => f.includes('.tmp')).length, 0);
    assert.ok(fs.existsSync(tenantFolder));

    // The details show the failure; Retry takes the failed document again.
    await ctl.post('/pdf/reset');
    await click(app, `//*[@data-sonner-toast]//a[@href="/history/${id}"]`);
    await waitPath(app, `/history/${id}`);
    await waitX(app, textNode('The file could not be downloaded.'));
    const summary = () => app.execute('return document.querySelector("[data-testid=summary]").textContent');
    assert.equal(await summary(), `${catalogue.length - 1} Done1 Error`);
    const mark2 = await toastMark(app);
    await chooseAction(app, 'Retry');
    const again = await waitToast(app, /^1 of 1 document was successfully downloaded$/, { since: mark2, timeout: 60000 });
    assert.equal(again.type, 'success');
    await waitFor(async () => (await summary()) === `${catalogue.length} Done`, { what: 'every document Done' });
    const faded = await app.execute(`return [...document.querySelectorAll('li[data-earlier]')].map((li) => li.textContent)`);
    assert.equal(faded.length, 1);
    assert.match(faded[0], /The file could not be downloaded\./);
    assert.deepEqual(filesBelow(destination).filter((f) => f.startsWith('Exemple SA')), expected);
    const [closed] = await sql(app, `SELECT state FROM downloads WHERE id = ${id}`);
    assert.equal(closed.state, 2);
    const [retried] = await sql(app, `SELECT state FROM documents WHERE uuid = '${victim.uuid}'`);
    assert.equal(retried.state, 2);
  });

  test('deleting a download asks first, removes its rows and keeps its files', async () => {
    const filesBefore = filesBelow(destination);
    await chooseAction(app, 'Delete history');
    await confirmDialog(app);
    // Back one step: to the form, where the toast's link was followed.
    await waitPath(app, '/');
    await click(app, '//a[normalize-space(.)="Show history"]');
    await waitX(app, `//tr[@data-download-id="${state.first}"]`);
    assert.equal(await app.execute(`return document.querySelector('tr[data-download-id="${state.second}"]')`), null);
    for (const [table, key] of [['documents', 'download_id'], ['messages', 'download_id'], ['downloads', 'id']])
      assert.deepEqual(await sql(app, `SELECT * FROM ${table} WHERE ${key} = ${state.second}`), [], table);
    assert.equal((await sql(app, `SELECT COUNT(*) AS n FROM documents WHERE download_id = ${state.first}`))[0].n, state.catalogue.length);
    assert.deepEqual(filesBelow(destination), filesBefore);
  });

  test('the page lets go of every toast of the downloads it ran', async () => {
    await resetWindow(app);
    // What the page removes must be collectable: a toast kept alive by a listener, a store or
    // a closure would add to the web process with every download of a long session.
    await app.execute(`
      window.__letGo = { removed: 0, collected: 0 };
      const registry = new FinalizationRegistry(() => window.__letGo.collected++);
      new MutationObserver((changes) => {
        for (const c of changes)
          for (const n of c.removedNodes)
            if (n.nodeType === 1 && (n.matches('[data-sonner-toast]') || n.querySelector('[data-sonner-toast]'))) {
              window.__letGo.removed++;
              registry.register(n, null);
            }
      }).observe(document.body, { childList: true, subtree: true });
      return true;`);
    const downloads = 12;
    for (let i = 0; i < downloads; i++) {
      const mark = await toastMark(app);
      await startDownload(app);
      await waitToast(app, /documents were successfully downloaded/, { since: mark, timeout: 60000 });
    }
    await waitToastsGone(app);
    // Garbage enough for the collector to run its full cycle, a few times over.
    await waitFor(
      async () => {
        await app.execute('let junk = []; for (let i = 0; i < 100; i++) junk.push(new Array(100000).fill(i)); junk = null; return true;');
        const now = await app.execute('return window.__letGo');
        // A toast for each download shown and removed, and all but a stray one or two collected.
        return now.removed >= downloads && now.collected >= now.removed - 2;
      },
      { timeout: 30000, interval: 1000, what: 'the removed toasts collected' },
    ).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await app.execute('return window.__letGo'))}`);
    });
  });

  test('after a restart the archive is still connected, the sign-in is asked again and the history is kept', async () => {
    await app.close({ keepHome: true });
    app = await launch(standin, { home, bus });
    assert.match(await tenantText(app), /Connect to AbaNinja/);
    await waitX(app, button('Disconnect'));
    assert.match(await app.execute(`return document.getElementById('swidoc').textContent`), /Deactivated/);
    assert.equal(await app.execute('return document.querySelector("[data-testid=destination]").textContent'), destination);
    await click(app, '//a[normalize-space(.)="Show history"]');
    await waitX(app, `//tr[@data-download-id="${state.first}"]`);
  });

  function tenantId(name) {
    const t = state.tenants.find((x) => x.name === name);
    assert.ok(t, `the stand-in has the tenant ${name}`);
    return t.uuid;
  }
});
