// Shared set-up of the browser tests: Debian's chromium through playwright-core, the address of the
// kelvo-serve under test (tests/run-e2e starts it), and stand-in page modules.
import { chromium } from 'playwright-core';

export const BASE = process.env.KELVO_URL;
if (!BASE) throw new Error('KELVO_URL is not set: run the browser tests through tests/run-e2e');

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// A fresh context per test: its own browser storage, optionally with the desktop bridge stubbed.
export async function openPage(browser, { ipc = false, viewport = { width: 1440, height: 900 }, before } = {}) {
  const context = await browser.newContext({ viewport });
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
export async function stubPages(page, { gated = [], failing = {} } = {}) {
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
    await page.route(`${BASE}/js/${name}.js`, (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body }));
  }
  const overlays = {
    detail: `export function openDetail(p) { window.__calls.push(['openDetail', p]); }
             export function closeDetail() { window.__calls.push(['closeDetail']); }`,
    settings: `let open = false;
               export function openSettings(tab) { open = true; window.__calls.push(['openSettings', tab]); }
               export function closeSettings() { open = false; window.__calls.push(['closeSettings']); }
               export function isSettingsOpen() { return open; }`,
    update: `export function initUpdater() {}`,
  };
  for (const [name, body] of Object.entries(overlays)) {
    await page.route(`${BASE}/js/${name}.js`, (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body }));
  }
}

export const calls = (page) => page.evaluate(() => window.__calls);

// Waits until fn() (run in the page) is truthy; fails after `timeout` ms.
export async function until(page, fn, arg, timeout = 5000) {
  await page.waitForFunction(fn, arg, { timeout });
}

// Waits until fn() (run here, in the test) is truthy; fails after `timeout` ms.
export async function eventually(fn, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!fn()) {
    if (Date.now() > end) throw new Error('condition not met within ' + timeout + ' ms: ' + fn);
    await new Promise((r) => setTimeout(r, 20));
  }
}
