// The category page: filters read from and written to the address, the requests they send, type
// chips and their order, client-side sorts, the failures bar, load-more with de-duplication, late
// replies, and outside texts shown as plain text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, launch, openPage, stubPages, until, eventually, startServer, startSite } from './support.js';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const EVIL = '<img src=x onerror="window.__pwned=1">';

const work = (title, extra = {}) => ({
  key: 'k-' + title, title, year: '', kind: '', poster: '', score: '', remarks: '', area: '', lang: '',
  director: '', actor: '', sources: [{ sourceId: 'a', sourceName: '甲站', vodId: 'v-' + title, episodes: 1 }], ...extra,
});
const reply = (extra = {}) => ({
  section: 'hot-movie', title: '', subtitle: '', page: 1, hasMore: false, total: 0, results: [], failures: [],
  providers: [{ id: 'a', name: '甲站', typeName: '动作片' }], tookMs: 12, ...extra,
});

// Intercepts /api/category. `answer(params)` gives the reply body (or { status, body }); with `gated`
// every answer waits for release(). Each request's query is recorded as a plain object.
async function categoryStub(page, answer, { gated = false } = {}) {
  const seen = [];
  const pending = [];
  await page.route(`${BASE}/api/category*`, (route) => {
    const params = Object.fromEntries(new URL(route.request().url()).searchParams);
    seen.push(params);
    const a = answer(params);
    const status = a && a.status ? a.status : 200;
    const body = JSON.stringify(a && a.status ? a.body : a);
    const go = () => route.fulfill({ status, contentType: 'application/json', body });
    if (gated) pending.push(go); else go();
  });
  return { seen, release: () => { while (pending.length) pending.shift()(); } };
}

// Opens the shell on a stand-in home page, waits for its start-up source refresh (which reloads an
// open category page), then goes to `hash`.
async function openCategory(hash, answer, opts = {}) {
  const page = await openPage(browser, opts.page);
  await stubPages(page);
  await page.unroute(`${BASE}/js/category.js`);
  const stub = await categoryStub(page, answer, opts);
  await page.goto(`${BASE}/#/home`);
  // The shell's start-up refresh of the sources (announced with "sources:changed") is over.
  await page.waitForFunction(async () => (await import('/js/store.js')).state.sources.vod.length > 0);
  await page.evaluate((h) => { location.hash = h; }, hash);
  await until(page, () => document.querySelector('.cat-view'));
  return { page, stub };
}

const titles = (page) => page.$$eval('#cat-masonry .card-title', (els) => els.map((e) => e.textContent));
const chips = (page, id) => page.$$eval(`#${id} .cat-chip`, (els) => els.map((e) => e.textContent));
const hash = (page) => page.evaluate(() => decodeURIComponent(location.hash));

test('sections, sorts and filters from the address, and the address they leave behind', async () => {
  const rows = [
    { hash: '#/category?section=nowhere', title: '院线热议.', sort: '综合推荐', url: '#/category?section=hot-movie', query: { section: 'hot-movie', pg: '1' } },
    { hash: '#/category?section=top-movie', title: '高分殿堂.', sort: '评分最高', url: '#/category?section=top-movie', query: { section: 'top-movie', pg: '1' } },
    { hash: '#/category?section=anime&sort=score', title: '日本动画.', sort: '评分最高', url: '#/category?section=anime&sort=score', query: { section: 'anime', pg: '1' } },
    { hash: '#/category?section=anime&sort=nonsense', title: '日本动画.', sort: '综合推荐', url: '#/category?section=anime', query: { section: 'anime', pg: '1' } },
    // Only the text between the first and the second "?" belongs to the page.
    { hash: '#/category?section=sci-fi&type=动作片&src=a?type=喜剧片', title: '科幻纪元.', sort: '综合推荐', url: '#/category?section=sci-fi&type=动作片&src=a', query: { section: 'sci-fi', pg: '1', type: '动作片', sources: 'a' } },
  ];
  for (const row of rows) {
    const { page, stub } = await openCategory(row.hash, () => reply({ results: [work('一')], total: 1 }));
    await until(page, () => document.querySelector('#cat-masonry'));
    assert.equal(await page.textContent('.cat-hero h1'), row.title, row.hash);
    assert.equal(await page.textContent('#cat-sort .active'), row.sort, row.hash);
    assert.equal(await hash(page), row.url, row.hash);
    assert.deepEqual(stub.seen, [row.query], row.hash);
    await page.context().close();
  }
});

