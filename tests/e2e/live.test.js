// The live page: status pills and counts from real playlists, group chips in Chinese collation,
// the filter and its delay, paging of cards, failures, the live player and the source settings,
// late replies, and outside texts shown as plain text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, launch, openPage, stubPages, calls, until, eventually, startServer, startSite } from './support.js';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const EVIL = '<img src=x onerror="window.__pwned=1">';
const TAG = '<img src=x onerror=window.__pwned=1>';

const channel = (name, group, extra = {}) => ({
  id: 'c-' + name, sourceId: 's1', sourceName: '源一', name, group, logo: '', url: 'http://127.0.0.1:9/' + encodeURIComponent(name), tvgId: '', ...extra,
});
const okSource = (n) => [{ id: 's1', name: '源一', channels: n, ok: true }];

// Intercepts /api/live/channels: `answer(query)` gives the body (or { status, body }); with `gated`
// answers wait for release().
async function liveStub(page, answer, { gated = false } = {}) {
  const seen = [];
  const pending = [];
  await page.route(`${BASE}/api/live/channels*`, (route) => {
    const q = new URL(route.request().url()).search;
    seen.push(q);
    const a = answer(q);
    const go = () => route.fulfill({ status: a.status || 200, contentType: 'application/json', body: JSON.stringify(a.status ? a.body : a) });
    if (gated) pending.push(go); else go();
  });
  return { seen, release: () => { while (pending.length) pending.shift()(); } };
}

async function openLive(answer, opts = {}) {
  const page = await openPage(browser);
  if (opts.clock) await page.clock.install({ time: Date.UTC(2026, 0, 1) });
  await stubPages(page);
  await page.unroute(`${BASE}/js/live.js`);
  const stub = await liveStub(page, answer, opts);
  await page.goto(`${BASE}/#/home`);
  // The shell's start-up refresh of the sources (announced with "sources:changed") is over.
  await page.waitForFunction(async () => (await import('/js/store.js')).state.sources.vod.length > 0);
  await page.evaluate(() => { location.hash = '#/live'; });
  await until(page, () => document.querySelector('.live-view'));
  return { page, stub };
}

const chipTexts = (page) => page.$$eval('.group-chips .chip', (els) => els.map((e) => e.textContent));
const cardCount = (page) => page.$$eval('.ch-card:not(.ch-skel)', (els) => els.length);

