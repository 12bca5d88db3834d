// The search page: merged results from fixture sites (card order, source chips, the failures bar),
// sorts and the number reading rules, the person banner, auto-play, the offer choice, the form and
// recent searches, the error state, the trending titles and their timer, and outside text kept as text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, startServer, startSite, until as untilShort, eventually as eventuallyShort } from './support.js';

const PREFERRED = 'pref-site';
const HOSTILE = '<img src=x onerror="window.__pwned=1">';
// Characters that markup would swallow; the sites' own titles arrive with tags already taken out.
const ODD = '星河 四号 "引" & \'单\'';

// The machine runs other suites at once: waits are generous.
const WAIT_MS = 20000;
const until = (page, fn, arg, ms = WAIT_MS) => untilShort(page, fn, arg, ms);
const eventually = (fn, ms = WAIT_MS) => eventuallyShort(fn, ms);

let browser;
let server;
let URL0;
const sites = [];

const item = (id, name, extra = {}) => ({
  vod_id: id, vod_name: name, type_id: 1, type_name: '电影', vod_pic: '', vod_remarks: 'HD', vod_year: '2020',
  vod_area: '', vod_score: '', vod_play_from: 'm3u8', vod_play_url: '正片$http://127.0.0.1:9/a.m3u8', ...extra,
});

// A collection site answering every search with the same list.
const cmsSite = (list) => startSite((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
  res.end(JSON.stringify({ code: 1, msg: '数据列表', page: 1, pagecount: 1, limit: '20', total: list.length, list }));
});

before(async () => {
  browser = await launch();
  const a = await cmsSite([item(1, '星河 一号'), item(2, '星河 二号'), item(3, '星河 三号')]);
  const b = await cmsSite([item(11, '星河 一号'), item(12, '星河 二号')]);
  const c = await cmsSite([item(21, ODD)]);
  const down = await startSite((req, res) => { res.writeHead(500); res.end('down'); });
  sites.push(a, b, c, down);
  const vod = [['a', '甲站', a], ['b', '乙站', b], ['c', '丙站', c], ['d', '丁站', down]]
    .map(([id, name, s]) => ({ id, name, url: s.origin + '/api.php', enabled: true }));
  server = await startServer({ sources: { vod, live: [] }, settings: { preferredSource: PREFERRED } });
  URL0 = server.url;
});
after(async () => {
  await browser?.close();
  await server?.stop();
  for (const s of sites) await s.stop();
});

// A detail module that records what it is asked to open.
async function stubDetail(page) {
  await page.route(`${URL0}/js/detail.js`, (route) => route.fulfill({
    status: 200, contentType: 'text/javascript; charset=utf-8',
    body: `export function openDetail(p, o) { (window.__opened ||= []).push([p, o ?? null]); }
           export function closeDetail() {}`,
  }));
}

// Holds /api/home until released; logs each request.
async function holdHome(page) {
  const seen = [];
  const pending = [];
  let reply = { sections: [] };
  await page.route(`${URL0}/api/home*`, (route) => {
    seen.push(route.request().url());
    pending.push(route);
  });
  return {
    seen,
    answer(r) { reply = r; while (pending.length) pending.shift().fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) }); },
    fail() { while (pending.length) pending.shift().fulfill({ status: 502, contentType: 'application/json', body: '{"error":"x"}' }); },
  };
}

const failing = (status, body) => ({ failing: status, body });

