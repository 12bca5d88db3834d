// The library page: history labels, progress and time-ago texts, tabs, resuming into the player,
// removing entries, the two-click clear, load failures and outside texts shown as plain text. Each
// test that changes the library runs on a kelvo-serve of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, stubPages, calls, until, startServer } from './support.js';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const EVIL = '<img src=x onerror="window.__pwned=1">';
// The page's clock: a fixed moment, so that time-ago texts are exact.
const NOW = Date.UTC(2026, 5, 1, 12, 0, 0);
const SECS = NOW / 1000;

const hist = (extra) => ({
  id: '', title: '', poster: '', kind: '', year: '', score: '', sourceId: 'a', sourceName: '', vodId: '',
  groupIndex: 0, groupName: '', episodeIndex: 0, episodeName: '', position: 0, duration: 0, updatedAt: 0, ...extra,
});
const fav = (extra) => ({
  id: '', title: '', poster: '', kind: '', year: '', score: '', remarks: '', sourceId: 'a', sourceName: '甲站', vodId: '', addedAt: 0, ...extra,
});

// Starts a server holding `library`, opens the library route on it with stand-in overlays and the
// player, and waits until the page shows something other than its skeletons.
async function openLibrary(library, { tab = '', routes } = {}) {
  const server = await startServer({ library });
  const page = await openPage(browser);
  await page.clock.install({ time: NOW });
  await stubPages(page, { base: server.url });
  await page.unroute(`${server.url}/js/library.js`);
  if (routes) await routes(page, server.url);
  const close = async () => { await page.context().close(); await server.stop(); };
  try {
    await page.goto(`${server.url}/#/library${tab ? '?tab=' + tab : ''}`);
    await until(page, () => document.querySelector('.lib-body > *') && !document.querySelector('.hist-skel, .skel-card'));
  } catch (e) {
    await close();
    throw e;
  }
  return { page, server, close };
}

const cardTexts = (page) => page.$$eval('.hist-card', (els) => els.map((e) => ({
  label: e.getAttribute('aria-label'),
  title: e.querySelector('.hist-title').textContent,
  ep: e.querySelector('.hist-ep').textContent,
  sub: e.querySelector('.hist-sub').textContent,
  time: e.querySelector('.hist-time').textContent,
  width: e.querySelector('.hist-bar i').style.width,
})));

