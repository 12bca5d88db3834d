// Shared set-up of the browser tests: Debian's chromium through playwright-core, the address of the
// kelvo-serve under test (tests/run-e2e starts it), and stand-in page modules.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// The server under test: the one tests/run-e2e started, until a file calls useOwnServer().
export let BASE = process.env.KELVO_URL;
if (!BASE) throw new Error('KELVO_URL is not set: run the browser tests through tests/run-e2e');

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// A fresh context per test: its own browser storage, optionally with the desktop bridge stubbed;
// `timezoneId` puts the page in another time zone.
export async function openPage(browser, { ipc = false, viewport = { width: 1440, height: 900 }, timezoneId, before } = {}) {
  const context = await browser.newContext(timezoneId ? { viewport, timezoneId } : { viewport });
  if (ipc) {
    await context.addInitScript(() => {
      window.__ipc = [];
      window.ipc = { postMessage: (m) => window.__ipc.push(m) };
    });
  }
  const page = await context.newPage();
  page.on('pageerror', (e) => { page.__errors = (page.__errors || []).concat(String(e)); });
  if (before) await before(page);
  return page;
}

// Stand-ins for the page modules, so the shell's own behaviour is tested whatever state the real
// pages are in. Each records its calls in window.__calls and renders a marker; a page listed in
// `gated` waits for window.__open(name) before it resolves; one listed in `failing` throws `message`.
// `base` is the server the page is opened on (a test's own server from startServer); modules named
// in `real` (say 'settings') are not stubbed.
export async function stubPages(page, { gated = [], failing = {}, base = BASE, real = [] } = {}) {
  const pages = {
    home: 'renderHome', category: 'renderCategory', search: 'renderSearch', live: 'renderLive', library: 'renderLibrary',
  };
  await page.addInitScript(() => {
    window.__calls = [];
    window.__gates = {};
    window.__open = (name) => { (window.__gates[name] || []).forEach((f) => f()); window.__gates[name] = []; };
  });
  for (const [name, fn] of Object.entries(pages)) {
    const body = `
      export async function ${fn}(view, ctx) {
        window.__calls.push(['render', ${JSON.stringify(name)}, ctx === undefined ? null : ctx]);
        ${gated.includes(name) ? `await new Promise((r) => (window.__gates[${JSON.stringify(name)}] ||= []).push(r));` : ''}
        ${name in failing ? `throw new Error(${JSON.stringify(failing[name])});` : ''}
        view.innerHTML = '<div class="view-in" data-page="${name}"></div>';
        return () => window.__calls.push(['cleanup', ${JSON.stringify(name)}]);
      }`;
    if (real.includes(name)) continue;
    await page.route(`${base}/js/${name}.js`, (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body }));
  }
  const overlays = {
    detail: `export function openDetail(p) { window.__calls.push(['openDetail', p]); }
             export function closeDetail() { window.__calls.push(['closeDetail']); }`,
    settings: `let open = false;
               export function openSettings(tab, kind) { open = true; window.__calls.push(['openSettings', tab, ...(kind === undefined ? [] : [kind])]); }
               export function closeSettings() { open = false; window.__calls.push(['closeSettings']); }
               export function isSettingsOpen() { return open; }`,
    update: `export function initUpdater() {}`,
    player: `export function openPlayer(p) { window.__calls.push(['openPlayer', p]); }
             export function openLivePlayer(c) { window.__calls.push(['openLivePlayer', c]); }`,
  };
  for (const [name, body] of Object.entries(overlays)) {
    if (real.includes(name)) continue;
    await page.route(`${base}/js/${name}.js`, (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body }));
  }
}

export const calls = (page) => page.evaluate(() => window.__calls);

// Counts the reply bodies the page has read, in window.__bodiesRead. The count goes up one task
// after a body is read, when every continuation of that read has run: a test that waits for it
// knows the page has dealt with the reply, even one it was meant to drop. The task is a message,
// not a timer, so it also arrives while the page's clock is paused. Install before goto.
export async function countBodiesRead(page) {
  await page.addInitScript(() => {
    window.__bodiesRead = 0;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => { window.__bodiesRead++; };
    for (const name of ['text', 'json', 'arrayBuffer']) {
      const read = Response.prototype[name];
      Response.prototype[name] = function (...args) {
        return read.apply(this, args).finally(() => channel.port2.postMessage(0));
      };
    }
  });
}
export const bodiesRead = (page) => page.evaluate(() => window.__bodiesRead);

