// The shell's plugins as the page reaches them over the command channel of the real window.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, launchApp, waitFor } from './lib/harness.mjs';

// A private D-Bus session for the program, on which quillbox-notify-standin plays the desktop's
// notification service and reports each notification it was asked to show.
async function privateBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let address = '';
  daemon.stdout.on('data', (d) => (address += d));
  await waitFor(() => address.includes('\n'), { timeout: 10000, what: 'dbus-daemon' });
  address = address.trim();
  const standin = spawn(path.join(buildDir, 'quillbox-notify-standin'), [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  standin.stdout.on('data', (d) => (out += d));
  await waitFor(() => out.startsWith('ready\n'), { timeout: 10000, what: 'quillbox-notify-standin' });
  return {
    address,
    shown: () =>
      out
        .split('\n')
        .slice(1)
        .filter(Boolean)
        .map((l) => JSON.parse(l)),
    stop: async () => {
      for (const p of [standin, daemon]) {
        if (p.exitCode === null && p.signalCode === null) {
          p.kill('SIGTERM');
          await Promise.race([once(p, 'exit'), new Promise((r) => setTimeout(r, 2000))]);
        }
      }
    },
  };
}

// The product web site's update endpoint, answering "no update" and recording each check.
async function updateEndpoint() {
  const checks = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/_functions/checkUpdate') {
      checks.push(Object.fromEntries(url.searchParams));
      res.writeHead(204);
      res.end();
      return;
    }
    res.writeHead(404);
    res.end();
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { url: `http://127.0.0.1:${server.address().port}`, checks, stop: () => server.close() };
}

function findFile(dir, name) {
  if (!fs.existsSync(dir)) return null;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isFile() && entry.name === name) return p;
    if (entry.isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    }
  }
  return null;
}

describe('plugins', () => {
  let app;
  let bus;
  let website;
  before(async () => {
    bus = await privateBus();
    website = await updateEndpoint();
    app = await launchApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, QUILLBOX_WEBSITE_URL: website.url } });
    await app.waitFor('#root *', { timeout: 30000 });
  });
  after(async () => {
    await app?.close();
    await bus?.stop();
    website?.stop();
  });

  test('the start screen asks the update endpoint with target, architecture and version', async () => {
    await waitFor(() => website.checks.length > 0, { timeout: 20000, what: 'an update check' });
    assert.deepEqual(website.checks[0], { target: 'linux', arch: 'x86_64', version: '2.0.23' });
  });

  test('a notification call reaches the desktop notification service', async () => {
    const reply = await app.invoke('plugin:notification|notify', {
      options: { title: 'Quillbox', body: 'e2e: 3 documents downloaded' },
    });
    assert.deepEqual(reply, { ok: true, value: null });
    const shown = await waitFor(() => bus.shown().find((n) => n.body === 'e2e: 3 documents downloaded'), {
      timeout: 5000,
      what: 'the notification on the desktop',
    });
    assert.deepEqual(shown, { app: 'Quillbox', summary: 'Quillbox', body: 'e2e: 3 documents downloaded' });
  });

  test('the page notification API becomes a notify call, and the page\'s notification is let go', async () => {
    await app.execute(`
      window.__closed = false;
      new Notification('Quillbox', { body: 'e2e: from the page' }).onclose = () => { window.__closed = true; };
      return true;`);
    const shown = await waitFor(() => bus.shown().find((n) => n.body === 'e2e: from the page'), {
      timeout: 10000,
      what: 'the notification of the page',
    });
    assert.equal(shown.summary, 'Quillbox');
    // Once handed to the desktop it is closed in WebKit, or every download's notification
    // would stay alive in the page and the shell for the rest of the session.
    await waitFor(() => app.execute('return window.__closed'), { timeout: 5000, what: 'the page notification closed' });
  });

  test('loading or closing a database from the page is refused', async () => {
    for (const cmd of ['plugin:sql|load', 'plugin:sql|close']) {
      const reply = await app.invoke(cmd, { db: 'sqlite:default.db' });
      assert.equal(reply.ok, false, cmd);
      assert.equal(typeof reply.error, 'string');
      assert.ok(reply.error.includes(cmd), reply.error);
    }
  });

  test('the log menu finds the folder of the log file the page writes to', async () => {
    const logs = await app.invoke('plugin:path|resolve_directory', { directory: 17 });
    assert.equal(logs.ok, true, JSON.stringify(logs));
    assert.ok(logs.value.startsWith(app.dirs.data), logs.value);
    assert.deepEqual(await app.invoke('plugin:log|log', { level: 5, message: 'e2e log probe' }), { ok: true, value: null });
    const file = path.join(logs.value, 'Quillbox.log');
    await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8').includes('e2e log probe'), {
      timeout: 5000,
      what: `the record in ${file} (found: ${findFile(app.dirs.data, 'Quillbox.log')})`,
    });

    const docs = await app.invoke('plugin:path|resolve_directory', { directory: 6 });
    const joined = await app.invoke('plugin:path|join', { paths: [docs.value, 'QuillBox'] });
    assert.equal(joined.value, path.join(app.home, 'Documents', 'QuillBox'));
  });

  test('the opener refuses local files as addresses and paths that are not PDFs', async () => {
    const url = await app.invoke('plugin:opener|open_url', { url: `file://${app.home}` });
    assert.equal(url.ok, false);
    const notPdf = path.join(app.home, 'notes.txt');
    fs.writeFileSync(notPdf, 'x');
    const p = await app.invoke('plugin:opener|open_path', { path: notPdf });
    assert.equal(p.ok, false);
    assert.equal(typeof p.error, 'string');
  });
});
