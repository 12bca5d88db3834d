// The home page against a stubbed /api/home and the browser clock: hero slides, section numbering and
// cards, the sync bar's text, polling from the feed's expiry (and while hidden), the sync button,
// repainting only on a new revision, the empty states, outside text kept as text, and the first load
// taking the request the shell started.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, launch, openPage, until as untilShort, eventually as eventuallyShort } from './support.js';

const T0 = Date.parse('2026-12-31T08:00:00Z');
const HOSTILE = '<img src=x onerror="window.__pwned=1">';

// The machine runs other suites at once: waits are generous.
const WAIT_MS = 20000;
const until = (page, fn, arg, ms = WAIT_MS) => untilShort(page, fn, arg, ms);
const eventually = (fn, ms = WAIT_MS) => eventuallyShort(fn, ms);

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const items = (prefix, n, extra = {}) => Array.from({ length: n }, (_, i) => ({ title: `${prefix}${i + 1}`, cover: '', rate: '', remarks: '', ...extra }));
const section = (id, its, extra = {}) => ({ id, title: id + '标题', subtitle: id + '副题', kind: 'movie', source: 'douban', items: its, ...extra });
const feed = (sections, extra = {}) => ({ sections, syncedAt: T0 - 2000, expiresAt: T0 + 60000, revision: 'r1', ...extra });

// Serves /api/home from a queue of replies (the last one repeats); `hold` keeps requests pending until
// release(). Every request URL is logged in `seen`.
async function homeStub(page, replies, { hold = false } = {}) {
  const seen = [];
  const pending = [];
  const queue = [...replies];
  const answer = (route) => {
    const r = queue.length > 1 ? queue.shift() : queue[0];
    if (r === 'fail') return route.fulfill({ status: 502, contentType: 'application/json', body: '{"error":"坏了"}' });
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(r) });
  };
  await page.route(`${BASE}/api/home*`, (route) => {
    seen.push(new URL(route.request().url()).search);
    if (hold) pending.push(route); else answer(route);
  });
  return {
    seen,
    release: () => { while (pending.length) answer(pending.shift()); },
    setHold: (h) => { hold = h; },
    setReplies: (r) => { queue.splice(0, queue.length, ...r); },
  };
}

async function homePage(replies, { motion = 'full', hold = false } = {}) {
  const page = await openPage(browser);
  // The clock stands still at T0 unless a test moves it.
  await page.clock.install({ time: T0 - 1000 });
  await page.clock.pauseAt(T0);
  await page.addInitScript((m) => {
    localStorage.setItem('kelvo.settings.v1', JSON.stringify({ motion: m }));
    // Tests switch the page's visibility by hand.
    window.__hidden = false;
    Object.defineProperty(document, 'visibilityState', { get: () => (window.__hidden ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { get: () => window.__hidden });
  }, motion);
  await page.route(`${BASE}/api/settings`, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ motion }) }));
  const stub = await homeStub(page, replies, { hold });
  await page.goto(`${BASE}/#/home`);
  // Renders the page again (a fresh route) with new replies, for table rows that share one page.
  let visits = 0;
  const show = async (next) => {
    await until(page, () => document.querySelector('#view .sync-bar, #view .empty'));
    // Every visit starts at T0 again; the timers of the page left behind are gone with its teardown.
    await page.clock.setSystemTime(T0);
    stub.setReplies(next);
    await page.evaluate((n) => {
      document.getElementById('view').firstElementChild.__old = true;
      location.hash = '#/home?visit=' + n;
    }, ++visits);
    await until(page, () => {
      const el = document.getElementById('view').firstElementChild;
      return el && !el.__old && el.querySelector('.sync-bar, .empty');
    });
  };
  return { page, stub, show };
}

