// The update pill and dialog, with the update routes answered from the test: the silent checks and
// the six-hour recheck, "remind me later", visible checks and their messages, the dialog's contents
// inside and outside the desktop shell, the dialog on a short window, the pill out of the way of the
// player, the detail sheet and the drawer, the download-verify-install states, dates west of UTC,
// and Escape over the settings drawer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { BASE, BIN_DIR, launch, until, eventually } from './support.js';
import { openApp as openOn, openDrawer, click, sentTo, toastShown, settle } from './settings-support.js';

const T0 = Date.parse('2026-03-05T08:07:00Z');
const SIX_HOURS = 6 * 60 * 60 * 1000;
// The page's download page is the one the server reports: both come from the maker's host of the build.
const SITE_HOST = /^KELVO_SITE_HOST:STRING=(.*)$/m.exec(readFileSync(join(BIN_DIR, '../CMakeCache.txt'), 'utf8'))[1];
const RELEASE_PAGE = `https://${SITE_HOST}/#download`;
const json = (body, status = 200) => ({ status, contentType: 'application/json', body: JSON.stringify(body) });
const available = (extra = {}) => ({
  checkedAt: 1, currentVersion: '1.1.0', downloadAvailable: true, downloadUrl: 'https://kelvora.app/x.run', hasUpdate: true,
  latestVersion: '1.2.0', mandatory: false, notes: ['更快的搜索'], portableUrl: '', publishedAt: '2025-03-07',
  releasePage: RELEASE_PAGE, sha256: 'a'.repeat(64), size: 52428800, ...extra,
});

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// `reply()` answers every check; download and install go to `routes.download` / `routes.install`.
async function openApp({ reply, routes = {}, ipc = false, timezoneId, real = ['update'], viewport, route } = {}) {
  return openOn(browser, { url: BASE }, {
    time: T0, ipc, timezoneId, real, viewport,
    route: async (p) => {
      if (route) await route(p);
      await p.route('**/api/update/check', (r) => {
        const a = reply();
        return a === 'abort' ? r.abort('connectionrefused') : r.fulfill(a);
      });
      for (const name of ['download', 'install']) {
        await p.route(`**/api/update/${name}`, (r) => (routes[name] ? routes[name](r) : r.fulfill(json({ error: '未配置' }, 500))));
      }
    },
  });
}

const checkUpdate = (page) => page.evaluate(() => window.dispatchEvent(new CustomEvent('kelvo:check-update')));
const frame = (page) => page.clock.runFor(50);
const pillText = (page) => page.$eval('.update-pill', (e) => (e.classList.contains('show') ? e.textContent : 'hidden'));

async function openDialog(page) {
  await checkUpdate(page);
  await until(page, () => document.querySelector('.update-dialog'));
  await frame(page);
}

test('silent checks: the pill, "remind me later" for that version, and a newer one six hours on', async () => {
  let version = '1.2.0';
  const page = await openApp({ reply: () => json(available({ latestVersion: version })) });
  await until(page, () => document.querySelector('.update-pill'));
  await frame(page);
  assert.equal(await pillText(page), '新版本 v1.2.0');
  assert.equal(await page.$eval('.update-pill', (e) => e.getAttribute('aria-label')), '发现新版本');
  const checks = () => sentTo(page, 'GET', '/api/update/check').length;
  assert.equal(checks(), 1);

  await click(page, '.update-pill');
  await until(page, () => document.querySelector('.update-overlay'));
  await frame(page);
  await click(page, '[data-up="later"]');
  assert.equal(await pillText(page), 'hidden');
  await page.clock.runFor(300);
  assert.equal(await page.$('.update-overlay'), null);

  await page.clock.runFor(SIX_HOURS);
  await settle(page);
  await frame(page);
  assert.equal(checks(), 2);
  assert.equal(await pillText(page), 'hidden');

  version = '1.3.0';
  await page.clock.runFor(SIX_HOURS);
  await until(page, () => document.querySelector('.update-pill .up-text').textContent === '新版本 v1.3.0');
  await frame(page);
  assert.equal(await pillText(page), '新版本 v1.3.0');
  assert.equal(checks(), 3);
  assert.equal(await page.$$eval('#toast-root .toast', (l) => l.length), 0);
});

