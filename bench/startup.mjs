// Cold start to first paint: a fresh HOME each run (no web cache, no database yet), the time
// from the program's process start to the page's first contentful paint.
// Usage: QB_BUILD_DIR=<build> node bench/startup.mjs [runs]
import fs from 'node:fs';

import { launchApp, waitFor } from '../tests/e2e/lib/harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const ticks = 100; // USER_HZ on Linux
const bootMs = Number(/^btime (\d+)$/m.exec(fs.readFileSync('/proc/stat', 'utf8'))[1]) * 1000;

function processStartMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootMs + (Number(fields[19]) * 1000) / ticks;
}

const samples = [];
for (let i = 0; i < runs; i++) {
  const app = await launchApp();
  try {
    const pid = await waitFor(() => app.pid(), { what: 'program process' });
    const started = processStartMs(pid);
    const paint = await waitFor(
      () =>
        app.execute(`
          const p = performance.getEntriesByName('first-contentful-paint')[0];
          return p ? performance.timeOrigin + p.startTime : null;`),
      { what: 'first contentful paint' },
    );
    samples.push(paint - started);
  } finally {
    await app.close();
  }
}
samples.sort((a, b) => a - b);
const median = samples[Math.floor(samples.length / 2)];
console.log(
  JSON.stringify({
    bench: 'startup',
    metric: 'cold start to first contentful paint (ms)',
    runs,
    median: Math.round(median),
    min: Math.round(samples[0]),
    max: Math.round(samples[samples.length - 1]),
    samples: samples.map(Math.round),
  }),
);
