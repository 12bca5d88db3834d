// Player playback rules on real media: resume from history on every engine with the near-end rule,
// the saved history body and its throttle, the save that outlives a reload, intro and outro
// skipping, the next-episode card, the favourite button, outside texts inserted as text, and late
// events after closing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, eventually } from './support.js';
import { useMediaFixtures, playerPage, play, detailOf, videoTime } from './media.js';

// One history entry per work of the resume rows (a work keeps one entry), so that the saves of one
// row leave the others' places alone.
const at = (vodId, entry) => ({
  id: 'fx:' + vodId, title: '测试影片', poster: '', kind: '', year: '', score: '', sourceId: 'fx', sourceName: '测试源',
  vodId, groupName: '', episodeName: '', duration: 12, updatedAt: 1, ...entry,
});
const RESUMES = {
  hls: { groupIndex: 1, episodeIndex: 0, position: 8 }, mp4: { groupIndex: 0, episodeIndex: 0, position: 8 },
  ts: { groupIndex: 0, episodeIndex: 0, position: 8 }, flv: { groupIndex: 0, episodeIndex: 0, position: 8 },
  end: { groupIndex: 0, episodeIndex: 1, position: 10 }, short: { groupIndex: 0, episodeIndex: 2, position: 4 },
};
const fx = useMediaFixtures({
  server: { library: { history: Object.entries(RESUMES).map(([vodId, e]) => at(vodId, e)), favorites: [] } },
});


const mp4 = () => fx.site.origin + '/clip.mp4';
const hls = () => fx.site.origin + '/plain/index.m3u8';
const ts = () => fx.site.origin + '/clip.ts';
const flv = () => fx.site.origin + '/clip.flv';

const setSettings = (page, patch) => page.evaluate((p) => Object.assign(window.__store.state.settings, p), patch);

// Posted bodies of one API route, in order.
function posts(page, path) {
  const bodies = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === path) bodies.push(JSON.parse(r.postData()));
  });
  return bodies;
}

// Every text the tip shows, with the element's time at that moment, recorded in the page.
async function watchTip(page) {
  await page.evaluate(() => {
    window.__tips = [];
    const el = document.getElementById('p-tip');
    new MutationObserver(() => window.__tips.push([el.textContent, document.getElementById('p-video').currentTime]))
      .observe(el, { childList: true, characterData: true, subtree: true });
  });
}
const RESUMED = '已定位到上次观看的位置';

test('resume from history on every engine: it lands, says so only then, and saves nothing earlier first', async () => {
  // The second line of the HLS row has no episodes: history indexes count only the lines that have some.
  const rows = [
    { name: 'HLS engine, line after an empty one', vod: 'hls', lines: [[hls()], [], [hls()]], lands: [7.5, 11] },
    { name: 'MP4 in the video element', vod: 'mp4', lines: [[mp4()]], lands: [7.5, 11] },
    // mpegts.js knows no duration of an MPEG-TS file until it has all of it, and cannot seek into
    // what it has not loaded: the resume waits for the engine.
    { name: 'MPEG-TS through mpegts.js', vod: 'ts', lines: [[ts()]], lands: [7.5, 11] },
    { name: 'FLV through mpegts.js', vod: 'flv', lines: [[flv()]], lands: [7.5, 11] },
    { name: '10 s of 12 is within 3 s of the end', vod: 'end', lines: [[hls(), hls()]], lands: [0, 3], stays: true },
    { name: '4 s is not above 5 s', vod: 'short', lines: [[hls(), hls(), hls()]], lands: [0, 3], stays: true },
  ];
  for (const row of rows) {
    const page = await playerPage(fx.browser, fx.server.url);
    const saved = posts(page, '/api/history');
    const { groupIndex, episodeIndex, position } = RESUMES[row.vod];
    await play(page, detailOf(row.lines, { vodId: row.vod }), { groupIndex, episodeIndex, resume: true });
    await watchTip(page);
    if (row.stays) {
      await until(page, () => !document.getElementById('p-video').paused
        && document.getElementById('p-video').currentTime > 0.5, undefined, 30000);
      const t = await videoTime(page);
      assert.ok(t >= row.lands[0] && t < row.lands[1], `${row.name}: at ${t}`);
    } else {
      await until(page, (tip) => window.__tips.some(([text]) => text === tip), RESUMED, 30000);
      const [[, t]] = await page.evaluate((tip) => window.__tips.filter(([text]) => text === tip), RESUMED);
      assert.ok(t >= row.lands[0] && t < row.lands[1], `${row.name}: the tip came at ${t}`);
      await until(page, () => document.getElementById('p-video').currentTime > 9, undefined, 30000);
    }
    if (row.stays) assert.deepEqual(await page.evaluate((tip) => window.__tips.filter(([text]) => text === tip), RESUMED), [], row.name);
    // Pausing saves at once; before the resume had landed no save may have gone out.
    await page.keyboard.press('Space');
    await eventually(() => saved.length > 0, 10000);
    if (!row.stays) {
      assert.deepEqual(saved.filter((r) => r.position < position - 3).map((r) => r.position), [], row.name);
    }
    await page.close();
  }
});