test('visible checks answer every time; silent failures stay quiet', async () => {
  let answer = json({ error: '无法连接更新服务器：超时' }, 502);
  const page = await openApp({ reply: () => answer });
  await settle(page);
  assert.equal(await page.$$eval('#toast-root .toast', (l) => l.length), 0);
  const rows = [
    [json({ hasUpdate: false, currentVersion: '1.1.0', latestVersion: '1.1.0' }), '当前已是最新版本 v1.1.0'],
    [json({ error: '更新服务器返回异常状态 404' }, 502), '更新服务器返回异常状态 404'],
    [json({}, 500), '检查更新失败'],
    [{ status: 200, contentType: 'text/html', body: '<html>' }, '检查更新失败，请检查网络连接'],
    ['abort', '检查更新失败，请检查网络连接'],
  ];
  for (const [reply, message] of rows) {
    answer = reply;
    await checkUpdate(page);
    await toastShown(page, message);
    await page.evaluate(() => { document.getElementById('toast-root').innerHTML = ''; });
  }
  assert.equal(await page.$('.update-overlay'), null);
  answer = json(available());
  await openDialog(page);
  assert.equal(await page.$eval('.update-dialog', (e) => e.getAttribute('aria-label')), '软件更新');
});

test('dialog contents: outside text stays text; the link outside the shell, the button inside it', async () => {
  let reply = available({
    latestVersion: '1.2.0<img src=x onerror="window.__pwned=1">', publishedAt: 'soon', size: 0,
    notes: ['<b>加粗</b>', '修复 & 改进'],
  });
  const browserPage = await openApp({ reply: () => json(reply) });
  await openDialog(browserPage);
  const contents = (page) => page.evaluate(() => {
    const d = document.querySelector('.update-dialog');
    return {
      sub: d.querySelector('.up-sub').textContent,
      versions: [...d.querySelectorAll('.up-ver strong')].map((e) => e.textContent),
      facts: [...d.querySelectorAll('.up-meta > span')].map((e) => [e.querySelector('svg') ? 'icon' : '', e.textContent]),
      notes: [...d.querySelectorAll('.up-notes li')].map((e) => e.textContent),
      markup: d.querySelectorAll('img, b:not(.up-sub b)').length,
      install: !!d.querySelector('.up-install'),
      site: d.querySelector('.up-site') && [d.querySelector('.up-site').href, d.querySelector('.up-site').target, d.querySelector('.up-site').rel],
      foot: d.querySelector('.up-foot').textContent,
      progress: getComputedStyle(d.querySelector('.up-progress')).display,
    };
  });
  const got = await contents(browserPage);
  assert.deepEqual(got, {
    sub: '新版本 v1.2.0<img src=x onerror="window.__pwned=1"> 已准备就绪',
    versions: ['v1.1.0', 'v1.2.0<img src=x onerror="window.__pwned=1">'],
    facts: [['icon', ''], ['icon', ' SHA-256 校验']],
    notes: ['<b>加粗</b>', '修复 & 改进'],
    markup: 0,
    install: false,
    site: [RELEASE_PAGE, '_blank', 'noopener noreferrer'],
    foot: '下载适用于 Linux 的官方安装包，安装程序会自动配置运行环境。',
    progress: 'none',
  });
  assert.equal(await browserPage.evaluate(() => window.__pwned), undefined);

  // Inside the shell: no usable download gives the link, which asks the shell to open it.
  reply = available({ downloadAvailable: false, notes: [] });
  const shell = await openApp({ reply: () => json(reply), ipc: true });
  await openDialog(shell);
  assert.equal(await shell.$('.up-notes'), null);
  assert.deepEqual((await contents(shell)).facts, [['icon', '2025.03.07'], ['icon', '50.0 MB'], ['icon', ' SHA-256 校验']]);
  await shell.click('.up-site');
  assert.deepEqual(await shell.evaluate(() => window.__ipc.map((m) => JSON.parse(m))),
    [{ action: 'open-external', url: RELEASE_PAGE }]);
  assert.equal(shell.context().pages().length, 1);
  reply = available();
  await shell.keyboard.press('Escape');
  await shell.clock.runFor(300);
  await openDialog(shell);
  const inside = await contents(shell);
  assert.deepEqual([inside.install, inside.site, inside.foot],
    [true, null, '安装过程约需十余秒，应用会自动关闭并由新版本重新打开。你的片库、设置与观看记录都会完整保留。']);
});