// One page serves every test that leaves the clock alone: a page load costs seconds on a busy machine.
// /api/search is answered from `replies` in turn (the last one repeats; `failing(...)` gives an error
// status); without replies the request goes through to the server. Each query is logged in `seen`.
let shared = null;
async function searchPage(hash, replies = null) {
  if (!shared) {
    const page = await openPage(browser, { before: stubDetail });
    shared = { page, queue: null, seen: [], visits: 0 };
    await page.route(`${URL0}/api/search*`, (route) => {
      shared.seen.push(new URL(route.request().url()).searchParams.get('wd'));
      if (!shared.queue) return route.continue();
      const r = shared.queue.length > 1 ? shared.queue.shift() : shared.queue[0];
      return route.fulfill({ status: r.failing || 200, contentType: 'application/json', body: JSON.stringify(r.failing ? r.body : r) });
    });
    shared.queue = replies && [...replies];
    await page.goto(`${URL0}/${hash}`);
    await until(page, () => document.querySelector('.search-page'));
    return page;
  }
  const { page } = shared;
  shared.queue = replies && [...replies];
  // A visit of its own each time: the suffix makes every address new to the router.
  await page.evaluate((h) => {
    window.__opened = undefined;
    const old = document.querySelector('.search-page');
    if (old) old.__old = true;
    location.hash = h;
  }, `${hash}&_=${++shared.visits}`);
  await until(page, () => document.querySelector('.search-page') && !document.querySelector('.search-page').__old);
  return page;
}

const cardTitles = (page) => page.$$eval('.search-grid .card-title', (els) => els.map((e) => e.textContent));
const cardPayloads = (page) => page.$$eval('.search-grid [data-card]',
  (els) => els.map((e) => JSON.parse(decodeURIComponent(e.getAttribute('data-card')))));
const chips = (page) => page.$$eval('.search-chips .chip', (els) => els.map((e) => [e.childNodes[1].textContent, e.querySelector('.n').textContent, e.classList.contains('active')]));
const statText = (page) => page.textContent('.search-meta .stat');

const offer = (sourceId, vodId, extra = {}) => ({
  sourceId, sourceName: sourceId.toUpperCase(), vodId, remarks: '', episodes: 1, poster: '', year: '', score: '', kind: '', area: '', lang: '', ...extra,
});
const group = (title, extra = {}, sources = [offer('a', title)]) => ({
  key: title, title, year: '', kind: '', poster: '', score: '', remarks: '', area: '', lang: '', director: '', actor: '', sources, ...extra,
});

test('results from the fixture sites: reply order, chips by count, the failures bar and a chosen site', async () => {
  const reply = await (await fetch(`${URL0}/api/search?wd=${encodeURIComponent('星河')}`)).json();
  const page = await searchPage('#/search?wd=' + encodeURIComponent('星河'));
  await until(page, () => document.querySelector('.search-grid [data-card]'));

  assert.deepEqual(await cardTitles(page), reply.results.map((g) => g.title));
  assert.equal(reply.results.length, 4);
  assert.deepEqual(await chips(page), [['全部', '4', true], ['甲站', '3', false], ['乙站', '2', false], ['丙站', '1', false]]);
  assert.match(await statText(page), /^为你聚合 4 部作品·来自 3 个片源·耗时 \d+ ms$/);

  const bar = await page.textContent('.search-fails');
  assert.ok(bar.startsWith('1 个片源响应异常，当前结果来自其余可用片源。丁站：'), bar);
  assert.equal(await page.textContent('.search-fails .fail-list b'), '丁站');

  // Quotes, ampersands and apostrophes stay text, in the card and in its payload.
  assert.ok((await cardTitles(page)).includes(ODD));
  assert.ok((await cardPayloads(page)).some((p) => p.title === ODD));

  await page.click('.search-chips .chip:has-text("乙站")');
  assert.deepEqual(await cardTitles(page), reply.results.filter((g) => g.sources.some((o) => o.sourceId === 'b')).map((g) => g.title));
  assert.match(await statText(page), /来自 1 个片源/);
  assert.deepEqual((await chips(page)).find(([n]) => n === '乙站')[2], true);
});

