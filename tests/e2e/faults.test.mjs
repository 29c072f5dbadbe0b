// Downloads that meet trouble, in the real window against quillbox-standin: a PDF connection
// dropped in the middle of the body, PDFs refused with 403, access tokens that expire during
// the download, the archive rejecting the token, a cancel while the documents are listed and
// while the workers run, and a reload of the page during a download. Each ends with the right
// states, messages and files, and a retry brings back what was missing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import { startStandin, waitFor } from './lib/harness.mjs';
import {
  button,
  chooseTenant,
  click,
  connectArchive,
  control,
  filesBelow,
  findX,
  launch,
  pageNotes,
  pathname,
  privateSession,
  recordPage,
  retryFromHistory,
  relativePathOf,
  resetWindow,
  signIn,
  sql,
  startDownload,
  tempHome,
  toasts,
  useDestination,
  waitEnded,
  waitMain,
  waitPath,
  waitToast,
  waitToastsGone,
  waitX,
} from './journey-kit.mjs';

const PDF_SIZE = 2048; // the stand-in's default

async function useFolderAndRange(app, folder, tenant) {
  await useDestination(app, folder);
  await chooseTenant(app, tenant);
  await click(app, button('Last year'));
}

async function catalogueOf(ctl, tenants, name, year) {
  const t = tenants.find((x) => x.name === name);
  return ctl.get(`/documents?tenant=${t.uuid}&from=${year}-01-01&to=${year}-12-31`);
}

const docsOf = (app, id) => sql(app, `SELECT * FROM documents WHERE download_id = ${Number(id)}`);
const messagesOf = (app, id) =>
  sql(app, `SELECT document_uuid, severity, code FROM messages WHERE download_id = ${Number(id)} ORDER BY id`);
const downloadRow = async (app, id) => (await sql(app, `SELECT * FROM downloads WHERE id = ${Number(id)}`))[0];


// From a history screen back to the form with the close buttons, as a user goes: one screen
// at a time, each click only once the screen before has gone.
async function backToForm(app) {
  await waitToastsGone(app);
  for (let i = 0; i < 4; i++) {
    const here = await pathname(app);
    if (here === '/') break;
    try {
      await click(app, '//button[@aria-label="close"]');
    } catch (e) {
      await app.screenshot(`back-to-form-${i}`).catch(() => {});
      throw e;
    }
    await waitFor(async () => (await pathname(app)) !== here, { what: `the screen ${here} closed` });
  }
  await waitPath(app, '/');
}

