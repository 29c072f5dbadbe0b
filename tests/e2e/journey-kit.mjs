// Shared pieces of journey.test.mjs and faults.test.mjs: a private desktop session (D-Bus with
// an unlocked keyring and a watch on notifications), the stand-in's control endpoint, the
// history database read with the sqlite3 program, the naming rules of the files, and the
// steps a user takes in the window.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { buildDir, launchApp, waitFor } from './lib/harness.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --- the desktop session ------------------------------------------------------------------
// A private D-Bus session with gnome-keyring (secrets) unlocked in `home` and the stand-in of
// the desktop's notification service (quillbox-notify-standin, built with the plugin tests).
export async function privateSession(home) {
  const dirs = { home, data: path.join(home, 'data'), runtime: path.join(home, 'runtime') };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  const procs = [];
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  procs.push(daemon);
  let address = '';
  daemon.stdout.on('data', (d) => (address += d));
  await waitFor(() => address.includes('\n'), { timeout: 10000, what: 'dbus-daemon' });
  address = address.trim();
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: dirs.data,
    XDG_RUNTIME_DIR: dirs.runtime,
    DBUS_SESSION_BUS_ADDRESS: address,
  };
  const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--foreground'], {
    env,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  procs.push(keyring);
  keyring.stdin.end('e2e-pass');
  await waitFor(
    async () => {
      const { stdout } = await run(
        'gdbus',
        ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
          '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'],
        { env },
      );
      return stdout.includes('true');
    },
    { timeout: 10000, what: 'the keyring on the private bus' },
  );
  // The desktop's notification service: reports each notification it is asked to show.
  const notifier = spawn(path.join(buildDir, 'quillbox-notify-standin'), [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  procs.push(notifier);
  let shown = '';
  notifier.stdout.on('data', (d) => (shown += d));
  await waitFor(() => shown.startsWith('ready\n'), { timeout: 10000, what: 'quillbox-notify-standin' });
  return {
    address,
    // [{app, summary, body}] in the order shown.
    notifications: () =>
      shown
        .split('\n')
        .slice(1)
        .filter(Boolean)
        .map((l) => JSON.parse(l)),
    stop: async () => {
      for (const p of procs.reverse()) {
        if (p.exitCode === null && p.signalCode === null) {
          p.kill('SIGTERM');
          await Promise.race([once(p, 'exit'), sleep(2000)]);
        }
      }
    },
  };
}

// --- the stand-in's control endpoint --------------------------------------------------------
export function control(standin) {
  const base = standin.values.STANDIN_CONTROL_URL;
  assert.ok(base, 'quillbox-standin prints STANDIN_CONTROL_URL');
  const call = async (method, p, body) => {
    const res = await fetch(base + p, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await res.json();
    if (!res.ok) throw new Error(`${method} ${p}: ${JSON.stringify(data)}`);
    return data;
  };
  return { get: (p) => call('GET', p), post: (p, body = {}) => call('POST', p, body) };
}

// --- the history database -------------------------------------------------------------------
export function dbPath(app) {
  return path.join(app.dirs.config, 'ch.quillbox.app', 'default.db');
}

// Rows of one statement as objects (the sqlite3 program, read only).
export async function sql(app, query) {
  const { stdout } = await run('sqlite3', ['-readonly', '-json', dbPath(app), query]);
  return stdout.trim() ? JSON.parse(stdout) : [];
}

// --- names of the files ---------------------------------------------------------------------
const REPLACED = new Set(['"', '*', ',', '.', '/', ':', '<', '>', '?', '\\', '|']);
export function sanitize(text) {
  let out = '';
  for (const ch of text) {
    const c = ch.codePointAt(0);
    out += REPLACED.has(ch) || c <= 0x1f || (c >= 0x7f && c <= 0x9f) ? '_' : ch;
  }
  return out;
}
export const GROUP = { 1: 'Suppliers', 2: 'Customers', 3: 'Customers', 4: 'Suppliers', 5: 'Journal' };

// The file name of a document of the stand-in's catalogue (date, number, receiver or reference).
export function fileNameOf(doc) {
  const parts = [doc.date, sanitize(doc.number)];
  if (doc.suffix !== null && doc.suffix !== undefined) parts.push(sanitize(doc.suffix));
  return `${parts.join('_')}.pdf`;
}

export function relativePathOf(tenantName, doc) {
  return path.join(sanitize(tenantName), doc.date.slice(0, 4), GROUP[doc.kind], fileNameOf(doc));
}

// Every file below a folder, relative to it, sorted.
export function filesBelow(root) {
  if (!fs.existsSync(root)) return [];
  return fs
    .readdirSync(root, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => path.relative(root, path.join(e.parentPath ?? e.path, e.name)))
    .sort();
}

// A transfer's temporary file beside its target (".quillbox-<pid>-<n>.part").
export const isTemporary = (rel) => /^\.quillbox-\d+-\d+\.part$/.test(path.basename(rel));

// --- the window -------------------------------------------------------------------------------
export const quote = (s) => (s.includes('"') ? `'${s}'` : `"${s}"`);
export const button = (text) => `//button[normalize-space(.)=${quote(text)}]`;
export const textNode = (text) => `//*[normalize-space(text())=${quote(text)}]`;
export const menuItem = (text) => `//*[@role="menuitem"][normalize-space(.)=${quote(text)}]`;

export async function findX(app, xpath) {
  const v = await app.session.cmd('POST', '/element', { using: 'xpath', value: xpath });
  return Object.values(v)[0];
}

const W3C_ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// An element by CSS selector (the first value of the answer: the element key is the driver's).
export async function find(app, css) {
  const v = await app.session.cmd('POST', '/element', { using: 'css selector', value: css });
  return Object.values(v)[0];
}

export async function waitEl(app, css, opts = {}) {
  return waitFor(() => find(app, css), { what: `"${css}"`, timeout: 20000, ...opts });
}

export async function waitX(app, xpath, opts = {}) {
  try {
    return await waitFor(() => findX(app, xpath), { what: xpath, timeout: 20000, ...opts });
  } catch (e) {
    await app.screenshot(`missing-${xpath.slice(0, 60)}`).catch(() => {});
    throw e;
  }
}

// An element that is still moving (a toast sliding in) is clicked once it rests, as a user
// waits for it: the pointer would land beside it otherwise.
const untilAtRest = `
  const [el, done] = arguments;
  const box = () => { const r = el.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(); };
  let last = box(), still = 0;
  const t0 = performance.now();
  const frame = () => {
    const now = box();
    still = now === last ? still + 1 : 0;
    last = now;
    if (still >= 3 || performance.now() - t0 > 3000) done(true);
    else setTimeout(frame, 20);
  };
  setTimeout(frame, 20);`;

// A click on the element; while something lies over it (a toast, a screen fading in) the
// click is tried again, as a user waits for it to go. The driver scrolls an element to the top
// edge, where the sticky header covers it (a long details list), so a covered element is
// scrolled to the middle, as a user scrolls to what they want to click.
export async function click(app, xpath) {
  for (let attempt = 0; ; attempt++) {
    const el = await waitX(app, xpath);
    try {
      await app.executeAsync(untilAtRest, [{ [W3C_ELEMENT]: el }]);
      await app.session.click(el);
      return;
    } catch (e) {
      // A row drawn again between finding and clicking it is found anew.
      if (/stale element reference/.test(e.message) && attempt < 30) continue;
      if (!/click intercepted/.test(e.message) || attempt >= 30) throw e;
      await app.execute('arguments[0].scrollIntoView({ block: "center" }); return true;', [{ [W3C_ELEMENT]: el }]).catch(() => {});
      await sleep(250);
    }
  }
}

export async function rightClick(app, el) {
  await app.session.cmd('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: { [W3C_ELEMENT]: el }, x: 0, y: 0 },
          { type: 'pointerDown', button: 2 },
          { type: 'pointerUp', button: 2 },
        ],
      },
    ],
  });
  await app.session.cmd('DELETE', '/actions');
}