test('through kelvo-serve: pills per source, counts, cards as plain text, the live player and a forced refresh', async () => {
  const m3u = '#EXTM3U\n'
    + `#EXTINF:-1 group-title="${TAG}央视",CCTV-1 ${EVIL}\nhttp://127.0.0.1:9/1.m3u8\n`
    + '#EXTINF:-1 group-title="卫视",湖南卫视\nhttp://127.0.0.1:9/2.m3u8\n'
    + '#EXTINF:-1,无组频道\nhttp://127.0.0.1:9/3.m3u8\n';
  const good = await startSite((req, res) => { res.writeHead(200, { 'Content-Type': 'audio/x-mpegurl' }); res.end(m3u); });
  const bad = await startSite((req, res) => { res.writeHead(404); res.end('no'); });
  const server = await startServer({ sources: { vod: [], live: [
    { id: 'g', name: '好<b>源</b>', url: good.origin + '/a.m3u', enabled: true },
    { id: 'b', name: '', url: bad.origin + '/b.m3u', enabled: true },
    { id: 'off', name: '停用', url: bad.origin + '/c.m3u', enabled: false },
  ] } });
  const page = await openPage(browser);
  try {
    await stubPages(page, { base: server.url });
    await page.unroute(`${server.url}/js/live.js`);
    await page.goto(`${server.url}/#/live`);
    await until(page, () => document.querySelector('.ch-card:not(.ch-skel)'), undefined, 20000);
    assert.deepEqual(await page.$$eval('.live-status .ls', (p) => p.map((x) => [x.className, x.textContent, x.title])), [
      ['ls ok', '好<b>源</b> · 3 个频道', '好<b>源</b> · 3 个频道'],
      ['ls bad', 'b · 暂时离线', '上游返回 HTTP 404'],
    ]);
    assert.equal(await page.textContent('.live-total'), '共 3 个频道 · 3 个分组');
    assert.deepEqual(await page.$$eval('.ch-card', (c) => c.map((x) => [x.getAttribute('aria-label'), x.querySelector('.ch-meta').textContent])), [
      ['播放频道 CCTV-1 ' + EVIL, TAG + '央视·好<b>源</b>'],
      ['播放频道 湖南卫视', '卫视·好<b>源</b>'],
      ['播放频道 无组频道', '其他·好<b>源</b>'],
    ]);
    assert.equal(await page.$('.live-view b, .live-view img:not(.ph-img)'), null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // A channel card opens the live player with its record and never the shell's search.
    await page.click('.ch-card >> nth=1');
    await until(page, () => window.__calls.some((c) => c[0] === 'openLivePlayer'));
    const played = (await calls(page)).find((c) => c[0] === 'openLivePlayer')[1];
    assert.deepEqual([played.name, played.url, played.sourceId, played.group], ['湖南卫视', 'http://127.0.0.1:9/2.m3u8', 'g', '卫视']);
    assert.equal(await page.evaluate(() => location.hash), '#/live');

    const fetched = good.requests.length;
    await page.click('[data-live-refresh]');
    await eventually(() => good.requests.length === fetched + 1, 15000);
    await until(page, () => document.querySelector('[data-live-refresh]').textContent === '刷新频道', undefined, 15000);
  } finally {
    await page.context().close();
    await server.stop();
    await Promise.all([good.stop(), bad.stop()]);
  }
});

test('group chips: by count, ties in pinyin order, eighteen before the toggle, the chosen one kept', async () => {
  // 25 groups: 中 and 爱 tie (code points put 中 first, pinyin puts 爱 first); g03..g25 have one each.
  const chans = [channel('a1', '中'), channel('a2', '中'), channel('b1', '爱'), channel('b2', '爱'),
    channel('n1', '  '), channel('n2', ''), channel('n3', '')];
  for (let i = 3; i <= 24; i++) chans.push(channel('x' + i, '组' + String(i).padStart(2, '0')));
  const { page } = await openLive(() => ({ channels: chans, sources: okSource(chans.length) }));
  await until(page, () => document.querySelector('.group-chips .chip'));
  let texts = await chipTexts(page);
  assert.deepEqual(texts.slice(0, 4), ['全部29', '未分组3', '爱2', '中2']);
  assert.equal(texts.length, 1 + 18 + 1);
  assert.equal(texts.at(-1), '还有 7 个分组');
  assert.equal(await page.textContent('.live-total'), '共 29 个频道 · 25 个分组');

  await page.click('[data-live-groups-toggle]');
  texts = await chipTexts(page);
  assert.equal(texts.length, 1 + 25 + 1);
  assert.equal(texts.at(-1), '收起分组');
  await page.click('[data-live-group="组22"]');
  await page.click('[data-live-groups-toggle]');
  texts = await chipTexts(page);
  assert.deepEqual(texts.slice(-2), ['组221', '还有 7 个分组']);
  assert.equal(await page.textContent('.group-chips .chip.active'), '组221');
  assert.deepEqual(await page.$$eval('.ch-card .ch-name', (n) => n.map((x) => x.textContent)), ['x22']);

  // Ungrouped channels count under 未分组, but the filter reads the raw group and does not find them.
  await page.click('[data-live-group="全部"]');
  await page.fill('.live-filter', '未分组');
  await until(page, () => document.querySelector('[data-live-clear]'));
  await page.click('[data-live-clear]');
  assert.equal(await page.inputValue('.live-filter'), '');
  assert.equal(await cardCount(page), 29);
  await page.context().close();
});

test('paging: 120 cards, then 160 more per click; the filter repaints 120 ms after the last key', async () => {
  const chans = Array.from({ length: 300 }, (_, i) => channel('频道' + i, i % 2 ? '单' : '双', { tvgId: i === 7 ? 'TVG-Seven' : '' }));
  const { page } = await openLive(() => ({ channels: chans, sources: okSource(300) }), { clock: true });
  await until(page, () => document.querySelector('[data-live-more]'));
  const rows = [[120, '显示更多频道（还有 180 个）'], [280, '显示更多频道（还有 20 个）'], [300, null]];
  for (const [count, label] of rows) {
    assert.equal(await cardCount(page), count);
    assert.equal(await page.$eval('.live-body', (b) => b.querySelector('[data-live-more]')?.textContent ?? null), label);
    if (label) await page.click('[data-live-more]');
  }

  await page.evaluate(() => {
    window.__esc = 0;
    document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__esc++; });
  });
  await page.clock.pauseAt(Date.UTC(2026, 0, 1, 1));
  await page.focus('.live-filter');
  await page.keyboard.type('tvg-s');
  await page.clock.runFor(100);
  assert.equal(await cardCount(page), 300, 'not repainted before the delay');
  await page.clock.runFor(30);
  assert.equal(await cardCount(page), 1);
  assert.equal(await page.textContent('.ch-name'), '频道7');
  // Escape empties the field at once, leaves it and stops there.
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('.live-filter'), '');
  assert.equal(await cardCount(page), 120);
  assert.equal(await page.evaluate(() => document.activeElement.matches('.live-filter')), false);
  assert.equal(await page.evaluate(() => window.__esc), 0);
  await page.clock.resume();
  await page.context().close();
});