test('the chips are ordered by how many results each site offers', async () => {
  const results = [
    group('一', {}, [offer('x', '1')]),
    group('二', {}, [offer('y', '2'), offer('z', '3')]),
    group('三', {}, [offer('z', '4'), offer('y', '5')]),
    group('四', {}, [offer('z', '6')]),
  ];
  const page = await searchPage('#/search?wd=k', [{ tookMs: 7, results, failures: [] }]);
  await until(page, () => document.querySelector('.search-grid [data-card]'));
  assert.deepEqual(await chips(page), [['全部', '4', true], ['Z', '3', false], ['Y', '2', false], ['X', '1', false]]);
  assert.equal(await statText(page), '为你聚合 4 部作品·来自 3 个片源·耗时 7 ms');
  assert.equal(await page.$('.search-fails'), null);
});

test('sorting by score and by year reads numbers the way the page promises', async () => {
  const results = [
    group('无分', { score: '', year: '' }),
    group('低分', { score: '6.5', year: '2019年' }),
    group('高分', { score: '9.1', year: '2008' }),
    group('怪分', { score: '暂无', year: '约2030' }),
    group('同分', { score: '6.5', year: '2021-05' }),
  ];
  const page = await searchPage('#/search?wd=k', [{ tookMs: 1, results, failures: [] }]);
  await until(page, () => document.querySelector('.search-grid [data-card]'));
  const rows = [
    ['评分', ['高分', '低分', '同分', '无分', '怪分']],
    ['最新', ['同分', '低分', '高分', '无分', '怪分']],
    ['综合', ['无分', '低分', '高分', '怪分', '同分']],
  ];
  for (const [label, want] of rows) {
    await page.click(`.search-sort button:has-text("${label}")`);
    assert.deepEqual(await cardTitles(page), want, label);
    assert.equal(await page.textContent('.search-sort button.active'), label);
  }
});

test('a long reply: the cards of the first screen rise in, those below it start no animation', async () => {
  const results = Array.from({ length: 240 }, (_, i) => group('星河 ' + i));
  const page = await searchPage('#/search?wd=long', [{ tookMs: 1, results, failures: [] }]);
  await until(page, () => document.querySelectorAll('.search-grid [data-card]').length === 240);
  const cards = await page.$$eval('.search-grid [data-card]', (els) => els.map((e) => ({
    onScreen: e.getBoundingClientRect().top < innerHeight,
    rises: getComputedStyle(e).animationName === 'cardIn',
  })));
  const onScreen = cards.filter((c) => c.onScreen);
  assert.ok(onScreen.length > 0 && onScreen.every((c) => c.rises), 'every card the first screen shows rises in');
  const moving = cards.filter((c) => c.rises).length;
  assert.ok(moving < 240 / 2, `${moving} of 240 cards animated`);
  assert.equal(cards.slice(moving).filter((c) => c.rises).length, 0, 'the animated cards are the first ones');
});

