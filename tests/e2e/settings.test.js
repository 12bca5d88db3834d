// The settings drawer against a kelvo-serve of its own: the frame and Escape, debounced preferences,
// two-click confirmations, the cache tab (statistics, clearing, folders moved, late replies), the
// backup export and import, and the about grid.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readdirSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, until, eventually, startServer } from './support.js';
import { openApp as openOn, openDrawer, click, sentTo, toastShown, settle } from './settings-support.js';

const T0 = Date.parse('2026-03-05T08:07:00Z');
const CACHE_NAMES = ['0123456789abcdef', '0123456789abcdef.mime', 'fedcba9876543210', 'fedcba9876543210.mime',
  'AAAAAAAAAAAAAAAA', 'AAAAAAAAAAAAAAAA.mime'];

let browser;
let server;
before(async () => {
  browser = await launch();
  server = await startServer({
    settings: { tmdbKey: 'SECRET-RATING-KEY', volume: 0.5 },
    sources: {
      vod: [{ id: 'v1', name: '量子<b>资源</b>', url: 'http://127.0.0.1:9/api.php', enabled: true },
        { id: 'v2', name: '', url: 'http://127.0.0.1:9/b.php', enabled: false }],
      live: [{ id: 'l1', name: '直播一', url: 'http://127.0.0.1:9/l.m3u', enabled: true }],
    },
    library: {
      history: [{ id: 'h1', title: '影片一' }, { id: 'h2', title: '影片二' }],
      favorites: [{ id: 'f1', title: '收藏一' }],
    },
  });
});
after(async () => { await browser?.close(); await server?.stop(); });

const openApp = (opts) => openOn(browser, server, { time: T0, ...opts });
const serverGet = async (path) => (await fetch(server.url + path)).json();
const serverPut = (path, body) => fetch(server.url + path, {
  method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
});

// Lets the store's save delay pass and waits for the save it sends.
async function saveAfterDelay(page) {
  const saved = page.waitForResponse((r) => r.url() === server.url + '/api/settings' && r.request().method() === 'PUT');
  await page.clock.runFor(300);
  await saved;
}

const bodyText = (page) => page.$eval('.drawer-body', (e) => e.textContent);

test('the frame: tabs, reopening in place, Escape closes first and alone, focus goes back', async () => {
  const page = await openApp();
  await page.evaluate(() => {
    window.__escapes = 0;
    document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__escapes++; });
  });
  await page.focus('#open-settings');
  await page.keyboard.press('Enter');
  await until(page, () => document.querySelector('.drawer'));
  assert.equal(await page.$eval('.drawer-tab.active', (e) => e.dataset.tab), 'appearance');
  assert.ok(await page.evaluate(() => document.body.classList.contains('drawer-open')));

  await openDrawer(page, 'no-such-tab');
  const first = await page.$('.drawer');
  assert.equal(await page.$eval('.drawer-tab.active', (e) => e.textContent), '外观');
  // Opening again while open, for the live list: the same drawer, now on the sources tab.
  await openDrawer(page, 'sources', 'live');
  assert.ok(await first.evaluate((e) => e.isConnected));
  assert.equal(await page.$eval('.drawer-tab.active', (e) => e.dataset.tab), 'sources');
  assert.equal(await page.$eval('.src-tab.active', (e) => e.textContent), '直播源 · 1/1');
  assert.deepEqual(await page.$$eval('.drawer-tab', (l) => l.map((e) => e.getAttribute('aria-selected'))),
    ['false', 'false', 'true', 'false', 'false']);

  await page.keyboard.press('Escape');
  assert.equal(await page.$('.drawer'), null);
  assert.equal(await page.evaluate(() => window.__escapes), 0);
  assert.equal(await page.$eval('#drawer-root', (e) => e.childElementCount), 0);
  assert.ok(!(await page.evaluate(() => document.body.classList.contains('drawer-open'))));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'open-settings');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__escapes), 1);
});