export const pathname = (app) => app.execute('return location.pathname');

export async function waitPath(app, wanted) {
  return waitFor(async () => (await pathname(app)) === wanted, { what: `the screen ${wanted}` });
}

// The main screen after the start screen has ended.
export async function waitMain(app) {
  await app.waitFor('header button[aria-haspopup="menu"]', { timeout: 40000 });
  await app.waitFor('form #tenant');
}

// Records every toast and every page notification from now until the page is reloaded.
export async function recordPage(app) {
  app.toastSince = 0;
  await app.execute(`
    if (!window.__journey) {
      const seen = new WeakSet();
      window.__journey = { toasts: [], notes: [] };
      const scan = () => {
        for (const t of document.querySelectorAll('[data-sonner-toast]')) {
          const title = t.querySelector('[data-title]')?.textContent ?? t.textContent;
          if (seen.has(t) || !title) continue;
          seen.add(t);
          window.__journey.toasts.push({
            type: t.getAttribute('data-type'),
            text: title,
            link: t.querySelector('a')?.getAttribute('href') ?? null,
          });
        }
      };
      new MutationObserver(scan).observe(document.body, { childList: true, subtree: true, characterData: true });
      const Original = window.Notification;
      window.Notification = class extends Original {
        constructor(title, options) {
          super(title, options);
          window.__journey.notes.push({ title, body: options && options.body });
        }
      };
    }
    return true;`);
}