describe('downloads that meet trouble', () => {
  let standin;
  let ctl;
  let tenants;
  let year;
  let home;
  let app;

  before(async () => {
    standin = await startStandin(['--documents', '2']);
    ctl = control(standin);
    tenants = await ctl.get('/tenants');
    year = Number(standin.values.DEMO_YEAR);
    app = await launch(standin);
    home = app.home;
    await signIn(app, standin.values, { withCode: false });
  });

  // Each case sets its own faults; none may reach the next case, also when a case fails half-way
  // (a download left running, a history screen open, the archive still connected).
  beforeEach(async () => {
    await ctl.post('/reset');
  });
  afterEach(async () => {
    await ctl.post('/reset');
    await resetWindow(app, { disconnect: true });
  });

  after(async () => {
    await app?.close();
    await standin?.stop();
  });

  test('a PDF connection dropped mid-body fails that document, leaves no partial file and keeps the earlier one', async () => {
    const folder = path.join(home, 'dropped');
    await useFolderAndRange(app, folder, 'Esempio Sagl');
    const catalogue = await catalogueOf(ctl, tenants, 'Esempio Sagl', year);
    const expected = catalogue.map((d) => relativePathOf('Esempio Sagl', d)).sort();

    // A first, complete download.
    const first = await startDownload(app);
    await waitEnded(app, first);
    // The page learns the end once the row is closed: its notice comes just after.
    await waitToast(app, new RegExp(`^${catalogue.length} of ${catalogue.length} documents`));
    assert.deepEqual(filesBelow(folder), expected);
    const before = new Map(expected.map((rel) => [rel, fs.readFileSync(path.join(folder, rel))]));

    // The same again, with the credit notes' connections dropped halfway.
    await ctl.post('/pdf', { scope: 'credit-note', dropMidBody: true });
    const second = await startDownload(app);
    await waitEnded(app, second);
    await ctl.post('/pdf/reset');
    const done = await waitToast(app, new RegExp(`of ${catalogue.length} documents`));
    const notes = catalogue.filter((d) => d.kind === 3);
    assert.ok(notes.length > 0);
    assert.equal(
      done.text,
      `The download failed: ${catalogue.length - notes.length} of ${catalogue.length} documents downloaded` +
        ` (${catalogue.length} warnings, ${notes.length} error${notes.length === 1 ? '' : 's'})`,
    );
    assert.equal(done.type, 'error');
    assert.equal((await downloadRow(app, second)).state, 3);
    const docs = await docsOf(app, second);
    const messages = await messagesOf(app, second);
    for (const d of docs) {
      const mine = messages.filter((m) => m.document_uuid === d.uuid).map((m) => m.code).sort();
      if (d.kind === 3) {
        assert.equal(d.state, 3, d.file_name);
        assert.deepEqual(mine, ['download/fetch-failed', 'download/file-overwritten'], d.file_name);
      } else {
        assert.equal(d.state, 2, d.file_name);
        assert.deepEqual(mine, ['download/file-overwritten'], d.file_name);
      }
    }
    // No truncated file and no temporary file: every file is the complete one of the first run.
    assert.deepEqual(filesBelow(folder), expected);
    for (const [rel, bytes] of before) assert.ok(fs.readFileSync(path.join(folder, rel)).equals(bytes), rel);
  });

  test('PDFs refused with 403 fail every document without writing the error page; a retry fetches them', async () => {
    const folder = path.join(home, 'refused');
    await useFolderAndRange(app, folder, 'Exemple SA');
    const catalogue = await catalogueOf(ctl, tenants, 'Exemple SA', year);
    await ctl.post('/pdf', { status: 403 });
    const id = await startDownload(app);
    await waitEnded(app, id);
    await ctl.post('/pdf/reset');
    const done = await waitToast(app, new RegExp(`of ${catalogue.length} documents`));
    assert.equal(
      done.text,
      `The download failed: 0 of ${catalogue.length} documents downloaded (${catalogue.length} errors)`,
    );
    assert.equal((await downloadRow(app, id)).state, 3);
    const docs = await docsOf(app, id);
    assert.equal(docs.length, catalogue.length);
    assert.ok(docs.every((d) => d.state === 3));
    const messages = await messagesOf(app, id);
    assert.equal(messages.length, catalogue.length);
    assert.ok(messages.every((m) => m.severity === 2 && m.code === 'download/fetch-failed'));
    assert.deepEqual(filesBelow(folder), []);

    await retryFromHistory(app, id);
    await waitToast(app, new RegExp(`^${catalogue.length} of ${catalogue.length} documents were successfully downloaded$`), {
      timeout: 60000,
    });
    await waitEnded(app, id);
    assert.equal((await downloadRow(app, id)).state, 2);
    assert.deepEqual(filesBelow(folder), catalogue.map((d) => relativePathOf('Exemple SA', d)).sort());
    for (const f of filesBelow(folder)) assert.equal(fs.statSync(path.join(folder, f)).size, PDF_SIZE, f);
    await backToForm(app);
  });

  test('an archive that rejects the token fails every upload, keeps the files and the token; a retry uploads them', async () => {
    const folder = path.join(home, 'rejected');
    await useFolderAndRange(app, folder, 'Muster AG');
    await connectArchive(app, standin.values.DEMO_SWIDOC_TOKEN);
    await chooseTenant(app, 'Muster AG');
    const catalogue = await catalogueOf(ctl, tenants, 'Muster AG', year);
    const expected = catalogue.map((d) => relativePathOf('Muster AG', d)).sort();
    const uploadsBefore = (await ctl.get('/archive')).uploads.length;
    await ctl.post('/archive', { rejectToken: true });
    const id = await startDownload(app);
    await waitEnded(app, id);
    await ctl.post('/archive', { rejectToken: false });
    const done = await waitToast(app, new RegExp(`of ${catalogue.length} documents`));
    assert.equal(done.text, `The download failed: 0 of ${catalogue.length} documents downloaded (${catalogue.length} errors)`);
    const messages = await messagesOf(app, id);
    assert.equal(messages.length, catalogue.length);
    assert.ok(messages.every((m) => m.code === 'swidoc/token-invalid'), JSON.stringify(messages));
    // The files were written completely before the upload failed.
    assert.deepEqual(filesBelow(folder), expected);
    // Still connected: the token was kept.
    await waitX(app, button('Disconnect'));

    await retryFromHistory(app, id);
    const again = await waitToast(
      app,
      new RegExp(`^${catalogue.length} of ${catalogue.length} documents were successfully downloaded`),
      { timeout: 60000 },
    );
    assert.equal(again.text, `${catalogue.length} of ${catalogue.length} documents were successfully downloaded (${catalogue.length} warnings)`);
    assert.equal(again.type, 'warning');
    await waitEnded(app, id);
    const uploads = (await ctl.get('/archive')).uploads.slice(uploadsBefore);
    // The rejected uploads were answered with an error and so were never stored; the retry stored each.
    assert.deepEqual(
      uploads.map((u) => u.metadata.fileName).sort(),
      [...catalogue.map((d) => path.basename(relativePathOf('Muster AG', d))), ...catalogue.map((d) => path.basename(relativePathOf('Muster AG', d)))].sort(),
    );
    const overwritten = (await messagesOf(app, id)).filter((m) => m.code === 'download/file-overwritten');
    assert.equal(overwritten.length, catalogue.length);
    await backToForm(app);
    // Disconnect for the next cases.
    await click(app, button('Disconnect'));
    await waitX(app, button('Connect'));
  });

  test('a cancel while the documents are listed answers at once, ends the download Cancelled with nothing stored, and a retry lists again', async () => {
    const folder = path.join(home, 'cancel-listing');
    await useFolderAndRange(app, folder, 'Esempio Sagl');
    const t = tenants.find((x) => x.name === 'Esempio Sagl');
    const catalogue = await catalogueOf(ctl, tenants, 'Esempio Sagl', year);
    await ctl.post('/accounting', { delay: { prefix: `/webapi/accounts/${t.uuid}/accounting_years`, ms: 20000 } });
    const pdfBefore = (await ctl.get('/pdf')).requests;
    const id = await startDownload(app);
    await click(app, button('Cancel'));
    const started = Date.now();
    await waitX(app, button('Start'), { timeout: 30000 });
    // The cancel reached the list request in flight: far less than the listing's 20 s.
    assert.ok(Date.now() - started < 10000, 'Cancel did not wait for the listing');
    await ctl.post('/accounting', { delay: { prefix: `/webapi/accounts/${t.uuid}/accounting_years`, ms: 0 } });
    const row = await waitEnded(app, id);
    assert.equal(row.state, 4);
    assert.deepEqual(await docsOf(app, id), [], 'the listing stopped, nothing was stored');
    assert.equal((await ctl.get('/pdf')).requests, pdfBefore);
    assert.deepEqual(filesBelow(folder).filter((f) => f.endsWith('.pdf')), []);
    // Closed like any cancelled run: announced as cancelled, never as a success, with the counts.
    const ended = await waitToast(app, /^The download was cancelled: 0 of 0 documents downloaded$/);
    assert.equal(ended.link, `/history/${id}`);

    // Nothing lost: the retry lists the range again and fetches every document. (The details
    // screen offers Retry only for a download with documents left, so it is asked for directly.)
    const endedBefore = (await downloadRow(app, id)).ended_at;
    assert.deepEqual(await app.invoke('download_retry', { downloadId: id }), { ok: true, value: null });
    await waitFor(async () => (await downloadRow(app, id)).ended_at !== endedBefore, {
      what: 'the retry to end',
      timeout: 60000,
    });
    assert.equal((await downloadRow(app, id)).state, 2);
    assert.equal((await docsOf(app, id)).length, catalogue.length);
    assert.deepEqual(filesBelow(folder), catalogue.map((d) => relativePathOf('Esempio Sagl', d)).sort());
    await backToForm(app);
  });

  test('a cancel while the workers run ends the transfers in hand and leaves them and the rest Pending for a retry', async () => {
    const folder = path.join(home, 'cancel-workers');
    await useFolderAndRange(app, folder, 'Esempio Sagl');
    const catalogue = await catalogueOf(ctl, tenants, 'Esempio Sagl', year);
    await ctl.post('/pdf', { latencyMs: 700 });
    const id = await startDownload(app);
    await waitFor(async () => (await docsOf(app, id)).filter((d) => d.state === 2).length >= 2, {
      what: 'two documents done',
      timeout: 30000,
    });
    // From here no PDF is answered until the Cancel is in, however slowly the window reacts:
    // the documents the workers hold then are the ones in hand, and some are surely left.
    await ctl.post('/pdf/hold');
    await click(app, button('Cancel'));
    await waitFor(async () => (await app.session.enabled(await findX(app, button('Cancel')))) === false, {
      what: 'the Cancel sent (its button busy)',
    });
    await ctl.post('/pdf/release');
    await waitX(app, button('Start'), { timeout: 30000 });
    await ctl.post('/pdf/reset');
    const row = await waitEnded(app, id);
    assert.equal(row.state, 4);
    const docs = await docsOf(app, id);
    const doneDocs = docs.filter((d) => d.state === 2);
    const pending = docs.filter((d) => d.state === 0);
    assert.equal(doneDocs.length + pending.length, catalogue.length, 'every document is Done or Pending');
    assert.ok(pending.length > 0, 'some documents were left');
    const toast = await waitToast(app, new RegExp(`of ${catalogue.length} documents`));
    assert.equal(toast.text, `The download was cancelled: ${doneDocs.length} of ${catalogue.length} documents downloaded`);
    const written = filesBelow(folder).map((f) => path.basename(f)).sort();
    assert.deepEqual(written, doneDocs.map((d) => d.file_name).sort());
    for (const f of filesBelow(folder)) assert.equal(fs.statSync(path.join(folder, f)).size, PDF_SIZE, f);

    await retryFromHistory(app, id);
    await waitToast(app, new RegExp(`^${pending.length} of ${pending.length} documents were successfully downloaded$`), {
      timeout: 60000,
    });
    await waitEnded(app, id);
    assert.ok((await docsOf(app, id)).every((d) => d.state === 2));
    assert.deepEqual(filesBelow(folder), catalogue.map((d) => relativePathOf('Esempio Sagl', d)).sort());
    await backToForm(app);
  });

  test('a reload of the page during a download shows the idle form, and the end still brings its toast and notification', async () => {
    const folder = path.join(home, 'reload');
    await useFolderAndRange(app, folder, 'Muster AG');
    const catalogue = await catalogueOf(ctl, tenants, 'Muster AG', year);
    await ctl.post('/pdf', { latencyMs: 500 });
    const id = await startDownload(app);
    await waitFor(async () => (await docsOf(app, id)).some((d) => d.state === 2), { what: 'a document done', timeout: 30000 });
    // The PDFs wait while the page reloads, so the download surely outlasts the reload.
    await ctl.post('/pdf/hold');
    await app.session.refresh();
    await waitMain(app);
    await recordPage(app);
    // The new page knows nothing of the running download, yet the back end is still signed in.
    await waitX(app, button('Start'));
    assert.match(await app.execute(`return document.getElementById('tenant').textContent`), /\S/);
    assert.ok((await docsOf(app, id)).some((d) => d.state !== 2), 'the download still runs after the reload');
    assert.equal((await downloadRow(app, id)).ended_at, null, 'the download is still open after the reload');
    await ctl.post('/pdf/release');
    const done = await waitToast(app, new RegExp(`^${catalogue.length} of ${catalogue.length} documents were successfully downloaded$`), {
      timeout: 60000,
    });
    assert.equal(done.link, `/history/${id}`);
    await waitFor(async () => (await pageNotes(app)).some((n) => n.body === done.text), { what: 'the notification' });
    await ctl.post('/pdf/reset');
    assert.equal((await waitEnded(app, id)).state, 2);
    assert.deepEqual(filesBelow(folder), catalogue.map((d) => relativePathOf('Muster AG', d)).sort());
    assert.equal((await toasts(app)).filter((t) => t.type === 'error').length, 0);
  });
});

