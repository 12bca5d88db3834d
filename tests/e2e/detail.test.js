// The detail sheet: loading, failure and record states, lines and episode ranges, the resume rules,
// the favourite toggle against a server of its own, the launch into a stand-in player, late answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, stubPages, calls, eventually, startServer, startSite } from './support.js';

const EVIL = '<img src=x onerror="window.__pwned=1">';
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

// Waits until fn (run in the page) is truthy, polling from here: where a test installs the browser
// clock, the page's own timers and animation frames only run when the test lets them.
const WAIT_MS = 15000;
// A toast stays 2,800 ms and then takes a moment to leave, all on the page's clock.
const TOAST_GONE_MS = 4000;
const until = (page, fn, arg) => eventually(async () => {
  const value = await page.evaluateHandle(fn, arg);
  try { return await value.evaluate((v) => !!v); } finally { await value.dispose(); }
}, WAIT_MS);

let browser;
let cms;
let srv;

// A collection site answering the detail query for video 7: a line of 130 episodes and one of 60.
function cmsSite() {
  const eps = (n, tag) => Array.from({ length: n }, (_, i) => `第${i + 1}集$http://127.0.0.1:9/${tag}/${i}.m3u8`).join('#');
  return startSite((req, res) => {
    const q = new URL(req.url, 'http://x').searchParams;
    const list = q.get('ids') === '7' ? [{
      vod_id: 7, vod_name: '长河', type_name: '电视剧', vod_year: '2021', vod_score: '8.8',
      vod_play_from: '甲线$$$乙线', vod_play_url: eps(130, 'a') + '$$$' + eps(60, 'b'),
    }] : [];
    res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(JSON.stringify({ code: 1, msg: 'ok', page: 1, pagecount: 1, total: list.length, list }));
  });
}

before(async () => {
  browser = await launch();
  cms = await cmsSite();
  srv = await startServer({
    sources: { vod: [{ id: 'cms', name: '测试站', url: cms.origin + '/api.php', enabled: true }], live: [] },
    // No entrance animations or drifting background to wait for: clicks land at once.
    settings: { motion: 'off' },
  });
});
after(async () => {
  await browser?.close();
  await srv?.stop();
  await cms?.stop();
});

const episodes = (n, prefix = '') => Array.from({ length: n }, (_, i) => ({ name: prefix ? prefix + (i + 1) : '', url: `http://127.0.0.1:9/${i}.m3u8` }));

const record = (over = {}) => ({
  sourceId: 's1', sourceName: '甲站', vodId: 'v9', title: '夜航', subTitle: '', kind: '电影', year: '2014',
  area: '', lang: '', remarks: '', poster: '', score: '', actor: '', director: '', content: '', updatedAt: '',
  groups: [{ name: '线路甲', episodes: episodes(10) }, { name: '线路乙', episodes: episodes(10) }],
  totalEpisodes: 0, ...over,
});

// A page on the test's server with stand-in pages and player. `details` maps a video id to the
// record /api/detail answers (or a function of the route); unlisted ids go to the server.
// `player: false` makes the player module fail to load.
async function sheetPage({ details = {}, player = true, clock = false, viewport } = {}) {
  const page = await openPage(browser, { viewport });
  if (clock) await page.clock.install();
  await stubPages(page, { base: srv.url, real: ['detail'] });
  await page.route(`${srv.url}/js/player.js`, (route) => (player
    ? route.fulfill({
      status: 200, contentType: 'text/javascript; charset=utf-8',
      body: 'export function openPlayer(p) { window.__calls.push(["openPlayer", JSON.parse(JSON.stringify(p))]); }',
    })
    : route.fulfill({ status: 500, body: 'broken' })));
  await page.route(`${srv.url}/api/detail*`, (route) => {
    const id = new URL(route.request().url()).searchParams.get('id');
    const d = details[id];
    if (d === undefined) return route.continue();
    if (typeof d === 'function') return d(route);
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(d) });
  });
  await page.route(`${srv.url}/api/img*`, (route) => route.fulfill({ status: 200, contentType: 'image/png', body: PIXEL }));
  await page.goto(`${srv.url}/#/home`);
  await until(page, () => document.querySelector('#view [data-page="home"]'));
  // The library the shell reads at start must not overwrite what a test puts into the store.
  await page.evaluate(() => import('/js/store.js').then((m) => { window.__store = m; }));
  await until(page, () => window.__store.state.booted);
  // The installed clock runs on by itself until it is paused; from here the test moves it.
  if (clock) await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  return page;
}