test('preferences: a burst of changes is one save; sliders follow their toggles', async () => {
  const page = await openApp();
  await openDrawer(page, 'playback');
  const intro = '[data-range="skipIntroSecs"]';
  assert.equal(await page.$eval(intro, (e) => e.disabled), true);
  await click(page, '[data-toggle="autoSkipIntro"]');
  assert.equal(await page.$eval(intro, (e) => e.disabled), false);
  await page.$eval(intro, (e) => { e.value = '120'; e.dispatchEvent(new Event('input', { bubbles: true })); });
  assert.equal(await page.$eval(intro, (e) => [e.style.getPropertyValue('--p'), e.nextElementSibling.textContent].join(' ')), '60% 120s');
  await page.$eval('[data-range="volume"]', (e) => { e.value = '0.35'; e.dispatchEvent(new Event('input', { bubbles: true })); });
  assert.equal(await page.$eval('[data-range="volume"] + output', (e) => e.textContent), '35%');
  await click(page, '[data-seg="defaultSpeed"][data-val="1.5"]');
  await page.selectOption('[data-select="preferredSource"]', 'v1');
  assert.deepEqual(await page.$$eval('[data-select="preferredSource"] option', (l) => l.map((o) => o.textContent)),
    ['自动（集数最多）', '量子<b>资源</b>', 'v2']);
  assert.equal(sentTo(page, 'PUT', '/api/settings').length, 0);

  await saveAfterDelay(page);
  const puts = sentTo(page, 'PUT', '/api/settings');
  assert.equal(puts.length, 1);
  const sent = JSON.parse(puts[0].body);
  assert.deepEqual([sent.autoSkipIntro, sent.skipIntroSecs, sent.volume, sent.defaultSpeed, sent.preferredSource, sent.tmdbKey],
    [true, 120, 0.35, 1.5, 'v1', 'SECRET-RATING-KEY']);
  // Appearance: the theme applies at once.
  await click(page, '.drawer-tab[data-tab="appearance"]');
  await click(page, '[data-theme-id="ivory"]');
  await click(page, '[data-accent-id="jade"]');
  assert.deepEqual(await page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.dataset.accent]), ['ivory', 'jade']);
  assert.match(await bodyText(page), /强调色 · 翡翠/);
  await saveAfterDelay(page);
  await page.close();
  await serverPut('/api/settings', { tmdbKey: 'SECRET-RATING-KEY', volume: 0.5 });
});

test('two-click confirmations: one armed key at a time, disarmed by time and by a tab switch', async () => {
  const page = await openApp();
  await openDrawer(page, 'data');
  const label = (act) => page.$eval(`[data-act="${act}"]`, (e) => [e.textContent, e.classList.contains('armed-danger')]);
  await click(page, '[data-act="clear-history"]');
  assert.deepEqual(await label('clear-history'), ['再次点击确认清空', true]);
  await page.clock.runFor(4400);
  assert.deepEqual(await label('clear-history'), ['再次点击确认清空', true]);
  await page.clock.runFor(200);
  assert.deepEqual(await label('clear-history'), ['清空观看记录', false]);

  // Arming another key disarms the first; a tab switch disarms all.
  await click(page, '[data-act="clear-history"]');
  await click(page, '[data-act="clear-favorites"]');
  assert.deepEqual([await label('clear-history'), await label('clear-favorites')],
    [['清空观看记录', false], ['再次点击确认清空', true]]);
  await click(page, '.drawer-tab[data-tab="cache"]');
  await click(page, '.drawer-tab[data-tab="data"]');
  assert.deepEqual(await label('clear-favorites'), ['清空收藏', false]);
  assert.equal(sentTo(page, 'DELETE', '/api/history').length + sentTo(page, 'DELETE', '/api/favorites').length, 0);

  await click(page, '[data-act="clear-history"]');
  await click(page, '[data-act="clear-history"]');
  await toastShown(page, '观看记录已清空');
  assert.equal(sentTo(page, 'DELETE', '/api/history').length, 1);
  assert.deepEqual(await page.$$eval('.data-stats .v', (l) => l.map((e) => e.textContent)),
    ['0 条', '1 部', '1 / 2 启用', '1 / 1 启用']);
  assert.deepEqual((await serverGet('/api/library')).favorites.map((f) => f.id), ['f1']);
});