test('a type or site the reply does not offer falls back to all with one more request', async () => {
  const { page, stub } = await openCategory('#/category?section=hot-movie&type=' + encodeURIComponent(EVIL) + '&src=zz',
    () => reply({ results: [work('一')], total: 1 }), { gated: true });
  // Until the reply, the type from the address is shown as it stands, as plain text.
  await eventually(() => stub.seen.length === 1);
  assert.equal(await page.textContent('#cat-types .active'), EVIL);
  assert.equal(await page.$('.cat-view img'), null);
  stub.release();
  await eventually(() => stub.seen.length === 2);
  stub.release();
  await until(page, () => document.querySelector('#cat-masonry'));
  assert.deepEqual(stub.seen, [
    { section: 'hot-movie', pg: '1', type: EVIL, sources: 'zz' },
    { section: 'hot-movie', pg: '1' },
  ]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await hash(page), '#/category?section=hot-movie');
  assert.equal(await page.textContent('#cat-types .active'), '全部类型');
  await page.context().close();
});

test('type chips: counted across sites, then in Chinese collation, twelve before the toggle', async () => {
  // 中 comes before 爱 by code point but after it in pinyin; 动作片 is offered by two sites.
  const names = ['中片', '爱片', '波片', '错片', '得片', '鹅片', '佛片', '哥片', '喝片', '鸡片', '卡片', '拉片', '摸片'];
  const providers = [{ id: 'a', name: '甲站', typeName: '动作片' }, { id: 'b', name: '', typeName: '动作片' },
    ...names.map((n) => ({ id: 'a', name: '甲站', typeName: n })), { id: 'b', name: '', typeName: '' }];
  const { page, stub } = await openCategory('#/category?section=hot-movie', () => reply({ providers, results: [work('一')], total: 1 }),
    { page: { viewport: { width: 1000, height: 800 } } });
  await until(page, () => document.querySelector('#cat-masonry'));
  const ordered = ['动作片', '爱片', '波片', '错片', '得片', '鹅片', '佛片', '哥片', '喝片', '鸡片', '卡片', '拉片', '摸片', '中片'];
  assert.deepEqual(await chips(page, 'cat-types'), ['全部类型', ...ordered.slice(0, 12), '更多类型 +2']);
  // Sites are listed once each, by name or by id when the name is empty.
  assert.deepEqual(await chips(page, 'cat-sources'), ['全部片源', '甲站', 'b']);

  // The long chip line scrolls sideways without a scrollbar and fades out at its right edge.
  assert.deepEqual(await page.$eval('#cat-types', (el) => [el.scrollWidth > el.clientWidth, el.offsetHeight - el.clientHeight,
    getComputedStyle(el).scrollbarWidth, getComputedStyle(el).maskImage.startsWith('linear-gradient')]), [true, 0, 'none', true]);
  await page.click('[data-cat-types-toggle]');
  assert.deepEqual(await chips(page, 'cat-types'), ['全部类型', ...ordered, '收起类型']);
  assert.equal(stub.seen.length, 1, 'the toggle sends no request');
  await page.click('[data-cat-type="中片"]');
  await eventually(() => stub.seen.length === 2);
  assert.deepEqual(stub.seen[1], { section: 'hot-movie', pg: '1', type: '中片' });
  await until(page, () => document.querySelector('#cat-masonry'));
  // Collapsed again, the chosen type stays visible as an extra chip.
  await page.click('[data-cat-types-toggle]');
  assert.deepEqual((await chips(page, 'cat-types')).slice(12), ['拉片', '中片', '更多类型 +2']);
  assert.equal(await page.textContent('#cat-types .active'), '中片');
  assert.equal(await hash(page), '#/category?section=hot-movie&type=中片');

  // A site without the chosen type resets the type before asking.
  await page.click('[data-cat-source="b"]');
  await eventually(() => stub.seen.length === 3);
  assert.deepEqual(stub.seen[2], { section: 'hot-movie', pg: '1', sources: 'b' });
  await until(page, () => document.querySelector('#cat-masonry'));
  assert.deepEqual(await chips(page, 'cat-types'), ['全部类型', '动作片']);
  assert.equal(await page.$eval('[data-cat-reset]', (b) => b.disabled), false);
  await page.click('.cat-reset');
  await eventually(() => stub.seen.length === 4);
  assert.deepEqual(stub.seen[3], { section: 'hot-movie', pg: '1' });
  await page.context().close();
});