test('on a 1000 x 700 window the dialog fits, its notes scroll inside and its buttons and foot stay in view', async () => {
  const notes = Array.from({ length: 9 }, (_, i) => `第 ${i + 1} 项改进：更稳的播放与更快的搜索`);
  const page = await openApp({ reply: () => json(available({ notes })), ipc: true, viewport: { width: 1000, height: 700 } });
  await openDialog(page);
  // Laid out as it stands once it has risen into place.
  await page.evaluate(() => { document.querySelector('.update-dialog').style.transition = 'none'; });
  const got = await page.evaluate(() => {
    const d = document.querySelector('.update-dialog');
    const box = d.getBoundingClientRect();
    const inside = (sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return r.top >= box.top && r.bottom <= box.bottom && r.left >= box.left && r.right <= box.right;
    };
    const hit = (sel) => {
      const el = document.querySelector(sel);
      const r = el.getBoundingClientRect();
      return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    };
    const list = document.querySelector('.up-notes ul');
    return {
      fits: box.top >= 0 && box.bottom <= innerHeight,
      dialogScrolls: d.scrollHeight > d.clientHeight,
      notesScroll: list.scrollHeight > list.clientHeight,
      foot: inside('.up-foot'), later: hit('.up-later'), install: hit('.up-install'), close: hit('.update-close'),
    };
  });
  assert.deepEqual(got, { fits: true, dialogScrolls: false, notesScroll: true, foot: true, later: true, install: true, close: true });
  // The last note is there to scroll to.
  const last = await page.evaluate(() => {
    const list = document.querySelector('.up-notes ul');
    list.scrollTop = list.scrollHeight;
    const li = list.lastElementChild;
    const r = li.getBoundingClientRect();
    return [li.textContent, li.contains(document.elementFromPoint(r.left + 40, r.top + r.height / 2))];
  });
  assert.deepEqual(last, ['第 9 项改进：更稳的播放与更快的搜索', true]);
});

test('the pill stays out of the way: hidden while the player, the detail sheet or the drawer is open, back when they close', async () => {
  const detail = {
    title: '长片', poster: '', kind: '电视剧', year: '2024', score: 8, remarks: '', sourceId: 's1', sourceName: '甲站', vodId: 'v1',
    groups: [{ name: '线路甲', episodes: Array.from({ length: 40 }, (_, i) => ({ name: `第${i + 1}集`, url: 'http://127.0.0.1:9/x.m3u8' })) }],
  };
  const route = (p) => p.route('**/api/detail*', (r) => r.fulfill(json({ ...detail, area: '', lang: '', actor: '', director: '', content: '', subTitle: '', updatedAt: '', totalEpisodes: 40 })));
  // Whatever lies where the pill would be belongs to the open layer, not to the pill.
  const atPill = (page) => page.evaluate(() => {
    const pill = document.querySelector('.update-pill');
    const r = pill.getBoundingClientRect();
    return pill.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
  });
  const rows = [
    { name: 'player', viewport: { width: 1000, height: 700 },
      open: (page) => page.evaluate((d) => import('/js/player.js').then((m) => m.openPlayer({ detail: d, groupIndex: 0, episodeIndex: 0 })), detail),
      close: (page) => page.evaluate(() => import('/js/player.js').then((m) => m.closePlayer())) },
    { name: 'player', viewport: { width: 1440, height: 900 },
      open: (page) => page.evaluate((d) => import('/js/player.js').then((m) => m.openPlayer({ detail: d, groupIndex: 0, episodeIndex: 0 })), detail),
      close: (page) => page.evaluate(() => import('/js/player.js').then((m) => m.closePlayer())) },
    { name: 'detail sheet', viewport: { width: 600, height: 500 },
      open: (page) => page.evaluate(() => import('/js/detail.js').then((m) => m.openDetail({ source: 's1', vodId: 'v1', title: '长片' }))),
      close: (page) => page.evaluate(() => import('/js/detail.js').then((m) => m.closeDetail())) },
    { name: 'drawer', viewport: { width: 1000, height: 700 },
      open: (page) => openDrawer(page, 'data'),
      close: (page) => page.evaluate(() => import('/js/settings.js').then((m) => m.closeSettings())) },
  ];
  for (const row of rows) {
    const page = await openApp({ reply: () => json(available()), ipc: true, viewport: row.viewport, route,
      real: ['update', 'player', 'detail', 'settings'] });
    await page.clock.runFor(2600);
    await settle(page);
    await frame(page);
    assert.equal(await atPill(page), true, `${row.name}: the pill shows before`);
    await row.open(page);
    await settle(page);
    await frame(page);
    await page.clock.runFor(1000);
    assert.equal(await atPill(page), false, row.name);
    if (row.name === 'player') {
      // Each button of the player takes a click at its centre.
      const buttons = await page.evaluate(() => [...document.querySelectorAll('#player-root button')]
        .filter((b) => !b.hidden && !b.classList.contains('hidden') && b.getClientRects().length)
        .map((b) => {
          const r = b.getBoundingClientRect();
          return [b.id || b.className, b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2))];
        }));
      assert.deepEqual(buttons.filter(([, hit]) => !hit), [], `${row.name} ${row.viewport.width}`);
      for (const id of ['p-speedbtn', 'p-epbtn', 'p-fsbtn']) assert.ok(buttons.some(([name]) => name === id), id);
    }
    await row.close(page);
    await page.clock.runFor(1000);
    await frame(page);
    assert.equal(await atPill(page), true, `${row.name}: the pill is back`);
    await page.context().close();
  }
});

