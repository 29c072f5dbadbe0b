// A download started while the network is down: the window says why and never calls it a
// success, and after a restart its details still name the reason.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { startStandin, waitFor } from './lib/harness.mjs';
import {
  click,
  launch,
  pageNotes,
  privateSession,
  signIn,
  startDownload,
  tempHome,
  toasts,
  waitEl,
  waitEnded,
  waitPath,
  waitToast,
  waitX,
} from './journey-kit.mjs';

describe('a download started with the network down', () => {
  let standin;
  let bus;
  let home;
  let app;
  let id;

  before(async () => {
    standin = await startStandin(['--documents', '1']);
    home = tempHome('quillbox-offline-');
    bus = await privateSession(home);
    app = await launch(standin, { home, bus });
  });

  after(async () => {
    await app?.close();
    await bus?.stop();
    // stopped by the first case already, unless it failed before
    await standin?.stop();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  test('shows the network error and an end that is no success, toast and notification alike', async () => {
    await signIn(app, standin.values, { withCode: false });
    // Every service address now refuses connections.
    await standin.stop();
    id = await startDownload(app);
    await waitEnded(app, id);
    await waitToast(app, /^Network is not available\.$/);
    const end = await waitToast(app, /The download failed/);
    assert.equal(end.type, 'error');
    assert.equal(end.link, `/history/${id}`);
    await waitFor(async () => (await pageNotes(app)).length > 0, { what: 'a notification' });
    for (const t of await toasts(app)) {
      assert.notEqual(t.type, 'success', `no success toast: ${t.text}`);
      assert.doesNotMatch(t.text, /successfully/);
    }
    for (const n of await pageNotes(app)) assert.doesNotMatch(n.body, /successfully/);
  });

  test('after a restart the details of that download name the reason', async () => {
    assert.ok(id, 'the download of the case before');
    await app.close({ keepHome: true });
    app = await launch(standin, { home, bus });
    await click(app, '//a[normalize-space(.)="Show history"]');
    await click(app, `//tr[@data-download-id="${id}"]//a`);
    await waitPath(app, `/history/${id}`);
    await waitEl(app, '[data-testid="download-messages"]');
    await waitX(app, '//*[@data-testid="download-messages"]//*[normalize-space(.)="Network is not available."]');
  });
});