const open = (page, payload, options) =>
  page.evaluate(([p, o]) => import('/js/detail.js').then((m) => m.openDetail(p, o)), [payload, options]);

const setLibrary = (page, lib) => page.evaluate((l) => import('/js/store.js').then((m) => {
  if (l.history) m.state.history = l.history;
  if (l.favorites) m.state.favorites = l.favorites;
}), lib);

const recordShown = (page) => until(page, () => document.querySelector('#modal-root #detail-play'));
const closed = (page) => until(page, () => !document.querySelector('#modal-root').firstElementChild
  && !document.body.classList.contains('modal-open'));
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
const players = async (page) => (await calls(page)).filter((c) => c[0] === 'openPlayer').map((c) => c[1]);
const clearCalls = (page) => page.evaluate(() => { window.__calls.length = 0; });
const toasts = (page) => texts(page, '#toast-root .toast');

test('the record sheet shows the facts and lines in order and launches the chosen episode', async () => {
  let release;
  const rec = record({
    title: EVIL + '夜航', subTitle: 'Night Flight', kind: 'tv', score: '8.66分', area: '中国', remarks: EVIL,
    director: '王某', actor: '', updatedAt: '2024-05-01 10:00:00', poster: 'http://127.0.0.1:9/p.jpg',
    groups: [{ name: EVIL + '甲', episodes: [{ name: EVIL, url: 'http://127.0.0.1:9/e.m3u8' }, ...episodes(11)] }, { name: '', episodes: episodes(3) }, { name: '空线', episodes: [] },
      { name: '坏线', episodes: null }],
  });
  const page = await sheetPage({
    details: {
      v9: (route) => { release = () => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(rec) }); },
      v10: record({ vodId: 'v10' }),
    },
  });
  await open(page, { source: 's1', vodId: 'v9', title: '卡片标题', sourceName: '卡片站' });
  await eventually(() => release, WAIT_MS);

  // Loading: the skeleton sheet, focused, with the body locked.
  await until(page, () => document.querySelector('#modal-root .detail-skeleton'));
  assert.equal(await page.getAttribute('.detail-sheet', 'aria-label'), '影片详情加载中');
  assert.equal(await page.$$eval('.detail-skeleton .sk-lines .skel-line', (e) => e.length), 7);
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('detail-sheet')), true);
  assert.equal(await page.evaluate(() => document.body.classList.contains('modal-open')), true);

  release();
  await recordShown(page);
  assert.equal(await page.getAttribute('.detail-sheet', 'aria-label'), EVIL + '夜航 详情');
  assert.equal(await page.textContent('.detail-top .eyebrow'), '甲站 · 作品详情');
  assert.equal(await page.textContent('.detail-info .eyebrow'), '电视剧 · 2014');
  assert.equal(await page.textContent('.detail-title'), EVIL + '夜航Night Flight');
  assert.deepEqual(await texts(page, '.detail-meta .dmeta'), ['8.7', '电视剧', '2014', '中国', EVIL, '共 12 集']);
  assert.deepEqual(await texts(page, '.detail-credits > div'), ['导演王某', '更新2024-05-01 10:00:00']);
  assert.equal(await page.getAttribute('.detail-poster img', 'src'), '/api/img?url=' + encodeURIComponent(rec.poster));
  assert.match(await page.$eval('.detail-hero-bg', (e) => e.style.backgroundImage), /\/api\/img\?url=http%3A%2F%2F127\.0\.0\.1%3A9%2Fp\.jpg/);
  assert.equal(await page.$('#detail-desc'), null);

  // Lines with a list of episodes, in the record's order; the one without a list is left out.
  const offers = await page.$$eval('#offer-row .offer', (els) => els.map((e) => [
    e.querySelector('.src').textContent, e.querySelector('.m').textContent, e.classList.contains('active')]));
  assert.deepEqual(offers, [[EVIL + '甲', '12 集', true], ['线路 2', '3 集', false], ['空线', '0 集', false]]);
  assert.equal(await page.textContent('#detail-play-label'), '立即播放');
  assert.equal(await page.$$eval('#ep-grid .ep', (e) => e.length), 12);
  assert.deepEqual(await page.$eval('#ep-grid .ep', (e) => [e.textContent, e.title]), [EVIL, EVIL]);
  assert.equal(await page.isVisible('#ep-ranges'), false);

  await page.click('#offer-row [data-group="2"]');
  assert.deepEqual(await texts(page, '#ep-grid'), ['该线路暂无可播放的选集']);
  assert.equal(await page.textContent('#detail-play-label'), '暂无可用选集');
  assert.equal(await page.isDisabled('#detail-play'), true);

  await page.click('#offer-row [data-group="1"]');
  assert.deepEqual(await page.$$eval('#offer-row .offer.active', (els) => els.map((e) => e.dataset.group)), ['1']);
  assert.deepEqual(await texts(page, '#ep-grid .ep'), ['第 1 集', '第 2 集', '第 3 集']);
  assert.equal(await page.isDisabled('#detail-play'), false);
  await page.click('#ep-grid [data-ep="2"]');
  await closed(page);
  await until(page, () => window.__calls.some((c) => c[0] === 'openPlayer'));
  assert.deepEqual(await players(page), [{ detail: rec, groupIndex: 1, episodeIndex: 2, resume: false }]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.$('img[src="x"]'), null);

  // Escape closes.
  await open(page, { source: 's1', vodId: 'v10' });
  await recordShown(page);
  await page.keyboard.press('Escape');
  await closed(page);
  assert.deepEqual(page.__errors || [], []);
});