test('sorts reorder the works on the page without asking the server', async () => {
  const results = [
    work('甲', { score: '7.5', year: '2019年', sources: [{ episodes: 3 }] }),
    work('乙', { score: '', year: '2023', sources: [{ episodes: 40 }, { episodes: 12 }] }),
    work('丙', { score: '9.1', year: 'x', sources: [] }),
    work('丁', { score: '7.5', year: '2021', sources: [{ episodes: 40 }] }),
  ];
  const { page, stub } = await openCategory('#/category?section=hot-movie', () => reply({ results, total: 4 }));
  await until(page, () => document.querySelector('#cat-masonry'));
  const rows = [
    ['综合推荐', ['甲', '乙', '丙', '丁']],
    ['评分最高', ['丙', '丁', '甲', '乙']],
    ['年份最新', ['乙', '丁', '甲', '丙']],
    ['集数最多', ['丁', '乙', '甲', '丙']],
  ];
  for (const [label, order] of [...rows.slice(1), rows[0]]) {
    await page.click(`#cat-sort button:text-is("${label}")`);
    assert.deepEqual(await titles(page), order, label);
  }
  await page.click('#cat-sort button:text-is("年份最新")');
  assert.equal(await hash(page), '#/category?section=hot-movie&sort=year');
  assert.equal(stub.seen.length, 1);
  // A changed source list starts over from the first page with the same filters.
  await page.evaluate(async () => (await import('/js/store.js')).emit('sources:changed'));
  await eventually(() => stub.seen.length === 2);
  assert.deepEqual(stub.seen[1], { section: 'hot-movie', pg: '1' });
  await until(page, () => document.querySelector('#cat-masonry'));
  assert.deepEqual(await titles(page), ['乙', '丁', '甲', '丙']);
  await page.context().close();
});

test('failed sites: the bar names three and the rest, outside texts stay text, and a failed load can be retried', async () => {
  const failures = ['甲站', EVIL, '丙站', '丁站'].map((n, i) => ({ sourceId: 's' + i, sourceName: n, error: 'x' }));
  let fail = true;
  const { page, stub } = await openCategory('#/category?section=hot-movie', () => (fail
    ? { status: 502, body: { error: '上游<b>故障</b>' } }
    : reply({ failures, results: [work(EVIL + '星际')], total: 30, hasMore: true })));
  await until(page, () => document.querySelector('.cat-empty [data-cat-retry]'));
  assert.equal(await page.textContent('.cat-empty h3'), '分类片库暂时无法加载');
  assert.equal(await page.textContent('.cat-empty p'), '上游<b>故障</b>');
  fail = false;
  await page.click('[data-cat-retry]');
  await until(page, () => document.querySelector('#cat-masonry'));
  assert.equal(stub.seen.length, 2);
  assert.equal(await page.textContent('.cat-warn'), `4 个片源暂时不可用（甲站、${EVIL}、丙站 等），已为你展示其余来源的聚合结果。`);
  assert.deepEqual(await titles(page), [EVIL + '星际']);
  assert.equal(await page.textContent('.cat-result-meta .cat-result-count'), '已展示 1 / 30 部影片');
  assert.equal(await page.textContent('.cat-foot-hint'), '已展示 1 部 · 共 30 部');
  assert.equal(await page.$('.cat-view img:not(.ph-img), .cat-warn b'), null);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.context().close();
});

