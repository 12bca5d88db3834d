// Player controls: volume steps, mute and the remembered volume, the speed menu and its saved
// setting, the key table, clicks on the picture, fullscreen through the shell, the episode
// drawer, idle hiding and the closed layer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, eventually } from './support.js';
import { useMediaFixtures, playerPage, play, detailOf, videoTime } from './media.js';

const fx = useMediaFixtures();


const mp4 = () => fx.site.origin + '/clip.mp4';
const video = (page) => page.evaluate(() => {
  const v = document.getElementById('p-video');
  return { volume: v.volume, muted: v.muted, rate: v.playbackRate, paused: v.paused, time: v.currentTime };
});
const tipText = (page) => page.textContent('#p-tip');
const setSettings = (page, patch) => page.evaluate((p) => Object.assign(window.__store.state.settings, p), patch);
// Short clips would end in the outro of the default settings; these tests keep them whole.
const playerWithoutSkips = async (...args) => {
  const page = await playerPage(...args);
  await setSettings(page, { skipIntroSecs: 0, skipOutroSecs: 0 });
  return page;
};
const playing = (page) => until(page, () => document.getElementById('p-video').currentTime > 1, undefined, 30000);

function settingSaves(page) {
  const bodies = [];
  page.on('request', (r) => {
    if (r.method() === 'PUT' && new URL(r.url()).pathname === '/api/settings') bodies.push(JSON.parse(r.postData()));
  });
  return bodies;
}

test('volume steps land on hundredths, one save per burst, muting is never saved; speed is saved and kept', async () => {
  const page = await playerWithoutSkips(fx.browser, fx.server.url);
  await setSettings(page, { rememberVolume: true, volume: 0.85, defaultSpeed: 1 });
  const saves = settingSaves(page);
  await page.clock.install();
  await play(page, detailOf([[mp4()]]));
  await playing(page);

  for (const want of [0.9, 0.95, 1, 1]) {
    await page.keyboard.press('ArrowUp');
    assert.equal((await video(page)).volume, want);
  }
  assert.equal(await tipText(page), '音量 100%');
  // The slider follows the element's volumechange event, which comes a task later.
  await until(page, () => document.getElementById('p-vol').style.getPropertyValue('--v') === '100%');
  await page.clock.runFor(1000);
  await eventually(() => saves.length === 1);
  assert.equal(saves[0].volume, 1);

  await page.click('#p-speedbtn');
  assert.deepEqual(await page.$$eval('#p-speedmenu [data-speed]', (b) => b.map((x) => x.textContent)),
    ['0.5x', '0.75x', '1.0x', '1.25x', '1.5x', '1.75x', '2.0x', '2.5x', '3.0x']);
  assert.equal(await page.textContent('#p-speedmenu .active'), '1.0x');
  await page.click('#p-speedmenu [data-speed="1.25"]');
  assert.equal((await video(page)).rate, 1.25);
  assert.equal(await tipText(page), '1.25x 倍速');
  assert.equal(await page.$('#p-speedmenu .popmenu'), null);
  await page.clock.runFor(1000);
  await eventually(() => saves.length === 2);
  assert.equal(saves[1].defaultSpeed, 1.25);

  await page.keyboard.press('m');
  assert.equal(await tipText(page), '已静音');
  assert.equal((await video(page)).muted, true);
  await until(page, () => document.getElementById('p-volbtn').getAttribute('aria-label') === '取消静音');
  await page.clock.runFor(2000);
  assert.equal(saves.length, 2);
  assert.equal(await page.evaluate(() => window.__store.state.settings.volume), 1);

  // The next playback starts at the chosen speed.
  await play(page, detailOf([[mp4()]]));
  assert.equal((await video(page)).rate, 1.25);
  assert.equal(await page.textContent('#p-speedbtn'), '1.25x');
  await page.close();
});

test('unmuting a silent player restores the last volume above zero, or 0.8', async () => {
  for (const row of [{ start: 0.6, want: 0.6 }, { start: 0, want: 0.8 }]) {
    const page = await playerWithoutSkips(fx.browser, fx.server.url);
    await setSettings(page, { rememberVolume: true, volume: row.start });
    await play(page, detailOf([[mp4()]]));
    await page.$eval('#p-vol', (s) => { s.value = '0'; s.dispatchEvent(new Event('input', { bubbles: true })); });
    assert.equal((await video(page)).muted, true);
    await page.keyboard.press('M');
    const v = await video(page);
    assert.deepEqual([v.muted, v.volume], [false, row.want], `from ${row.start}`);
    assert.equal(await tipText(page), `音量 ${Math.round(row.want * 100)}%`);
    await page.close();
  }
});

