// The front end's screens as a user meets them in the real window, against quillbox-standin:
// sign-in (with and without a code), a download with its toast and notification, the history
// with retry and deletion, language, theme and the error toast of a refused command.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchApp, startStandin, waitFor } from './lib/harness.mjs';

function hasTool(name) {
  try {
    execFileSync('which', [name], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

async function launch(standin, opts = {}) {
  const app = await launchApp({ env: standin.env, ...opts });
  await app.waitFor('header button[aria-haspopup="menu"]', { timeout: 40000 });
  return app;
}

const quote = (s) => (s.includes('"') ? `'${s}'` : `"${s}"`);

// Element ids by XPath or CSS (the driver's reference key is read whatever its name).
let elementKey = 'element-6066-11e4-a94c-00ea8d4d6fb5';
async function findBy(app, using, value) {
  const v = await app.session.cmd('POST', '/element', { using, value });
  elementKey = Object.keys(v)[0];
  return Object.values(v)[0];
}
const findX = (app, xpath) => findBy(app, 'xpath', xpath);
const css = (app, selector) => findBy(app, 'css selector', selector);
async function waitCss(app, selector, opts = {}) {
  await app.waitFor(selector, opts);
  return css(app, selector);
}

async function waitX(app, xpath, opts = {}) {
  return waitFor(() => findX(app, xpath), { what: xpath, timeout: 20000, ...opts });
}

const button = (text) => `//button[normalize-space(.)=${quote(text)}]`;
const textNode = (text) => `//*[normalize-space(text())=${quote(text)}]`;

async function click(app, xpath) {
  await app.session.click(await waitX(app, xpath));
}

async function rightClick(app, el) {
  await app.session.cmd('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: { [elementKey]: el }, x: 0, y: 0 },
          { type: 'pointerDown', button: 2 },
          { type: 'pointerUp', button: 2 },
        ],
      },
    ],
  });
  await app.session.cmd('DELETE', '/actions');
}

// Real key presses to the focused element ("\uE014" arrow right, "\uE015" arrow down, "\uE007" enter).
async function keys(app, ...values) {
  const actions = values.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await app.session.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await app.session.cmd('DELETE', '/actions');
}

