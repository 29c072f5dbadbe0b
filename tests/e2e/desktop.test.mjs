// The real window as the desktop sees it, and calls that once crashed the program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { launchApp } from './lib/harness.mjs';

// The application identifier: the installed desktop entry's name, Icon and StartupWMClass.
const identifier = 'ch.quillbox.app';

describe('desktop', () => {
  let app;
  before(async () => {
    app = await launchApp();
    await app.waitFor('#root *', { timeout: 30000 });
  });
  after(async () => {
    await app?.close();
  });

  test('the window carries the identifier as its class, so the desktop matches it to its entry and icon', async () => {
    const x = (tool, args) => execFileSync(tool, args, { env: app.env, encoding: 'utf8' });
    const ids = x('xdotool', ['search', '--onlyvisible', '--name', '^Quillbox$']).trim().split('\n').filter(Boolean);
    assert.equal(ids.length, 1, `visible windows named Quillbox: ${ids.join(' ')}`);
    const wmClass = x('xprop', ['-id', ids[0], 'WM_CLASS']).trim();
    assert.equal(wmClass, `WM_CLASS(STRING) = "${identifier}", "${identifier}"`);
  });

  test('a call nested 100,000 levels deep is refused with a text, and the program keeps answering', async () => {
    // About 0.6 MB each, built in the page: JSON.stringify itself would recurse that deep. The
    // second is a history query whose values would be written out on a command thread.
    for (const [head, tail] of [
      ['{"cmd":"download_retry","args":{"downloadId":', '}}'],
      ['{"cmd":"plugin:sql|select","args":{"db":"sqlite:default.db","query":"SELECT ?","values":', '}}'],
    ]) {
      const sent = await app.executeAsync(
        `const [head, tail, done] = arguments;
         const n = 100000;
         window.webkit.messageHandlers.ipc.postMessage(head + '['.repeat(n) + ']'.repeat(n) + tail)
           .then((r) => done({ reply: r }), (e) => done({ failure: String(e) }));`,
        [head, tail],
      );
      assert.equal(sent.failure, undefined);
      assert.deepEqual(JSON.parse(sent.reply), { ok: false, error: 'a call must not nest deeper than 512 levels' });
    }
    assert.deepEqual(await app.invoke('abaninja_is_signed_in'), { ok: true, value: false });
  });

  test('a call at the depth limit still reaches its command', async () => {
    // Outer object, args and 510 arrays: 512 levels; download_retry rejects the id itself.
    const sent = await app.executeAsync(
      `const done = arguments[0];
       const n = 510;
       const text = '{"cmd":"download_retry","args":{"downloadId":' + '['.repeat(n) + ']'.repeat(n) + '}}';
       window.webkit.messageHandlers.ipc.postMessage(text)
         .then((r) => done({ reply: r }), (e) => done({ failure: String(e) }));`,
      [],
    );
    assert.equal(sent.failure, undefined);
    const reply = JSON.parse(sent.reply);
    assert.equal(reply.ok, false);
    assert.match(reply.error, /invalid args `downloadId` for command `download_retry`/);
  });
});