test('keys: play, seek, next, drawer and Escape; an input field keeps its keys', async () => {
  const page = await playerWithoutSkips(fx.browser, fx.server.url);
  await play(page, detailOf([[mp4(), mp4(), mp4()]]));
  await playing(page);

  await page.keyboard.press('Space');
  assert.equal((await video(page)).paused, true);
  await page.keyboard.press('k');
  assert.equal((await video(page)).paused, false);

  const t0 = (await video(page)).time;
  await page.keyboard.press('ArrowRight');
  assert.equal(await tipText(page), '快进 5 秒');
  await until(page, (t) => document.getElementById('p-video').currentTime >= t + 4.5, t0);
  await page.keyboard.press('Shift+ArrowLeft');
  assert.equal(await tipText(page), '快退 30 秒');
  await until(page, () => document.getElementById('p-video').currentTime < 1.5);

  // A click on a control leaves no focus behind: Space is the player's again.
  await page.click('#p-toggle');
  assert.equal((await video(page)).paused, true);
  await page.keyboard.press('Space');
  assert.equal((await video(page)).paused, false);

  // An input field keeps its Space.
  await page.evaluate(() => {
    const i = document.createElement('input');
    i.id = 'probe-input';
    document.getElementById('player-root').append(i);
    i.focus();
  });
  await page.keyboard.press('Space');
  assert.equal(await page.inputValue('#probe-input'), ' ');
  assert.equal((await video(page)).paused, false);
  await page.evaluate(() => document.getElementById('probe-input').remove());

  await page.keyboard.press('c');
  assert.ok(await page.$('#p-drawer .ep-drawer'));
  await page.keyboard.press('Escape');
  assert.equal(await page.$('#p-drawer .ep-drawer'), null);
  await page.keyboard.press('n');
  await until(page, () => document.getElementById('p-sub').textContent.includes('第2集'));
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('player-root').innerHTML), '');
  await page.close();
});

test('live: seek keys are taken and do nothing, next and drawer keys are not taken', async () => {
  const page = await playerWithoutSkips(fx.browser, fx.server.url);
  await page.evaluate((url) => window.__player.openLivePlayer({ name: '频道', url }), fx.site.origin + '/plain/index.m3u8');
  const seen = await page.evaluate(() => ['ArrowLeft', 'n', 'c'].map((key) => {
    const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return [key, e.defaultPrevented];
  }));
  assert.deepEqual(seen, [['ArrowLeft', true], ['n', false], ['c', false]]);
  assert.equal(await page.$('#p-nextbtn'), null);
  assert.equal(await page.$('#p-epbtn'), null);
  assert.equal(await page.$('#p-fav'), null);
  await until(page, () => document.getElementById('player-root').classList.contains('show'));
  assert.equal(await page.getAttribute('#player-root', 'class'), 'player-root is-live show');
  await page.close();
});

test('clicks on the picture: one toggles play after 210 ms, a second one in time cancels it, a double click toggles fullscreen only', async () => {
  const page = await playerWithoutSkips(fx.browser, fx.server.url, { ipc: true });
  await page.clock.install();
  await play(page, detailOf([[mp4()]]));
  await playing(page);
  const stage = await page.$('#p-stage');
  const box = await stage.boundingBox();
  const x = box.x + box.width / 2 + 150;
  const y = box.y + box.height / 2;

  await page.mouse.click(x, y);
  assert.equal((await video(page)).paused, false);
  await page.clock.runFor(220);
  assert.equal((await video(page)).paused, true);

  // Two quick clicks apart: the browser sends no double click, and still nothing toggles.
  await page.mouse.click(x, y);
  await page.mouse.click(x - 200, y + 40);
  await page.clock.runFor(400);
  assert.equal((await video(page)).paused, true);
  assert.deepEqual(await page.evaluate(() => window.__ipc), []);

  await page.mouse.dblclick(x, y);
  await page.clock.runFor(400);
  assert.equal((await video(page)).paused, true);
  const sent = await page.evaluate(() => window.__ipc.map((m) => JSON.parse(m)));
  assert.deepEqual(sent, [{ type: 'window', action: 'fullscreen' }]);
  await page.close();
});

