// The client core in the page: ApiError texts, query strings, the settings round trip with a late
// answer, the in-memory-only rating key, the store's library verbs on partial replies, the page
// lifecycle, recent searches, toasts and the formatting helpers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, launch, openPage, stubPages, until, eventually, countBodiesRead, bodiesRead, useOwnServer } from './support.js';

let browser, server;
before(async () => { server = await useOwnServer(); browser = await launch(); });
after(async () => { await browser?.close(); await server?.stop(); });

async function open(before) {
  const page = await openPage(browser, { before });
  await stubPages(page);
  await page.goto(`${BASE}/#/home`);
  await until(page, () => document.querySelector('#view [data-page="home"]'));
  return page;
}

test('every failure becomes an ApiError with its user-facing text', async () => {
  const replies = {
    '/api/status': { status: 400, contentType: 'application/json', body: '{"error":"片源地址无效"}' },
    '/api/sources': { status: 400, contentType: 'text/plain', body: 'Failed to parse the request body as JSON' },
    '/api/library': { status: 500, contentType: 'application/json', body: '{"error":""}' },
    '/api/cache': { status: 200, contentType: 'application/json', body: '' },
    '/api/history': { status: 200, contentType: 'text/html', body: '<html>' },
    '/api/favorites': { status: 204, body: '' },
  };
  const page = await open(async (p) => {
    for (const [path, reply] of Object.entries(replies)) await p.route(`${BASE}${path}`, (r) => r.fulfill(reply));
    await p.route(`${BASE}/api/export`, (r) => r.abort('connectionrefused'));
  });
  const got = await page.evaluate(async () => {
    const { api, ApiError } = await import('/js/api.js');
    const run = async (fn) => {
      try { return { value: await fn() }; } catch (e) { return { error: e.message, status: e.status, name: e.name, isApi: e instanceof ApiError }; }
    };
    return {
      json400: await run(api.status), text400: await run(api.sources), empty500: await run(api.library),
      empty200: await run(api.cache), garbage200: await run(api.history), noContent: await run(api.favorites),
      offline: await run(api.exportAll),
    };
  });
  assert.deepEqual(got, {
    json400: { error: '片源地址无效', status: 400, name: 'ApiError', isApi: true },
    text400: { error: '请求失败（HTTP 400）', status: 400, name: 'ApiError', isApi: true },
    empty500: { error: '请求失败（HTTP 500）', status: 500, name: 'ApiError', isApi: true },
    empty200: { value: null },
    garbage200: { error: '服务返回了无法解析的数据', status: 200, name: 'ApiError', isApi: true },
    noContent: { value: null },
    offline: { error: '无法连接到 Kelvora 本地服务', status: 0, name: 'ApiError', isApi: true },
  });
});

test('a request that outlives its time limit is aborted with the time-out text', async () => {
  let asked = false;
  const page = await open(async (p) => {
    await p.route(`${BASE}/api/cache/open`, () => { asked = true; /* never answered */ });
    await p.clock.install();
  });
  const pending = page.evaluate(async () => {
    const { api } = await import('/js/api.js');
    try { await api.openCacheDir(); return 'answered'; } catch (e) { return [e.message, e.status]; }
  });
  await eventually(() => asked);
  await page.clock.fastForward(14900);
  await page.clock.fastForward(200);
  assert.deepEqual(await pending, ['请求超时，请稍后重试或检查网络', 0]);
});

test('query strings keep their order and drop empty values; image and stream addresses', async () => {
  const seen = [];
  const page = await open(async (p) => {
    await p.route(`${BASE}/api/{search,category,detail,home,live/channels,sources/probe}*`, (r) => {
      const req = r.request();
      seen.push(req.method() + ' ' + req.url().slice(BASE.length) + (req.postData() ? ' ' + req.postData() : ''));
      r.fulfill({ status: 200, contentType: 'application/json', body: '{}' });
    });
  });
  // The shell's own start-up request for the home feed comes first; only the calls below count.
  await eventually(() => seen.includes('GET /api/home'));
  seen.length = 0;
  const urls = await page.evaluate(async () => {
    const { api, imgUrl, streamUrl } = await import('/js/api.js');
    await api.search({ wd: '星 际&x' });
    await api.search({ wd: 'a', pg: 3, sources: '' });
    await api.search({ wd: 'a', sources: 's1,s2' });
    await api.category({ section: 'hot-tv', type: null });
    await api.detail('s/1', '7?');
    await api.live(true);
    await api.live(false);
    await api.probe('vod', 'http://h/api.php', '片源');
    return [imgUrl(''), imgUrl('/api/img?url=x'), imgUrl('http://h/a b.jpg?x=1&y=2'), streamUrl('http://h/i.m3u8')];
  });
  assert.deepEqual(seen, [
    'GET /api/search?wd=%E6%98%9F+%E9%99%85%26x&pg=1',
    'GET /api/search?wd=a&pg=3',
    'GET /api/search?wd=a&pg=1&sources=s1%2Cs2',
    'GET /api/category?section=hot-tv&pg=1',
    'GET /api/detail?source=s%2F1&id=7%3F',
    'GET /api/live/channels?refresh=1',
    'GET /api/live/channels',
    'POST /api/sources/probe {"kind":"vod","url":"http://h/api.php","name":"片源"}',
  ]);
  assert.deepEqual(urls, ['', '/api/img?url=x', '/api/img?url=http%3A%2F%2Fh%2Fa%20b.jpg%3Fx%3D1%26y%3D2', '/api/stream?url=http%3A%2F%2Fh%2Fi.m3u8']);
});

