// Cold start to first paint: a fresh HOME each run (no web cache, no database yet), the time
// from the program's start to the page's first contentful paint. A wrapper notes the start
// time (wall clock, ns) and execs the program, so the driver's own start-up is not counted.
// Usage: QB_BUILD_DIR=<build> node bench/startup.mjs [runs]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { binary, launchApp, waitFor } from '../tests/e2e/lib/harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillbox-bench-'));
const stamp = path.join(work, 'started');
const wrapper = path.join(work, 'quillbox');
fs.writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > "${stamp}"\nexec "${binary}" "$@"\n`, { mode: 0o755 });

const samples = [];
try {
  for (let i = 0; i < runs; i++) {
    fs.rmSync(stamp, { force: true });
    const app = await launchApp({ program: wrapper });
    try {
      const paint = await waitFor(
        () =>
          app.execute(`
            const p = performance.getEntriesByName('first-contentful-paint')[0];
            return p ? performance.timeOrigin + p.startTime : null;`),
        { what: 'first contentful paint' },
      );
      const started = Number(BigInt(fs.readFileSync(stamp, 'utf8').trim()) / 1000n) / 1000;
      samples.push(paint - started);
    } finally {
      await app.close();
    }
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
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