test('history cards: episode line, meta line, progress and time-ago texts', async () => {
  const rows = [
    [hist({ id: 'h1', title: EVIL + '甲', groupName: '线路一', episodeName: '第3集', position: 600, duration: 2400,
      sourceName: '甲站', kind: '电视剧', year: '2023', updatedAt: SECS - 7200 }),
    { label: '继续观看 ' + EVIL + '甲', title: EVIL + '甲', ep: '线路一 · 第3集', sub: '甲站 · 电视剧 · 2023 · 2 小时前', time: '10:00 / 40:00' + '25%', width: '25%' }],
    [hist({ id: 'h2', vodId: 'v2', episodeIndex: 2, position: 95, updatedAt: SECS - 30 }),
      { label: '继续观看 未命名影片', title: '未命名影片', ep: '第 3 集', sub: 'a · 刚刚', time: '看到 01:35', width: '0%' }],
    [hist({ id: 'h3', title: '丙', episodeName: '正片', sourceName: '丙站', updatedAt: SECS - 3 * 86400 }),
      { label: '继续观看 丙', title: '丙', ep: '正片', sub: '丙站 · 3 天前', time: '尚未开始', width: '0%' }],
    [hist({ id: 'h4', title: '丁', groupName: '高清', position: 5000, duration: 3000, updatedAt: SECS - 45 * 60 }),
      { label: '继续观看 丁', title: '丁', ep: '高清', sub: 'a · 45 分钟前', time: '1:23:20 / 50:00' + '100%', width: '100%' }],
    [hist({ id: 'h5', title: '戊', position: 100, duration: 300, updatedAt: SECS - 86400 * 10 }),
      { label: '继续观看 戊', title: '戊', ep: '第 1 集', sub: 'a · 5月22日', time: '01:40 / 05:00' + '33%', width: '33.3%' }],
  ];
  const lib = await openLibrary({ history: rows.map((r) => r[0]), favorites: [] });
  const { page } = lib;
  try {
    assert.deepEqual(await cardTexts(page), rows.map((r) => r[1]));
    assert.equal(await page.textContent('.lib-note'), '共 5 条观看记录');
    assert.deepEqual(await page.$$eval('.lib-tab', (t) => t.map((x) => [x.textContent, x.getAttribute('aria-selected')])),
      [['观看记录5', 'true'], ['我的收藏0', 'false']]);
    assert.equal(await page.$('.hist-card img'), null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    // Changes announced elsewhere (the player saving progress) repaint the page.
    await page.evaluate(async () => {
      const store = await import('/js/store.js');
      store.state.history = [{ ...store.state.history[0], position: 1200 }];
      store.emit('library:changed', store.state);
    });
    assert.deepEqual((await cardTexts(page)).map((c) => c.time), ['20:00 / 40:0050%']);
    assert.equal(await page.textContent('.lib-tab.active .count'), '1');
    // Favourites tab: empty state; the address does not change.
    await page.click('[data-lib-tab="favorites"]');
    assert.equal(await page.textContent('.lib-body .empty h3'), '收藏夹还空着');
    assert.equal(await page.getAttribute('.lib-body .empty a', 'href'), '#/home');
    assert.equal(await page.evaluate(() => location.hash), '#/library');
  } finally {
    await lib.close();
  }
});

test('one-line texts of history cards end with an ellipsis where they overflow, at the grid sizes, in both themes', async () => {
  const long = '非常非常长的片源名字'.repeat(8);
  const lib = await openLibrary({ history: [
    hist({ id: 'long', title: long, groupName: long, episodeName: '第12集', sourceName: long,
      kind: '电视剧', year: '2023', updatedAt: SECS - 10 }),
    hist({ id: 'short', title: '乙', sourceName: '甲站', updatedAt: SECS - 10 }),
  ], favorites: [] });
  const { page } = lib;
  try {
    // Three columns of at least 280 px, and one column at 640 px and below.
    for (const width of [1000, 640]) {
      await page.setViewportSize({ width, height: 800 });
      for (const theme of ['midnight', 'ivory']) {
        await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
        const lines = await page.$$eval('.hist-card', (cards) => cards.map((card) => ['.hist-title', '.hist-ep', '.hist-sub'].map((sel) => {
          const el = card.querySelector(sel);
          const cs = getComputedStyle(el);
          return {
            overflows: el.scrollWidth > el.clientWidth,
            ellipsis: cs.textOverflow === 'ellipsis' && cs.whiteSpace === 'nowrap' && ['block', 'flow-root'].includes(cs.display),
          };
        })));
        const where = `${width} px, ${theme}`;
        assert.deepEqual(lines.flat().filter((l) => l.overflows && !l.ellipsis), [], where);
        assert.deepEqual(lines.map((card) => card.map((l) => l.overflows)), [[true, true, true], [false, false, false]], where);
      }
    }
    assert.equal(await page.textContent('[data-hist="short"] .hist-sub'), '甲站 · 刚刚');
  } finally {
    await lib.close();
  }
});

test('resuming: clamped line and episode, one player for a double click, and the refusals', async () => {
  const detail = {
    sourceId: 'a', vodId: 'v1', title: '甲',
    groups: [{ name: '空', episodes: [] }, { name: '线路二', episodes: [{ name: '1', url: 'u1' }, { name: '2', url: 'u2' }] },
      { name: '线路三', episodes: [{ name: '1', url: 'u3' }] }],
  };
  const detailCalls = [];
  let release;
  const gate = new Promise((r) => { release = r; });
  const lib = await openLibrary({ history: [
    hist({ title: '甲', vodId: 'v1', groupIndex: 7, episodeIndex: 4 }),
    hist({ id: 'h2', title: '乙', vodId: '' }),
    hist({ id: 'h3', title: '丙', vodId: 'v3', groupIndex: 1, episodeIndex: 1 }),
    hist({ id: 'h4', title: '丁', vodId: 'gone' }),
  ], favorites: [] }, {
    routes: (page, base) => page.route(`${base}/api/detail*`, async (route) => {
      const q = new URL(route.request().url()).searchParams;
      detailCalls.push(q.get('source') + '/' + q.get('id'));
      if (q.get('id') === 'v1') await gate;
      if (q.get('id') === 'gone') {
        return route.fulfill({ status: 404, contentType: 'application/json', body: JSON.stringify({ error: '该源未找到对应影片' }) });
      }
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(detail) });
    }),
  });
  const { page } = lib;
  const players = async () => (await calls(page)).filter((c) => c[0] === 'openPlayer').map((c) => c[1]);
  try {
    // An entry without an id is found under its site and video id; a second click while the
    // first is loading does nothing.
    assert.equal(await page.getAttribute('.hist-card >> nth=0', 'data-hist'), 'a:v1');
    await page.click('.hist-card >> nth=0');
    await until(page, () => document.querySelector('.hist-card.is-loading'));
    await page.$eval('.hist-card', (card) => card.click());
    release();
    await until(page, () => window.__calls.some((c) => c[0] === 'openPlayer'));
    await until(page, () => !document.querySelector('.hist-card.is-loading'));
    let opened = await players();
    assert.equal(opened.length, 1);
    assert.deepEqual([opened[0].groupIndex, opened[0].episodeIndex, opened[0].resume], [1, 0, true]);
    assert.deepEqual(opened[0].detail.groups.map((g) => g.name), ['线路二', '线路三']);

    // Keyboard: Enter on a focused card resumes it.
    await page.focus('.hist-card >> nth=2');
    await page.keyboard.press('Enter');
    await until(page, () => window.__calls.filter((c) => c[0] === 'openPlayer').length === 2);
    opened = await players();
    assert.deepEqual([opened[1].groupIndex, opened[1].episodeIndex], [1, 0]);

    await page.click('.hist-card >> nth=1');
    await until(page, () => document.querySelector('.toast.error'));
    assert.equal(await page.textContent('.toast.error'), '这条记录缺少片源信息，暂时无法续播');
    await page.click('.hist-card >> nth=3');
    await until(page, () => [...document.querySelectorAll('.toast.error')].some((t) => t.textContent === '该源未找到对应影片'));
    assert.deepEqual(detailCalls, ['a/v1', 'a/v3', 'a/gone']);
    assert.equal((await players()).length, 2);
  } finally {
    await lib.close();
  }
});