// How long a wait may take before it fails: generous, since a loaded machine rendering in
// software can take seconds over a step that is instant on a quiet one.
const WAIT_MS = 15000;

// Waits until fn() (run in the page) is truthy; fails after `timeout` ms.
export async function until(page, fn, arg, timeout = WAIT_MS) {
  await page.waitForFunction(fn, arg, { timeout });
}

// Waits until fn() (run here, in the test; it may return a promise) is truthy; fails after `timeout` ms.
export async function eventually(fn, timeout = WAIT_MS) {
  const end = Date.now() + timeout;
  while (!(await fn())) {
    if (Date.now() > end) throw new Error('condition not met within ' + timeout + ' ms: ' + fn);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// ---- Servers of a test file's own -----------------------------------------------------------------
// The test files run at once, and page tests write settings and the library: each file that writes
// starts its own kelvo-serve on a fresh data folder, and its own fixture sites.

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const BIN_DIR = process.env.KELVO_BIN_DIR || join(ROOT, 'build/bin');

// Starts kelvo-serve on port 0 with a data folder of its own. `sources` ({vod, live}), `settings`
// and `library` are written as the stored files before it starts; `env` adds variables.
// Resolves to { url, home, output(), stop() } once the ready line is printed (20 s at most).
export async function startServer({ sources = { vod: [], live: [] }, settings, library, env = {} } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'kelvo-e2e-home-'));
  writeFileSync(join(home, 'sources.json'), JSON.stringify(sources));
  if (settings) writeFileSync(join(home, 'settings.json'), JSON.stringify(settings));
  if (library) writeFileSync(join(home, 'library.json'), JSON.stringify(library));
  const child = spawn(join(BIN_DIR, 'kelvo-serve'), ['--port', '0'], {
    env: { ...process.env, KELVO_HOME: home, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const url = await new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error('kelvo-serve not ready in 20 s:\n' + out)), 20000);
    const look = () => {
      const m = /http:\/\/127\.0\.0\.1:\d+/.exec(out);
      if (m) { clearTimeout(timer); ok(m[0]); }
    };
    child.stdout.on('data', look);
    child.on('exit', (code) => { clearTimeout(timer); fail(new Error(`kelvo-serve exited ${code}:\n${out}`)); });
  });
  return {
    url, home,
    output: () => out,
    async stop() {
      if (child.exitCode === null) {
        const gone = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await gone;
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// A fixture site in this process on 127.0.0.1:0. `handler(req, res, body)` answers each request
// (body is the request body as a Buffer); every request is logged in `requests` as
// { method, url, headers } before the handler runs. Resolves to { origin, requests, stop() }.
export async function startSite(handler) {
  const requests = [];
  const sockets = new Set();
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers });
      Promise.resolve(handler(req, res, Buffer.concat(chunks))).catch((e) => {
        if (!res.headersSent) res.writeHead(500);
        res.end(String(e));
      });
    });
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

// Gives this test file a kelvo-serve and data folder of its own whose sources are the run's
// fixture site (KELVO_FIXTURE, started by tests/run-e2e), and points BASE at it. Each test file
// runs in a process of its own, so this changes BASE for this file only. Resolves to the server;
// stop() it after the file's tests.
export async function useOwnServer() {
  const fixture = process.env.KELVO_FIXTURE;
  if (!fixture) throw new Error('KELVO_FIXTURE is not set: run the browser tests through tests/run-e2e');
  const server = await startServer({
    sources: {
      vod: [{ id: 'fixture', name: '本地<b>测试</b>片源', url: `${fixture}/api.php`, enabled: true }],
      live: [{ id: 'fixture-live', name: '本地测试直播', url: `${fixture}/live.m3u`, enabled: true }],
    },
  });
  BASE = server.url;
  return server;
}
