// Every screen of a user's journey, in German and in both themes, checked with axe-core in the
// real window: no violation of impact serious or critical. On the way: the archive is connected
// and a file's menu opened with the keyboard alone, toasts and the header leave the history's
// close button free, the calendar's arrows take the theme's colour. The findings per screen are
// written to <build>/e2e-a11y.txt.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { axeViolations, report, severe } from './lib/axe.mjs';
import { buildDir, startStandin, waitFor } from './lib/harness.mjs';
import {
  chooseAction,
  click,
  control,
  ENTER,
  ESCAPE,
  find,
  launch,
  markToasts,
  pressKey,
  privateSession,
  recordPage,
  rightClick,
  startDownload,
  tempHome,
  tenantText,
  waitEl,
  waitEnded,
  waitMain,
  waitPath,
  waitToast,
  waitToastsGone,
  waitX,
} from './journey-kit.mjs';

const severeOnly = (records) => records.map((r) => ({ ...r, violations: severe(r.violations) }));
const ARROW_DOWN = '\uE015';
const TAB = '\uE004';
const SHIFT = '\uE008';
const F10 = '\uE03A';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const byText = (tag, text) => `//${tag}[normalize-space(.)="${text}"]`;

// Types each value into its field (a CSS selector) and sends the form.
async function send(app, fields) {
  for (const [css, text] of Object.entries(fields)) await app.session.type(await find(app, css), text);
  await click(app, '//form//button[@type="submit"]');
}

// The controls of the card's head that something else lies over at their centre.
async function coveredControls(app, where) {
  const hidden = await app.execute(`
    return [...document.querySelectorAll('main h2 ~ button, main h2 + button, main div:has(> h2) > button')].filter((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !(hit && b.contains(hit));
    }).map((b) => b.getAttribute('aria-label') ?? b.textContent);`);
  return hidden.map((name) => `${where}: ${name}`);
}

// German texts of the controls the journey uses.
const DE = {
  lastYear: 'Letztes Jahr',
  connect: 'Verbinden',
  actions: 'Aktionen',
  retry: 'Erneut versuchen',
  // the end of a download, successful or not
  done: /heruntergeladen/,
};