test('a line of 130 episodes is cut into ranges of 60; switching lines goes back to the first range', async () => {
  // Through the real detail route: the payload names its ids sourceId and id.
  const page = await sheetPage();
  await open(page, { sourceId: 'cms', id: '7', sourceName: '测试站' });
  await recordShown(page);
  const tabs = () => page.$$eval('#ep-ranges .group-tab', (els) => els.map((e) => [e.textContent, e.classList.contains('active')]));
  const grid = () => page.$$eval('#ep-grid .ep', (els) => [els.length, els[0]?.dataset.ep, els.at(-1)?.textContent]);

  assert.equal(await page.textContent('.detail-title'), '长河');
  assert.deepEqual(await tabs(), [['第 1–60 集', true], ['第 61–120 集', false], ['第 121–130 集', false]]);
  assert.equal(await page.isVisible('#ep-ranges'), true);
  assert.deepEqual(await grid(), [60, '0', '第60集']);

  await page.click('#ep-ranges [data-range="2"]');
  assert.deepEqual(await tabs(), [['第 1–60 集', false], ['第 61–120 集', false], ['第 121–130 集', true]]);
  assert.deepEqual(await grid(), [10, '120', '第130集']);

  // Exactly 60 episodes: one page, no tabs.
  await page.click('#offer-row [data-group="1"]');
  assert.equal(await page.isVisible('#ep-ranges'), false);
  assert.deepEqual(await tabs(), []);
  assert.deepEqual(await grid(), [60, '0', '第60集']);

  await page.click('#offer-row [data-group="0"]');
  assert.deepEqual((await tabs()).map((t) => t[1]), [true, false, false]);
  await page.click('#ep-ranges [data-range="2"]');
  await page.click('#ep-grid [data-ep="124"]');
  await until(page, () => window.__calls.some((c) => c[0] === 'openPlayer'));
  const [call] = await players(page);
  assert.deepEqual([call.groupIndex, call.episodeIndex, call.resume], [0, 124, false]);
  assert.equal(call.detail.sourceId, 'cms');
  assert.equal(call.detail.groups[0].episodes[124].url, 'http://127.0.0.1:9/a/124.m3u8');
});

