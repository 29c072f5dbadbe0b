// End-to-end harness: the real quillbox binary under Xvfb, driven by WebKitWebDriver.
//
//   import { launchApp, startStandin, waitFor } from './lib/harness.mjs';
//
//   const standin = await startStandin();          // quillbox-standin; standin.env: its QUILLBOX_* addresses,
//                                                  // standin.values: every NAME=value line it printed
//   const app = await launchApp({ env: standin.env }); // fresh HOME/XDG_* folders; args: ['--automation']
//   await app.waitFor('#root *');                   // CSS selector appears (default 20 s)
//   const reply = await app.invoke('abaninja_is_signed_in'); // {ok:true,value:false} | {ok:false,error}
//   await app.session.click(await app.session.find('button'));  // app.session: W3C client (lib/webdriver.mjs)
//   await app.execute('return document.title');     // sync script in the page; executeAsync: callback last
//   await app.screenshot('after-login');            // <build>/e2e-screenshots/<name>.png
//   await app.close();                              // ends session, driver, leftover WebKit processes, removes HOME
//   await app.close({ keepHome: true }); launchApp({ home: app.home, env }) // restart on the same folders
//   await standin.stop();
//
// launchApp options: env (extra variables, e.g. QUILLBOX_API_URL), home (reuse a folder),
// args (extra program arguments), timeout (ms for session start), program (another binary or
// a wrapper that execs it). app.dirs has the XDG folders,
// app.env the whole environment the program runs with (use it to start the binary by hand),
// app.binary its path, app.log() the program's standard output and error so far.
// Every QUILLBOX_* address that is not given points at a closed loopback port, so nothing
// ever leaves the machine. The build folder comes from QB_BUILD_DIR (tests/e2e/run.sh sets it).
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { request, Session } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../../..');
export const buildDir = path.resolve(process.env.QB_BUILD_DIR ?? path.join(sourceDir, 'build'));
export const binary = path.join(buildDir, 'quillbox');
export const screenshotDir = path.join(buildDir, 'e2e-screenshots');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it answers a truthy value (which is returned) or the time is up.
export async function waitFor(fn, { timeout = 20000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(interval);
  }
}

export async function freePort() {
  const srv = net.createServer();
  srv.listen(0, '127.0.0.1');
  await once(srv, 'listening');
  const { port } = srv.address();
  srv.close();
  await once(srv, 'close');
  return port;
}

// --- Xvfb, once per test process (or the one tests/e2e/run.sh started) ---------------------
let xvfb = null;
export async function display() {
  if (process.env.QB_E2E_DISPLAY) return process.env.QB_E2E_DISPLAY;
  if (!xvfb) {
    xvfb = (async () => {
      const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
        stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
      });
      let out = '';
      proc.stdio[3].on('data', (d) => (out += d));
      await waitFor(() => out.includes('\n'), { timeout: 10000, what: 'Xvfb' });
      process.on('exit', () => proc.kill('SIGTERM'));
      proc.unref();
      return `:${out.trim()}`;
    })();
  }
  return xvfb;
}

