// The source list editor of the settings drawer against a kelvo-serve of its own and a fixture
// collection site: adding with the address rules, probes shown as text, one save at a time with
// rollback, two-click deletion, probing all, editing, and the list the live page asks for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, until, eventually, startServer, startSite } from './support.js';
import { openApp as openOn, openDrawer, click, sentTo, toastShown, settle } from './settings-support.js';

const T0 = Date.parse('2026-03-05T08:07:00Z');
const HOSTILE = '<img src=x onerror="window.__pwned=1">';

let browser;
let server;
let site;
before(async () => {
  browser = await launch();
  site = await startSite((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ code: 1, list: [{ vod_id: 1, vod_name: HOSTILE + '样片' }, { vod_id: 2, vod_name: '二' }] }));
  });
  server = await startServer({
    sources: {
      vod: [
        { id: 'a', name: HOSTILE + '甲', url: `${site.origin}/a/api.php`, enabled: true, note: '<b>备注</b>' },
        { id: 'b', name: '乙', url: `${site.origin}/b/api.php`, enabled: true },
      ],
      live: [{ id: 'l1', name: '直播一', url: `${site.origin}/l.m3u`, enabled: true }],
    },
  });
});
after(async () => { await browser?.close(); await server?.stop(); await site?.stop(); });

const openApp = (opts) => openOn(browser, server, { time: T0, ...opts });
const serverSources = async () => (await fetch(server.url + '/api/sources')).json();
const restore = (sources) => fetch(server.url + '/api/sources', {
  method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(sources),
});
const names = (page) => page.$$eval('.src-item .src-name', (l) => l.map((e) => e.textContent));
const fill = (page, selector, value) => page.$eval(selector, (e, v) => {
  e.value = v;
  e.dispatchEvent(new Event('input', { bubbles: true }));
}, value);

async function openAdd(page) {
  await openDrawer(page, 'sources');
  await click(page, '[data-act="add-toggle"]');
  await until(page, () => document.querySelector('.src-add'));
}

test('adding: quotes come off, other schemes and a duplicate in the same list are refused in the page', async () => {
  const start = await serverSources();
  const page = await openApp();
  await openAdd(page);
  const refusals = [
    ['ftp://x.example/api.php', '请输入以 http:// 或 https:// 开头的片源地址'],
    ['  ', '请输入以 http:// 或 https:// 开头的片源地址'],
    [`"${site.origin}/b/api.php"`, '该地址已存在，无需重复添加'],
  ];
  for (const [url, message] of refusals) {
    await fill(page, '[data-add="url"]', url);
    await click(page, '[data-act="add-save"]');
    await toastShown(page, message);
  }
  assert.equal(sentTo(page, 'PUT', '/api/sources').length, 0);

  await fill(page, '[data-add="url"]', `  "${site.origin}/c/api.php"  `);
  await click(page, '[data-act="add-save"]');
  await toastShown(page, '已添加片源');
  assert.equal(await page.$('.src-add'), null);
  const added = (await serverSources()).vod[2];
  assert.equal(added.url, `${site.origin}/c/api.php`);
  assert.equal(added.name, '新点播源');
  assert.equal(added.enabled, true);
  assert.match(added.id, /^vod-[0-9a-z]+$/);
  assert.ok(added.id.length >= 'vod-'.length + (T0 + 300000).toString(36).length + 3);

  // The same address is welcome in the live list.
  await click(page, '[data-src-kind="live"]');
  await click(page, '[data-act="add-toggle"]');
  await fill(page, '[data-add="name"]', '  直播二  ');
  await fill(page, '[data-add="url"]', `${site.origin}/c/api.php`);
  await click(page, '[data-act="add-save"]');
  await toastShown(page, '已添加片源');
  assert.deepEqual((await serverSources()).live.map((s) => s.name), ['直播一', '直播二']);
  assert.deepEqual(await page.$$eval('.src-tab', (l) => l.map((e) => e.textContent)), ['点播源 · 3/3', '直播源 · 2/2']);
  await restore(start);
});