test('the watch history chooses the line, marks the episode and decides what the play button starts', async () => {
  const page = await sheetPage({ details: { v9: record() } });
  const entry = (over) => ({ id: 's1:v9', sourceId: 's1', vodId: 'v9', groupIndex: 0, episodeIndex: 3, episodeName: '', position: 0, duration: 0, ...over });
  const rows = [
    { why: 'near the end moves on to the next episode', h: entry({ position: 1200, duration: 1250, episodeName: '第四话' }),
      line: '0', current: '3', label: '继续观看 · 第四话', play: [0, 4, false] },
    { why: 'a few seconds in starts over', h: entry({ position: 3, duration: 1250 }),
      line: '0', current: '3', label: '继续观看 · 第 4 集', play: [0, 3, false] },
    { why: 'half way resumes', h: entry({ position: 600, duration: 1250 }),
      line: '0', current: '3', label: '继续观看 · 第 4 集', play: [0, 3, true] },
    { why: 'the last episode nearly done has no next one and resumes', h: entry({ groupIndex: 1, episodeIndex: 9, position: 1240, duration: 1250 }),
      line: '1', current: '9', label: '继续观看 · 第 10 集', play: [1, 9, true] },
    { why: 'a short clip is never "near the end"', h: entry({ position: 58, duration: 59 }),
      line: '0', current: '3', label: '继续观看 · 第 4 集', play: [0, 3, true] },
    { why: 'a line index beyond the lines', h: entry({ groupIndex: 5, position: 600 }),
      line: '0', current: undefined, label: '立即播放', play: [0, 0, false] },
    { why: 'another video', h: entry({ vodId: 'v8', position: 600 }),
      line: '0', current: undefined, label: '立即播放', play: [0, 0, false] },
  ];
  for (const row of rows) {
    await setLibrary(page, { history: [row.h] });
    await clearCalls(page);
    await open(page, { source: 's1', vodId: 'v9' });
    await recordShown(page);
    const seen = {
      line: await page.$eval('#offer-row .offer.active', (e) => e.dataset.group),
      current: await page.$$eval('#ep-grid .ep.current', (els) => els.map((e) => e.dataset.ep)[0]),
      label: await page.textContent('#detail-play-label'),
    };
    assert.deepEqual(seen, { line: row.line, current: row.current, label: row.label }, row.why);
    await page.click('#detail-play');
    await until(page, () => window.__calls.some((c) => c[0] === 'openPlayer'));
    const [call] = await players(page);
    assert.deepEqual([call.groupIndex, call.episodeIndex, call.resume], row.play, row.why);
  }

  // An episode chosen by hand resumes only when it is the one the history stands at.
  await setLibrary(page, { history: [entry({ position: 600, duration: 1250 })] });
  for (const [ep, resume] of [['3', true], ['2', false]]) {
    await clearCalls(page);
    await open(page, { source: 's1', vodId: 'v9' });
    await recordShown(page);
    await page.click(`#ep-grid [data-ep="${ep}"]`);
    await until(page, () => window.__calls.some((c) => c[0] === 'openPlayer'));
    assert.equal((await players(page))[0].resume, resume, 'episode ' + ep);
  }
});