test('a bare release date keeps its own day west of UTC; sizes', async () => {
  const page = await openApp({ reply: () => json(available()), timezoneId: 'America/Los_Angeles' });
  const got = await page.evaluate(async () => {
    const m = await import('/js/update.js');
    return {
      dates: ['2025-03-07', ' 2025-12-31 ', '2025-03-07T23:30:00Z', '2025-02-30', '2025-13-01', 'x', '',
        '2025-02-30T10:00:00Z', '2025/02/30', '2025-02-29 08:00', '2024-02-29 08:00', '2025/3/7'].map(m.fmtDate),
      sizes: [0, -5, 'x', 1, 1023, 1048575, 1048576, 52428800.5].map(m.fmtSize),
    };
  });
  assert.deepEqual(got.dates, ['2025.03.07', '2025.12.31', '2025.03.07', '', '', '', '', '', '', '', '2024.02.29', '2025.03.07']);
  assert.deepEqual(got.sizes, ['', '', '', '1 KB', '1 KB', '1024 KB', '1.0 MB', '50.0 MB']);
  await openDialog(page);
  assert.equal(await page.$eval('.up-meta > span', (e) => e.textContent), '2025.03.07');
});

test('updating: one run per press, the three states, a failed install retried to the end', async () => {
  const held = { download: [], install: [] };
  const page = await openApp({
    reply: () => json(available()), ipc: true,
    routes: { download: (r) => held.download.push(r), install: (r) => held.install.push(r) },
  });
  const waitHeld = (name, n) => eventually(() => held[name].length >= n, 15000);
  const look = () => page.evaluate(() => {
    const d = document.querySelector('.update-dialog');
    const btn = d.querySelector('.up-install');
    const bar = getComputedStyle(d.querySelector('.up-progress-track > span'));
    return {
      marks: ['busy', 'verifying', 'done'].filter((c) => d.classList.contains(c)),
      button: [btn.textContent, btn.disabled],
      progress: getComputedStyle(d.querySelector('.up-progress')).display,
      bar: [bar.animationName, bar.backgroundImage.includes('121, 214, 164') ? 'green' : bar.backgroundImage.includes('217, 184, 120') ? 'gold' : 'sweep'],
      text: d.querySelector('.up-progress-text').textContent,
    };
  });
  await openDialog(page);
  assert.deepEqual((await look()).marks, []);
  await click(page, '.up-install');
  await click(page, '.up-install');
  await waitHeld('download', 1);
  assert.deepEqual(await look(), {
    marks: ['busy'], button: ['正在下载并校验…', true], progress: 'block', bar: ['upSlide', 'sweep'],
    text: '正在下载安装包并校验完整性…',
  });
  await held.download[0].fulfill(json({ ok: true, path: '/x', reused: false, sha256: 'a'.repeat(64), size: 1 }));
  await until(page, () => document.querySelector('.update-dialog.verifying'));
  assert.deepEqual(await look(), {
    marks: ['verifying'], button: ['校验通过，正在启动安装…', true], progress: 'block', bar: ['none', 'gold'],
    text: '正在下载安装包并校验完整性…',
  });
  await page.clock.runFor(400);
  await settle(page);
  assert.equal(held.install.length, 0);
  await page.clock.runFor(30);
  await waitHeld('install', 1);
  await held.install[0].fulfill(json({ error: '安装程序启动失败' }, 500));
  await toastShown(page, '安装程序启动失败');
  assert.deepEqual((await look()).marks, []);
  assert.deepEqual((await look()).button, ['重试更新', false]);

  // Retried: a fresh download (the server reuses its verified file), then the install.
  await click(page, '.up-install');
  await waitHeld('download', 2);
  await held.download[1].fulfill(json({ ok: true, reused: true }));
  await until(page, () => document.querySelector('.update-dialog.verifying'));
  await page.clock.runFor(430);
  await waitHeld('install', 2);
  await held.install[1].fulfill(json({ ok: true }));
  await toastShown(page, '安装程序已启动，正在为你更新到 v1.2.0');
  assert.deepEqual(await look(), {
    marks: ['done'], button: ['校验通过，正在启动安装…', true], progress: 'block', bar: ['none', 'green'],
    text: '安装程序已启动，Kelvora 即将自动重启',
  });
  await click(page, '.up-install');
  await settle(page);
  assert.equal(held.download.length, 2);
});