// One page serves every test that runs at full motion: a page load costs seconds on a busy machine.
let sharedPage = null;
async function shared(replies) {
  if (!sharedPage) sharedPage = await homePage([feed([])]);
  sharedPage.stub.setHold(false);
  await sharedPage.page.mouse.move(1, 1); // off the hero, whose hover pauses the carousel
  await sharedPage.show(replies);
  return sharedPage;
}

const setHidden = (page, hidden) => page.evaluate((h) => { window.__hidden = h; document.dispatchEvent(new Event('visibilitychange')); }, hidden);
const slideTitles = (page) => page.$$eval('.hero-slide', (s) => s.map((e) => e.dataset.title));
const meta = (page) => page.textContent('[data-sync-meta]');
const clock = (ms) => new Date(ms).toLocaleTimeString('zh-CN', { hourCycle: 'h23', hour: '2-digit', minute: '2-digit', second: '2-digit' });

test('hero slides alternate the hot lists, skip untitled items and stop at five', async () => {
  const rows = [
    ['hot lists first, then the rest in reply order', [section('hot-tv', items('剧', 10)), section('other', items('别', 3)), section('hot-movie', items('影', 10))],
      ['影1', '剧1', '别1', '影2', '剧2'], '01/ 05'],
    ['one section with two titled items', [section('solo', [{ title: '甲' }, { title: ' ' }, {}, { title: '乙' }])], ['甲', '乙'], '01/ 02'],
    ['no titled item', [section('blank', [{ title: '' }, { cover: 'x' }])], [], '01/ 00'],
  ];
  for (const [name, sections, want, count] of rows) {
    const { page } = await shared([feed(sections)]);
    assert.deepEqual(await slideTitles(page), want, name);
    assert.equal((await page.textContent('.hero-count')).replace(/\s/g, ''), count.replace(/\s/g, ''), name);
    assert.equal(await page.$$eval('.hero-dot', (d) => d.length), want.length, name);
    assert.equal(await page.$$eval('.home-sections .section', (s) => s.length), sections.length, name);
  }
});