// The store waits this long after the last settings change before it saves.
const SAVE_DELAY_MS = 280;

test('settings round trip: one save per burst, a late answer never rolls back a newer change, the key stays in memory', async () => {
  const puts = [];
  const page = await open(async (p) => {
    await p.clock.install();
    await countBodiesRead(p);
    await p.addInitScript(() => localStorage.setItem('kelvo.settings.v1', JSON.stringify({ theme: 'ivory', accent: 'rose', tmdbKey: 'old-secret' })));
    await p.route(`${BASE}/api/settings`, (route) => {
      const req = route.request();
      if (req.method() === 'GET') {
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ theme: 'ivory', accent: 'rose', motion: 'full', tmdbKey: 'secret-key' }) });
      }
      const body = JSON.parse(req.postData());
      // The server normalises: it answers with the saved record plus a value of its own.
      puts.push({ body, answer: () => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ...body, volume: 0.5 }) }) });
    });
  });
  // The cached copy painted the first frame; the stale key it held is gone from storage.
  assert.equal(await page.getAttribute('html', 'data-accent'), 'rose');
  await until(page, () => !localStorage.getItem('kelvo.settings.v1').includes('secret'));

  // Time on the page's clock: the save waits SAVE_DELAY_MS after the last change.
  await page.clock.pauseAt(Date.now() + 60_000);
  const change = (patch) => page.evaluate(async (p) => (await import('/js/store.js')).updateSettingsLocal(p), patch);
  await change({ accent: 'jade' });
  await page.clock.runFor(200);
  await change({ accent: 'ocean' });
  assert.equal(await page.getAttribute('html', 'data-accent'), 'ocean');
  await page.clock.runFor(SAVE_DELAY_MS - 1);
  assert.equal(puts.length, 0);
  await page.clock.runFor(1);
  await eventually(() => puts.length > 0);
  await page.clock.runFor(10 * SAVE_DELAY_MS); // a second save would have been sent by now
  assert.equal(puts.length, 1);
  assert.equal(puts[0].body.accent, 'ocean');
  assert.equal(puts[0].body.tmdbKey, 'secret-key'); // a save sends the whole record

  // A newer change lands before the first answer: that answer must not be adopted.
  await change({ accent: 'violet' });
  let read = await bodiesRead(page);
  puts[0].answer();
  await until(page, (n) => window.__bodiesRead > n, read);
  assert.equal(await page.getAttribute('html', 'data-accent'), 'violet');
  await page.clock.runFor(SAVE_DELAY_MS);
  await eventually(() => puts.length === 2);
  read = await bodiesRead(page);
  puts[1].answer();
  await until(page, (n) => window.__bodiesRead > n, read);
  const stored = await page.evaluate(() => localStorage.getItem('kelvo.settings.v1'));
  assert.equal(JSON.parse(stored).accent, 'violet');
  assert.equal(JSON.parse(stored).volume, 0.5);
  assert.ok(!stored.includes('tmdbKey') && !stored.includes('secret'));
});

test('library verbs on replies that lack a list: each keeps or empties it as its caller needs', async () => {
  let reply = null;
  const page = await open();
  await until(page, () => import('/js/store.js').then((m) => m.state.booted));
  await page.route(`${BASE}/api/{library,history,favorites/toggle}`, (r) =>
    r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) }));
  const rows = [
    // The whole library replaces both lists: a missing one is empty.
    { verb: 'loadLibrary', reply: { history: [{ id: 'h2' }] }, want: [['h2'], [], 1] },
    // A save shows the record at once; an answer without the history leaves it so.
    { verb: 'saveHistory', reply: {}, want: [['new', 'h1'], ['f1'], 1] },
    { verb: 'saveHistory', reply: { history: [{ id: 's1' }] }, want: [['s1'], ['f1'], 2] },
    // A toggle touches the favourites only, and only when its answer holds them.
    { verb: 'toggleFavorite', reply: { added: true, library: { history: [] } }, want: [['h1'], ['f1'], 1] },
    { verb: 'toggleFavorite', reply: { added: true, library: { history: [], favorites: [{ id: 'f2' }] } }, want: [['h1'], ['f2'], 1] },
    // Clearing the history (the drawer's rule): the other list stays when the reply lacks it.
    { verb: 'adoptLibrary', args: [{ history: [] }, { keep: ['favorites'] }], want: [[], ['f1'], 1] },
  ];
  for (const row of rows) {
    reply = row.reply ?? null;
    const got = await page.evaluate(async ({ verb, args }) => {
      const store = await import('/js/store.js');
      store.adoptLibrary({ history: [{ id: 'h1' }], favorites: [{ id: 'f1' }] });
      let events = 0;
      const off = store.on('library:changed', () => { events++; });
      const call = { saveHistory: [{ id: 'new' }], toggleFavorite: [{ id: 'x' }] };
      await store[verb](...(args ?? call[verb] ?? []));
      off();
      return [store.state.history.map((e) => e.id), store.state.favorites.map((e) => e.id), events];
    }, row);
    assert.deepEqual(got, row.want, `${row.verb} ${JSON.stringify(row.reply ?? row.args)}`);
  }
});

