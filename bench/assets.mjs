// Size of the front end as the program embeds it: the sum of the Brotli streams in the table
// the embed step (tools/embed-assets) generated in the build folder, against 239 kB
// (1 kB = 1000 bytes). Prints one line of the benchmark table.
// Usage: QB_BUILD_DIR=<build> node bench/assets.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const LIMIT = 239 * 1000;
const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.env.QB_BUILD_DIR ?? path.join(here, '..', 'build'));
const table = path.join(build, 'tools', 'embed-assets', 'qb_assets_table.cpp');
if (!fs.existsSync(table)) {
  console.error(`assets: no generated table at ${table} (build with -DQB_WITH_WINDOW=ON)`);
  process.exit(1);
}

// Each entry of the table: {"<path>", {asset_<n>, <compressed bytes>}, <plain bytes>...
// The comment above each stream names both sizes; the entries are what the program serves.
const text = fs.readFileSync(table, 'utf8');
const sizes = new Map();
for (const m of text.matchAll(/^\/\/ (\/\S+): (\d+) bytes, (\d+) compressed$/gm))
  sizes.set(m[1], { plain: Number(m[2]), compressed: Number(m[3]) });
const entries = [...text.matchAll(/\{"((?:[^"\\]|\\.)*)", \{asset_\d+, (\d+)\}/g)].map((m) => ({ path: m[1], compressed: Number(m[2]) }));
if (entries.length === 0 || entries.length !== sizes.size) {
  console.error(`assets: cannot read the table ${table} (${entries.length} entries, ${sizes.size} comments)`);
  process.exit(1);
}
for (const e of entries) {
  if (sizes.get(e.path)?.compressed !== e.compressed) {
    console.error(`assets: table entry ${e.path} disagrees with its stream`);
    process.exit(1);
  }
}
const compressed = entries.reduce((n, e) => n + e.compressed, 0);
const plain = [...sizes.values()].reduce((n, s) => n + s.plain, 0);
const largest = entries.reduce((a, b) => (b.compressed > a.compressed ? b : a));
const kB = (n) => `${(n / 1000).toFixed(1)} kB`;
console.log(
  `| assets | embedded front end, ${entries.length} files, sum of Brotli streams | ${kB(compressed)} (${compressed} B; ` +
    `${kB(plain)} plain; largest ${largest.path} ${kB(largest.compressed)}) | ≤ ${kB(LIMIT)} | ` +
    `${compressed <= LIMIT ? 'within' : 'OVER'} |`,
);