export const toasts = (app) => app.execute('return window.__journey ? window.__journey.toasts : []');
export const pageNotes = (app) => app.execute('return window.__journey ? window.__journey.notes : []');

// Toasts close after 4 s; until then they may cover the card's close button.
export async function waitToastsGone(app) {
  await waitFor(async () => (await app.execute('return document.querySelectorAll("[data-sonner-toast]").length')) === 0, {
    what: 'the toasts to close',
    timeout: 15000,
  });
}

// How many toasts the page has shown so far: waitToast(..., { since }) looks only at later ones.
export const toastMark = async (app) => (await toasts(app)).length;

// Marks the toasts seen so far: a later waitToast looks only at newer ones (startDownload marks).
export async function markToasts(app) {
  app.toastSince = await toastMark(app);
}

export async function waitToast(app, pattern, { since = app.toastSince ?? 0, ...opts } = {}) {
  return waitFor(async () => (await toasts(app)).slice(since).find((t) => pattern.test(t.text)), {
    what: `a toast ${pattern}`,
    timeout: 30000,
    ...opts,
  });
}

export async function launch(standin, { home, bus, env = {} } = {}) {
  const app = await launchApp({
    home,
    env: { ...standin.env, ...(bus ? { DBUS_SESSION_BUS_ADDRESS: bus.address } : {}), ...env },
  });
  await waitMain(app);
  await recordPage(app);
  return app;
}

// The target folder through the web view's local storage, as the last session left it.
export async function useDestination(app, folder) {
  await app.execute('localStorage.setItem("destination", arguments[0]); return true;', [folder]);
  await app.session.refresh();
  await waitMain(app);
  await recordPage(app);
  await waitFor(
    async () => (await app.execute('return document.querySelector("[data-testid=destination]").textContent')) === folder,
    { what: `the target folder ${folder}` },
  );
}

export async function tenantText(app) {
  return app.execute(`return document.getElementById('tenant')?.textContent ?? ''`);
}

// From the tenant box through the sign-in screens back to the form.
export async function signIn(app, values, { withCode = true } = {}) {
  await click(app, '//button[@id="tenant"]');
  await waitPath(app, '/abaninja/login');
  await app.session.type(await waitEl(app, '#email'), withCode ? values.DEMO_EMAIL : values.DEMO_EMAIL_WITHOUT_OTP);
  await app.session.type(await find(app, '#password'), values.DEMO_PASSWORD);
  await click(app, button('Sign in'));
  if (withCode) {
    await waitPath(app, '/abaninja/otp');
    await app.session.type(await waitEl(app, '#otp'), values.DEMO_OTP);
    await click(app, button('Sign in'));
  }
  await waitPath(app, '/');
  await waitFor(async () => !/Connect to AbaNinja|Select tenant/.test(await tenantText(app)), {
    what: 'the first tenant chosen',
  });
}

export async function pressKey(app, key) {
  await app.session.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
  await app.session.cmd('DELETE', '/actions');
}
export const ENTER = '\uE007';
export const ESCAPE = '\uE00C';

// Chooses a tenant in the open list with the keyboard (a pointer click on an entry is not
// always taken by the list under the driver): focus the entry, press Enter.
export async function chooseTenant(app, name) {
  const option = `//*[@role="option"][.//span[normalize-space(.)=${quote(name)}]]`;
  for (let attempt = 0; attempt < 3; attempt++) {
    if ((await findX(app, option).catch(() => undefined)) === undefined) await click(app, '//button[@id="tenant"]');
    const el = await waitX(app, option);
    await sleep(300);
    await app.execute('arguments[0].focus(); return true;', [{ [W3C_ELEMENT]: el }]);
    await pressKey(app, ENTER);
    const chosen = await waitFor(async () => (await tenantText(app)).includes(name), { what: `the tenant ${name}`, timeout: 3000 }).catch(
      () => false,
    );
    if (chosen) return;
  }
  await app.screenshot(`tenant-not-chosen-${name}`);
  throw new Error(`the tenant ${name} could not be chosen (the box shows "${await tenantText(app)}")`);
}