test('the favourite toggle sends the favourite as text, follows the answer and reports a refusal', async () => {
  // The site sent year and score as numbers: the body must still carry them as text.
  const rec = record({ vodId: 'v5', title: EVIL + '星河', year: 2014, score: 9.1, remarks: '', sourceName: '甲站' });
  const page = await sheetPage({ details: { v5: rec }, clock: true });
  const bodies = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/favorites/toggle')) bodies.push(r.postDataJSON()); });
  await page.evaluate(() => import('/js/store.js').then((m) => {
    window.__changes = 0;
    m.on('library:changed', () => { window.__changes++; });
  }));
  await open(page, { source: 's1', vodId: 'v5' });
  await recordShown(page);
  assert.equal(await page.textContent('#detail-fav-label'), '收藏');

  // Two clicks in a row: the second lands while the first is on its way and is ignored.
  await page.evaluate(() => { const b = document.getElementById('detail-fav'); b.click(); b.click(); });
  await until(page, () => document.getElementById('detail-fav-label').textContent === '已收藏');
  assert.deepEqual(bodies, [{
    id: 's1:v5', title: EVIL + '星河', poster: '', kind: '电影', year: '2014', score: '9.1', remarks: '',
    sourceId: 's1', sourceName: '甲站', vodId: 'v5',
  }]);
  const fav = await page.$eval('#detail-fav', (b) => [b.classList.contains('on'), b.classList.contains('burst'), b.disabled]);
  assert.deepEqual(fav, [true, true, false]);
  assert.deepEqual(await toasts(page), ['已加入收藏']);
  const local = await page.evaluate(() => import('/js/store.js').then((m) => [m.state.favorites.map((f) => [f.id, f.year, f.score]), window.__changes]));
  assert.deepEqual(local, [[['s1:v5', '2014', '9.1']], 1]);
  const stored = await (await fetch(srv.url + '/api/library')).json();
  assert.deepEqual(stored.favorites.map((f) => [f.id, f.title]), [['s1:v5', EVIL + '星河']]);
  await page.clock.runFor(700);
  assert.equal(await page.$eval('#detail-fav', (b) => b.classList.contains('burst')), false);
  await page.clock.runFor(2000);
  assert.deepEqual(await toasts(page), []);

  // Opened again, the sheet knows it is a favourite; a second toggle removes it.
  await open(page, { source: 's1', vodId: 'v5' });
  await recordShown(page);
  assert.equal(await page.textContent('#detail-fav-label'), '已收藏');
  await page.click('#detail-fav');
  await until(page, () => document.getElementById('detail-fav-label').textContent === '收藏');
  assert.equal(await page.$eval('#detail-fav', (b) => b.classList.contains('on') || b.classList.contains('burst')), false);
  assert.deepEqual(await toasts(page), ['已取消收藏']);
  assert.deepEqual(await page.evaluate(() => import('/js/store.js').then((m) => m.state.favorites)), []);
  await page.clock.runFor(2000);

  // An answer that arrives after the sheet closed still reaches the store, so the next sheet of
  // the video shows it as a favourite; the closed sheet's toast stays away.
  let answer;
  await page.route(`${srv.url}/api/favorites/toggle`, async (route) => {
    const res = await route.fetch();
    answer = () => route.fulfill({ response: res });
  });
  await page.click('#detail-fav');
  await eventually(() => answer, WAIT_MS);
  await page.keyboard.press('Escape');
  await closed(page);
  await answer();
  await until(page, () => window.__store.state.favorites.length === 1);
  assert.deepEqual(await toasts(page), []);
  await open(page, { source: 's1', vodId: 'v5' });
  await recordShown(page);
  assert.equal(await page.textContent('#detail-fav-label'), '已收藏');
  await page.unroute(`${srv.url}/api/favorites/toggle`);

  // A refused save is shown; the state stays and the button is usable again.
  const refuse = (route) => route.fulfill({ status: 422, contentType: 'text/plain', body: 'bad body' });
  await page.route(`${srv.url}/api/favorites/toggle`, refuse);
  await page.clock.runFor(TOAST_GONE_MS);
  await until(page, () => !document.querySelector('#toast-root .toast'), undefined, WAIT_MS);
  await page.click('#detail-fav');
  await until(page, () => document.querySelector('#toast-root .toast.error'));
  assert.deepEqual(await toasts(page), ['请求失败（HTTP 422）']);
  assert.deepEqual(await page.$eval('#detail-fav', (b) => [b.classList.contains('on'), b.disabled, b.textContent]), [true, false, '已收藏']);
  assert.equal(await page.evaluate(() => window.__store.state.favorites.length), 1);
  await page.clock.runFor(TOAST_GONE_MS);
  await until(page, () => !document.querySelector('#toast-root .toast'), undefined, WAIT_MS);

  // ... also when the sheet closed before the refusal came back.
  await page.unroute(`${srv.url}/api/favorites/toggle`);
  let refusal;
  await page.route(`${srv.url}/api/favorites/toggle`, (route) => { refusal = () => refuse(route); });
  await page.click('#detail-fav');
  await eventually(() => refusal, WAIT_MS);
  await page.keyboard.press('Escape');
  await closed(page);
  await refusal();
  await until(page, () => document.querySelector('#toast-root .toast.error'));
  assert.deepEqual(await toasts(page), ['请求失败（HTTP 422）']);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('a failed load shows the failure sheet; retry opens the same video again', async () => {
  let fail = true;
  const page = await sheetPage({
    details: {
      v9: (route) => (fail
        ? route.fulfill({ status: 404, contentType: 'application/json', body: JSON.stringify({ error: EVIL + '该源未找到对应影片' }) })
        : route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(record()) })),
    },
  });
  await open(page, { sourceId: 's1', id: 'v9', sourceName: EVIL + '甲站' });
  await until(page, () => document.querySelector('#modal-root .empty h3'));
  assert.equal(await page.textContent('.detail-top .eyebrow'), EVIL + '甲站 · 加载失败');
  assert.equal(await page.textContent('.empty h3'), '无法获取影片详情');
  assert.equal(await page.textContent('.empty p'), EVIL + '该源未找到对应影片');
  assert.equal(await page.getAttribute('.detail-sheet', 'aria-label'), null);
  assert.equal(await page.$eval('.detail-sheet .empty', (e) => getComputedStyle(e).padding), '46px 24px 58px');
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('detail-sheet')), true);

  fail = false;
  await page.click('[data-retry]');
  await recordShown(page);
  assert.equal(await page.textContent('.detail-title'), '夜航');

  // The backdrop closes; a click inside the sheet does not.
  await page.click('.detail-title');
  assert.notEqual(await page.$('#modal-root .detail-sheet'), null);
  await page.mouse.click(3, 3);
  await closed(page);

  // The failure sheet's own close button closes too.
  fail = true;
  await open(page, { source: 's1', vodId: 'v9' });
  await until(page, () => document.querySelector('#modal-root [data-retry]'));
  assert.equal(await page.textContent('.detail-top .eyebrow'), '片源 · 加载失败');
  await page.click('.empty [data-close]');
  await closed(page);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('answers for a sheet that was replaced or closed change nothing', async () => {
  // Each answer waits for the test; `deliver(id)` sends it and resolves once the page has read it.
  const gates = {};
  const gated = (id, rec) => (route) => {
    gates[id] = async () => {
      const done = page.waitForEvent('requestfinished', (r) => r === route.request());
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(rec) });
      await done;
      await page.evaluate(() => fetch('/api/status')); // a round trip after it: its callbacks have run
    };
  };
  const deliver = async (id) => { await eventually(() => gates[id], WAIT_MS); const g = gates[id]; delete gates[id]; await g(); };
  const page = await sheetPage({
    details: { a: gated('a', record({ vodId: 'a', title: '第一部' })), b: gated('b', record({ vodId: 'b', title: '第二部' })) },
  });
  await open(page, { source: 's1', vodId: 'a' });
  await until(page, () => document.querySelector('.detail-skeleton'));
  await open(page, { source: 's1', vodId: 'b' });
  await deliver('b');
  await recordShown(page);
  await deliver('a');
  assert.equal(await page.textContent('.detail-title'), '第二部');
  assert.equal(await page.$$eval('#modal-root .detail-sheet', (e) => e.length), 1);

  // Closed while loading: the answer is dropped and the body stays unlocked.
  await open(page, { source: 's1', vodId: 'a' });
  await eventually(() => gates.a, WAIT_MS);
  await page.evaluate(() => import('/js/detail.js').then((m) => m.closeDetail()));
  await deliver('a');
  assert.equal(await page.$eval('#modal-root', (e) => e.childElementCount), 0);
  assert.equal(await page.evaluate(() => document.body.classList.contains('modal-open')), false);

  // A route change closes the sheet.
  await open(page, { source: 's1', vodId: 'b' });
  await deliver('b');
  await recordShown(page);
  await page.evaluate(() => { location.hash = '#/library'; });
  await closed(page);
});