test('removing entries goes through the server, and a remove button does not resume its card', async () => {
  const lib = await openLibrary({
    history: [hist({ id: 'a:v1', title: '甲', vodId: 'v1' }), hist({ id: 'h2', title: '乙', vodId: 'v2' })],
    favorites: [fav({ id: 'f1', title: EVIL + '收藏', vodId: 'v9', score: '8.6', remarks: '更新至10集' }),
      fav({ id: 'douban:1', title: '豆瓣片', sourceId: 'douban', vodId: '1' })],
  });
  const { page, server } = lib;
  const deletes = [];
  page.on('request', (r) => { if (r.method() === 'DELETE') deletes.push(new URL(r.url()).pathname); });
  try {
    await page.focus('.hist-card >> nth=0');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'hist-remove');
    await until(page, () => getComputedStyle(document.activeElement).opacity === '1');
    await page.keyboard.press('Enter');
    await until(page, () => document.querySelectorAll('.hist-card').length === 1);
    assert.equal(await page.textContent('.toast.success'), '已从观看记录中移除');
    assert.deepEqual(deletes, ['/api/history/a%3Av1']);
    assert.equal((await calls(page)).some((c) => c[0] === 'openPlayer'), false);

    await page.click('[data-lib-tab="favorites"]');
    assert.equal(await page.textContent('.lib-note'), '共 2 部收藏');
    assert.deepEqual(await page.$$eval('.fav-wrap .card-title', (t) => t.map((x) => x.textContent)), [EVIL + '收藏', '豆瓣片']);
    assert.equal(await page.getAttribute('.fav-remove >> nth=0', 'aria-label'), '取消收藏 ' + EVIL + '收藏');
    assert.equal(await page.textContent('.fav-wrap >> nth=0 >> .score-pill'), '8.6');
    assert.equal(await page.textContent('.fav-wrap >> nth=0 >> .remark-pill'), '更新至10集');
    await page.hover('.fav-wrap >> nth=0');
    await page.click('.fav-remove >> nth=0');
    await until(page, () => document.querySelectorAll('.fav-wrap').length === 1);
    assert.deepEqual(deletes, ['/api/history/a%3Av1', '/api/favorites/f1']);
    assert.equal(await page.textContent('.lib-tab.active .count'), '1');
    const stored = await (await fetch(server.url + '/api/library')).json();
    assert.deepEqual([stored.history.map((h) => h.id), stored.favorites.map((f) => f.id)], [['h2'], ['douban:1']]);
    // A rating-site favourite searches its title instead of opening the detail sheet.
    await page.click('.fav-wrap .grid-card');
    await until(page, () => document.querySelector('[data-page="search"]'));
    assert.equal(await page.evaluate(() => decodeURIComponent(location.hash)), '#/search?wd=豆瓣片');
    assert.equal((await calls(page)).some((c) => c[0] === 'openDetail'), false);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  } finally {
    await lib.close();
  }
});