test('cache tab: statistics, clearing only cache files, and a late reply of an earlier load dropped', async () => {
  const dir = join(server.home, 'imgcache');
  mkdirSync(dir, { recursive: true });
  for (const n of CACHE_NAMES) writeFileSync(join(dir, n), 'x'.repeat(256));
  writeFileSync(join(dir, 'notes.txt'), 'keep me');
  const held = [];
  const page = await openApp({
    route: (p) => p.route('**/api/cache', (r) => (held.length === 0 ? held.push(r) : r.fallback())),
  });
  await openDrawer(page, 'cache');
  await until(page, () => document.querySelector('.cache-loading'));
  // Cache, another tab, cache again: the second load answers first and the first one is dropped.
  await click(page, '.drawer-tab[data-tab="data"]');
  await click(page, '.drawer-tab[data-tab="cache"]');
  await until(page, () => document.querySelectorAll('.cache-stat').length === 3);
  await held[0].fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ dir: '/stale', defaultDir: '/stale', custom: false, exists: false, files: 99, bytes: 1 }) });
  await settle(page);
  assert.deepEqual(await page.$$eval('.cache-stat .v', (l) => l.map((e) => e.textContent)), ['6 个', '1.50 KB', '已就绪']);
  assert.equal(await page.$eval('.cache-path code', (e) => e.textContent), dir);
  assert.equal(await page.$eval('.cache-badge', (e) => e.textContent), '默认');

  await click(page, '[data-act="cache-clear"]');
  assert.equal(await page.$eval('[data-act="cache-clear"]', (e) => e.textContent), '再次点击确认清理');
  assert.equal(sentTo(page, 'POST', '/api/cache/clear').length, 0);
  await click(page, '[data-act="cache-clear"]');
  await toastShown(page, '已清理 6 个缓存文件');
  assert.deepEqual(readdirSync(dir), ['notes.txt']);
  assert.deepEqual(await page.$$eval('.cache-stat .v', (l) => l.map((e) => e.textContent)), ['0 个', '0 B', '已就绪']);
  assert.deepEqual(await page.$eval('[data-act="cache-clear"]', (e) => [e.textContent, e.disabled]), ['清理全部缓存', true]);
});

test('cache folder: refused texts send nothing; apply and reset move the files; a pending timed save is dropped', async () => {
  const dir = join(server.home, 'imgcache');
  mkdirSync(dir, { recursive: true });
  for (const n of CACHE_NAMES.slice(0, 2)) writeFileSync(join(dir, n), 'img');
  const moved = join(server.home, '新 缓存');
  let hold = null;
  const page = await openApp({
    route: (p) => p.route('**/api/settings', (r) => {
      if (r.request().method() === 'PUT' && !hold && JSON.parse(r.request().postData()).cacheDir) {
        hold = r;
        return undefined;
      }
      return r.fallback();
    }),
  });
  await openDrawer(page, 'cache');
  await until(page, () => document.querySelectorAll('.cache-stat').length === 3);
  for (const bad of ['cache/img', '~/cache', 'C:\\cache']) {
    await page.fill('.cache-input', bad);
    await click(page, '[data-act="cache-apply"]');
    await toastShown(page, '请输入绝对路径，例如 /data/kelvora/cache');
  }
  assert.equal(sentTo(page, 'PUT', '/api/settings').length, 0);

  // A slider moved just before: its timed save must not land after the new folder and undo it.
  await click(page, '.drawer-tab[data-tab="playback"]');
  await page.$eval('[data-range="volume"]', (e) => { e.value = '0.2'; e.dispatchEvent(new Event('input', { bubbles: true })); });
  await click(page, '.drawer-tab[data-tab="cache"]');
  await until(page, () => document.querySelectorAll('.cache-stat').length === 3);
  await page.fill('.cache-input', `  "${moved}"  `);
  assert.equal(await page.$eval('[data-act="cache-apply"]', (e) => e.disabled), false);
  await click(page, '[data-act="cache-apply"]');
  await until(page, () => document.querySelector('[data-act="cache-pick"]').textContent === '处理中…');
  await eventually(() => hold, 15000);
  await page.clock.runFor(1000);
  await settle(page);
  assert.equal(sentTo(page, 'PUT', '/api/settings').length, 1);
  const body = JSON.parse(hold.request().postData());
  assert.deepEqual([body.cacheDir, body.volume, body.tmdbKey], [moved, 0.2, 'SECRET-RATING-KEY']);
  await hold.fallback();
  await toastShown(page, '缓存目录已更新');
  await until(page, (d) => document.querySelector('.cache-path code')?.textContent === d, moved);
  assert.equal(await page.$eval('.cache-badge', (e) => e.textContent), '自定义');
  const cacheFiles = (d) => readdirSync(d).filter((n) => CACHE_NAMES.includes(n)).sort();
  assert.deepEqual(cacheFiles(moved), CACHE_NAMES.slice(0, 2).sort());
  await saveAfterDelay(page);
  assert.equal((await serverGet('/api/settings')).cacheDir, moved);

  await click(page, '[data-act="cache-reset"]');
  await toastShown(page, '已恢复默认缓存目录');
  await until(page, (d) => document.querySelector('.cache-path code')?.textContent === d, dir);
  assert.deepEqual(cacheFiles(dir), CACHE_NAMES.slice(0, 2).sort());
  assert.equal(existsSync(join(moved, CACHE_NAMES[0])), false);
  assert.equal(await page.$eval('[data-act="cache-reset"]', (e) => e.disabled), true);
  await saveAfterDelay(page);
  assert.equal((await serverGet('/api/settings')).cacheDir, '');
});