// The server's stored place of one work.
async function storedPosition(id) {
  const lib = await (await fetch(fx.server.url + '/api/library')).json();
  return lib.history.find((h) => h.id === id)?.position ?? -1;
}

test('a reload during playback keeps the latest place in the history', async () => {
  const page = await playerPage(fx.browser, fx.server.url);
  await setSettings(page, { skipIntroSecs: 0, skipOutroSecs: 0 });
  await page.clock.install();
  await play(page, detailOf([[mp4()]], { vodId: 'reload' }));
  await until(page, () => document.getElementById('p-video').currentTime > 1.5, undefined, 30000);
  await eventually(async () => (await storedPosition('fx:reload')) > 1, 10000);
  // With the page's clock held, the throttle lets no timed save out: only the one sent as the page
  // goes away can bring the later place.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 50));
  await until(page, () => document.getElementById('p-video').currentTime > 4, undefined, 30000);
  assert.ok(await storedPosition('fx:reload') < 3);
  const t = await videoTime(page);
  await page.reload();
  await eventually(async () => (await storedPosition('fx:reload')) >= t, 10000);
  await page.close();
});

test('progress: the exact body, one save per 4 s while playing, at once on pause and close', async () => {
  const page = await playerPage(fx.browser, fx.server.url);
  await page.clock.install();
  const saved = posts(page, '/api/history');
  const hostile = '<img src=x onerror="window.__pwned=1">剧名';
  const detail = detailOf([[mp4(), mp4()]], { title: hostile, poster: 'http://img.example/p.jpg', year: 2024, score: 8.6 });
  await play(page, detail, { groupIndex: 0, episodeIndex: 1 });
  await until(page, () => document.getElementById('p-video').currentTime > 1, undefined, 30000);
  await eventually(() => saved.length >= 1, 10000);
  const first = saved[0];
  assert.equal(typeof first.position, 'number');
  assert.ok(first.position >= 1 && first.position < 3, `position ${first.position}`);
  assert.ok(Math.abs(first.duration - 12) < 0.5, `duration ${first.duration}`);
  assert.ok(Number.isInteger(first.updatedAt) && first.updatedAt > 1.6e9);
  assert.deepEqual({ ...first, position: 0, duration: 0, updatedAt: 0 }, {
    id: 'fx:42', title: hostile, poster: 'http://img.example/p.jpg', kind: '电视剧', year: '2024', score: '8.6',
    sourceId: 'fx', sourceName: '测试源', vodId: '42', groupIndex: 0, groupName: '线路1', episodeIndex: 1,
    episodeName: '第2集', position: 0, duration: 0, updatedAt: 0,
  });
  // The page's clock stands still: more playing time brings no second save until 4 s pass on it.
  await until(page, () => document.getElementById('p-video').currentTime > 2.6, undefined, 20000);
  assert.equal(saved.length, 1);
  await page.clock.runFor(4100);
  await eventually(() => saved.length === 2, 10000);
  await page.keyboard.press('Space');
  await until(page, () => document.getElementById('p-video').paused);
  await eventually(() => saved.length === 3, 10000);
  await page.evaluate(() => window.__player.closePlayer());
  await eventually(() => saved.length === 4, 10000);
  assert.ok(saved[3].position >= saved[2].position);

  // Outside text went in as text; the server took every save.
  const lib = await page.evaluate(() => window.__store.state.history[0]);
  assert.equal(lib.title, hostile);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
});

const header = (page) => page.textContent('#p-sub');

