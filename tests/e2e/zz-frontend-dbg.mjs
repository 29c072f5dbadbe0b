import { launchApp, startStandin, waitFor } from './lib/harness.mjs';
const standin = await startStandin([]);
const app = await launchApp({ env: standin.env });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fx = async (x) => Object.values(await app.session.cmd('POST', '/element', { using: 'xpath', value: x }))[0];
const count = () => app.execute('return document.querySelectorAll("[role=menuitemradio]").length');
try {
  await app.waitFor('header button[aria-label="menu"]', { timeout: 40000 });
  await app.session.click(await fx('//button[@aria-label="menu"]'));
  await sleep(300);
  await app.session.click(await fx('//*[@role="menuitem"][normalize-space(.)="Change language"]'));
  for (let i = 0; i < 6; i++) { console.log(i, await count()); await sleep(150); }
  await app.session.click(await fx('//*[@role="menuitemradio"][normalize-space(.)="French"]'));
  await sleep(800);
  console.log(await app.execute('return localStorage.getItem("i18nextLng")'));
} finally {
  await app.close();
  await standin.stop();
}