test('automatic play starts once the sheet has shown; what cannot play is told', async () => {
  const page = await sheetPage({ details: { v9: record(), none: record({ vodId: 'none', groups: [] }) }, clock: true });
  await setLibrary(page, { history: [{ sourceId: 's1', vodId: 'v9', groupIndex: 1, episodeIndex: 2, position: 300, duration: 1000 }] });
  await open(page, { source: 's1', vodId: 'v9' }, { autoPlay: true });
  await recordShown(page);
  assert.deepEqual(await players(page), []);
  await page.clock.runFor(200);
  await until(page, () => window.__calls.some((c) => c[0] === 'openPlayer'));
  assert.deepEqual((await players(page)).map((c) => [c.groupIndex, c.episodeIndex, c.resume]), [[1, 2, true]]);
  await closed(page);

  // No lines: the sheet says so, and automatic play only tells.
  await open(page, { source: 's1', vodId: 'none' }, { autoPlay: true });
  await recordShown(page);
  assert.deepEqual(await texts(page, '.detail-body .empty-mini'), ['该片源暂未提供播放线路，请稍后再试或更换片源。']);
  assert.equal(await page.$('#ep-grid'), null);
  assert.equal(await page.isDisabled('#detail-play'), true);
  await page.clock.runFor(200);
  await until(page, () => document.querySelector('#toast-root .toast.error'));
  assert.deepEqual(await toasts(page), ['该片源暂无可播放的线路']);
  assert.notEqual(await page.$('#modal-root .detail-sheet'), null);

  // Closed before the delay: nothing starts.
  await clearCalls(page);
  await open(page, { source: 's1', vodId: 'v9' }, { autoPlay: true });
  await recordShown(page);
  await page.keyboard.press('Escape');
  await page.clock.runFor(200);
  assert.deepEqual(await players(page), []);
});