test('intro and outro: automatic and offered skips, the end of the last episode', async () => {
  const two = detailOf([[mp4(), mp4()]]);
  const rows = [
    { name: 'automatic intro skip', settings: { skipIntroSecs: 3, autoSkipIntro: true, skipOutroSecs: 0 },
      check: async (page) => {
        await until(page, () => document.getElementById('p-video').currentTime >= 3, undefined, 20000);
        assert.equal(await page.textContent('#p-tip'), '已自动跳过片头');
      } },
    { name: 'offered intro skip', settings: { skipIntroSecs: 4, autoSkipIntro: false, skipOutroSecs: 0 },
      check: async (page) => {
        await until(page, () => !document.getElementById('p-skipbtn').hidden, undefined, 20000);
        assert.equal(await page.textContent('#p-skipbtn'), '跳过片头');
        await page.click('#p-skipbtn');
        assert.ok(await videoTime(page) >= 4);
        assert.equal(await page.textContent('#p-tip'), '已跳过片头');
        assert.equal(await page.$eval('#p-skipbtn', (b) => b.hidden), true);
      } },
    { name: 'automatic outro skip goes to the next episode', settings: { skipIntroSecs: 0, autoSkipOutro: true, autoNext: true, skipOutroSecs: 5 },
      check: async (page) => {
        await until(page, () => document.getElementById('p-video').currentTime > 1, undefined, 20000);
        await page.keyboard.press('ArrowRight');
        await until(page, () => document.getElementById('p-sub').textContent.includes('第2集'), undefined, 20000);
      } },
    { name: 'no next episode: played to the end', ep: 1, settings: { skipIntroSecs: 0, autoSkipOutro: true, skipOutroSecs: 5 },
      check: async (page) => {
        await until(page, () => document.getElementById('p-video').currentTime > 1, undefined, 20000);
        await page.keyboard.press('Shift+ArrowRight');
        await until(page, () => document.getElementById('p-video').ended, undefined, 20000);
        assert.equal(await page.textContent('#p-tip'), '已播放完毕');
        assert.match(await header(page), /第2集/);
      } },
  ];
  for (const row of rows) {
    const page = await playerPage(fx.browser, fx.server.url);
    await setSettings(page, row.settings);
    await play(page, two, { episodeIndex: row.ep || 0 });
    await row.check(page);
    await page.close();
  }
});

test('next-episode card: a 5 s countdown, or a card that waits when autoNext is off', async () => {
  for (const autoNext of [true, false]) {
    const page = await playerPage(fx.browser, fx.server.url);
    await setSettings(page, { skipIntroSecs: 0, skipOutroSecs: 0, autoNext });
    await page.clock.install();
    await play(page, detailOf([[mp4(), mp4()]], { poster: 'http://img.example/p.jpg' }));
    await until(page, () => document.getElementById('p-video').currentTime > 1, undefined, 20000);
    await page.keyboard.press('Shift+ArrowRight');
    await until(page, () => document.querySelector('#p-next .next-card'), undefined, 20000);
    assert.equal(await page.textContent('#p-next .k'), 'UP NEXT · 即将播放');
    assert.equal(await page.getAttribute('#p-next img', 'src'), '/api/img?url=' + encodeURIComponent('http://img.example/p.jpg'));
    if (autoNext) {
      assert.equal(await page.textContent('#p-next .c'), '第2集 · 5 秒后自动播放');
      await page.clock.runFor(1000);
      assert.equal(await page.textContent('#p-next .c'), '第2集 · 4 秒后自动播放');
      await page.clock.runFor(4000);
    } else {
      assert.equal(await page.textContent('#p-next .c'), '第2集 · 点击立即播放');
      await page.clock.runFor(10000);
      assert.match(await header(page), /第1集/);
      await page.click('#p-next .go');
    }
    await until(page, () => document.getElementById('p-sub').textContent.includes('第2集'));
    assert.equal(await page.$('#p-next .next-card'), null);
    await page.close();
  }
});

test('the heart toggles the favourite with its exact body', async () => {
  const page = await playerPage(fx.browser, fx.server.url);
  const sent = posts(page, '/api/favorites/toggle');
  await play(page, detailOf([[mp4()]], { score: 7, year: 1999, remarks: '<b>HD</b>' }));
  assert.equal(await page.getAttribute('#p-fav', 'aria-pressed'), 'false');
  await page.click('#p-fav');
  await until(page, () => document.getElementById('p-fav').getAttribute('aria-pressed') === 'true');
  assert.equal(await page.textContent('#p-tip'), '已加入收藏');
  assert.equal(await page.getAttribute('#p-fav', 'title'), '取消收藏');
  assert.deepEqual(sent[0], {
    id: 'fx:42', title: '测试影片', poster: '', kind: '电视剧', year: '1999', score: '7', remarks: '<b>HD</b>',
    sourceId: 'fx', sourceName: '测试源', vodId: '42',
  });
  assert.equal(await page.evaluate(() => window.__store.state.favorites[0].id), 'fx:42');
  await page.click('#p-fav');
  await until(page, () => document.getElementById('p-fav').getAttribute('aria-pressed') === 'false');
  assert.equal(await page.textContent('#p-tip'), '已取消收藏');
  await page.close();
});