test('sections keep their reply positions as numbers and build their cards by origin', async () => {
  const sections = [
    section('hot-movie', [{ title: HOSTILE + '热', cover: 'http://127.0.0.1:9/a".jpg', rate: ' 8.6 ', remarks: HOSTILE, playable: true, isNew: true }]),
    section('empty', []),
    section('cms-mix', [{ title: '站', vodId: 'v9', sourceId: 's1', rate: '7', remarks: '更新至3集' }], { source: 'cms', kind: 'mixed', subtitle: '' }),
    section('rated-tv', [{ title: '剧' }], { kind: 'tv', title: HOSTILE }),
  ];
  const { page } = await shared([feed(sections)]);
  assert.deepEqual(await page.$$eval('.section-title .idx', (s) => s.map((e) => e.textContent)), ['01', '03', '04']);
  assert.deepEqual(await page.$$eval('.section-sub', (s) => s.map((e) => e.textContent)),
    ['hot-movie副题 · 1 部', '豆瓣精选片单 · 1 部', 'rated-tv副题 · 1 部']);
  assert.deepEqual(await page.$$eval('.pill-more', (s) => s.map((e) => e.getAttribute('href'))),
    ['#/category?section=hot-movie', '#/category?section=cms-mix', '#/category?section=rated-tv']);
  assert.equal(await page.$$eval('.section-live', (s) => s.length), 1);

  const cards = await page.$$eval('.row [data-card]', (els) => els.map((e) => JSON.parse(decodeURIComponent(e.getAttribute('data-card')))));
  assert.deepEqual(cards.map((c) => [c.source, c.sourceName, c.vodId, c.kind, c.douban, c.score]), [
    ['douban', '', '', '电影', 1, 8.6],
    ['s1', 's1', 'v9', '', 0, 7],
    ['douban', '', '', '剧集', 1, 0],
  ]);

  // The hero slide of the hostile item: texts stay text, the cover goes in through the style object.
  assert.equal(await page.textContent('.hero-title'), HOSTILE + '热');
  assert.deepEqual(await page.$$eval('.hero-slide[data-slide="0"] .meta-pill', (p) => p.map((e) => e.textContent)), ['8.6', '电影', HOSTILE, '可播放', '新上榜']);
  assert.equal(await page.textContent('.hero-desc'), 'hot-movie副题 · 豆瓣评分 8.6。在多个已启用片源中智能聚合最优线路，点击即可开始观看。');
  assert.equal(await page.$eval('.hero-bg', (e) => e.style.backgroundImage),
    'url("/api/img?url=http%3A%2F%2F127.0.0.1%3A9%2Fa%22.jpg")');
  assert.equal(await page.$eval('.section[data-section="rated-tv"] .section-title', (e) => e.childNodes[1].textContent), HOSTILE);
  assert.equal(await page.$$eval('.hero-meta img, .section-title img, .hero-title img', (i) => i.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('the hero buttons search the slide title, with play for the play button', async () => {
  const { page } = await shared([feed([section('hot-movie', [{ title: '星 河&1' }, { title: '二' }])])]);
  await page.click('.hero-slide.active [data-hero-more]');
  await until(page, () => location.hash.startsWith('#/search'));
  assert.equal(await page.evaluate(() => location.hash), '#/search?wd=' + encodeURIComponent('星 河&1'));
  await page.goBack();
  await until(page, () => document.querySelector('.home-in'));
  await page.click('.hero-dot[data-dot="1"]');
  await page.click('.hero-slide.active [data-hero-play]');
  await until(page, () => location.hash.startsWith('#/search'));
  assert.equal(await page.evaluate(() => location.hash), '#/search?wd=' + encodeURIComponent('二') + '&play=1');
  assert.equal(await page.evaluate(() => localStorage.getItem('kelvo.recent.v1')), null);
});

test('the carousel advances every 7 s, pauses under the pointer and never moves with motion off', async () => {
  const sections = [section('hot-movie', items('影', 3))];
  const { page } = await shared([feed(sections)]);
  const active = () => page.$eval('.hero-slide.active', (e) => e.dataset.slide);
  await page.clock.runFor(7000);
  assert.equal(await active(), '1');
  assert.equal(await page.$eval('.hero-dot.active', (e) => e.dataset.dot), '1');
  assert.equal((await page.textContent('.hero-count b')), '02');
  await page.hover('#hero');
  await page.clock.runFor(21000);
  assert.equal(await active(), '1');
  await page.mouse.move(5, 5);
  await page.clock.runFor(14000);
  assert.equal(await active(), '0');

  const still = await homePage([feed(sections)], { motion: 'off' });
  await until(still.page, () => document.querySelector('.home-in'));
  await still.page.clock.runFor(30000);
  assert.equal(await still.page.$eval('.hero-slide.active', (e) => e.dataset.slide), '0');
  assert.equal(await still.page.$$eval('.section.reveal:not(.in)', (s) => s.length), 0);
});

test('the status line for a fresh, a degraded and a stale feed', async () => {
  const hot = [section('hot-movie', items('影', 4)), section('hot-tv', items('剧', 3)), section('x', items('别', 9))];
  const rows = [
    [{}, clock(T0 - 2000) + ' 已同步 · 7 部热榜在列 · 60 秒后自动更新', false],
    [{ degraded: true, expiresAt: T0 + 30500 }, clock(T0 - 2000) + ' 已同步 · 备用片源兜底 · 31 秒后更新', false],
    [{ stale: true, expiresAt: T0 - 1 }, '上游波动 · 正在展示 ' + clock(T0 - 2000) + ' 同步的热榜 · 15 秒后重试', true],
    [{ syncedAt: 'later', expiresAt: null }, clock(T0) + ' 已同步 · 7 部热榜在列 · 12 秒后自动更新', false],
  ];
  for (const [extra, want, stale] of rows) {
    const { page } = await shared([feed(hot, extra)]);
    assert.equal(await meta(page), want);
    assert.equal(await page.$eval('[data-sync-bar]', (b) => b.classList.contains('is-stale')), stale);
  }
});

test('polling starts at the feed expiry, or 12 s / 15 s later when it is unusable', async () => {
  const sections = [section('hot-movie', items('影', 2))];
  const rows = [
    ['60 s ahead', { expiresAt: T0 + 60000 }, 60000],
    ['in the past', { expiresAt: T0 - 5000 }, 12000],
    ['missing', { expiresAt: undefined }, 12000],
    ['too close', { expiresAt: T0 + 400 }, 12000],
    ['stale', { expiresAt: T0 - 5000, stale: true }, 15000],
  ];
  for (const [name, extra, wait] of rows) {
    const { page, stub } = await shared([feed(sections, extra)]);
    const start = stub.seen.length;
    await page.clock.runFor(wait - 300);
    assert.equal(stub.seen.length, start, name);
    await page.clock.runFor(600);
    await eventually(() => stub.seen.length === start + 1);
    assert.equal(stub.seen[start], '', name);
  }
});

test('a sync with the same revision repaints nothing; a new revision repaints and keeps slide and scroll', async () => {
  const first = feed([section('hot-movie', items('影', 20)), section('hot-tv', items('剧', 20))]);
  const same = { ...first, syncedAt: T0 + 50000, expiresAt: T0 + 120000, stale: true, sections: [section('hot-movie', items('换', 1)), section('hot-tv', [])] };
  const changed = feed([section('hot-movie', items('新', 20)), section('hot-tv', items('剧', 20))], { revision: 'r2', expiresAt: T0 + 300000 });
  const { page, stub } = await shared([first, same, changed]);
  const start = stub.seen.length;
  // Snapping would move a restored position to the nearest card; the restore itself is what counts here.
  await page.addStyleTag({ content: '.row { scroll-snap-type: none !important; }' });
  await page.evaluate(() => { document.querySelector('.row').__mark = 1; });
  await page.clock.runFor(60500);
  await eventually(() => stub.seen.length === start + 1);
  await until(page, () => document.querySelector('[data-sync-bar]').classList.contains('is-stale'));
  assert.equal(await page.evaluate(() => document.querySelector('.row').__mark), 1);
  assert.equal(await page.textContent('.hero-title'), '影1');
  assert.equal(await meta(page), '上游波动 · 正在展示 ' + clock(T0 + 50000) + ' 同步的热榜 · 60 秒后重试');

  await page.click('.hero-dot[data-dot="3"]');
  assert.equal(await page.$eval('.hero-slide.active', (e) => e.dataset.title), '剧2');
  // The pointer rests on the hero, so the slide stays until the repaint.
  await page.mouse.move(5, 5);
  await page.hover('#hero');
  await page.$eval('[data-section="hot-tv"] .row', (r) => r.scrollTo({ left: 300, behavior: 'instant' }));
  const scrolled = await page.$eval('[data-section="hot-tv"] .row', (r) => r.scrollLeft);
  assert.ok(scrolled > 0);
  await page.clock.runFor(60000);
  await eventually(() => stub.seen.length === start + 2);
  await until(page, () => document.querySelector('.row').__mark === undefined);
  assert.equal(await page.$eval('.hero-slide.active', (e) => e.dataset.title), '剧2');
  assert.equal(await page.$eval('[data-section="hot-tv"] .row', (r) => r.scrollLeft), scrolled);
  assert.ok(await page.$('[data-sync-bar].just-updated'));
});

test('the sync button asks for a hot refresh once however often it is pressed, and a failure retries in 15 s', async () => {
  const sections = [section('hot-movie', items('影', 2))];
  const { page, stub } = await shared([feed(sections), 'fail', feed(sections)]);
  const start = stub.seen.length;
  stub.setHold(true);
  await page.click('[data-home-refresh]');
  await until(page, () => document.querySelector('[data-sync-bar].is-syncing [data-home-refresh][aria-busy="true"]:disabled'));
  assert.equal(await meta(page), '正在同步最新近期热门…');
  await page.$eval('[data-home-refresh]', (b) => { b.disabled = false; b.click(); b.click(); });
  assert.deepEqual(stub.seen.slice(start), ['?refresh=hot']);
  stub.setHold(false);
  stub.release();
  await until(page, () => !document.querySelector('[data-sync-bar].is-syncing'));
  assert.equal(await meta(page), '同步暂时失败，15 秒后自动重试');
  assert.equal(await page.$eval('[data-home-refresh]', (b) => b.getAttribute('aria-busy')), 'false');
  await page.clock.runFor(1000);
  assert.match(await meta(page), /14 秒后自动更新$/);
  await page.clock.runFor(14500);
  await eventually(() => stub.seen.length === start + 2);
  assert.equal(stub.seen[start + 1], '');
});

test('no request while hidden; becoming visible after the due time syncs at once', async () => {
  const sections = [section('hot-movie', items('影', 2))];
  const { page, stub } = await shared([feed(sections, { expiresAt: T0 + 20000 })]);
  const start = stub.seen.length;
  await setHidden(page, true);
  await page.clock.runFor(90000);
  assert.equal(stub.seen.length, start);
  await setHidden(page, false);
  await eventually(() => stub.seen.length === start + 1);
});

test('first load failures and empty feeds show the empty state; its retry is stopped by the teardown', async () => {
  const rows = [['fail', '片单加载失败'], [feed([], { degraded: true }), '片单暂时不可用'], [feed([]), '暂无片单']];
  for (const [reply, heading] of rows) {
    const { page } = await shared([reply]);
    assert.equal(await page.textContent('.empty h3'), heading);
  }

  // Nothing retries by itself; the button does, and leaving the page stops what that render started.
  const sections = [section('hot-movie', items('影', 2))];
  const { page, stub } = await shared(['fail', feed(sections, { expiresAt: T0 + 5000 })]);
  const start = stub.seen.length;
  await page.clock.runFor(60000);
  assert.equal(stub.seen.length, start);
  await page.click('[data-retry]');
  await until(page, () => document.querySelector('.home-in'));
  await page.evaluate(() => { location.hash = '#/library'; });
  await until(page, () => !document.querySelector('.home-in'));
  await page.clock.runFor(60000);
  assert.equal(stub.seen.length, start + 1);
});

test('the first load takes the feed request the shell started while the page module loaded', async () => {
  const sections = [section('hot-movie', items('影', 2))];
  const rows = [
    { name: 'an answer', replies: [feed(sections)], shown: '.home-in', requests: 1 },
    { name: 'a failure, then the retry', replies: ['fail', feed(sections)], shown: '.empty [data-retry]', requests: 1, retry: true },
  ];
  for (const row of rows) {
    const page = await openPage(browser);
    const stub = await homeStub(page, row.replies);
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route(`${BASE}/js/home.js`, async (route) => { await held; await route.fallback(); });
    await page.goto(`${BASE}/#/home`, { waitUntil: 'commit' });
    // The feed is asked for before the home page's module has arrived.
    await eventually(() => stub.seen.length === 1);
    release();
    await until(page, (sel) => document.querySelector('#view ' + sel), row.shown);
    assert.equal(stub.seen.length, row.requests, row.name);
    if (row.retry) {
      await page.click('[data-retry]');
      await until(page, () => document.querySelector('#view .home-in'));
      assert.equal(stub.seen.length, 2, row.name);
    }
    // A later visit asks again.
    await page.evaluate(() => { location.hash = '#/home?again=1'; });
    await eventually(() => stub.seen.length === row.requests + (row.retry ? 2 : 1));
    await page.close();
  }
});