test('failed downloads: refusal texts, a reply without ok, no answer at all', async () => {
  let answer = null;
  const page = await openApp({
    reply: () => json(available()), ipc: true,
    routes: { download: (r) => (answer === 'abort' ? r.abort('connectionrefused') : r.fulfill(answer)) },
  });
  await openDialog(page);
  const rows = [
    [json({ error: '安装包校验失败：SHA-256 不匹配' }, 502), '安装包校验失败：SHA-256 不匹配'],
    [{ status: 503, contentType: 'text/plain', body: 'busy' }, '请求失败 (503)'],
    [json({ ok: false }), '安装包下载失败'],
    ['abort', '更新失败，请稍后重试'],
  ];
  for (const [reply, message] of rows) {
    answer = reply;
    await click(page, '.up-install');
    await toastShown(page, message);
    assert.deepEqual(await page.$eval('.up-install', (e) => [e.textContent, e.disabled, e.closest('.update-dialog').className]),
      ['重试更新', false, 'update-dialog']);
  }
  assert.equal(sentTo(page, 'POST', '/api/update/install').length, 0);
});

test('Escape closes the dialog before the drawer beneath it; the dialog keeps its palette on any theme', async () => {
  const page = await openApp({ reply: () => json(available()), real: ['update', 'settings'] });
  await openDrawer(page, 'appearance');
  // Set on the page only: this file shares its server with the other test files.
  await page.evaluate(() => Object.assign(document.documentElement.dataset, { theme: 'ivory', accent: 'jade' }));
  await openDialog(page);
  const colours = await page.evaluate(() => {
    const d = getComputedStyle(document.querySelector('.update-dialog'));
    const p = getComputedStyle(document.querySelector('.update-pill'));
    return [d.color, d.backgroundImage.includes('rgb(23, 22, 27)'), p.color, getComputedStyle(document.querySelector('.up-install, .up-site')).color];
  });
  assert.deepEqual(colours, ['rgb(243, 238, 229)', true, 'rgb(244, 232, 209)', 'rgb(32, 23, 10)']);
  await page.keyboard.press('Escape');
  assert.ok(await page.$('.drawer'));
  await page.clock.runFor(300);
  assert.equal(await page.$('.update-overlay'), null);
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.drawer'), null);
});
