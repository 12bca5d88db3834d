// Helpers of the drawer's browser tests: the app on a kelvo-serve of the test's own with stand-in
// pages and the real drawer, the browser clock paused, and a log of the API requests sent.
import { openPage, stubPages, until } from './support.js';

// The app with stand-in pages (but the modules named in `real`), the browser clock started at `time`
// and paused five minutes later once the shell has started, and `page.sent`, the API requests sent.
export async function openApp(browser, server, { time, route, ipc = false, real = ['settings'], viewport, timezoneId = 'UTC' } = {}) {
  const page = await openPage(browser, {
    timezoneId,
    ipc,
    ...(viewport ? { viewport } : {}),
    before: async (p) => {
      await p.clock.install({ time });
      if (route) await route(p);
    },
  });
  await stubPages(page, { base: server.url, real });
  page.sent = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/api/')) page.sent.push({ method: r.method(), path: u.pathname, body: r.postData() });
  });
  // The shell's start-up reads of settings, sources and library, each answered and taken in.
  const reads = ['/api/settings', '/api/sources', '/api/library'].map((path) => page.waitForResponse(
    (r) => new URL(r.url()).pathname === path && r.request().method() === 'GET'));
  await page.goto(server.url + '/#/home');
  await Promise.all(reads);
  await settle(page);
  await page.waitForFunction(async () => (await import('/js/store.js')).state.booted === true);
  // The shell starts the updater once its module has loaded, which can come after the boot: by the
  // time this import is back, it has started, so its first check falls within the five minutes.
  await page.evaluate(() => import('/js/update.js'));
  await page.clock.pauseAt(time + 5 * 60 * 1000);
  return page;
}

export const openDrawer = (page, tab, kind) =>
  page.evaluate(([t, k]) => import('/js/settings.js').then((m) => m.openSettings(t, k)), [tab, kind]);

// A plain DOM click: the browser clock is paused, and the pointer path's waits for a still element
// would stall on it.
export const click = (page, selector) => page.$eval(selector, (e) => e.click());

export const sentTo = (page, method, path) => page.sent.filter((r) => r.method === method && r.path === path);

// Waits for a toast reading `text` and takes it away, so that the next wait for the same text needs
// a new one (the paused clock keeps toasts up); generous, since some follow a folder move.
export async function toastShown(page, text) {
  await until(page, (t) => [...document.querySelectorAll('#toast-root .toast')].some((e) => e.textContent === t), text, 15000);
  await page.evaluate((t) => {
    for (const e of document.querySelectorAll('#toast-root .toast')) if (e.textContent === t) e.remove();
  }, text);
}

// Two round trips to the server: a reply already handed to the page has been read by then.
export async function settle(page) {
  for (let i = 0; i < 2; i++) await page.evaluate(() => fetch('/api/status').then((r) => r.text()));
}