test('an empty reply with failed sites says the sites cannot be reached', async () => {
  const { page } = await openCategory('#/category?section=hot-movie&sort=year',
    () => reply({ failures: [{ sourceId: 'a', sourceName: '', error: 'x' }] }));
  await until(page, () => document.querySelector('.cat-empty'));
  assert.equal(await page.textContent('.cat-empty h3'), '片源暂时无法访问');
  assert.equal(await page.textContent('.cat-warn'), '1 个片源暂时不可用（a），已为你展示其余来源的聚合结果。');
  // The sort makes the filters dirty, so the empty state offers a reset as well.
  assert.deepEqual(await page.$$eval('.cat-empty-actions .btn', (b) => b.map((x) => x.textContent)), ['重新加载', '重置筛选']);
  assert.equal(await page.textContent('#cat-foot'), '');
  await page.context().close();
});

test('a reply that arrives after the filters changed is ignored', async () => {
  const providers = [{ id: 'a', name: '甲站', typeName: '动作片' }, { id: 'a', name: '甲站', typeName: '喜剧片' }];
  const { page, stub } = await openCategory('#/category?section=hot-movie',
    (q) => reply({ providers, results: [work(q.type ? '新-' + q.type : '旧')], total: 1 }), { gated: true });
  await eventually(() => stub.seen.length === 1);
  // Nothing is painted yet; answer the first request only after a newer one has begun.
  stub.release();
  await until(page, () => document.querySelector('#cat-masonry'));
  await page.click('[data-cat-type="动作片"]');
  await page.click('[data-cat-type="喜剧片"]');
  await eventually(() => stub.seen.length === 3);
  stub.release();
  await until(page, () => document.querySelector('#cat-masonry'));
  assert.deepEqual(await titles(page), ['新-喜剧片']);
  await page.context().close();
});

test('load more appends only works not shown yet, and stops when a page brings nothing new', async () => {
  const pages = {
    1: [work('一'), work('二')],
    // A work with neither key, site, video id nor title has no identity: it is not appended.
    2: [work('二'), work('三'), { title: '无键', source: '', vodId: '', key: '' }, { title: '', source: '', vodId: '', key: '' }, {}],
    3: [work('一'), work('三')],
  };
  let failNext = false;
  const { page, stub } = await openCategory('#/category?section=hot-movie', (q) => {
    if (failNext) { failNext = false; return { status: 500, body: { error: '第二页失败' } }; }
    return reply({ results: pages[q.pg], total: Number(q.pg) === 1 ? 2 : 0, hasMore: true, tookMs: Number(q.pg) === 1 ? 12 : 0 });
  });
  await until(page, () => document.querySelector('[data-cat-more]'));
  assert.equal(await page.textContent('.cat-metric-live span'), '多源聚合耗时 12 ms');

  failNext = true;
  await page.click('[data-cat-more]');
  await until(page, () => document.querySelector('.toast.error'));
  assert.equal(await page.textContent('.toast.error'), '加载更多失败：第二页失败');
  assert.deepEqual(await titles(page), ['一', '二']);

  await page.click('[data-cat-more]');
  await until(page, () => document.querySelectorAll('#cat-masonry .card-title').length === 4);
  assert.deepEqual(await titles(page), ['一', '二', '三', '无键']);
  // A page of works already shown leaves the page number and ends the list.
  await page.click('[data-cat-more]');
  await until(page, () => document.querySelector('.cat-foot-end'));
  assert.equal(await page.textContent('.cat-foot-end'), '已展示全部 4 部影片');
  assert.deepEqual(stub.seen.map((q) => q.pg), ['1', '2', '2', '3']);
  assert.equal(await page.$eval('#cat-masonry', (m) => m.classList.contains('no-anim')), true);
  await page.context().close();
});

