// The application shell: hash routing, document titles, page clean-up, nav marks, card clicks, the
// error panel, and nothing painted before the shell and the first page are in place.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, launch, openPage, stubPages, calls, until, eventually, useOwnServer } from './support.js';

let browser, server;
before(async () => { server = await useOwnServer(); browser = await launch(); });
after(async () => { await browser?.close(); await server?.stop(); });

async function shell(opts = {}) {
  const page = await openPage(browser);
  await stubPages(page, opts);
  return page;
}

const lastRender = async (page) => (await calls(page)).filter((c) => c[0] === 'render').at(-1);

test('routes, titles, nav marks and page arguments', async () => {
  const page = await shell();
  const rows = [
    // The first load is handed the feed request started with the shell (a promise: {} here).
    { hash: '#/home', title: 'Kelvora · 澄川剧坊', nav: 'home', render: ['home', { reply: {} }] },
    { hash: '#/nowhere?x=1', title: 'Kelvora · 澄川剧坊', nav: 'home', render: ['home', null] },
    { hash: '#/search?wd=%E6%B5%81%E6%B5%AA&play=1', title: '流浪 · 搜索 — Kelvora', nav: 'search', render: ['search', { wd: '流浪', play: '1' }] },
    { hash: '#/search', title: '搜索 — Kelvora', nav: 'search', render: ['search', { wd: '', play: '' }] },
    { hash: '#/live', title: '直播频道 — Kelvora', nav: 'live', render: ['live', null] },
    { hash: '#/library?tab=favorites', title: '我的片库 — Kelvora', nav: 'library', render: ['library', { tab: 'favorites' }] },
    { hash: '#/library?tab=Favorites', title: '我的片库 — Kelvora', nav: 'library', render: ['library', { tab: 'history' }] },
    { hash: '#/category?section=sci-fi', title: '科幻纪元 · 更多 — Kelvora', nav: 'home', render: ['category', { section: 'sci-fi' }] },
    { hash: '#/category?section=nope', title: '分类浏览 · 更多 — Kelvora', nav: 'home', render: ['category', { section: 'nope' }] },
    { hash: '#/category', title: '院线热议 · 更多 — Kelvora', nav: 'home', render: ['category', { section: 'hot-movie' }] },
  ];
  await page.goto(`${BASE}/#/home`);
  for (const row of rows) {
    // The title changes before the page module has rendered: wait for this row's own render (the
    // first row's hash is already the current one, and its render that of the first load).
    const renders = (await calls(page)).filter((c) => c[0] === 'render').length;
    const changes = await page.evaluate((h) => location.hash !== h, row.hash);
    await page.evaluate((h) => { location.hash = h; }, row.hash);
    await page.waitForFunction((t) => document.title === t, row.title);
    await until(page, (n) => window.__calls.filter((c) => c[0] === 'render').length >= n, Math.max(1, renders + changes));
    assert.deepEqual((await lastRender(page)).slice(1), row.render, row.hash);
    const marked = await page.$$eval('#nav a.active', (as) => as.map((a) => [a.dataset.nav, a.getAttribute('aria-current')]));
    assert.deepEqual(marked, [[row.nav, 'page']], row.hash);
  }
  // Every render but the last was cleaned up exactly once, in order.
  const log = await calls(page);
  const renders = log.filter((c) => c[0] === 'render').length;
  const cleanups = log.filter((c) => c[0] === 'cleanup').length;
  assert.equal(cleanups, renders - 1);
});

test('an empty hash becomes #/home without a new history entry', async () => {
  const baseline = await shell();
  await baseline.goto(`${BASE}/?q=1#/home`);
  await until(baseline, () => document.querySelector('#view [data-page="home"]'));
  const page = await shell();
  await page.goto(`${BASE}/?q=1`);
  await until(page, () => document.querySelector('#view [data-page="home"]'));
  assert.equal(await page.evaluate(() => location.hash), '#/home');
  assert.equal(await page.evaluate(() => location.search), '?q=1');
  assert.equal(await page.evaluate(() => history.length), await baseline.evaluate(() => history.length));
});