// Rests the pointer on the element before pressing (toasts move while the pointer enters them).
async function hoverClick(app, xpath) {
  const el = await waitX(app, xpath);
  const origin = { [elementKey]: el };
  await app.session.cmd('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin, x: 0, y: 0 },
          { type: 'pause', duration: 500 },
          { type: 'pointerMove', origin, x: 0, y: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await app.session.cmd('DELETE', '/actions');
}

// A screenshot once the screen's fade-in has ended.
async function shot(app, name) {
  await new Promise((r) => setTimeout(r, 600));
  await app.screenshot(name);
}

const location = (app) => app.execute('return location.pathname + location.search');

const toasts = (app) => app.execute(`return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => ({
  type: t.getAttribute('data-type'), text: t.querySelector('[data-title]')?.textContent ?? t.textContent }))`);

async function waitToast(app, pattern, opts = {}) {
  try {
    return await waitFor(async () => (await toasts(app)).find((t) => pattern.test(t.text)), {
      what: `a toast ${pattern}`,
      timeout: 30000,
      ...opts,
    });
  } catch (e) {
    await app.screenshot(`ui-failed-${Date.now()}`);
    throw new Error(`${e.message}; toasts: ${JSON.stringify(await toasts(app))}; at ${await location(app)}`);
  }
}

async function waitPath(app, wanted) {
  return waitFor(async () => (await app.execute('return location.pathname')) === wanted, {
    what: `path ${wanted}`,
  });
}

async function tenantBoxText(app) {
  return app.execute(`return document.getElementById('tenant')?.textContent ?? ''`);
}

// The warning dialog of "plugin:dialog|confirm" is a GTK window: answer it with its OK button.
async function confirmDialog(app) {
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

// Opens the menu and its language submenu; the focus is then on its first choice (German).
async function openLanguages(app, label) {
  await click(app, '//header//button[@aria-haspopup="menu"]');
  const trigger = await waitX(app, `//*[@role="menuitem"][normalize-space(.)=${quote(label)}]`);
  await app.session.type(trigger, '\uE014');
  await waitFor(async () => (await app.execute('return document.activeElement?.getAttribute("role")')) === 'menuitemradio', {
    what: 'the language choices',
  });
}

// The preset button whose year holds the stand-in's documents.
function yearPreset(standin) {
  const back = new Date().getFullYear() - Number(standin.values.DEMO_YEAR);
  assert.ok(back === 0 || back === 1, `documents dated ${standin.values.DEMO_YEAR}`);
  return back === 0 ? 'This year' : 'Last year';
}

async function control(standin, route, body) {
  const res = await fetch(standin.values.STANDIN_CONTROL_URL + route, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  assert.ok(res.ok, `${route}: ${res.status}`);
}

describe('ui screens', () => {
  let standin;
  before(async () => {
    standin = await startStandin(['--documents', '3']);
  });
  after(async () => {
    await standin?.stop();
  });

  describe('sign-in, download and history', () => {
    let app;
    let failedCount = 0;
    before(async () => {
      app = await launch(standin);
    });
    after(async () => {
      await app?.close();
    });

    test('the tenant box leads to the sign-in screen, which returns with the tenants loaded', async () => {
      assert.match(await tenantBoxText(app), /Connect to AbaNinja/);
      await shot(app, 'ui-download-form-signed-out-light');
      await click(app, '//button[@id="tenant"]');
      await waitPath(app, '/abaninja/login');
      assert.match(await location(app), /[?&]redirect=/);
      await waitCss(app, '#email');
      await shot(app, 'ui-abaninja-login-light');
      await app.session.type(await css(app, '#email'), standin.values.DEMO_EMAIL_WITHOUT_OTP);
      await app.session.type(await css(app, '#password'), standin.values.DEMO_PASSWORD);
      await click(app, button('Sign in'));
      await waitPath(app, '/');
      await waitFor(async () => !/Connect to AbaNinja|Select tenant/.test(await tenantBoxText(app)), {
        what: 'the first tenant chosen',
      });
      assert.ok((await tenantBoxText(app)).trim().length > 0);
    });

    test('a download ends with a toast linking to its details and a system notification', async () => {
      // Record the notifications the page makes (the shell turns each into a desktop notification).
      await app.execute(`
        const Original = window.Notification;
        window.__notes = [];
        window.Notification = class extends Original {
          constructor(title, options) { super(title, options); window.__notes.push({ title, body: options && options.body }); }
        };`);
      // One PDF of the chosen tenant answers 500: that document fails, the rest are written.
      await control(standin, '/pdf', { status: 500, scope: 'one' });
      await click(app, button(yearPreset(standin)));
      await shot(app, 'ui-download-form-light');
      await click(app, '//button[@type="submit"]');
      await waitX(app, button('Cancel'));
      const done = await waitToast(app, /^The download failed/, { timeout: 60000 });
      const [, ok, total, errors] = /^The download failed: (\d+) of (\d+) documents? downloaded \((\d+) errors?\)$/.exec(done.text) ?? [];
      assert.ok(ok, done.text);
      assert.ok(Number(errors) >= 1);
      assert.equal(Number(ok) + Number(errors), Number(total));
      failedCount = Number(errors);
      assert.equal(done.type, 'error');
      await shot(app, 'ui-download-done-light');
      const notes = await waitFor(() => app.execute('return window.__notes.length && window.__notes'), {
        what: 'a notification',
      });
      assert.deepEqual(notes, [{ title: 'Quillbox', body: done.text }]);
      // The toast's link and the files on disk.
      const link = await app.execute(
        `return [...document.querySelectorAll('[data-sonner-toast] a')].map((a) => a.getAttribute('href'))`,
      );
      assert.equal(link.length, 1);
      assert.match(link[0], /^\/history\/\d+$/);
      const root = path.join(app.dirs.home, 'Documents', 'QuillBox');
      const pdfs = fs.readdirSync(root, { recursive: true }).filter((f) => String(f).endsWith('.pdf'));
      assert.equal(pdfs.length, Number(ok));
      // Start is offered again.
      await waitX(app, button('Start'));
    });

    test('the history lists the download and its details; a retry takes the failed document again', async () => {
      await click(app, '//a[normalize-space(.)="Show history"]');
      await waitPath(app, '/history');
      await waitX(app, textNode('Past downloads'));
      await shot(app, 'ui-history-list-light');
      const rows = await app.execute(`return [...document.querySelectorAll('tbody tr')].map((r) => r.textContent)`);
      assert.equal(rows.length, 1);
      assert.match(rows[0], /^Error/);
      assert.match(rows[0], /today at/);
      const id = Number(await app.execute(`return document.querySelector('tbody tr').getAttribute('data-download-id')`));

      await click(app, '//a[normalize-space(.)="Show details"]');
      await waitPath(app, `/history/${id}`);
      await waitX(app, textNode('Download history'));
      const summary = () => app.execute(`return document.querySelector('[data-testid=summary]').textContent`);
      assert.match(await summary(), new RegExp(`^\\d+ Done${failedCount} Errors?$`));
      assert.ok(await findX(app, textNode('The file could not be downloaded.')));
      await shot(app, 'ui-history-details-light');

      await control(standin, '/pdf/reset');
      await click(app, button('Actions'));
      await click(app, '//*[@role="menuitem"][normalize-space(.)="Retry"]');
      await waitToast(app, new RegExp(`^${failedCount} of ${failedCount} documents? (was|were) successfully downloaded$`), { timeout: 60000 });
      // Read again: every document is done; the earlier message stays listed but faded and uncounted.
      await waitFor(async () => /^\d+ Done$/.test(await summary()), { what: 'the summary without errors' });
      const faded = await app.execute(
        `return [...document.querySelectorAll('li[data-earlier]')].map((li) => li.textContent)`,
      );
      assert.equal(faded.length, failedCount);
      for (const line of faded) assert.match(line, /The file could not be downloaded\./);
    });

    test('deleting the download asks first, removes it and returns', { skip: !hasTool('xdotool') && 'xdotool is not installed' }, async () => {
      const id = Number(/\/history\/(\d+)/.exec(await location(app))[1]);
      await click(app, button('Actions'));
      await click(app, '//*[@role="menuitem"][normalize-space(.)="Delete history"]');
      await confirmDialog(app);
      await waitPath(app, '/history');
      await waitX(app, '//caption[normalize-space(.)="No downloads found"]');
      for (const table of ['downloads', 'documents', 'messages']) {
        const r = await app.invoke('plugin:sql|select', {
          db: 'sqlite:default.db',
          query: `SELECT COUNT(*) AS n FROM ${table} WHERE ${table === 'downloads' ? 'id' : 'download_id'} = ?`,
          values: [id],
        });
        assert.equal(r.value[0].n, 0, table);
      }
    });
  });

  describe('sign-in with a one-time code', () => {
    let app;
    before(async () => {
      app = await launch(standin);
    });
    after(async () => {
      await app?.close();
    });

    test('a wrong code keeps the screen with its error; the right code leads back to the form', async () => {
      await click(app, '//button[@id="tenant"]');
      await app.session.type(await waitCss(app, '#email'), standin.values.DEMO_EMAIL);
      await app.session.type(await css(app, '#password'), standin.values.DEMO_PASSWORD);
      await click(app, button('Sign in'));
      await waitPath(app, '/abaninja/otp');
      assert.match(await location(app), /[?&]redirect=/);
      const otp = await waitCss(app, '#otp');
      await shot(app, 'ui-abaninja-otp-light');
      await app.session.type(otp, '000000');
      await click(app, button('Sign in'));
      await waitToast(app, /^Your code is not valid\.$/);
      assert.equal(await app.execute('return location.pathname'), '/abaninja/otp');
      assert.equal(await app.session.property(otp, 'value'), '000000');
      await app.session.type(otp, '\uE003'.repeat(6));
      await waitFor(async () => (await app.session.property(otp, 'value')) === '', { what: 'an empty code' });
      await app.session.type(otp, standin.values.DEMO_OTP);
      await click(app, button('Sign in'));
      await waitPath(app, '/');
      await waitFor(async () => !/Connect to AbaNinja|Select tenant/.test(await tenantBoxText(app)), {
        what: 'the first tenant chosen',
      });
    });
  });

  describe('language, theme, archive and errors', () => {
    let app;
    before(async () => {
      app = await launch(standin);
    });
    after(async () => {
      await app?.close({ keepHome: false });
    });

    test('a rejected command shows its error as a toast', async () => {
      await click(app, '//button[@id="tenant"]');
      await app.session.type(await waitCss(app, '#email'), standin.values.DEMO_EMAIL_WITHOUT_OTP);
      await app.session.type(await css(app, '#password'), 'wrong-password');
      await click(app, button('Sign in'));
      const t = await waitToast(app, /^Either the email or the password is incorrect\.$/);
      assert.equal(t.type, 'error');
      assert.equal(await app.execute('return location.pathname'), '/abaninja/login');
      assert.equal(await app.session.property(await css(app, '#password'), 'value'), 'wrong-password');
      await click(app, button('Cancel'));
      await waitPath(app, '/');
    });

    test('the archive token screen connects and sets ten years', async () => {
      await click(app, button('Connect'));
      await waitPath(app, '/swidoc/login');
      await shot(app, 'ui-swidoc-login-light');
      await app.session.type(await waitCss(app, '#token'), `${standin.values.DEMO_SWIDOC_TOKEN}\n`);
      await click(app, button('Connect'));
      await waitPath(app, '/');
      await waitFor(async () => /10 years/.test(await app.execute(`return document.getElementById('swidoc').textContent`)), {
        what: 'ten years',
      });
      assert.equal(await app.session.enabled(await css(app, '#swidoc')), true);
      await click(app, button('Disconnect'));
      await waitFor(async () => /Deactivated/.test(await app.execute(`return document.getElementById('swidoc').textContent`)), {
        what: 'archive off',
      });
    });

    test('choosing French changes the texts at once', async () => {
      // The submenu by keyboard: the driver's synthetic click does not reach a submenu's items
      // (a real pointer moving there does).
      await openLanguages(app, 'Change language');
      await keys(app, '\uE015', '\uE007');
      await waitX(app, textNode('Exporter et archiver des documents'));
      assert.equal(await app.execute('return localStorage.getItem("i18nextLng")'), 'fr');
      await shot(app, 'ui-download-form-fr-light');
      await openLanguages(app, 'Changer de langue');
      await keys(app, '\uE015', '\uE015', '\uE015', '\uE007');
      await waitX(app, textNode('Export & archive documents'));
    });

    test('the dark theme survives a reload, and every screen is shown in it', async () => {
      assert.equal(await app.execute('return document.documentElement.className'), 'light');
      await click(app, '//header//button[@data-theme-icon]');
      await waitFor(async () => (await app.execute('return document.documentElement.className')) === 'dark', {
        what: 'dark',
      });
      assert.equal(await app.execute('return localStorage.getItem("theme")'), 'dark');
      await app.session.refresh();
      await app.waitFor('header button[aria-haspopup="menu"]', { timeout: 30000 });
      assert.equal(await app.execute('return document.documentElement.className'), 'dark');
      assert.equal(
        await app.execute(`return document.querySelector('[data-testid=header-banner]').getAttribute('src')`),
        '/banner_inverted.svg',
      );
      await shot(app, 'ui-download-form-dark');
      await click(app, '//a[normalize-space(.)="Show history"]');
      await waitX(app, textNode('Past downloads'));
      await shot(app, 'ui-history-list-dark');
      await click(app, '//button[@data-action="close"]');
      await waitPath(app, '/');
      await click(app, button('Connect'));
      await waitCss(app, '#token');
      await shot(app, 'ui-swidoc-login-dark');
      await click(app, button('Cancel'));
      await click(app, '//button[@id="tenant"]');
      await waitCss(app, '#email');
      await shot(app, 'ui-abaninja-login-dark');
      await app.session.type(await css(app, '#email'), standin.values.DEMO_EMAIL);
      await app.session.type(await css(app, '#password'), standin.values.DEMO_PASSWORD);
      await click(app, button('Sign in'));
      await waitCss(app, '#otp');
      await shot(app, 'ui-abaninja-otp-dark');
      await app.session.type(await css(app, '#otp'), standin.values.DEMO_OTP);
      await click(app, button('Sign in'));
      await waitPath(app, '/');
      await waitFor(async () => !/Connect to AbaNinja|Select tenant/.test(await tenantBoxText(app)), {
        what: 'the first tenant chosen',
      });
      await click(app, button(yearPreset(standin)));
      await click(app, '//button[@type="submit"]');
      await waitToast(app, /documents were successfully downloaded/, { timeout: 60000 });
      await shot(app, 'ui-download-done-dark');
      await hoverClick(app, '//*[@data-sonner-toast]//a');
      await waitX(app, textNode('Download history'));
      await shot(app, 'ui-history-details-dark');
      // The file of the first document: where the back end says it is, then gone. (Right-click
      // last: the driver's clicks lose their pointer events after a right-click action.)
      const first = await app.execute(`return document.querySelector('[data-document] [data-file]').textContent`);
      const id = Number(/\/history\/(\d+)/.exec(await location(app))[1]);
      const [download] = (await app.invoke('plugin:sql|select', { db: 'sqlite:default.db', query: 'SELECT * FROM downloads WHERE id = ?', values: [id] })).value;
      const [document] = (await app.invoke('plugin:sql|select', { db: 'sqlite:default.db', query: 'SELECT * FROM documents WHERE file_name = ?', values: [first] })).value;
      const config = { tenantId: download.tenant_id, tenantName: download.tenant_name, rangeFrom: download.range_from, rangeTo: download.range_to, destination: download.destination, swidoc: download.swidoc, language: download.language };
      const doc = { uuid: document.uuid, kind: document.kind, date: document.date, fileName: document.file_name, remoteId: document.remote_id, number: document.number };
      const where = await app.invoke('download_path', { document: doc, config });
      assert.equal(where.ok, true, JSON.stringify(where));
      assert.ok(fs.existsSync(where.value), where.value);
      assert.equal(path.basename(where.value), first);
      fs.rmSync(where.value);
      await rightClick(app, await css(app, '[data-document] [data-file]'));
      await click(app, '//*[@role="menuitem"][normalize-space(.)="Open PDF"]');
      await waitToast(app, /^The file could not be found\.$/);
    });
  });
});