test('a person reply shows the banner, labels the first sort and never auto-plays', async () => {
  const person = { id: '7', name: '周星驰' + HOSTILE, english: 'Stephen <i>Chow</i>', poster: 'http://127.0.0.1:9/none.jpg', totalWorks: 16, matchedWorks: 2 };
  const results = [group('功夫'), group('喜剧之王')];
  const failures = [{ sourceId: 'q', sourceName: '', error: HOSTILE + '接口返回异常' }, { sourceId: 'r', sourceName: '戊站', error: '' }];
  const page = await searchPage('#/search?wd=' + encodeURIComponent('功夫') + '&play=1',
    [{ tookMs: 3, results, failures, person }]);
  await until(page, () => document.querySelector('.person-hero'));

  assert.equal(await page.textContent('.person-info h2'), '周星驰' + HOSTILE + 'Stephen <i>Chow</i>');
  assert.equal(await page.textContent('.person-info p'),
    '已识别为演员 / 导演，正在按代表作顺序跨源检索。豆瓣收录 16 部相关作品，当前找到 2 部可直接播放。');
  assert.deepEqual(await page.$$eval('.person-tags span', (s) => s.map((e) => e.textContent)),
    ['演员 / 导演', '豆瓣代表作 16 部', '已匹配 2 部可播放']);
  assert.equal(await page.textContent('.person-initial'), '周');
  assert.equal(await page.textContent('.search-sort button.active'), '代表作');
  assert.equal(await statText(page), '为 周星驰' + HOSTILE + ' 找到 2 部可播放代表作·来自 1 个片源·耗时 3 ms');
  assert.equal(await page.textContent('.search-fails .fail-list'), 'q：' + HOSTILE + '接口返回异常戊站：请求失败');
  // The avatar that failed to load took itself away; the initial stays.
  await until(page, () => !document.querySelector('.person-avatar img'));
  assert.equal(await page.$('.person-info img, .fail-list img'), null);
  assert.equal(await page.evaluate(() => window.__opened), undefined);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('play=1 opens the result whose title matches the query, ignoring case and spaces', async () => {
  const results = [group('Star Trek'), group('star wars', { score: '8.1', remarks: 'HD' }, [offer('a', 'v1', { episodes: 2 }), offer('b', 'v2', { episodes: 9, score: '7' })])];
  const page = await searchPage('#/search?wd=' + encodeURIComponent('Star  Wars ') + '&play=1',
    [{ tookMs: 1, results, failures: [] }]);
  await until(page, () => window.__opened?.length);
  assert.deepEqual(await page.evaluate(() => window.__opened), [[
    { vodId: 'v2', source: 'b', sourceName: 'B', title: 'star wars', poster: '', year: '', kind: '', remark: 'HD', score: 8.1, episodes: 9, douban: 0 },
    { autoPlay: true },
  ]]);
});

test('the offer of the preferred site wins, else the one with most episodes and then the best score', async () => {
  const results = [
    group('有偏好', {}, [offer('a', 'a1', { episodes: 30 }), offer(PREFERRED, 'p1', { sourceName: '偏好站', episodes: 1 })]),
    group('按名字', {}, [offer('a', 'a2'), offer('q', 'q2', { sourceName: PREFERRED })]),
    group('比集数', {}, [offer('a', 'a3', { episodes: 3, score: '9' }), offer('b', 'b3', { episodes: 12 })]),
    group('比评分', {}, [offer('a', 'a4', { score: '6' }), offer('b', 'b4', { score: '8.4' })]),
  ];
  const page = await searchPage('#/search?wd=k', [{ tookMs: 1, results, failures: [] }]);
  await until(page, () => document.querySelectorAll('.search-grid [data-card]').length === 4);
  const picked = (await cardPayloads(page)).map((p) => [p.title, p.source, p.sourceName, p.vodId]);
  assert.deepEqual(picked, [
    ['有偏好', PREFERRED, '偏好站', 'p1'],
    ['按名字', 'q', PREFERRED, 'q2'],
    ['比集数', 'b', 'B', 'b3'],
    ['比评分', 'b', 'B', 'b4'],
  ]);
  // Cards carry the largest episode count and the offer count.
  assert.equal((await cardPayloads(page))[0].episodes, 30);
  assert.equal(await page.textContent('.search-grid [data-card] .src-count'), '2 源');
});

test('empty replies: the failures bar above the empty state, and the plain empty state', async () => {
  const rows = [
    [[{ sourceId: 'a', sourceName: '甲站', error: '请求超时' }], true, '可用片源中没有匹配结果，且部分片源暂时不可用。可以尝试更短的关键词，或稍后重新搜索。'],
    [[], false, '换个更短的关键词试试，例如去掉季数、副标题，或换一个译名。'],
  ];
  for (const [failures, bar, text] of rows) {
    const wd = HOSTILE + '无';
    const page = await searchPage('#/search?wd=' + encodeURIComponent(wd), [{ results: [], failures }]);
    await until(page, () => document.querySelector('.search-body .empty h3'));
    assert.equal(await page.textContent('.search-body .empty h3'), '没有找到「' + wd + '」');
    assert.equal(await page.textContent('.search-body .empty p'), text);
    assert.equal(!!(await page.$('.search-fails + .empty, .search-fails-gap + .empty')), bar);
    assert.equal(await page.$eval('.search-box input', (i) => i.value), wd);
    assert.equal(await page.$('.search-body img, .search-head img'), null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  }
});

test('a failed search shows the server text and searches again on retry', async () => {
  const page = await searchPage('#/search?wd=abc',
    [failing(502, { error: '上游<b>故障</b>' }), { tookMs: 1, results: [group('好了')], failures: [] }]);
  await until(page, () => document.querySelector('.search-body .empty h3'));
  assert.equal(await page.textContent('.search-body .empty h3'), '搜索未能完成');
  assert.equal(await page.textContent('.search-body .empty p'), '上游<b>故障</b>');
  await page.click('[data-search-retry]');
  await until(page, () => document.querySelector('.search-grid [data-card]'));
  assert.deepEqual(await cardTitles(page), ['好了']);
});

test('the form: empty text, a new query, the same query again, recent chips and clearing them', async () => {
  const page = await searchPage('#/search?wd=%20%20', [{ tookMs: 1, results: [group('甲')], failures: [] }]);
  await until(page, () => document.querySelector('.search-empty'));
  assert.equal(await page.$('.search-clear.show'), null);
  await page.click('.search-submit');
  await until(page, () => document.querySelector('#toast-root .toast'));
  assert.equal(await page.textContent('#toast-root .toast'), '请输入要搜索的片名或关键词');

  await page.fill('.search-box input', '  星河  ');
  assert.ok(await page.$('.search-clear.show'));
  await page.press('.search-box input', 'Enter');
  await until(page, () => location.hash === '#/search?wd=' + encodeURIComponent('星河') && document.querySelector('.search-grid [data-card]'));
  const requests = shared.seen.length;
  await page.click('.search-submit');
  await eventually(() => shared.seen.length === requests + 1);
  assert.equal(shared.seen[requests], '星河');
  assert.equal(await page.evaluate(() => location.hash), '#/search?wd=' + encodeURIComponent('星河'));

  await page.click('.search-clear');
  assert.equal(await page.$eval('.search-box input', (i) => i.value), '');
  assert.equal(await page.evaluate(() => document.activeElement?.name), 'wd');

  await page.evaluate(() => { location.hash = '#/search'; });
  await until(page, () => document.querySelector('.recent-searches'));
  assert.deepEqual(await page.$$eval('.recent-chip', (c) => c.map((e) => e.textContent)), ['星河']);
  // The row sits 6 px below the search box.
  assert.equal(await page.evaluate(() => Math.round(document.querySelector('.recent-searches').getBoundingClientRect().top
    - document.querySelector('.search-box').getBoundingClientRect().bottom)), 6);
  await page.click('.recent-chip');
  await until(page, () => location.hash === '#/search?wd=' + encodeURIComponent('星河'));
  await page.evaluate(() => { location.hash = '#/search'; });
  await until(page, () => document.querySelector('.recent-searches'));
  await page.click('[data-recent-clear]');
  assert.equal(await page.$('.recent-searches'), null);
  assert.equal(await page.evaluate(() => localStorage.getItem('kelvo.recent.v1')), null);
});

const homeReply = (movies, series, extra = {}) => ({
  sections: [
    { id: 'cn-drama', title: '华语', items: [{ title: '不算' }] },
    { id: 'hot-tv', title: '剧', items: series.map((title) => ({ title })) },
    { id: 'hot-movie', title: '影', items: movies.map((title) => ({ title })) },
  ],
  ...extra,
});

test('trending titles alternate film and series, stop at ten and are stored', async () => {
  const t0 = Date.parse('2026-12-31T08:00:00Z');
  const page = await openPage(browser);
  const home = await holdHome(page);
  await page.clock.install({ time: t0 });
  await page.goto(`${URL0}/#/search`);
  await until(page, () => document.querySelectorAll('.search-suggest.is-loading .suggest-chip.ghost').length === 8);
  assert.equal(await page.textContent('[data-trend-note]'), '正在获取最新热榜…');
  await eventually(() => home.seen.length === 1);
  const movies = ['M1', 'M2', 'M1', '', 'M3', 'M4', 'M5', 'M6', 'M7'];
  const series = ['T1', 'M2', 'T2', 'T3', HOSTILE];
  home.answer(homeReply(movies, series, { syncedAt: t0 - 3000, expiresAt: t0 + 60000 }));
  await until(page, () => document.querySelector('.search-suggest:not(.is-loading) .suggest-chip'));
  assert.deepEqual(await page.$$eval('.suggest-chip', (c) => c.map((e) => e.textContent)),
    ['M1', 'T1', 'M2', 'M3', 'T2', 'M4', 'T3', 'M5', HOSTILE, 'M6']);
  const clock = new Date(t0 - 3000).toLocaleTimeString('zh-CN', { hourCycle: 'h23', hour: '2-digit', minute: '2-digit', second: '2-digit' });
  assert.equal(await page.textContent('[data-trend-note]'), '更新于 ' + clock);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('kelvo.trending.v1')));
  assert.deepEqual(stored, { titles: ['M1', 'T1', 'M2', 'M3', 'T2', 'M4', 'T3', 'M5', HOSTILE, 'M6'], syncedAt: t0 - 3000, expiresAt: t0 + 60000 });
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // The next refresh comes just after the expiry, not before.
  await page.clock.runFor(59000);
  assert.equal(home.seen.length, 1);
  await page.clock.runFor(1500);
  await eventually(() => home.seen.length === 2);
  // A failed refresh keeps the titles and tries again later.
  home.fail();
  await page.clock.runFor(5000);
  await eventually(() => home.seen.length === 3);
  assert.equal((await page.$$('.suggest-chip:not(.ghost)')).length, 10);

  // Leaving the page stops the timer.
  await page.evaluate(() => { location.hash = '#/search?wd=x'; });
  home.answer(homeReply(['N1'], []));
  await page.clock.runFor(120000);
  assert.equal(home.seen.length, 3);
});

test('a stored trending value is used only while it is younger than 30 minutes', async () => {
  const t0 = Date.parse('2026-12-31T08:00:00Z');
  const rows = [[29, true], [31, false]];
  for (const [minutes, shown] of rows) {
    const page = await openPage(browser);
    const home = await holdHome(page);
    await page.clock.install({ time: t0 });
    await page.addInitScript(([at]) => {
      localStorage.setItem('kelvo.trending.v1', JSON.stringify({ titles: ['旧片', 3, '旧剧'], syncedAt: at, expiresAt: at + 1000 }));
    }, [t0 - minutes * 60000]);
    await page.goto(`${URL0}/#/search`);
    await until(page, () => document.querySelector('.search-suggest'));
    const titles = await page.$$eval('.suggest-chip:not(.ghost)', (c) => c.map((e) => e.textContent));
    assert.deepEqual(titles, shown ? ['旧片', '旧剧'] : [], `${minutes} min`);
    await eventually(() => home.seen.length === 1);
    await page.context().close();
  }
});

test('pages opened while a refresh runs share it', async () => {
  const page = await openPage(browser);
  const home = await holdHome(page);
  await page.goto(`${URL0}/#/search`);
  await eventually(() => home.seen.length === 1);
  await page.evaluate(() => { location.hash = '#/search?wd=%20'; });
  await until(page, () => location.hash === '#/search?wd=%20' && document.querySelector('.search-suggest.is-loading'));
  home.answer(homeReply(['共用'], []));
  await until(page, () => document.querySelector('.suggest-chip:not(.ghost)'));
  assert.equal(home.seen.length, 1);
  assert.equal(await page.textContent('.suggest-chip'), '共用');
});
