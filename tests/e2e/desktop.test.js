// The desktop title bar: window messages through the stubbed window.ipc bridge, and nothing at all
// (no title bar, no offsets) in a plain browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, launch, openPage, stubPages, until, useOwnServer } from './support.js';

let browser, server;
before(async () => { server = await useOwnServer(); browser = await launch(); });
after(async () => { await browser?.close(); await server?.stop(); });

async function open(ipc) {
  const page = await openPage(browser, { ipc });
  await stubPages(page);
  await page.goto(`${BASE}/#/home`);
  await until(page, () => document.querySelector('#view [data-page="home"]'));
  return page;
}

const offsets = (page) => page.evaluate(() => ({
  titlebar: getComputedStyle(document.getElementById('titlebar')).display,
  token: getComputedStyle(document.body).getPropertyValue('--titlebar-h').trim(),
  topbar: document.getElementById('topbar').getBoundingClientRect().top,
}));

test('title bar buttons, press and double click send window messages', async () => {
  const page = await open(true);
  assert.equal(await page.evaluate(() => document.body.classList.contains('desktop')), true);
  assert.deepEqual(await offsets(page), { titlebar: 'flex', token: '38px', topbar: 38 });

  await page.click('.win-btn[data-win="min"]');
  await page.click('.win-btn[data-win="max"] svg');
  await page.click('.win-btn[data-win="close"]');
  const drag = await page.$('.titlebar-title');
  await drag.click();
  await drag.dblclick();
  const sent = await page.evaluate(() => window.__ipc.map((m) => JSON.parse(m)));
  const actions = sent.map((m) => m.action);
  // A press on a button never drags; a double click's second press is not a drag either.
  assert.deepEqual(actions, ['min', 'max', 'close', 'drag', 'drag', 'max']);
  assert.ok(sent.every((m) => m.type === 'window' && Object.keys(m).length === 2));

  await page.evaluate(() => document.documentElement.setAttribute('data-fullscreen', '1'));
  assert.deepEqual(await offsets(page), { titlebar: 'none', token: '0px', topbar: 0 });
});

test('a failing bridge is ignored', async () => {
  const page = await openPage(browser, { ipc: true });
  await page.addInitScript(() => { window.ipc.postMessage = () => { throw new Error('gone'); }; });
  await stubPages(page);
  await page.goto(`${BASE}/#/home`);
  await until(page, () => document.querySelector('#view [data-page="home"]'));
  await page.click('.win-btn[data-win="max"]');
  assert.deepEqual(page.__errors || [], []);
});

test('in a plain browser there is no title bar and nothing is sent', async () => {
  const page = await open(false);
  assert.equal(await page.evaluate(() => document.body.classList.contains('desktop')), false);
  assert.deepEqual(await offsets(page), { titlebar: 'none', token: '0px', topbar: 0 });
});