test('a render that finishes after a newer route is cleaned up at once and never becomes current', async () => {
  const page = await shell({ gated: ['live'] });
  await page.goto(`${BASE}/#/home`);
  await until(page, () => document.querySelector('#view [data-page="home"]'));
  await page.evaluate(() => { location.hash = '#/live'; });
  await until(page, () => window.__calls.some((c) => c[0] === 'render' && c[1] === 'live'));
  await page.evaluate(() => { location.hash = '#/library'; });
  await until(page, () => document.querySelector('#view [data-page="library"]'));
  await page.evaluate(() => window.__open('live'));
  await until(page, () => window.__calls.some((c) => c[0] === 'cleanup' && c[1] === 'live'));
  // Leaving library now must run library's clean-up, not the stale live one again.
  await page.evaluate(() => { location.hash = '#/search'; });
  await until(page, () => window.__calls.some((c) => c[0] === 'cleanup' && c[1] === 'library'));
  const cleanups = (await calls(page)).filter((c) => c[0] === 'cleanup').map((c) => c[1]);
  assert.deepEqual(cleanups, ['home', 'live', 'library']);
});

test('the nav link of the current page re-renders home only', async () => {
  const page = await shell();
  await page.goto(`${BASE}/#/home`);
  await until(page, () => document.querySelector('#view [data-page="home"]'));
  await page.click('#nav a[data-nav="home"]');
  await until(page, () => window.__calls.filter((c) => c[0] === 'render').length === 2);
  await page.click('#nav a[data-nav="live"]');
  await until(page, () => document.querySelector('#view [data-page="live"]'));
  await page.click('#nav a[data-nav="live"]');
  // Routes render in order: once library has rendered, a second live render would be listed.
  await page.click('#nav a[data-nav="library"]');
  await until(page, () => document.querySelector('#view [data-page="library"]'));
  const renders = (await calls(page)).filter((c) => c[0] === 'render').map((c) => c[1]);
  assert.deepEqual(renders, ['home', 'home', 'live', 'library']);
});