test('fullscreen through the shell and the document; leaving by the web view restores the window', async () => {
  const page = await playerWithoutSkips(fx.browser, fx.server.url, { ipc: true });
  await play(page, detailOf([[mp4()]]));
  await page.keyboard.press('f');
  const state = () => page.evaluate(() => ({
    attr: document.documentElement.dataset.fullscreen,
    cls: document.getElementById('player-root').classList.contains('is-fullscreen'),
    title: document.getElementById('p-fsbtn').title,
    sent: window.__ipc.map((m) => JSON.parse(m).action),
  }));
  assert.deepEqual(await state(), { attr: '1', cls: true, title: '退出全屏 (F)', sent: ['fullscreen'] });
  await until(page, () => document.fullscreenElement === document.getElementById('player-root'));
  // As on Escape: the web view leaves document fullscreen by itself.
  await page.evaluate(() => document.exitFullscreen());
  await until(page, () => document.documentElement.dataset.fullscreen === '0');
  assert.deepEqual(await state(), { attr: '0', cls: false, title: '全屏 (F)', sent: ['fullscreen', 'windowed'] });
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.body.classList.contains('player-open')), false);

  // Closing while fullscreen leaves it.
  await play(page, detailOf([[mp4()]]));
  await page.click('#p-fsbtn');
  await page.click('.player-back');
  assert.deepEqual((await state().catch(() => null)), null);
  assert.deepEqual(await page.evaluate(() => [document.documentElement.dataset.fullscreen, window.__ipc.map((m) => JSON.parse(m).action)]),
    ['0', ['fullscreen', 'windowed', 'fullscreen', 'windowed']]);
  await page.close();
});

test('episode drawer: lines as tabs, the playing episode, hostile names as text, choosing another', async () => {
  const page = await playerWithoutSkips(fx.browser, fx.server.url);
  const detail = detailOf([[mp4(), mp4(), mp4()], [mp4(), mp4()]]);
  detail.groups[1].name = '<b>备用</b>';
  detail.groups[1].episodes[1].name = '<img src=x onerror="window.__pwned=1">';
  await play(page, detail, { episodeIndex: 1 });
  await page.click('#p-epbtn');
  const drawer = () => page.evaluate(() => ({
    head: document.querySelector('.ep-drawer-head h3').textContent,
    tabs: [...document.querySelectorAll('.ep-drawer .group-tab')].map((t) => t.textContent + (t.classList.contains('active') ? '*' : '')),
    eps: [...document.querySelectorAll('.ep-drawer .ep')].map((t) => t.textContent + (t.classList.contains('playing') ? '*' : '')),
  }));
  assert.deepEqual(await drawer(), { head: '选集 · 3 集', tabs: ['线路1*', '<b>备用</b>'], eps: ['第1集', '第2集*', '第3集'] });
  assert.equal(await page.getAttribute('.ep-drawer', 'aria-label'), '选集');
  await page.click('.ep-drawer [data-line="1"]');
  assert.deepEqual(await drawer(), { head: '选集 · 2 集', tabs: ['线路1', '<b>备用</b>*'], eps: ['第1集', '<img src=x onerror="window.__pwned=1">'] });
  await page.click('.ep-drawer [data-ep="1"]');
  assert.equal(await page.$('.ep-drawer'), null);
  assert.equal(await page.textContent('#p-sub .player-badge'), '<b>备用</b>');
  await playing(page);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
});

test('idle hiding after 2.8 s of quiet while playing; the closed layer neither shows nor catches clicks', async () => {
  const page = await playerWithoutSkips(fx.browser, fx.server.url);
  await page.clock.install();
  await play(page, detailOf([[mp4()]]));
  await playing(page);
  await page.clock.runFor(2900);
  assert.equal(await page.evaluate(() => document.getElementById('player-root').classList.contains('idle')), true);
  assert.equal(await page.$eval('.player-root', (r) => getComputedStyle(r).cursor), 'none');
  await page.mouse.move(200, 200);
  await page.mouse.move(240, 220);
  assert.equal(await page.evaluate(() => document.getElementById('player-root').classList.contains('idle')), false);

  await page.evaluate(() => window.__player.closePlayer());
  const closed = await page.evaluate(() => {
    const root = document.getElementById('player-root');
    const hit = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    return { visibility: getComputedStyle(root).visibility, events: getComputedStyle(root).pointerEvents, inside: root.contains(hit) };
  });
  assert.deepEqual(closed, { visibility: 'hidden', events: 'none', inside: false });
  await page.close();
});

test('entry checks: what cannot be played is said in a toast and opens nothing', async () => {
  const page = await playerWithoutSkips(fx.browser, fx.server.url);
  const rows = [
    ['openPlayer', {}, '该片源暂无可播放的线路'],
    ['openPlayer', { detail: { groups: 'x' } }, '该片源暂无可播放的线路'],
    ['openPlayer', { detail: { groups: [{ name: 'a', episodes: [] }, { name: 'b' }] } }, '该片源暂无可播放的选集'],
    ['openLivePlayer', { name: '频道' }, '该频道暂未提供直播地址'],
  ];
  for (const [fn, arg, text] of rows) {
    const got = await page.evaluate(([f, a]) => {
      document.getElementById('toast-root').innerHTML = '';
      window.__player[f](a);
      return [document.querySelector('#toast-root .toast.error')?.textContent, document.getElementById('player-root').innerHTML];
    }, [fn, arg]);
    assert.deepEqual(got, [text, ''], `${fn} ${JSON.stringify(arg)}`);
  }
  // Out-of-range indexes are limited to the lines and episodes there are.
  await play(page, detailOf([[mp4()], [mp4(), mp4()]]), { groupIndex: 7, episodeIndex: 9 });
  assert.match(await page.textContent('#p-sub'), /^线路2第2集·共 2 集·测试源$/);
  await page.close();
});