test('failures: the error state first, then data; a failed refresh keeps the channels', async () => {
  let mode = 'fail';
  const { page, stub } = await openLive(() => (mode === 'fail'
    ? { status: 500, body: { error: '直播<b>坏</b>了' } }
    : { channels: [channel('频道一', '组')], sources: okSource(1) }));
  await until(page, () => document.querySelector('.live-body .empty'));
  assert.equal(await page.textContent('.live-body .empty h3'), '直播频道加载失败');
  assert.equal(await page.textContent('.live-body .empty p'), '直播<b>坏</b>了');
  assert.equal(await page.textContent('.live-total'), '频道暂未就绪');
  assert.deepEqual(await page.$eval('.live-status .ls', (p) => [p.className, p.textContent, p.title]), ['ls bad', '直播源连接失败', '直播<b>坏</b>了']);
  mode = 'pass';
  await page.click('[data-live-reload]');
  await until(page, () => document.querySelector('.ch-card:not(.ch-skel)'));
  mode = 'fail';
  await page.click('[data-live-refresh]');
  await until(page, () => document.querySelector('.toast.error'));
  assert.equal(await page.textContent('.toast.error'), '刷新频道失败：直播<b>坏</b>了');
  assert.equal(await cardCount(page), 1);
  assert.deepEqual(await page.$eval('[data-live-refresh]', (b) => [b.disabled, b.textContent]), [false, '刷新频道']);
  assert.deepEqual(stub.seen, ['', '?refresh=1', '?refresh=1']);
  // A changed source list reloads without forcing.
  mode = 'pass';
  await page.evaluate(async () => (await import('/js/store.js')).emit('sources:changed'));
  await eventually(() => stub.seen.length === 4);
  assert.equal(stub.seen[3], '');
  await page.context().close();
});

test('empty states lead to the live-source settings; a reply after leaving changes nothing', async () => {
  const rows = [
    [{ channels: [], sources: [] }, '还没有添加直播源', '去添加直播源', '尚未配置直播源'],
    [{ channels: [], sources: [{ id: 's1', name: '源一', channels: 0, ok: false, error: '未解析到频道' }] }, '暂时没有可用的直播频道', '管理直播源', '源一 · 暂时离线'],
  ];
  for (const [body, title, button, pill] of rows) {
    const { page } = await openLive(() => body);
    await until(page, () => document.querySelector('.live-body .empty'));
    assert.equal(await page.textContent('.live-body .empty h3'), title);
    assert.equal(await page.textContent('.live-status'), pill);
    assert.equal(await page.textContent('.live-total'), '暂无频道');
    await page.click(`.live-body .empty .btn:has-text("${button}")`);
    await until(page, () => window.__calls.some((c) => c[0] === 'openSettings'));
    assert.deepEqual((await calls(page)).filter((c) => c[0] === 'openSettings'), [['openSettings', 'sources', 'live']]);
    await page.context().close();
  }

  const { page, stub } = await openLive(() => ({ channels: [channel('晚到', '组')], sources: okSource(1) }), { gated: true });
  await eventually(() => stub.seen.length === 1);
  await page.evaluate(() => { location.hash = '#/home'; });
  await until(page, () => document.querySelector('[data-page="home"]'));
  const answered = page.waitForResponse((r) => r.url().includes('/api/live/channels'));
  stub.release();
  await (await answered).finished();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  assert.equal(await page.$('.live-view, .ch-card'), null);
  await page.context().close();
});