test('a failing page shows the error panel with its message as text, and a toast', async () => {
  const message = '<img src=x onerror="window.__pwned=1">坏了';
  const page = await shell({ failing: { live: message } });
  await page.goto(`${BASE}/#/live`);
  await until(page, () => document.querySelector('#view .empty [data-route-reload]'));
  assert.equal(await page.textContent('#view .empty h3'), '页面暂时无法显示');
  assert.equal(await page.textContent('#view .empty p'), message);
  assert.equal(await page.textContent('#toast-root .toast.error'), '页面加载遇到问题：' + message);
  assert.equal(await page.$('#view img, #toast-root img'), null);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('a page module that cannot be loaded renders the error panel', async () => {
  const page = await openPage(browser);
  await stubPages(page);
  await page.route(`${BASE}/js/live.js`, (route) => route.fulfill({ status: 404, body: '404 Not Found' }));
  await page.goto(`${BASE}/#/live`);
  await until(page, () => document.querySelector('#view .empty'));
  assert.equal(await page.title(), '直播频道 — Kelvora');
});

test('nothing of the page is shown until the shell and the first page are in place', async () => {
  const rows = [
    { name: 'the page module arrives', hash: '#/library', shown: '#view [data-page="library"]', fail: false },
    { name: 'the page module fails to load', hash: '#/live', shown: '#view .empty [data-route-reload]', fail: true },
  ];
  const painted = (page) => page.evaluate(() => ({
    booting: document.documentElement.hasAttribute('data-booting'),
    visibility: getComputedStyle(document.body).visibility,
    titlebar: getComputedStyle(document.getElementById('titlebar')).display,
    nav: document.querySelector('#nav a.active')?.dataset.nav ?? null,
  }));
  for (const row of rows) {
    const page = await openPage(browser, { ipc: true });
    await stubPages(page);
    const module = row.hash.slice(2);
    let asked = false;
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route(`${BASE}/js/${module}.js`, async (route) => {
      asked = true;
      await held;
      if (row.fail) await route.fulfill({ status: 404, body: '404 Not Found' });
      else await route.fallback();
    });
    await page.goto(`${BASE}/${row.hash}`, { waitUntil: 'commit' });
    await eventually(() => asked, 10000);
    // The shell itself is ready (title bar, nav mark) but nothing is painted yet.
    assert.deepEqual(await painted(page), { booting: true, visibility: 'hidden', titlebar: 'flex', nav: module }, row.name);
    release();
    await until(page, (sel) => document.querySelector(sel), row.shown);
    assert.deepEqual(await painted(page), { booting: false, visibility: 'visible', titlebar: 'flex', nav: module }, row.name);
    await page.close();
  }
});

test('card clicks open the detail sheet or search by title', async () => {
  const page = await shell();
  await page.goto(`${BASE}/#/home`);
  await until(page, () => document.querySelector('#view [data-page="home"]'));
  const cards = [
    { vodId: '42', source: 's1', title: '深海', douban: 0 },
    { vodId: '43', source: 's1', title: '豆瓣片', douban: 1 },
    { vodId: '', source: 's1', title: '无编号' },
  ];
  await page.evaluate(async (list) => {
    const { vodCard } = await import('/js/ui.js');
    document.querySelector('#view').innerHTML = list.map((c, i) => vodCard(c, { index: i })).join('')
      + '<button data-card="%E0%A4%A">broken</button>';
  }, cards);
  await page.click('[data-card] >> nth=0');
  await until(page, () => window.__calls.some((c) => c[0] === 'openDetail'));
  const opened = (await calls(page)).find((c) => c[0] === 'openDetail')[1];
  assert.deepEqual(Object.keys(opened), ['vodId', 'source', 'sourceName', 'title', 'poster', 'year', 'kind', 'remark', 'score', 'episodes', 'douban']);
  assert.equal(opened.vodId, '42');
  await page.click('[data-card] >> nth=1');
  await page.waitForFunction(() => document.title === '豆瓣片 · 搜索 — Kelvora');
  await page.goto(`${BASE}/#/home`);
  await until(page, () => document.querySelector('#view [data-page="home"]'));
  await page.evaluate(async (list) => {
    const { vodCard } = await import('/js/ui.js');
    document.querySelector('#view').innerHTML = vodCard(list[2]) + '<button data-card="%E0%A4%A">broken</button>';
  }, cards);
  await page.click('text=broken');
  await page.click('[data-card] >> nth=0');
  await page.waitForFunction(() => document.title === '无编号 · 搜索 — Kelvora');
  const recent = await page.evaluate(() => JSON.parse(localStorage.getItem('kelvo.recent.v1')));
  assert.deepEqual(recent, ['无编号', '豆瓣片']);
  assert.equal((await calls(page)).filter((c) => c[0] === 'openDetail').length, 1);
});

test('an outside title with markup is shown as plain text on a card', async () => {
  const page = await shell();
  await page.goto(`${BASE}/#/home`);
  await until(page, () => document.querySelector('#view [data-page="home"]'));
  const evil = '"><img src=x onerror="window.__pwned=1"><b>粗</b>';
  const text = await page.evaluate(async (t) => {
    const { vodCard } = await import('/js/ui.js');
    const v = { vodId: '1', source: 's', title: t, remark: t, year: t, poster: 'http://127.0.0.1:9/" onerror="window.__pwned=2', sourceName: t, score: '8.1' };
    document.querySelector('#view').innerHTML = vodCard(v, { variant: 'search' });
    const card = document.querySelector('#view [data-card]');
    return {
      title: card.querySelector('.card-title').textContent,
      remark: card.querySelector('.remark-pill').textContent,
      src: card.querySelector('.src-count').textContent,
      imgs: card.querySelectorAll('img').length,
      bold: card.querySelectorAll('b').length,
      imgSrc: card.querySelector('img').getAttribute('src'),
    };
  }, evil);
  assert.equal(text.title, evil);
  assert.equal(text.remark, evil);
  assert.equal(text.src, evil);
  assert.equal(text.imgs, 1); // the poster only
  assert.equal(text.bold, 1); // the fallback initial only
  assert.ok(text.imgSrc.startsWith('/api/img?url=http%3A%2F%2F127.0.0.1%3A9%2F%22'));
  // No handler was smuggled into the poster's markup, so none can run when it loads or fails.
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('#view [data-card] *')]
    .some((el) => [...el.attributes].some((a) => a.name.startsWith('on')))), false);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});
