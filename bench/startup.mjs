// Cold start to first contentful paint, of the program and of a bare WebKitGTK window
// (bench/bare_window.c: one window of the same size, one web view, one static page from a
// custom scheme), both started by the same WebKitWebDriver in turn, in the same run. Each
// start gets a fresh home (no web cache, no database yet). A wrapper notes the start time
// (wall clock, ns) and execs the program, so the driver's own start-up is not counted.
// Beside the two medians and their ratio (target: at most 1.3) it prints where the
// program's time goes, as medians from its start: the page's navigation start (native
// set-up until the web view asks for the page), the page's response, the parser's end and
// the page's marks (application code running, translations ready, first render asked, the
// start screen's own first render).
// Usage: QB_BUILD_DIR=<build> node bench/startup.mjs [runs=9]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { binary, buildDir, launchApp, waitFor } from '../tests/e2e/lib/harness.mjs';

const TARGET_RATIO = 1.3;
const runs = Number(process.argv[2] ?? 9);
const bare = path.join(buildDir, 'bench', 'bare_window');
execFileSync('cmake', ['--build', buildDir, '--target', 'bare_window'], { stdio: ['ignore', 'ignore', 'inherit'] });

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillbox-bench-'));
function wrapper(name, program) {
  const file = path.join(work, name);
  const stamp = path.join(work, `${name}.started`);
  fs.writeFileSync(file, `#!/bin/sh\ndate +%s%N > "${stamp}"\nexec "${program}" "$@"\n`, { mode: 0o755 });
  return { file, stamp };
}

// Times in ms since the program's start: first contentful paint and the page's milestones.
const PAGE_TIMES = `
  const origin = performance.timeOrigin;
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  if (!paint) return null;
  const nav = performance.getEntriesByType('navigation')[0];
  const at = (t) => (t === undefined ? undefined : origin + t);
  const marks = {};
  for (const m of performance.getEntriesByType('mark')) marks[m.name] = at(m.startTime);
  return {
    paint: at(paint.startTime),
    navigation: origin,
    response: at(nav?.responseEnd),
    domInteractive: at(nav?.domInteractive),
    ...marks,
  };`;

async function coldStart(target, lastMark) {
  fs.rmSync(target.stamp, { force: true });
  const app = await launchApp({ program: target.file });
  try {
    await waitFor(() => app.execute('return performance.getEntriesByName("first-contentful-paint").length > 0'), {
      what: 'first contentful paint',
    });
    if (lastMark)
      await waitFor(() => app.execute('return performance.getEntriesByName(arguments[0]).length > 0', [lastMark]), {
        what: lastMark,
      });
    const times = await app.execute(PAGE_TIMES);
    const started = Number(BigInt(fs.readFileSync(target.stamp, 'utf8').trim()) / 1000n) / 1000;
    return Object.fromEntries(Object.entries(times).map(([k, v]) => [k, v === undefined ? undefined : v - started]));
  } finally {
    await app.close();
  }
}

const median = (xs) => {
  const s = xs.filter((x) => x !== undefined).sort((a, b) => a - b);
  return s.length ? Math.round(s[Math.floor(s.length / 2)]) : undefined;
};

const program = wrapper('quillbox', binary);
const yardstick = wrapper('bare_window', bare);
const samples = { app: [], bare: [] };
try {
  // In turn, so both see the same load of the machine.
  for (let i = 0; i < runs; i++) {
    samples.app.push(await coldStart(program, 'qb:start-screen'));
    samples.bare.push(await coldStart(yardstick));
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}

const appPaint = median(samples.app.map((s) => s.paint));
const barePaint = median(samples.bare.map((s) => s.paint));
const steps = {};
for (const key of Object.keys(samples.app[0])) steps[key] = median(samples.app.map((s) => s[key]));
const bareSteps = {};
for (const key of Object.keys(samples.bare[0])) bareSteps[key] = median(samples.bare.map((s) => s[key]));
const ratio = Math.round((appPaint / barePaint) * 100) / 100;
console.log(
  JSON.stringify({
    bench: 'startup',
    metric: 'cold start to first contentful paint (ms), program against a bare WebKitGTK window',
    runs,
    median: appPaint,
    bare: barePaint,
    ratio,
    target: TARGET_RATIO,
    within: ratio <= TARGET_RATIO,
    steps,
    bareSteps,
    samples: samples.app.map((s) => Math.round(s.paint)),
    bareSamples: samples.bare.map((s) => Math.round(s.paint)),
  }),
);