// Opens the "Actions" menu and chooses an item. A menu that does not open on the click (it
// happens under the driver right after a navigation) is opened with the keyboard instead.
export async function chooseAction(app, item, { trigger: label = 'Actions' } = {}) {
  const entry = menuItem(item);
  for (let attempt = 0; attempt < 3; attempt++) {
    const trigger = await waitX(app, button(label));
    if (attempt === 0) await app.session.click(trigger);
    else {
      await app.execute('arguments[0].focus(); return true;', [{ [W3C_ELEMENT]: trigger }]);
      await pressKey(app, ENTER);
    }
    const el = await waitFor(() => findX(app, entry), { what: entry, timeout: 2000 }).catch(() => undefined);
    if (el === undefined) continue;
    if ((await app.session.attribute(el, 'data-disabled')) !== null) return { disabled: true, close: () => pressKey(app, ESCAPE) };
    await app.execute('arguments[0].focus(); return true;', [{ [W3C_ELEMENT]: el }]);
    await pressKey(app, ENTER);
    return { disabled: false };
  }
  await app.screenshot(`no-actions-${item}`);
  throw new Error(`the actions menu did not offer ${item}`);
}

export async function connectArchive(app, token) {
  await click(app, button('Connect'));
  await waitPath(app, '/swidoc/login');
  await app.session.type(await waitEl(app, '#token'), `${token}\n`);
  await click(app, button('Connect'));
  await waitPath(app, '/');
  await waitFor(async () => /10 years/.test(await app.execute(`return document.getElementById('swidoc').textContent`)), {
    what: 'the archive duration of ten years',
  });
}

// The highest download id in the history so far (0 before the first one).
async function lastDownloadId(app) {
  if (!fs.existsSync(dbPath(app))) return 0;
  const [row] = await sql(app, 'SELECT coalesce(max(id), 0) AS last FROM downloads');
  return row.last;
}

// Clicks Start and answers the id of the new download. A short download (every PDF refused,
// say) may end before its running view is ever drawn, so the new history row counts as well as
// the running view's details link; either way the id must be newer than any before the click.
// Opens the details of a download from the history list and retries it.
export async function retryFromHistory(app, id) {
  await click(app, '//a[normalize-space(.)="Show history"]');
  await click(app, `//tr[@data-download-id="${id}"]//a`);
  await waitPath(app, `/history/${id}`);
  await waitX(app, textNode('Download history'));
  await markToasts(app);
  await chooseAction(app, 'Retry');
}

export async function startDownload(app) {
  await markToasts(app);
  const before = await lastDownloadId(app);
  await click(app, '//form//button[@type="submit"]');
  return waitFor(
    async () => {
      const href = await app.execute(`return document.querySelector('form a[href^="/history/"]')?.getAttribute('href') ?? null`);
      const shown = href ? Number(/\/history\/(\d+)$/.exec(href)?.[1]) : 0;
      if (shown > before) return shown;
      const [row] = await sql(app, `SELECT min(id) AS id FROM downloads WHERE id > ${Number(before)}`);
      return row?.id ?? 0;
    },
    { what: 'the new download (its running view or its history row)', timeout: 30000 },
  );
}

// Back to the form after a case, whatever screen it ended on: a download still running is
// cancelled, and the archive is disconnected when `disconnect` is set.
export async function resetWindow(app, { disconnect = false } = {}) {
  await app.invoke('download_cancel');
  if ((await pathname(app)) !== '/') {
    const href = await app.execute('return location.href');
    await app.session.navigate(new URL('/', href).href);
    await waitMain(app);
    await recordPage(app);
  }
  await waitX(app, button('Start'), { timeout: 30000 });
  if (disconnect && (await findX(app, button('Disconnect')).catch(() => undefined)) !== undefined) {
    await click(app, button('Disconnect'));
    await waitX(app, button('Connect'));
  }
}

// Waits until the history row of the download is closed.
export async function waitEnded(app, id, { timeout = 60000 } = {}) {
  return waitFor(async () => (await sql(app, `SELECT * FROM downloads WHERE id = ${Number(id)} AND ended_at IS NOT NULL`))[0], {
    what: `download ${id} to end`,
    timeout,
  });
}

export async function progressValue(app) {
  return app.execute(`const p = document.querySelector('form [role=progressbar]'); return p ? Number(p.getAttribute('aria-valuenow')) : null`);
}

// The warning dialog of "plugin:dialog|confirm" is a GTK window: answer it with its OK button.
export async function confirmDialog(app) {
  const env = app.env;
  const dialog = await waitFor(() => {
    const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Quillbox$'], { env, encoding: 'utf8' })
      .split('\n')
      .filter(Boolean);
    return ids.find((id) => {
      const geometry = execFileSync('xdotool', ['getwindowgeometry', id], { env, encoding: 'utf8' });
      return !/Geometry: 860x710/.test(geometry);
    });
  }, { what: 'the confirmation dialog' });
  execFileSync('xdotool', ['windowfocus', '--sync', dialog], { env });
  execFileSync('xdotool', ['key', '--window', dialog, 'alt+o'], { env });
}

export function tempHome(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}
