// The quick-search palette: opening keys, one debounced search per burst of typing, results and
// entries, keyboard selection, and answers that arrive after closing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, launch, openPage, stubPages, calls, until, eventually, countBodiesRead, bodiesRead, useOwnServer } from './support.js';

let browser, server;
before(async () => { server = await useOwnServer(); browser = await launch(); });
after(async () => { await browser?.close(); await server?.stop(); });

const group = (i, extra = {}) => ({
  key: 'k' + i, title: '星际 ' + i, year: '2014', kind: '电影', poster: '', score: '9.1', remarks: 'HD',
  area: '', lang: '', director: '', actor: '',
  sources: [{ sourceId: 'a', sourceName: '甲站', vodId: 'v' + i, remarks: 'HD', episodes: 1, poster: '', year: '2014', score: '9.1', kind: '电影', area: '', lang: '' },
    { sourceId: 'b', sourceName: '乙站', vodId: 'w' + i, remarks: '', episodes: 1, poster: '', year: '', score: '', kind: '', area: '', lang: '' }],
  ...extra,
});

// Intercepts /api/search: records each request and answers when the test releases it.
async function searchStub(page, results) {
  const seen = [];
  const pending = [];
  await page.route(`${BASE}/api/search*`, (route) => {
    seen.push(new URL(route.request().url()).search);
    pending.push(() => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ results }) }));
  });
  return { seen, release: () => { while (pending.length) pending.shift()(); } };
}

async function palettePage(opts) {
  const page = await openPage(browser, opts);
  await stubPages(page);
  await page.goto(`${BASE}/#/home`);
  await until(page, () => document.querySelector('#view [data-page="home"]'));
  return page;
}

const items = (page) => page.$$eval('#cmd-list .cmd-item', (els) => els.map((e) => e.querySelector('.cmd-title').textContent));

// The palette waits this long after the last key before it searches.
const SEARCH_DELAY_MS = 280;

test('typing a burst issues one search for the whole text and lists at most six results', async () => {
  const page = await palettePage({ before: (p) => p.clock.install() });
  const evil = '<img src=x onerror="window.__pwned=1">星际';
  const stub = await searchStub(page, [group(0, { title: evil }), ...[1, 2, 3, 4, 5, 6, 7].map((i) => group(i))]);
  await page.keyboard.press('Control+k');
  await until(page, () => document.activeElement?.id === 'cmd-input');
  await page.clock.pauseAt(Date.now() + 60_000);
  // Keys 200 ms apart on the page's clock: each one restarts the wait.
  for (const ch of '星际穿') {
    await page.keyboard.type(ch);
    await page.clock.runFor(200);
  }
  await until(page, () => document.querySelector('#cmd-list .cmd-status .cmd-spinner'));
  assert.deepEqual(stub.seen, []);
  await page.clock.runFor(SEARCH_DELAY_MS - 200);
  await eventually(() => stub.seen.length > 0);
  await page.clock.runFor(10 * SEARCH_DELAY_MS); // a second search would have started by now
  stub.release();
  await until(page, () => document.querySelector('#cmd-list .cmd-status-done'));
  assert.deepEqual(stub.seen, ['?wd=%E6%98%9F%E9%99%85%E7%A9%BF&pg=1']);
  const titles = await items(page);
  assert.equal(titles[0], '搜索「星际穿」');
  assert.equal(titles[1], evil);
  assert.equal(await page.$$eval('#cmd-list .cmd-thumb', (t) => t.length), 6);
  assert.equal(await page.textContent('#cmd-list .cmd-status-done'), '已从片源库找到 6 个相关结果');
  assert.equal(await page.$eval('#cmd-list .cmd-item:nth-child(2) .cmd-sub', (e) => e.textContent), '2014 · 电影 · HD · 甲站');
  assert.equal(await page.$('#cmd-list img'), null);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // Arrow keys move the selection (wrapping); Enter opens the chosen result's first offer.
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.$eval('#cmd-list .cmd-item.active', (e) => e.dataset.idx), String(titles.length - 1));
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await until(page, () => window.__calls.some((c) => c[0] === 'openDetail'));
  const payload = (await calls(page)).find((c) => c[0] === 'openDetail')[1];
  assert.deepEqual(payload, { vodId: 'v0', source: 'a', sourceName: '甲站', title: evil, poster: '', year: '2014', kind: '电影', remark: 'HD', score: 9.1, episodes: 1, douban: 0 });
  assert.equal(await page.$eval('#cmd-layer', (e) => e.classList.contains('show')), false);
});

