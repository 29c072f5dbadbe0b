// axe-core in the real window: the engine's script (ui/node_modules/axe-core) is put into the
// page through the driver, then run on the whole document as it is drawn.
import fs from 'node:fs';
import path from 'node:path';

import { sourceDir } from './harness.mjs';

const axeSource = () => fs.readFileSync(path.join(sourceDir, 'ui', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

export const SEVERE = new Set(['serious', 'critical']);

// The violations of the page as it is now: [{id, impact, help, nodes: [{target, summary}]}].
// The engine is loaded again after a page load (a reload drops it).
export async function axeViolations(app) {
  const loaded = await app.execute('return typeof window.axe === "object"');
  if (!loaded) await app.execute(`${axeSource()}\n;return true;`);
  const result = await app.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.axe
       .run(document, { resultTypes: ['violations'] })
       .then((r) => done({ violations: r.violations.map((v) => ({
         id: v.id, impact: v.impact, help: v.help,
         nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary })) })) }),
         (e) => done({ failure: String(e) }));`,
  );
  if (result.failure) throw new Error(`axe-core failed: ${result.failure}`);
  return result.violations;
}

// Only the violations of impact serious or critical.
export const severe = (violations) => violations.filter((v) => SEVERE.has(v.impact));

// One line per screen: the ids of its severe violations with their node counts.
export function report(records) {
  return records
    .map(({ screen, theme, violations }) => {
      const found = severe(violations).map((v) => `${v.id} (${v.impact}, ${v.nodes.length})`);
      return `${theme.padEnd(5)} ${screen.padEnd(28)} ${found.length ? found.join(', ') : 'none'}`;
    })
    .join('\n');
}