test('export: twice in one minute gives two files without the rating key; a failed export says so', async () => {
  let fail = false;
  const page = await openApp({
    route: (p) => p.route('**/api/export', (r) => (fail
      ? r.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"导出出错了"}' }) : r.fallback())),
  });
  await openDrawer(page, 'data');
  const files = [];
  for (let i = 0; i < 2; i++) {
    const download = page.waitForEvent('download');
    await click(page, '[data-act="export"]');
    const d = await download;
    files.push({ name: d.suggestedFilename(), text: readFileSync(await d.path(), 'utf8') });
  }
  assert.deepEqual(files.map((f) => f.name), ['kelvora-backup-20260305-0812.json', 'kelvora-backup-20260305-0812.json']);
  for (const f of files) {
    assert.ok(!f.text.includes('SECRET-RATING-KEY'));
    const data = JSON.parse(f.text);
    assert.equal(f.text, JSON.stringify(data, null, 2));
    assert.deepEqual(data.sources.vod.map((s) => s.id), ['v1', 'v2']);
  }
  fail = true;
  await click(page, '[data-act="export"]');
  await toastShown(page, '导出出错了');
});

test('import: refused files send nothing; a good one restores all three and beats a pending save', async () => {
  let hold = null;
  const page = await openApp({
    route: (p) => p.route('**/api/import', (r) => { if (!hold) hold = r; else r.fallback(); }),
  });
  await openDrawer(page, 'data');
  const choose = (text) => page.setInputFiles('[data-import-file]', { name: 'b.json', mimeType: 'application/json', buffer: Buffer.from(text) });
  const refused = [
    ['{"settings":', '文件不是有效的 JSON 备份'],
    ['[1,2]', '无法识别的备份文件'],
    ['{"app":"Kelvora","version":"1.1.0"}', '无法识别的备份文件'],
    ['{"settings":null,"sources":0,"library":""}', '无法识别的备份文件'],
    ['{"settings":false}', '无法识别的备份文件'],
  ];
  for (const [text, message] of refused) {
    await choose(text);
    await toastShown(page, message);
    await page.evaluate(() => { document.getElementById('toast-root').innerHTML = ''; });
  }
  assert.equal(sentTo(page, 'POST', '/api/import').length, 0);

  // A theme change waits in the store while the import is under way.
  await click(page, '.drawer-tab[data-tab="appearance"]');
  await click(page, '[data-theme-id="midnight"]');
  await click(page, '.drawer-tab[data-tab="data"]');
  await choose(JSON.stringify({
    settings: { theme: 'ivory', accent: 'violet', tmdbKey: 'FROM-FILE' },
    sources: { vod: [{ id: 'n1', name: '新源', url: 'http://127.0.0.1:9/n.php', enabled: true }], live: [] },
    library: { history: [{ id: 'x1', title: '导入的' }], favorites: [] },
  }));
  await eventually(() => hold, 15000);
  await page.clock.runFor(1000);
  await settle(page);
  assert.equal(sentTo(page, 'PUT', '/api/settings').length, 0);
  await hold.fallback();
  await toastShown(page, '备份已恢复');
  await page.clock.runFor(1000);
  const settings = await serverGet('/api/settings');
  assert.deepEqual([settings.theme, settings.accent], ['ivory', 'violet']);
  assert.deepEqual(await page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.dataset.accent]), ['ivory', 'violet']);
  const cached = await page.evaluate(() => localStorage.getItem('kelvo.settings.v1'));
  assert.ok(cached.includes('"violet"') && !cached.includes('FROM-FILE') && !cached.includes('SECRET'));
  assert.deepEqual(await page.$$eval('.data-stats .v', (l) => l.map((e) => e.textContent)), ['1 条', '0 部', '1 / 1 启用', '0 / 0 启用']);
  await click(page, '.drawer-tab[data-tab="sources"]');
  assert.deepEqual(await page.$$eval('.src-name', (l) => l.map((e) => e.textContent)), ['新源']);
});