test('through kelvo-serve: classes and works of fixture sites, a failing site, a site filter and the next page', async () => {
  const items = (prefix, n) => Array.from({ length: n }, (_, i) => ({
    vod_id: prefix + i, vod_name: `${prefix}作品${i}`, type_id: 1, type_name: '动作片',
    vod_pic: '', vod_remarks: 'HD', vod_year: String(2000 + i), vod_score: String(5 + i / 10), vod_play_from: 'm3u8',
    vod_play_url: '正片$http://127.0.0.1:9/a.m3u8',
  }));
  const site = (classes, pageItems) => startSite((req, res) => {
    const q = new URL(req.url, 'http://x').searchParams;
    const body = q.get('ac') === 'list' ? { code: 1, list: [], class: classes }
      : { code: 1, page: Number(q.get('pg')), list: pageItems(q.get('t'), Number(q.get('pg'))) };
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  });
  const a = await site([{ type_id: 1, type_name: '动作片' }, { type_id: 2, type_name: '喜剧片' }, { type_id: 3, type_name: '动漫' }],
    (t, pg) => (t === '1' ? items('a', 3).slice(pg - 1) : []));
  const b = await site([{ type_id: 7, type_name: '动作片' }], (t, pg) => (pg === 1 ? items('b', 2) : []));
  const down = await startSite((req, res) => { res.writeHead(503); res.end('down'); });
  const server = await startServer({ sources: { vod: [
    { id: 'a', name: '甲站', url: a.origin + '/api.php', enabled: true },
    { id: 'b', name: '乙站', url: b.origin + '/api.php', enabled: true },
    { id: 'c', name: '丙站', url: down.origin + '/api.php', enabled: true },
  ], live: [] } });
  try {
    const page = await openPage(browser);
    await stubPages(page, { base: server.url });
    await page.unroute(`${server.url}/js/category.js`);
    await page.goto(`${server.url}/#/category?section=hot-movie`);
    await until(page, () => document.querySelector('#cat-masonry'), undefined, 20000);
    assert.deepEqual(await chips(page, 'cat-types'), ['全部类型', '动作片', '喜剧片']);
    assert.deepEqual(await chips(page, 'cat-sources'), ['全部片源', '甲站', '乙站']);
    assert.match(await page.textContent('.cat-warn'), /^1 个片源暂时不可用（丙站）/);
    assert.deepEqual((await titles(page)).sort(), ['a作品0', 'a作品1', 'a作品2', 'b作品0', 'b作品1']);

    await page.click('[data-cat-source="a"]');
    await until(page, () => document.querySelector('#cat-sources .active')?.textContent === '甲站'
      && document.querySelectorAll('#cat-masonry .card-title').length === 3, undefined, 20000);
    // The next page of site a repeats two of its works and brings none new after that.
    await page.click('[data-cat-more]');
    await until(page, () => document.querySelector('.cat-foot-end'), undefined, 20000);
    assert.equal(await page.textContent('.cat-foot-end'), '已展示全部 3 部影片');
    const asked = a.requests.map((r) => new URL(r.url, 'http://x').searchParams)
      .filter((q) => q.get('ac') === 'videolist').map((q) => q.get('t') + '/' + q.get('pg'));
    assert.deepEqual([...new Set(asked)].sort(), ['1/1', '1/2', '2/1', '2/2']);
    assert.equal(b.requests.filter((r) => r.url.includes('pg=2')).length, 0);
    // A card opens a search for its title: the works of this page carry no site or video id.
    await page.click('#cat-masonry .grid-card');
    await until(page, () => document.querySelector('[data-page="search"]'));
    assert.match(await hash(page), /^#\/search\?wd=[ab]作品\d$/);
  } finally {
    await server.stop();
    await Promise.all([a.stop(), b.stop(), down.stop()]);
  }
});