describe('accessibility of every screen (German, light and dark)', () => {
  let standin;
  let ctl;
  const records = [];

  before(async () => {
    standin = await startStandin(['--documents', '2']);
    ctl = control(standin);
  });

  after(async () => {
    fs.writeFileSync(path.join(buildDir, 'e2e-a11y.txt'), `${report(records)}\n`);
    fs.writeFileSync(path.join(buildDir, 'e2e-a11y.json'), JSON.stringify(severeOnly(records), null, 1));
    console.log(`axe-core findings (serious and critical) per screen:\n${report(records)}`);
    await standin?.stop();
  });

  for (const theme of ['light', 'dark']) {
    test(`the journey in the ${theme} theme: no serious or critical violation, keyboard reach, nothing covered`, async () => {
      const home = tempHome(`quillbox-a11y-${theme}-`);
      const bus = await privateSession(home);
      let app;
      let step = 'start';
      const covered = [];
      const arrows = [];
      const check = async (screen) => {
        step = screen;
        await sleep(700); // fade-ins and slides have ended
        records.push({ screen, theme, violations: await axeViolations(app) });
      };
      try {
        app = await launch(standin, { home, bus });
        await app.execute(
          'localStorage.setItem("i18nextLng", "de"); localStorage.setItem("theme", arguments[0]); return true;',
          [theme],
        );
        await app.session.refresh();
        await waitMain(app);
        await recordPage(app);
        assert.equal(await app.execute('return document.documentElement.className'), theme);
        await check('start (signed out)');

        // Sign-in and code: the screens are checked before their form is sent.
        await click(app, '//button[@id="tenant"]');
        await waitPath(app, '/abaninja/login');
        await waitEl(app, '#email');
        await check('sign-in');
        await send(app, { '#email': standin.values.DEMO_EMAIL, '#password': standin.values.DEMO_PASSWORD });
        await waitPath(app, '/abaninja/otp');
        await waitEl(app, '#otp');
        await check('code');
        await send(app, { '#otp': standin.values.DEMO_OTP });
        await waitPath(app, '/');
        await waitFor(() => app.execute('return !document.getElementById("tenant").hasAttribute("data-placeholder")'), {
          what: 'the first tenant chosen',
        });
        await click(app, byText('button', DE.lastYear));
        await check('form (signed in)');
        await click(app, '//button[@id="tenant"]');
        await waitEl(app, '[role="listbox"]');
        await check('tenant list open');
        await pressKey(app, ESCAPE);

        // The header's menu and the calendar.
        await click(app, '//header//button[@aria-haspopup="menu"]');
        await waitEl(app, '[role="menu"]');
        await check('header menu open');
        await pressKey(app, ESCAPE);
        await app.execute('document.getElementById("range-from").focus(); return true;');
        await pressKey(app, ARROW_DOWN);
        await waitEl(app, '.rdp-root');
        await check('calendar open');
        // The month arrows take the theme's text colour, not the picker's own blue.
        const [arrow, text] = await app.execute(`return [getComputedStyle(document.querySelector('.rdp-chevron')).fill,
          getComputedStyle(document.querySelector('.rdp-root')).color]`);
        arrows.push(`${theme}: ${arrow === text ? 'theme' : `${arrow} (text ${text})`}`);
        await pressKey(app, ESCAPE);

        // The archive's token screen, reached with the keyboard alone, then connected.
        await app.execute('document.getElementById("destination").focus(); return true;');
        await waitFor(
          async () => {
            await pressKey(app, TAB);
            return (await app.execute('return document.activeElement.textContent.trim()')) === DE.connect;
          },
          { what: 'Connect reached with Tab', timeout: 5000, interval: 0 },
        );
        await pressKey(app, ENTER);
        await waitPath(app, '/swidoc/login');
        await waitEl(app, '#token');
        await check('archive sign-in');
        await send(app, { '#token': standin.values.DEMO_SWIDOC_TOKEN });
        await waitPath(app, '/');
        await waitToastsGone(app);

        // A download that ends well, then the same again: its files are overwritten (warnings).
        for (const screen of ['download ended (success toast)', 'download ended (warning toast)']) {
          const done = await startDownload(app);
          await waitEnded(app, done);
          await waitToast(app, DE.done);
          await check(screen);
          await waitToastsGone(app);
        }

        // A download with one refused PDF, slow enough to be seen running.
        const chosen = await tenantText(app);
        const tenant = (await ctl.get('/tenants')).find((x) => chosen.includes(x.name));
        const year = Number(standin.values.DEMO_YEAR);
        const [victim] = await ctl.get(`/documents?tenant=${tenant.uuid}&from=${year}-01-01&to=${year}-12-31`);
        await ctl.post('/pdf', { latencyMs: 700 });
        await ctl.post('/pdf', { tenantId: tenant.uuid, kind: victim.kind, remoteId: victim.remoteId, status: 403, latencyMs: 700 });
        const id = await startDownload(app);
        await waitEl(app, 'form [role="progressbar"]');
        await check('running download');
        await waitEnded(app, id);
        await waitToast(app, DE.done);
        await check('download ended (error toasts)');
        await waitToastsGone(app);

        // The history: list, its actions menu, the details with a failure, a file's menu.
        await click(app, '//form//a[@href="/history"]');
        await waitEl(app, 'table');
        await check('history list');
        await click(app, byText('button', DE.actions));
        await waitEl(app, '[role="menu"]');
        await check('history actions menu open');
        await pressKey(app, ESCAPE);
        await click(app, `//tr[@data-download-id="${id}"]//a`);
        await waitPath(app, `/history/${id}`);
        await waitEl(app, '[data-file]');
        await check('details with failures');

        // A retry that fails again: the first run's message stays, faded.
        await markToasts(app);
        await chooseAction(app, DE.retry, { trigger: DE.actions });
        await waitFor(async () => (await app.execute('return document.querySelectorAll("[data-earlier]").length')) > 0, {
          what: 'a message of the earlier run',
          timeout: 60000,
        });
        await waitToast(app, DE.done);
        // The end's toast and the fixed header leave the close button free, also scrolled down.
        covered.push(...(await coveredControls(app, `${theme} details, toast shown`)));
        await app.execute('window.scrollTo(0, document.body.scrollHeight); return true;');
        await sleep(300);
        covered.push(...(await coveredControls(app, `${theme} details, scrolled to the end`)));
        await app.execute('window.scrollTo(0, 0); return true;');
        await waitToastsGone(app);
        await check('details after a retry');
        await rightClick(app, await find(app, '[data-file]'));
        await waitEl(app, '[role="menu"]');
        await check('file menu open');
        await pressKey(app, ESCAPE);
        // The same menu from the keyboard: a file name takes the focus, Shift+F10 opens its menu,
        // Escape brings the focus back to it.
        await app.execute('document.querySelector("[data-file]").focus(); return true;');
        await app.session.cmd('POST', '/actions', {
          actions: [{ type: 'key', id: 'keyboard', actions: [
            { type: 'keyDown', value: SHIFT }, { type: 'keyDown', value: F10 }, { type: 'keyUp', value: F10 }, { type: 'keyUp', value: SHIFT }] }],
        });
        await app.session.cmd('DELETE', '/actions');
        await waitEl(app, '[role="menu"] [role="menuitem"]');
        await pressKey(app, ESCAPE);
        await waitFor(() => app.execute('return document.activeElement?.hasAttribute("data-file") === true'), {
          what: 'the focus back on the file name',
        });
      } catch (e) {
        await app?.screenshot(`a11y-${theme}-after-${step}`).catch(() => {});
        throw new Error(`after the screen "${step}": ${e.message}`);
      } finally {
        await ctl.post('/reset').catch(() => {});
        await app?.close();
        await bus.stop();
        fs.rmSync(home, { recursive: true, force: true });
      }
      assert.deepEqual(covered, [], 'no control lies under a toast or the header');
      assert.deepEqual(arrows, [`${theme}: theme`], "the calendar's arrows in the theme's colour");
      const found = records.filter((r) => r.theme === theme && severe(r.violations).length > 0);
      assert.deepEqual(
        found.map((r) => ({ screen: r.screen, violations: severe(r.violations) })),
        [],
        `serious or critical violations:\n${report(found)}`,
      );
    });
  }
});