test('the error screen of an episode that never plays shows no times of the one before', async () => {
  const page = await playerWithoutSkips(fx.browser, fx.server.url);
  await play(page, detailOf([[mp4(), '']]));
  await until(page, () => document.getElementById('p-video').currentTime > 2, undefined, 30000);
  assert.equal(await page.textContent('#p-dur'), '00:12');
  await page.keyboard.press('n');
  await until(page, () => document.getElementById('p-msg').getAttribute('role') === 'alert');
  assert.equal(await page.textContent('#p-msg h4'), '缺少播放地址');
  assert.deepEqual([await page.textContent('#p-cur'), await page.textContent('#p-dur')], ['00:00', '00:00']);
  await page.close();
});

test('an episode without an address: the error screen without retry, another line offered', async () => {
  const page = await playerWithoutSkips(fx.browser, fx.server.url);
  const detail = detailOf([[''], [mp4()]]);
  await play(page, detail);
  assert.equal(await page.textContent('#p-msg'), '缺少播放地址该集未提供有效的播放链接，请尝试切换其他线路。换一条线路');
  assert.equal(await page.getAttribute('#p-msg', 'role'), 'alert');
  // Play and pause do nothing while an error shows.
  await page.keyboard.press('Space');
  assert.equal((await video(page)).paused, true);
  await page.click('[data-act="switchline"]');
  await playing(page);
  assert.equal(await page.$eval('#p-msg', (m) => m.hidden), true);
  await page.close();
});

test('scrubbing the progress bar seeks where the pointer is let go', async () => {
  const page = await playerWithoutSkips(fx.browser, fx.server.url);
  await play(page, detailOf([[mp4()]]));
  await playing(page);
  const box = await (await page.$('#p-progress')).boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * 0.25, y);
  await page.mouse.down();
  assert.equal(await page.evaluate(() => document.getElementById('p-progress').classList.contains('scrubbing')), true);
  await page.mouse.move(box.x + box.width * 0.75, y);
  assert.equal(await page.textContent('#p-ptip'), '00:09');
  await page.mouse.up();
  assert.equal(await tipText(page), '已跳转至 00:09');
  const t = (await video(page)).time;
  assert.ok(t >= 8.9 && t < 10, `at ${t}`);
  await page.close();
});

test('without picture-in-picture in the web view the button is hidden and P says so', async () => {
  const page = await playerWithoutSkips(fx.browser, fx.server.url);
  await page.evaluate(() => Object.defineProperty(Document.prototype, 'pictureInPictureEnabled', { get: () => false }));
  await play(page, detailOf([[mp4()]]));
  assert.equal(await page.$eval('#p-pip', (b) => b.hidden), true);
  await page.keyboard.press('p');
  await until(page, () => document.querySelector('#toast-root .toast'));
  assert.equal(await page.textContent('#toast-root .toast'), '当前环境不支持画中画');
  await page.close();
});

test('chrome looks: the layer starts below the desktop title bar, fills the window in fullscreen; the progress bar grows on hover', async () => {
  const page = await playerWithoutSkips(fx.browser, fx.server.url, { ipc: true });
  await page.evaluate(() => document.documentElement.setAttribute('data-motion', 'off'));
  await play(page, detailOf([[mp4()]]));
  await until(page, () => document.getElementById('player-root').classList.contains('show'));
  const look = () => page.evaluate(() => {
    const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
    return {
      top: Math.round(document.getElementById('p-stage').getBoundingClientRect().top),
      track: css('.progress-track', 'height'),
      thumb: css('.progress-thumb', 'transform'),
      zIndex: css('#player-root', 'zIndex'),
    };
  });
  assert.deepEqual(await look(), { top: 38, track: '4px', thumb: 'matrix(0, 0, 0, 0, 0, 0)', zIndex: '260' });
  await page.hover('#p-progress');
  assert.deepEqual(await look(), { top: 38, track: '6px', thumb: 'matrix(1, 0, 0, 1, 0, 0)', zIndex: '260' });
  await page.mouse.move(5, 5);
  await page.keyboard.press('f');
  assert.deepEqual(await look(), { top: 0, track: '4px', thumb: 'matrix(0, 0, 0, 0, 0, 0)', zIndex: '260' });
  await page.close();
});