// --- processes ----------------------------------------------------------------------------
function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// Every process below pid (the program, its WebKit web and network processes, bwrap).
export function descendants(pid) {
  const all = [];
  const todo = [pid];
  while (todo.length) {
    for (const c of childrenOf(todo.pop())) {
      all.push(c);
      todo.push(c);
    }
  }
  return all;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

export function processName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// Folders and environment of one run of the program.
export function appEnvironment({ home, env = {}, displayName }) {
  const dirs = {
    home,
    config: path.join(home, 'config'),
    data: path.join(home, 'data'),
    cache: path.join(home, 'cache'),
    state: path.join(home, 'state'),
    runtime: path.join(home, 'runtime'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  fs.chmodSync(dirs.runtime, 0o700);
  const closed = 'http://127.0.0.1:9';
  const base = {};
  for (const [k, v] of Object.entries(process.env)) {
    if (!k.startsWith('XDG_') && !k.startsWith('QUILLBOX_') && !k.startsWith('DBUS_')) base[k] = v;
  }
  return {
    dirs,
    env: {
      ...base,
      HOME: home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      XDG_STATE_HOME: dirs.state,
      XDG_RUNTIME_DIR: dirs.runtime,
      DISPLAY: displayName,
      DBUS_SESSION_BUS_ADDRESS: 'disabled:',
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
      LANG: process.env.QB_E2E_LANG ?? 'C.UTF-8',
      QUILLBOX_IDP_URL: closed,
      QUILLBOX_WEBAPP_URL: closed,
      QUILLBOX_API_URL: closed,
      QUILLBOX_SWIDOC_URL: closed,
      QUILLBOX_POSTHOG_URL: closed,
      QUILLBOX_WEBSITE_URL: closed,
      // The policy's outside image origins: the sign-in logos then never ask the real hosts.
      QUILLBOX_IMG_ORIGINS: closed,
      ...env,
    },
  };
}

// --- the application ----------------------------------------------------------------------
export async function launchApp({ env = {}, home, args = [], timeout = 30000, program = binary } = {}) {
  if (!fs.existsSync(program)) throw new Error(`no program at ${program} (build it, or set QB_BUILD_DIR)`);
  const ownHome = !home;
  home = home ?? fs.mkdtempSync(path.join(os.tmpdir(), 'quillbox-e2e-'));
  const run = appEnvironment({ home, env, displayName: await display() });
  const port = await freePort();
  let output = '';
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: run.env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const driverExit = once(driver, 'exit');
  driver.stdout.on('data', (d) => (output += d));
  driver.stderr.on('data', (d) => (output += d));
  const base = `http://127.0.0.1:${port}`;
  const app = {
    home,
    dirs: run.dirs,
    env: run.env,
    binary: program,
    driver,
    session: null,
    log: () => output,
  };
  app.close = async ({ keepHome = false } = {}) => {
    // Taken first: once the program ends its WebKit processes are no longer below the driver.
    const before = descendants(driver.pid);
    if (app.session) {
      await Promise.race([app.session.delete().catch(() => {}), sleep(5000)]);
      app.session = null;
    }
    const procs = descendants(driver.pid);
    // The program ends when its view closes; give it a moment before forcing it.
    await waitFor(() => procs.every((p) => !alive(p) || processName(p) === 'WebKitWebDriver'), {
      timeout: 3000,
      what: 'program exit',
    }).catch(() => {});
    for (const p of new Set([...before, ...descendants(driver.pid), ...procs])) {
      try {
        process.kill(p, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    if (driver.exitCode === null) driver.kill('SIGKILL');
    await driverExit.catch(() => {});
    if (ownHome && !keepHome) fs.rmSync(home, { recursive: true, force: true });
  };
  try {
    await waitFor(() => request(base, 'GET', '/status').then((s) => s.ready), { timeout: 10000, what: 'WebKitWebDriver' });
    app.session = await Session.create(base, {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation', ...args] } },
    });
    await app.session.setTimeouts({ script: 30000, pageLoad: timeout, implicit: 0 });
  } catch (e) {
    await app.close();
    throw new Error(`the program did not start under the driver: ${e.message}\n${output}`);
  }
  app.pid = () => descendants(driver.pid).find((p) => processName(p) === 'quillbox');
  app.execute = (script, a) => app.session.execute(script, a);
  app.executeAsync = (script, a) => app.session.executeAsync(script, a);
  app.waitFor = (css, opts = {}) =>
    waitFor(() => app.session.execute('return document.querySelector(arguments[0]) !== null', [css]), {
      what: `"${css}"`,
      ...opts,
    }).then(() => app.session.find(css));
  // A call over the command channel, as the page's ipc module makes it; answers the envelope.
  app.invoke = async (cmd, args = {}) => {
    const r = await app.session.executeAsync(
      `const [cmd, args, done] = arguments;
       window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd, args }))
         .then((reply) => done({ reply }), (e) => done({ failure: String(e) }));`,
      [cmd, args],
    );
    if (r.failure !== undefined) throw new Error(`channel failure: ${r.failure}`);
    return JSON.parse(r.reply);
  };
  // Taken from the display: the driver's screenshot never answers for a view drawn without
  // the compositor. It shows whatever lies on top there, so it is this window's picture as
  // long as one window is open on the display (run.sh runs one file at a time).
  app.screenshot = async (name) => {
    fs.mkdirSync(screenshotDir, { recursive: true });
    const file = path.join(screenshotDir, `${name.replace(/[^\w.-]+/g, '_')}.png`);
    const rect = await app.session.windowRect().catch(() => null);
    fs.writeFileSync(file, png(grabDisplay(app.env), rect));
    return file;
  };
  return app;
}

// --- the display ---------------------------------------------------------------------------
// The display's pixels, read with Xlib through Python's ctypes: { width, height, data } with
// data in BGRX rows.
const grabScript = `
import ctypes, struct, sys
from ctypes import c_int, c_uint, c_ulong, c_void_p, c_char_p, POINTER
class XImage(ctypes.Structure):
    _fields_ = [(n, c_int) for n in ('width', 'height', 'xoffset', 'format')] + [('data', c_void_p)] + \\
        [(n, c_int) for n in ('byte_order', 'bitmap_unit', 'bitmap_bit_order', 'bitmap_pad', 'depth', 'bytes_per_line', 'bits_per_pixel')]
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = c_void_p; x.XOpenDisplay.argtypes = [c_char_p]
x.XDefaultRootWindow.restype = c_ulong; x.XDefaultRootWindow.argtypes = [c_void_p]
x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [c_void_p, c_int]
x.XGetImage.restype = POINTER(XImage)
x.XGetImage.argtypes = [c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_ulong, c_int]
d = x.XOpenDisplay(None)
img = x.XGetImage(d, x.XDefaultRootWindow(d), 0, 0, x.XDisplayWidth(d, 0), x.XDisplayHeight(d, 0), 0xFFFFFFFF, 2).contents
sys.stdout.buffer.write(struct.pack('<II', img.width, img.height))
sys.stdout.buffer.write(ctypes.string_at(img.data, img.bytes_per_line * img.height))
`;
export function grabDisplay(env) {
  const out = execFileSync('python3', ['-c', grabScript], { env, maxBuffer: 64 << 20 });
  return { width: out.readUInt32LE(0), height: out.readUInt32LE(4), data: out.subarray(8) };
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A PNG of a grab, cut to rect ({ x, y, width, height }) when given.
function png({ width, height, data }, rect) {
  const x0 = Math.max(0, Math.min(width, Math.round(rect?.x ?? 0)));
  const y0 = Math.max(0, Math.min(height, Math.round(rect?.y ?? 0)));
  const w = Math.max(1, Math.min(width - x0, Math.round(rect?.width ?? width)));
  const h = Math.max(1, Math.min(height - y0, Math.round(rect?.height ?? height)));
  const rows = Buffer.alloc(h * (1 + 3 * w));
  for (let y = 0; y < h; y++) {
    const row = y * (1 + 3 * w);
    for (let x = 0; x < w; x++) {
      const i = ((y0 + y) * width + x0 + x) * 4;
      rows[row + 1 + 3 * x] = data[i + 2];
      rows[row + 2 + 3 * x] = data[i + 1];
      rows[row + 3 + 3 * x] = data[i];
    }
  }
  const chunk = (type, body) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(body.length);
    const typed = Buffer.concat([Buffer.from(type, 'ascii'), body]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(typed));
    return Buffer.concat([head, typed, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Runs the program directly (not under the driver) with a run's environment; answers its
// exit code and output. For checks such as a second start.
export async function runBinary(env, args = [], { timeout = 15000 } = {}) {
  const proc = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  proc.stdout.on('data', (d) => (output += d));
  proc.stderr.on('data', (d) => (output += d));
  const timer = setTimeout(() => {
    for (const p of descendants(proc.pid)) {
      try {
        process.kill(p, 'SIGKILL');
      } catch {
        // gone
      }
    }
    proc.kill('SIGKILL');
  }, timeout);
  const [code, signal] = await once(proc, 'exit');
  clearTimeout(timer);
  return { code, signal, output };
}

// --- the stand-in services ----------------------------------------------------------------
// Starts quillbox-standin, which prints "NAME=value" lines (QUILLBOX_* service addresses and
// others) and then "READY". Answers { env (the QUILLBOX_* pairs; pass it to launchApp), values
// (every pair), lines, process, stop() }.
export async function startStandin(args = [], { timeout = 15000 } = {}) {
  const exe = path.join(buildDir, 'quillbox-standin');
  if (!fs.existsSync(exe)) throw new Error(`no stand-in at ${exe}`);
  const proc = spawn(exe, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  const env = {};
  const values = {};
  const lines = [];
  let buffer = '';
  let ready = false;
  let errors = '';
  proc.stderr.on('data', (d) => (errors += d));
  proc.stdout.on('data', (d) => {
    buffer += d;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl).trim();
      buffer = buffer.slice(nl + 1);
      lines.push(line);
      const m = /^([A-Z][A-Z0-9_]*)=(\S+)$/.exec(line);
      if (m) {
        values[m[1]] = m[2];
        if (m[1].startsWith('QUILLBOX_')) env[m[1]] = m[2];
      }
      if (line.toLowerCase() === 'ready') ready = true;
    }
  });
  await waitFor(() => ready || proc.exitCode !== null, { timeout, what: 'quillbox-standin' });
  if (!ready) throw new Error(`quillbox-standin ended: ${errors}`);
  return {
    env,
    values,
    lines,
    process: proc,
    stop: async () => {
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        await Promise.race([once(proc, 'exit'), sleep(5000).then(() => proc.kill('SIGKILL'))]);
      }
    },
  };
}