test('a player module that fails to load is reported after the sheet has closed', async () => {
  const page = await sheetPage({ details: { v9: record() }, player: false });
  await open(page, { source: 's1', vodId: 'v9' });
  await recordShown(page);
  await page.click('#detail-play');
  await closed(page);
  await until(page, () => document.querySelector('#toast-root .toast.error'));
  assert.deepEqual(await toasts(page), ['播放器加载失败，请刷新重试']);
});

test('payloads: a rating-site card searches to play, one without ids opens nothing, a card click opens', async () => {
  const page = await sheetPage({ details: { v9: record() } });
  await open(page, { douban: 1, title: '星际 穿越' });
  await until(page, () => location.hash.startsWith('#/search'));
  assert.equal(await page.evaluate(() => location.hash), '#/search?wd=%E6%98%9F%E9%99%85%20%E7%A9%BF%E8%B6%8A&play=1');
  assert.equal(await page.$('#modal-root .detail-sheet'), null);

  for (const p of [{ source: 's1', title: 'x' }, { vodId: 'v9', title: 'x' }, null]) {
    await open(page, p);
    assert.equal(await page.$('#modal-root .detail-sheet'), null, JSON.stringify(p));
  }

  // The shell's page-wide card click opens the sheet with the card's payload.
  await page.evaluate(() => import('/js/ui.js').then((m) => {
    document.querySelector('#view .view-in').innerHTML = m.vodCard({ vodId: 'v9', source: 's1', title: '夜航' });
  }));
  await page.click('#view [data-card]');
  await recordShown(page);
  assert.equal(await page.textContent('.detail-title'), '夜航');
});

