import { launchApp, startStandin, waitFor } from './lib/harness.mjs';
const standin = await startStandin(['--documents', '3']);
const app = await launchApp({ env: standin.env });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let key;
const fx = async (x) => { const v = await app.session.cmd('POST', '/element', { using: 'xpath', value: x }); key = Object.keys(v)[0]; return Object.values(v)[0]; };
try {
  await app.waitFor('header button[aria-label="menu"]', { timeout: 40000 });
  await app.session.click(await fx('//button[@id="tenant"]'));
  await app.waitFor('#email');
  await app.session.type(await fx('//input[@id="email"]'), standin.values.DEMO_EMAIL_WITHOUT_OTP);
  await app.session.type(await fx('//input[@id="password"]'), standin.values.DEMO_PASSWORD);
  await app.session.click(await fx('//button[normalize-space(.)="Sign in"]'));
  await waitFor(async () => (await app.execute('return location.pathname')) === '/');
  await sleep(1000);
  await app.session.click(await fx('//button[normalize-space(.)="Last year"]'));
  await app.session.click(await fx('//button[@type="submit"]'));
  await waitFor(async () => app.execute('return document.querySelectorAll("[data-sonner-toast]").length > 0'), { timeout: 60000 });
  await sleep(500);
  await app.execute(`window.__ev = []; for (const t of ['pointerdown','pointerup','click','gotpointercapture','lostpointercapture']) document.addEventListener(t, (e) => window.__ev.push(t + ':' + e.target.tagName + ':' + e.defaultPrevented), true);`);
  const link = await fx('//*[@data-sonner-toast]//a');
  await app.session.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', origin: { [key]: link }, x: 0, y: 0 }, { type: 'pause', duration: 500 },
    { type: 'pointerMove', origin: { [key]: link }, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
  await app.session.cmd('DELETE', '/actions');
  await sleep(300);
  console.log('wd', await app.execute('return [window.__ev, location.pathname]'));
  await sleep(1500);
  console.log(await app.execute('return location.pathname'));
  console.log(await app.execute('return document.body.innerText.slice(0, 400)'));
  const el = await fx('(//*[@data-document]//span[contains(@class,"truncate")])[1]');
  await app.session.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', origin: { [key]: el }, x: 0, y: 0 }, { type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 }] }] });
  await app.session.cmd('DELETE', '/actions');
  await sleep(500);
  await app.screenshot('dbg-ctx');
  await app.session.click(await fx('//*[@role="menuitem"][normalize-space(.)="Open PDF"]'));
  await sleep(1000);
  console.log('style', await app.execute('return document.body.getAttribute("style")'));
  await app.execute(`window.__ev = []; for (const t of ['pointerdown','pointerup','click','keydown']) document.addEventListener(t, (e) => window.__ev.push(t + ':' + e.target.tagName + ':' + (e.target.textContent||'').slice(0,10) + ':' + e.defaultPrevented + ':' + e.button), true);`);
  console.log('ctx state', await app.execute('return [...document.querySelectorAll("[data-state]")].map(e => e.tagName + ":" + e.getAttribute("data-state") + ":" + (e.textContent||"").slice(0,12))'));
  await app.session.click(await fx('//button[normalize-space(.)="Actions"]'));
  await sleep(300);
  console.log('ev', await app.execute('return window.__ev'));
  await sleep(800);
  await app.screenshot('dbg-actions');
  console.log(await app.execute('return [...document.querySelectorAll("[role=menuitem]")].map(e => e.textContent)'));
} finally {
  await app.close();
  await standin.stop();
}