describe('access tokens that expire at once', () => {
  let standin;
  let ctl;
  let app;
  let bus;
  let home;

  before(async () => {
    standin = await startStandin(['--documents', '2', '--expire-tokens']);
    ctl = control(standin);
    home = tempHome('quillbox-faults-');
    bus = await privateSession(home);
    app = await launch(standin, { home, bus });
  });

  after(async () => {
    await app?.close();
    await bus?.stop();
    await standin?.stop();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  test('are refreshed during the download, which ends with every document', async () => {
    await signIn(app, standin.values, { withCode: true });
    const tenants = await ctl.get('/tenants');
    const year = Number(standin.values.DEMO_YEAR);
    const folder = path.join(home, 'expiring');
    await useFolderAndRange(app, folder, 'Muster AG');
    const before = await ctl.get('/accounting');
    const catalogue = await catalogueOf(ctl, tenants, 'Muster AG', year);
    const id = await startDownload(app);
    await waitEnded(app, id);
    const after = await ctl.get('/accounting');
    const refreshes = after.tokenRequests.refresh_token - before.tokenRequests.refresh_token;
    // Every document needs its PDF location from the API, each with a fresh token.
    assert.ok(refreshes >= catalogue.length, `${refreshes} refreshes for ${catalogue.length} documents`);
    assert.ok(after.bearerTokens - before.bearerTokens >= catalogue.length, 'the API saw the refreshed tokens');
    assert.equal((await downloadRow(app, id)).state, 2);
    assert.deepEqual(await messagesOf(app, id), []);
    assert.deepEqual(filesBelow(folder), catalogue.map((d) => relativePathOf('Muster AG', d)).sort());
    await waitToast(app, new RegExp(`^${catalogue.length} of ${catalogue.length} documents were successfully downloaded$`));
  });
});

describe('a session the identity provider ends', () => {
  let standin;
  let ctl;
  let app;

  before(async () => {
    standin = await startStandin(['--documents', '2']);
    ctl = control(standin);
    app = await launch(standin);
  });

  after(async () => {
    await app?.close();
    await standin?.stop();
  });

  test('a refresh refused with invalid_grant drops the session and the window goes to the sign-in screen', async () => {
    await signIn(app, standin.values, { withCode: false });
    assert.deepEqual(await app.invoke('abaninja_is_signed_in'), { ok: true, value: true });
    // Two hours pass on the service's side (the access token ends there) and the refresh
    // token is revoked: the API refuses the token, the refresh is refused as invalid.
    await ctl.post('/accounting', { revokeRefreshTokens: true, advanceClockS: 7200 });
    const before = await ctl.get('/accounting');
    await startDownload(app);
    await waitPath(app, '/abaninja/login');
    assert.deepEqual(await app.invoke('abaninja_is_signed_in'), { ok: true, value: false });
    assert.deepEqual(await app.invoke('abaninja_tenants', { withLogos: '.' }), {
      ok: false,
      error: { code: 'abaninja/login-required' },
    });
    const after = await ctl.get('/accounting');
    // One refresh ended the session; nothing after it asked again.
    assert.equal(after.tokenRequests.refresh_token - before.tokenRequests.refresh_token, 1);
  });
});