test('the page flush at window close waits until the playing place is stored', async () => {
  // The desktop shell closes the window (and the server with it) once window.kelvoraFlush() has
  // resolved: it must carry the current place to the server and wait for its answer, even a failed one.
  const rows = [
    { name: 'the save is answered', answer: (route) => route.continue(), stored: true },
    { name: 'the save fails', answer: (route) => route.abort(), stored: false },
  ];
  for (const row of rows) {
    const page = await playerPage(fx.browser, fx.server.url);
    const saved = posts(page, '/api/history');
    // Nothing plays yet: nothing is sent and the flush is over at once.
    assert.equal(await page.evaluate(() => window.kelvoraFlush()), undefined, row.name);
    assert.equal(saved.length, 0, row.name);
    await page.clock.install(); // no throttled save comes between: the page's clock stands still
    await play(page, detailOf([[mp4()]], { vodId: row.stored ? '43' : '44' }));
    await until(page, () => document.getElementById('p-video').currentTime > 2.6, undefined, 30000);
    await eventually(() => saved.length === 1, 10000);
    let asked = false;
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route(`${fx.server.url}/api/history`, async (route) => {
      asked = true;
      await held;
      await row.answer(route);
    });
    await page.evaluate(() => {
      window.__flushed = false;
      window.kelvoraFlush().then(() => { window.__flushed = true; });
    });
    await eventually(() => asked, 10000);
    const sent = saved[1];
    const playing = await videoTime(page);
    assert.ok(sent.position > 2.6 && Math.abs(sent.position - playing) < 1, `${row.name}: sent ${sent.position} at ${playing}`);
    assert.equal(await page.evaluate(() => window.__flushed), false, `${row.name}: resolved before the answer`);
    release();
    await until(page, () => window.__flushed, undefined, 10000);
    const lib = await page.evaluate(() => fetch('/api/library').then((r) => r.json()));
    const entry = lib.history.find((h) => h.id === sent.id);
    if (row.stored) assert.equal(entry?.position, sent.position, row.name);
    else assert.ok(!entry || entry.position < sent.position, row.name);
    await page.close();
  }
});

test('a refused progress save is shown once', async () => {
  const page = await playerPage(fx.browser, fx.server.url);
  await page.route(`${fx.server.url}/api/history`, (route) =>
    route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: '请求体无效' }) }));
  await play(page, detailOf([[mp4()]]));
  await until(page, () => document.querySelector('#toast-root .toast.error'), undefined, 20000);
  assert.equal(await page.textContent('#toast-root .toast.error'), '观看进度未能保存：请求体无效');
  await page.keyboard.press('Space');
  await page.keyboard.press('Space');
  assert.equal(await page.$$eval('#toast-root .toast.error', (t) => t.length), 1);
  await page.close();
});

test('late events after closing change nothing', async () => {
  const page = await playerPage(fx.browser, fx.server.url);
  const saved = posts(page, '/api/history');
  await page.clock.install();
  await play(page, detailOf([[mp4(), mp4()]]));
  await until(page, () => document.getElementById('p-video').currentTime > 1, undefined, 20000);
  const before = await page.evaluate(() => {
    const v = document.getElementById('p-video');
    window.__old = v;
    window.__player.closePlayer();
    return document.getElementById('player-root').outerHTML;
  });
  await eventually(() => saved.length >= 1, 10000);
  const count = saved.length;
  const after = await page.evaluate(async () => {
    for (const name of ['error', 'ended', 'timeupdate', 'playing', 'pause', 'waiting', 'loadedmetadata']) {
      window.__old.dispatchEvent(new Event(name));
    }
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', bubbles: true }));
    document.dispatchEvent(new Event('visibilitychange'));
    window.dispatchEvent(new Event('pagehide'));
    return document.getElementById('player-root').outerHTML;
  });
  await page.clock.runFor(20000);
  assert.equal(before, '<div id="player-root" class="player-root"></div>');
  assert.equal(after, before);
  assert.equal(await page.evaluate(() => document.getElementById('player-root').outerHTML), before);
  assert.equal(await page.evaluate(() => document.body.classList.contains('player-open')), false);
  assert.equal(await page.$$eval('#toast-root .toast', (t) => t.length), 0);
  assert.equal(saved.length, count);
  await page.close();
});