test('an answer that arrives after closing is dropped', async () => {
  const page = await palettePage({ before: countBodiesRead });
  const stub = await searchStub(page, [group(1)]);
  await page.click('#quick-search');
  await until(page, () => document.activeElement?.id === 'cmd-input');
  await page.keyboard.type('abc');
  await eventually(() => stub.seen.length > 0);
  assert.deepEqual(stub.seen, ['?wd=abc&pg=1']);
  await page.keyboard.press('Escape');
  const read = await bodiesRead(page);
  stub.release();
  await until(page, (n) => window.__bodiesRead > n, read);
  assert.equal(await page.$$eval('#cmd-list .cmd-thumb', (t) => t.length), 0);
  assert.equal(await page.$eval('#cmd-layer', (e) => e.getAttribute('aria-hidden')), 'true');
  // Focus went back to the button that opened it.
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'quick-search');
});

test('without a query the palette lists recent searches, pages, settings and theme', async () => {
  const page = await palettePage({
    before: (p) => p.addInitScript(() => localStorage.setItem('kelvo.recent.v1', JSON.stringify(['一', '二', '三', '四', '五']))),
  });
  await searchStub(page, []);
  await page.keyboard.press('/');
  await until(page, () => document.querySelector('#cmd-layer.show'));
  assert.deepEqual(await items(page), ['一', '二', '三', '四',
    '首页 · 发现今日好片', '搜索 · 聚合全网片源', '直播 · 实时电视频道', '片库 · 观看记录与收藏', '打开设置', '切换到晨曦亮色主题']);
  // A query keeps the pages it matches and the settings entry for "theme".
  await page.fill('#cmd-input', 'theme');
  assert.deepEqual(await items(page), ['搜索「theme」', '打开设置']);
  await page.fill('#cmd-input', 'LIVE');
  assert.deepEqual(await items(page), ['搜索「LIVE」', '直播 · 实时电视频道']);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.title === '直播频道 — Kelvora');
});

test('"/" opens the palette only outside inputs and overlays; Ctrl+K works everywhere', async () => {
  const page = await palettePage();
  const shown = () => page.$eval('#cmd-layer', (e) => e.classList.contains('show')).catch(() => false);
  await page.evaluate(() => { document.querySelector('#view').innerHTML = '<input id="field">'; });
  await page.focus('#field');
  await page.keyboard.press('/');
  assert.equal(await page.inputValue('#field'), '/');
  assert.equal(await shown(), false);
  await page.keyboard.press('Control+k');
  await until(page, () => document.querySelector('#cmd-layer.show'));
  await page.keyboard.press('Control+k');
  await until(page, () => !document.querySelector('#cmd-layer.show'));
  await page.evaluate(() => { document.activeElement.blur(); document.querySelector('#modal-root').innerHTML = '<div></div>'; });
  await page.keyboard.press('/');
  await page.evaluate(() => { document.querySelector('#modal-root').innerHTML = ''; document.querySelector('#player-root').classList.add('show'); });
  await page.keyboard.press('/'); // the palette opens within the key's own handler, or not at all
  assert.equal(await shown(), false);
  await page.evaluate(() => window.postMessage({ type: 'palette', action: 'toggle' }, '*'));
  await until(page, () => document.querySelector('#cmd-layer.show'));
});

test('results come from the local fixture site through kelvo-serve, outside texts as plain text', async () => {
  const page = await palettePage();
  await page.keyboard.press('Control+k');
  await until(page, () => document.activeElement?.id === 'cmd-input');
  await page.keyboard.type('星际');
  await until(page, () => document.querySelector('#cmd-list .cmd-thumb'), undefined, 15000);
  const sub = await page.$eval('#cmd-list .cmd-thumb', (t) => t.closest('.cmd-item').querySelector('.cmd-sub').textContent);
  assert.match(sub, /^2014 · 电影 · .*HD · 本地<b>测试<\/b>片源$/);
  assert.equal(await page.$('#cmd-list img, #cmd-list b:not(.cmd-thumb b)'), null);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});