test('probes: names, notes, messages and samples are shown as text; the add form probes the cleaned address', async () => {
  // The server cleans names it reads from a site; a hostile reply is played from the page's side.
  const page = await openApp({
    route: (p) => p.route('**/api/sources/probe', (r) => (JSON.parse(r.request().postData()).url.includes('/a/')
      ? r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, latencyMs: 41.6, message: HOSTILE + '可用', sample: '<b>样片</b>' }) })
      : r.fallback())),
  });
  await openDrawer(page, 'sources');
  assert.deepEqual(await names(page), [HOSTILE + '甲', '乙']);
  assert.equal(await page.$eval('.src-item .src-probe', (e) => e.textContent), '<b>备注</b>');

  await click(page, '[data-src-id="a"] [data-act="src-probe"]');
  await until(page, () => document.querySelector('[data-src-id="a"] .src-status.ok'));
  assert.equal(await page.$eval('[data-src-id="a"] .src-probe', (e) => e.textContent), HOSTILE + '可用 · 42 ms · 示例：<b>样片</b>');

  await click(page, '[data-act="add-toggle"]');
  await fill(page, '[data-add="url"]', ` "${site.origin}/new/api.php" `);
  await click(page, '[data-act="add-probe"]');
  await until(page, () => document.querySelector('.probe-result.show.ok'));
  assert.match(await page.$eval('.probe-result', (e) => e.textContent), /^可用 · 返回 2 条影片 · \d+ ms · 示例：样片$/);
  const probe = sentTo(page, 'POST', '/api/sources/probe').map((r) => JSON.parse(r.body));
  assert.deepEqual(probe[1], { kind: 'vod', url: `${site.origin}/new/api.php`, name: '临时片源' });
  assert.ok(site.requests.some((r) => r.url.startsWith('/new/api.php?')));
  // Changing the address forgets the result; nothing of the outside text became markup.
  await fill(page, '[data-add="url"]', `${site.origin}/other/api.php`);
  await click(page, '[data-src-kind="vod"]');
  await click(page, '[data-act="add-toggle"]');
  assert.equal(await page.$('.probe-result.show'), null);
  assert.equal(await page.$$eval('.drawer img, .drawer b', (l) => l.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('one save at a time: a second change waits its turn, and a failed save puts the switch back', async () => {
  let held = null;
  const page = await openApp({
    route: (p) => p.route('**/api/sources', (r) => (r.request().method() === 'PUT' && !held ? (held = r) && undefined : r.fallback())),
  });
  await openDrawer(page, 'sources');
  const switches = () => page.$$eval('.src-item .switch', (l) => l.map((e) => e.getAttribute('aria-checked')));
  await click(page, '[data-src-id="a"] [data-act="src-toggle"]');
  assert.deepEqual(await switches(), ['false', 'true']);
  assert.ok(await page.$eval('[data-src-id="a"]', (e) => e.classList.contains('off')));
  await click(page, '[data-src-id="b"] [data-act="src-toggle"]');
  await toastShown(page, '正在保存片源，请稍候…');
  assert.deepEqual(await switches(), ['false', 'true']);
  await eventually(() => held, 15000);
  await held.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"无法写入 sources.json"}' });
  await toastShown(page, '无法写入 sources.json');
  assert.deepEqual(await switches(), ['true', 'true']);
  await settle(page);
  assert.equal(sentTo(page, 'PUT', '/api/sources').length, 1);
  assert.deepEqual((await serverSources()).vod.map((s) => s.enabled), [true, true]);

  // The lock is free again: the next change goes through.
  await click(page, '[data-src-id="b"] [data-act="src-toggle"]');
  await toastShown(page, '已停用 乙');
  assert.deepEqual((await serverSources()).vod.map((s) => s.enabled), [true, false]);
  await click(page, '[data-src-id="b"] [data-act="src-toggle"]');
  await toastShown(page, '已启用 乙');
});

test('deleting takes two clicks on a visibly armed button, which disarms after 4.5 s', async () => {
  const start = await serverSources();
  const page = await openApp();
  await openDrawer(page, 'sources');
  const del = '[data-src-id="b"] [data-act="src-delete"]';
  const look = () => page.$eval(del, (e) => {
    const cs = getComputedStyle(e);
    return { armed: e.classList.contains('armed'), title: e.title, ring: cs.boxShadow !== 'none', fill: cs.backgroundColor };
  });
  const idle = await look();
  await click(page, del);
  const armed = await look();
  assert.deepEqual([armed.armed, armed.title, armed.ring], [true, '再次点击确认删除', true]);
  assert.notEqual(armed.fill, idle.fill);
  await page.clock.runFor(4600);
  assert.deepEqual(await look(), idle);
  assert.equal(sentTo(page, 'PUT', '/api/sources').length, 0);

  await click(page, del);
  await click(page, del);
  await toastShown(page, '片源已删除');
  assert.deepEqual(await names(page), [HOSTILE + '甲']);
  assert.deepEqual((await serverSources()).vod.map((s) => s.id), ['a']);
  await restore(start);
});

test('probing all fills the rows of both lists by id; a source added afterwards shows no result', async () => {
  const start = await serverSources();
  const result = (ok, message) => ({ latencyMs: 12, message, ok, ...(ok ? { sample: '<i>样</i>' } : {}) });
  const page = await openApp({
    route: (p) => p.route('**/api/sources/probe-all', (r) => r.fulfill({
      status: 200, contentType: 'application/json',
      body: JSON.stringify({ items: [{ id: 'a', name: 'x', result: result(true, '可用') }, { id: 'l1', name: 'y', result: result(false, '上游返回 HTTP 404') }, { id: 'gone', name: 'z', result: result(true, '') }], tookMs: 5 }),
    })),
  });
  await openDrawer(page, 'sources');
  await click(page, '[data-act="probe-all"]');
  await toastShown(page, '全部测活完成：2 / 3 个片源可用');
  const rows = () => page.$$eval('.src-item', (l) => l.map((e) => [e.querySelector('.src-status').className, e.querySelector('.src-probe')?.textContent ?? '']));
  assert.deepEqual(await rows(), [['src-status ok', '可用 · 12 ms · 示例：<i>样</i>'], ['src-status', '']]);
  await click(page, '[data-src-kind="live"]');
  assert.deepEqual(await rows(), [['src-status bad', '上游返回 HTTP 404 · 12 ms']]);
  await click(page, '[data-act="add-toggle"]');
  await fill(page, '[data-add="url"]', `${site.origin}/late.m3u`);
  await click(page, '[data-act="add-save"]');
  await toastShown(page, '已添加片源');
  assert.deepEqual((await rows())[1], ['src-status', '']);
  await restore(start);
});

test('editing: a name is required; the id, switch and note stay; the live page opens on the live list', async () => {
  const start = await serverSources();
  const page = await openApp();
  await openDrawer(page, 'sources', 'live');
  assert.equal(await page.$eval('.src-tab.active', (e) => e.textContent), '直播源 · 1/1');
  await click(page, '[data-src-kind="vod"]');
  await click(page, '[data-src-id="a"] [data-act="src-edit"]');
  await fill(page, '[data-edit="name"]', '   ');
  await click(page, '[data-act="edit-save"]');
  await toastShown(page, '请填写片源名称');
  await fill(page, '[data-edit="name"]', ' 甲改 ');
  await fill(page, '[data-edit="url"]', 'mailto:x@example.com');
  await click(page, '[data-act="edit-save"]');
  await toastShown(page, '请输入以 http:// 或 https:// 开头的片源地址');
  assert.equal(sentTo(page, 'PUT', '/api/sources').length, 0);
  await fill(page, '[data-edit="url"]', `"${site.origin}/b/api.php"`);
  await click(page, '[data-act="edit-save"]');
  await toastShown(page, '片源已更新');
  assert.equal(await page.$('.src-edit'), null);
  assert.deepEqual((await serverSources()).vod[0],
    { id: 'a', name: '甲改', url: `${site.origin}/b/api.php`, enabled: true, note: '<b>备注</b>' });
  await restore(start);
});
