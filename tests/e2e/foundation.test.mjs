// The window, its page and the command channel, as a user of the real program meets them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { appEnvironment, descendants, display, launchApp, processName, runBinary, waitFor } from './lib/harness.mjs';

// The application identifier: the installed desktop entry's name, Icon and StartupWMClass.
const identifier = 'ch.quillbox.app';

describe('foundation', () => {
  let app;
  before(async () => {
    app = await launchApp();
    await app.waitFor('#root *', { timeout: 30000 });
  });
  after(async () => {
    await app?.close();
  });

  test('the program opens one window titled "Quillbox" at 860 x 710', async () => {
    assert.equal((await app.session.windowHandles()).length, 1);
    assert.equal(await app.session.title(), 'Quillbox');
    // The one viewable top-level window of the display is ours, at its size and minimum size.
    const x = (tool, args) => execFileSync(tool, args, { env: app.env, encoding: 'utf8' });
    const ids = x('xwininfo', ['-root', '-children'])
      .split('\n')
      .map((l) => /^\s+(0x[0-9a-f]+) /.exec(l)?.[1])
      .filter(Boolean);
    const viewable = ids.map((id) => x('xwininfo', ['-id', id])).filter((info) => /Map State: IsViewable/.test(info));
    assert.equal(viewable.length, 1, viewable.join('\n'));
    assert.match(viewable[0], /xwininfo: Window id: (0x[0-9a-f]+) "Quillbox"/);
    assert.match(viewable[0], /Width: 860\s+Height: 710/);
    const id = /Window id: (0x[0-9a-f]+)/.exec(viewable[0])[1];
    assert.match(x('xprop', ['-id', id, 'WM_NORMAL_HINTS']), /minimum size: 640 by 480/);
  });

  test('the page comes from the embedded front end of our own scheme', async () => {
    assert.match(await app.session.url(), /^quillbox:\/\/localhost\//);
    const page = await app.execute(`
      const s = document.querySelector('script[type="module"][src^="/assets/"]');
      return { script: s && s.getAttribute('src') };`);
    assert.ok(page.script, 'main script of the built front end');
    // The page holds a copy of the start screen of its own; the script's render has a test id.
    await app.waitFor('#root [data-testid]', { timeout: 30000 });
    // The main script's bytes as served are the embedded file (its hash is in the policy).
    const served = await app.executeAsync(
      `const [src, done] = arguments;
       fetch(src).then(async (r) => done({ status: r.status, type: r.headers.get('content-type'), size: (await r.text()).length }),
                       (e) => done({ error: String(e) }));`,
      [page.script],
    );
    assert.equal(served.status, 200);
    assert.match(served.type, /javascript/);
    assert.ok(served.size > 1000);
  });

  test('a script injected into the page does not run', async () => {
    const ran = await app.executeAsync(`
      const done = arguments[0];
      window.__injected = false;
      const s = document.createElement('script');
      s.textContent = 'window.__injected = true';
      document.head.appendChild(s);
      setTimeout(() => done(window.__injected), 300);`);
    assert.equal(ran, false);
  });

  test('an image from a loopback origin the policy does not list never loads', async () => {
    let requests = 0;
    const server = http.createServer((req, res) => {
      requests += 1;
      res.writeHead(200, { 'content-type': 'image/svg+xml' });
      res.end('<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>');
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    try {
      const url = `http://127.0.0.1:${server.address().port}/pixel.svg`;
      const outcome = await app.executeAsync(
        `const [url, done] = arguments;
         const img = new Image();
         img.onload = () => done('loaded');
         img.onerror = () => done('blocked');
         img.src = url;
         document.body.appendChild(img);`,
        [url],
      );
      assert.equal(outcome, 'blocked');
      assert.equal(requests, 0, 'no request reached the server');
    } finally {
      server.close();
    }
  });

  test('the page cannot navigate or frame an outside address', async () => {
    let requests = 0;
    const server = http.createServer((req, res) => {
      requests += 1;
      res.end('<html><body>outside</body></html>');
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    try {
      const url = `http://127.0.0.1:${server.address().port}/`;
      await app.execute(
        `const f = document.createElement('iframe'); f.src = arguments[0]; document.body.appendChild(f);
         window.location.href = arguments[0];`,
        [url],
      );
      await new Promise((r) => setTimeout(r, 1000));
      assert.match(await app.session.url(), /^quillbox:\/\/localhost\//);
      assert.equal(requests, 0, 'no request reached the outside address');
      assert.deepEqual(await app.invoke('plugin:event|unlisten', { event: 'none', eventId: 1 }), { ok: true, value: null });
    } finally {
      server.close();
    }
  });

  test('the page may show system notifications without asking', async () => {
    assert.equal(await app.execute('return Notification.permission'), 'granted');
  });

  test('an app command answers through the channel', async () => {
    assert.deepEqual(await app.invoke('abaninja_is_signed_in'), { ok: true, value: false });
  });

  test('an unknown command is rejected with a text naming it', async () => {
    for (const cmd of ['no_such_command', 'Download_start', 'download_start ']) {
      const reply = await app.invoke(cmd);
      assert.equal(reply.ok, false);
      assert.equal(typeof reply.error, 'string');
      assert.ok(reply.error.includes(cmd), reply.error);
    }
  });

  test('a plugin command outside the permission set is refused with a text', async () => {
    const reply = await app.invoke('plugin:sql|load', { db: 'sqlite:default.db' });
    assert.equal(reply.ok, false);
    assert.equal(typeof reply.error, 'string');
  });

  test('the page can listen to an event and end the subscription', async () => {
    const listened = await app.invoke('plugin:event|listen', { event: 'probe', target: { kind: 'Any' }, handler: 4242 });
    assert.deepEqual(listened, { ok: true, value: 4242 });
    assert.deepEqual(await app.invoke('plugin:event|unlisten', { event: 'probe', eventId: 4242 }), { ok: true, value: null });
  });

  test('a second start exits 0 and the first keeps running', async () => {
    const second = await runBinary(app.env);
    assert.equal(second.code, 0, second.output);
    assert.equal(await app.session.title(), 'Quillbox');
    assert.deepEqual(await app.invoke('abaninja_is_signed_in'), { ok: true, value: false });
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

  test('a call with a NUL byte behind it is refused whole, not read up to the NUL', async () => {
    const sent = await app.executeAsync(
      `const done = arguments[0];
       window.webkit.messageHandlers.ipc.postMessage('{"cmd":"abaninja_is_signed_in"}\\u0000{"cmd":"other"}')
         .then((r) => done({ reply: r }), (e) => done({ failure: String(e) }));`,
      [],
    );
    assert.equal(sent.failure, undefined);
    assert.deepEqual(JSON.parse(sent.reply), { ok: false, error: 'a call must be a JSON object' });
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

describe('persistence', () => {
  test('local storage survives a restart of the program', async () => {
    const first = await launchApp();
    let second;
    try {
      await first.waitFor('#root *', { timeout: 30000 });
      await first.execute(`localStorage.setItem('e2e-probe', 'kept')`);
      await first.close({ keepHome: true });
      second = await launchApp({ home: first.home });
      await second.waitFor('#root *', { timeout: 30000 });
      assert.equal(await second.execute(`return localStorage.getItem('e2e-probe')`), 'kept');
    } finally {
      await second?.close();
      await first.close();
    }
  });
});

describe('restart', () => {
  test('an update restart runs the program again and it takes the single-instance lock back', async () => {
    const app = await launchApp();
    try {
      await app.waitFor('#root *', { timeout: 30000 });
      const pid = app.pid();
      const webProcesses = () => descendants(pid).filter((p) => processName(p) === 'WebKitWebProces');
      const before = webProcesses();
      assert.ok(before.length > 0);
      await app.execute(`window.webkit.messageHandlers.ipc.postMessage(
        JSON.stringify({ cmd: 'update_relaunch', args: { newVersion: '2.0.24', oldVersion: '2.0.23' } }));`);
      await waitFor(() => webProcesses().some((p) => !before.includes(p)), { what: 'a new web process' });
      assert.equal(processName(pid), 'quillbox');
      const second = await runBinary(app.env);
      assert.equal(second.code, 0, second.output);
      assert.equal(processName(pid), 'quillbox', 'the restarted program still runs');
    } finally {
      await app.close();
    }
  });
});

describe('start-up failures', () => {
  test('a start that cannot finish says why on standard error and exits 101', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quillbox-e2e-'));
    try {
      const run = appEnvironment({ home, displayName: await display() });
      // The configuration folder is a file, so the history database cannot be opened.
      fs.writeFileSync(path.join(run.dirs.config, 'ch.quillbox.app'), 'not a folder');
      const cases = [
        { name: 'database cannot be opened', env: run.env },
        { name: 'no display', env: { ...run.env, DISPLAY: '' } },
      ];
      for (const c of cases) {
        const result = await runBinary(c.env);
        assert.equal(result.code, 101, `${c.name}: ${result.output}`);
        assert.match(result.output, /error while running the application: /, c.name);
      }
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
});