test('clearing a list takes two clicks within 4.2 s; the first alone disarms on the clock', async () => {
  const lib = await openLibrary({ history: [hist({ id: 'h1', title: '甲', vodId: 'v1' })],
    favorites: [fav({ id: 'f1', title: '收藏一', vodId: 'v1' }), fav({ id: 'f2', title: '收藏二', vodId: 'v2' })] }, { tab: 'favorites' });
  const { page, server } = lib;
  const clear = () => page.$eval('[data-lib-clear]', (b) => [b.textContent, b.classList.contains('armed-danger')]);
  try {
    assert.deepEqual(await clear(), ['清空收藏', false]);
    await page.clock.pauseAt(NOW + 3600 * 1000);
    await page.click('[data-lib-clear]');
    assert.deepEqual(await clear(), ['再次点击确认清空', true]);
    await page.clock.runFor(4100);
    assert.deepEqual(await clear(), ['再次点击确认清空', true]);
    await page.clock.runFor(200);
    assert.deepEqual(await clear(), ['清空收藏', false]);
    assert.equal(await page.$$eval('.fav-wrap', (w) => w.length), 2);
    await page.clock.resume();

    // Switching tabs disarms as well.
    await page.click('[data-lib-clear]');
    await page.click('[data-lib-tab="history"]');
    await page.click('[data-lib-tab="favorites"]');
    assert.deepEqual(await clear(), ['清空收藏', false]);

    await page.click('[data-lib-clear]');
    await page.click('[data-lib-clear]');
    await until(page, () => document.querySelector('.lib-body .empty'));
    assert.equal(await page.textContent('.lib-body .empty h3'), '收藏夹还空着');
    assert.equal(await page.textContent('.toast.success'), '收藏已清空');
    const stored = await (await fetch(server.url + '/api/library')).json();
    assert.deepEqual([stored.history.length, stored.favorites.length], [1, 0]);
  } finally {
    await lib.close();
  }
});

test('loading: skeletons while empty, the error state, and a failed refresh that keeps the lists', async () => {
  let mode = 'gate';
  let release;
  const gate = new Promise((r) => { release = r; });
  const server = await startServer({ library: { history: [hist({ id: 'h1', title: '甲', vodId: 'v1' })], favorites: [] } });
  const page = await openPage(browser);
  try {
    await stubPages(page, { base: server.url });
    await page.unroute(`${server.url}/js/library.js`);
    await page.route(`${server.url}/api/library`, async (route) => {
      if (mode === 'gate') await gate;
      if (mode === 'fail') {
        return route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: '库<b>坏</b>了' }) });
      }
      return route.continue();
    });
    await page.goto(`${server.url}/#/library`);
    await until(page, () => document.querySelectorAll('.hist-skel').length === 6);
    mode = 'fail';
    release();
    await until(page, () => document.querySelector('.lib-body .empty'));
    assert.equal(await page.textContent('.lib-body .empty h3'), '片库加载失败');
    assert.equal(await page.textContent('.lib-body .empty p'), '库<b>坏</b>了');
    mode = 'pass';
    await page.click('[data-lib-reload]');
    await until(page, () => document.querySelector('.hist-card:not(.hist-skel)'));

    // Second visit: the known lists show at once, and a failed refresh keeps them.
    mode = 'fail';
    await page.evaluate(() => { location.hash = '#/home'; });
    await until(page, () => document.querySelector('[data-page="home"]'));
    await page.evaluate(() => { location.hash = '#/library'; });
    await until(page, () => document.querySelector('.toast.error'));
    assert.equal(await page.textContent('.toast.error'), '刷新片库失败：库<b>坏</b>了');
    assert.equal(await page.textContent('.hist-title'), '甲');
    assert.equal(await page.$('.hist-skel, .lib-body .empty'), null);
  } finally {
    await page.context().close();
    await server.stop();
  }
});