test('a page lifecycle: named timers restart and stop, older numbers go stale, dispose ends it all at once', async () => {
  const page = await open(async (p) => { await p.clock.install(); });
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.evaluate(async () => {
    const { createPage } = await import('/js/ui.js');
    const life = createPage();
    const log = [];
    window.__life = { life, log };
    life.later('once', 100, () => log.push('first'));
    life.later('once', 250, () => log.push('again'));
    life.every('tick', 100, () => log.push('tick'));
    life.later('dropped', 50, () => log.push('dropped'));
    life.clear('dropped');
    document.addEventListener('kelvo:probe', () => log.push('event'), { signal: life.signal });
  });
  await page.clock.runFor(300);
  const during = await page.evaluate(() => {
    const { life, log } = window.__life;
    const a = life.next();
    const b = life.next();
    document.dispatchEvent(new Event('kelvo:probe'));
    return { log: [...log], pending: [life.pending('once'), life.pending('tick')], current: [life.isCurrent(a), life.isCurrent(b), life.latest() === b] };
  });
  assert.deepEqual(during, { log: ['tick', 'tick', 'again', 'tick', 'event'], pending: [false, true], current: [false, true, true] });

  const after = await page.evaluate(() => {
    const { life } = window.__life;
    life.later('late', 100, () => window.__life.log.push('late'));
    life.dispose();
    life.dispose();
    document.dispatchEvent(new Event('kelvo:probe'));
    return [life.isAlive(), life.isCurrent(life.latest()), life.pending('tick'), life.signal.aborted];
  });
  assert.deepEqual(after, [false, false, false, true]);
  await page.clock.runFor(500);
  assert.deepEqual(await page.evaluate(() => window.__life.log), ['tick', 'tick', 'again', 'tick', 'event']);
});

test('recent searches, toasts and formatting helpers', async () => {
  const page = await open();
  const got = await page.evaluate(async () => {
    const ui = await import('/js/ui.js');
    const store = await import('/js/store.js');
    for (const t of ['甲', ' 乙 ', '', '甲', ...Array.from({ length: 10 }, (_, i) => 'x' + i)]) store.addRecent(t);
    const recent = JSON.parse(localStorage.getItem('kelvo.recent.v1'));
    store.addRecent('x5');
    const moved = store.state.recent.slice(0, 2);
    for (const m of ['一', '二', '三', '<b>四</b>']) ui.toast(m, m === '二' ? 'error' : 'info');
    const toasts = [...document.querySelectorAll('#toast-root .toast')].map((t) => [t.textContent, t.className]);
    const now = Date.now() / 1000;
    return {
      recent, moved, toasts,
      fmt: [3725, 59.9, -3, 'x', 600].map(ui.fmtTime),
      ago: [now - 90, now + 500, 0, now - 7200].map(ui.timeAgo),
      esc: ui.esc(`<a href="x">&'`),
      first: [ui.firstChar('  𝄞音'), ui.firstChar('  ')],
      kinds: ['Movie', 'tv', '', '纪实'].map(ui.kindText),
      icons: ['play', 'nope'].map((n) => ui.icon(n).length > 80),
    };
  });
  assert.deepEqual(got.recent, ['x9', 'x8', 'x7', 'x6', 'x5', 'x4', 'x3', 'x2', 'x1', 'x0']);
  assert.deepEqual(got.moved, ['x5', 'x9']);
  assert.deepEqual(got.toasts, [['二', 'toast error'], ['三', 'toast'], ['<b>四</b>', 'toast']]);
  assert.deepEqual(got.fmt, ['1:02:05', '00:59', '00:00', '00:00', '10:00']);
  assert.deepEqual(got.ago, ['1 分钟前', '刚刚', '', '2 小时前']);
  assert.equal(got.esc, '&lt;a href=&quot;x&quot;&gt;&amp;&#39;');
  assert.deepEqual(got.first, ['𝄞', '影']);
  assert.deepEqual(got.kinds, ['电影', '电视剧', '', '纪实']);
  assert.deepEqual(got.icons, [true, false]);
});