test('a description folds after 96 characters and keeps its line breaks', async () => {
  const long = Array.from({ length: 8 }, (_, i) => `第${i + 1}段：` + '风起于青萍之末，浪成于微澜之间。'.repeat(2)).join('\n');
  const page = await sheetPage({
    details: {
      d96: record({ vodId: 'd96', content: '  ' + 'a'.repeat(96) + '\n' }),
      d97: record({ vodId: 'd97', content: 'a'.repeat(97) }),
      long: record({ vodId: 'long', content: long }),
    },
  });
  for (const [id, toggle] of [['d96', false], ['d97', true]]) {
    await open(page, { source: 's1', vodId: id });
    await recordShown(page);
    assert.equal(await page.textContent('#detail-desc .txt'), id === 'd96' ? 'a'.repeat(96) : 'a'.repeat(97));
    assert.equal(!!(await page.$('#detail-desc [data-desc-toggle]')), toggle, id);
  }

  await open(page, { source: 's1', vodId: 'long' });
  await recordShown(page);
  const box = () => page.$eval('#detail-desc .txt', (e) => {
    const lh = parseFloat(getComputedStyle(e).lineHeight);
    return { lines: Math.round(e.clientHeight / lh), hasOpen: e.parentElement.classList.contains('open') };
  });
  assert.deepEqual(await box(), { lines: 3, hasOpen: false });
  await page.click('[data-desc-toggle]');
  assert.equal(await page.textContent('[data-desc-toggle]'), '收起');
  const opened = await box();
  assert.equal(opened.hasOpen, true);
  assert.ok(opened.lines >= 8, 'every paragraph on a line of its own: ' + opened.lines);
  await page.click('[data-desc-toggle]');
  assert.equal(await page.textContent('[data-desc-toggle]'), '展开全部');
  assert.deepEqual(await box(), { lines: 3, hasOpen: false });
});

test('in a 600 x 500 window the sheet keeps to 92% of the height with the poster above the info', async () => {
  const page = await sheetPage({ details: { v9: record({ content: '简介'.repeat(200) }) }, viewport: { width: 600, height: 500 } });
  await open(page, { source: 's1', vodId: 'v9' });
  await recordShown(page);
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finish())));
  const geo = await page.evaluate(() => {
    const r = (s) => document.querySelector(s).getBoundingClientRect();
    const sheet = r('.detail-sheet');
    const poster = r('.detail-poster');
    const info = r('.detail-info');
    return {
      height: sheet.height, scrolls: document.querySelector('.detail-sheet').scrollHeight > sheet.height,
      posterWidth: poster.width, posterCentre: poster.left + poster.width / 2, infoCentre: info.left + info.width / 2,
      posterAbove: poster.bottom <= info.top, align: getComputedStyle(document.querySelector('.detail-info')).textAlign,
    };
  });
  assert.ok(geo.height <= 460.5, 'sheet height ' + geo.height);
  assert.equal(geo.scrolls, true);
  assert.equal(Math.round(geo.posterWidth), 140);
  assert.ok(Math.abs(geo.posterCentre - geo.infoCentre) < 1, JSON.stringify(geo));
  assert.equal(geo.posterAbove, true);
  assert.equal(geo.align, 'center');
});