test('import: an exported backup with long titles restores through the drawer; too large or unreadable ones say so', async () => {
  // A library kept from before texts were limited: three titles of 300,000 characters.
  const long = (n) => '长'.repeat(300000) + n;
  const own = await startServer({
    library: { history: [1, 2, 3].map((n) => ({ id: 'h' + n, title: long(n), sourceId: 's', vodId: String(n) })), favorites: [] },
  });
  try {
    const backup = await (await fetch(own.url + '/api/export')).text();
    assert.ok(Buffer.byteLength(backup) > 2 * 1024 * 1024, 'an export past the old 2 MiB import limit');
    await fetch(own.url + '/api/history', { method: 'DELETE' });
    const page = await openOn(browser, own, { time: T0 });
    await openDrawer(page, 'data');
    const choose = (buffer) => page.setInputFiles('[data-import-file]', { name: 'kelvora-backup.json', mimeType: 'application/json', buffer });

    await choose(Buffer.from(backup));
    await toastShown(page, '备份已恢复');
    const history = (await (await fetch(own.url + '/api/library')).json()).history;
    assert.deepEqual(history.map((h) => h.id), ['h1', 'h2', 'h3']);
    assert.ok(history.every((h) => h.title.length === 1365 && long(1).startsWith(h.title)), 'titles kept to the text limit');
    assert.deepEqual(await page.$$eval('.data-stats .v', (l) => l.map((e) => e.textContent)).then((v) => v[0]), '3 条');

    // Past the limit the file is refused before it is read; a backup of nothing readable says so.
    const sent = sentTo(page, 'POST', '/api/import').length;
    await choose(Buffer.alloc(48 * 1024 * 1024 + 1, 0x20));
    await toastShown(page, '备份文件超过 48 MiB，无法导入');
    assert.equal(sentTo(page, 'POST', '/api/import').length, sent);
    await choose(Buffer.from('{"settings":{"theme":5},"sources":"x","library":[1]}'));
    await toastShown(page, '备份中没有可恢复的内容，当前数据未改变');
    assert.equal(sentTo(page, 'POST', '/api/import').length, sent + 1);
    await page.close();
  } finally {
    await own.stop();
  }
});

test('about grid: fallbacks until the status is fetched, then the running server; size and uptime texts', async () => {
  const page = await openApp();
  await openDrawer(page, 'data');
  const grid = () => page.$$eval('.about-item', (l) => l.map((e) => e.querySelector('.k').textContent + '=' + e.querySelector('.v').textContent));
  const src = await serverGet('/api/sources');
  const enabled = (l) => l.filter((s) => s.enabled).length;
  const counts = `点播 / 直播源=${enabled(src.vod)} / ${enabled(src.live)} 个已启用`;
  const before = await grid();
  assert.deepEqual([before[0], before[1], before[6]], ['应用=Kelvora · 澄川剧坊', '版本=—', counts]);
  await click(page, '[data-act="status-refresh"]');
  await toastShown(page, '状态已刷新');
  const got = Object.fromEntries((await grid()).map((t) => t.split('=')));
  assert.deepEqual([got['版本'], got['平台'], got['运行模式'], got['数据目录'], got['点播 / 直播源']],
    ['1.1.0', 'linux', 'desktop', server.home, counts.split('=')[1]]);

  const texts = await page.evaluate(async () => {
    const m = await import('/js/settings.js');
    return {
      bytes: [0, 1023.6, 1024, 1536, 10 * 1024, 100 * 1024, 1048576 * 5.5, 1024 ** 5 * 2, NaN].map(m.formatBytes),
      uptime: [-3, 'x', 59.4, 60, 3599, 3600, 86399, 86400 + 3 * 3600 + 59].map(m.formatUptime),
    };
  });
  assert.deepEqual(texts.bytes, ['0 B', '1024 B', '1.00 KB', '1.50 KB', '10.0 KB', '100 KB', '5.50 MB', '2048 TB', '0 B']);
  assert.deepEqual(texts.uptime, ['0 秒', '0 秒', '59 秒', '1 分钟', '59 分钟', '1 小时 0 分', '23 小时 59 分', '1 天 3 小时']);
});
