// Player recovery: a dead playlist retried (by loading it again) up to the error screen, a stream
// that fails mid-play and comes back, a retry that resumes where the error stopped the picture on
// every engine, a seek stuck while its fragments arrive repaired by the player itself, and a dead
// live channel through its four reconnects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, eventually } from './support.js';
import { useMediaFixtures, playerPage, play, detailOf, videoTime } from './media.js';

let failSegment = false;
// Answers of the fragment from 50 to 52 s of the long clip that were begun and then left hanging.
let stallBody = false;
const hanging = [];
const fx = useMediaFixtures({
  long: true,
  fault: (req, res) => {
    if (stallBody && req.url === '/long/s25.ts') {
      res.writeHead(200, { 'Content-Type': 'video/mp2t', 'Content-Length': 100000 });
      res.write(Buffer.alloc(188, 0x47));
      hanging.push(res);
      return true;
    }
    const dead = req.url.startsWith('/dead/');
    const failing = failSegment && req.url === '/plain/s3.ts';
    if (!dead && !failing) return false;
    res.writeHead(dead ? 404 : 503);
    res.end();
    return true;
  },
});


// Every text the status panel shows, in order, recorded in the page.
async function watchPanel(page) {
  await page.evaluate(() => {
    window.__panel = [];
    const el = document.getElementById('p-msg');
    new MutationObserver(() => {
      const t = el.hidden ? '' : el.textContent;
      if (t && window.__panel[window.__panel.length - 1] !== t) window.__panel.push(t);
    }).observe(el, { childList: true, subtree: true, attributes: true });
  });
}
const panel = (page) => page.evaluate(() => window.__panel);

// Moves the page's clock on in small steps (the retry and reconnect waits, and hls.js's own) until
// fn() holds in the page; the network answers in real time between the steps.
async function runUntil(page, fn, maxSteps = 2000) {
  for (let i = 0; i < maxSteps; i++) {
    if (await page.evaluate(fn)) return;
    await page.clock.runFor(100);
  }
  throw new Error('not reached on the page clock: ' + fn);
}
const errorShown = () => document.getElementById('p-msg').getAttribute('role') === 'alert';

test('a dead playlist is loaded again twice, then the error screen offers retry and another line', async () => {
  const page = await playerPage(fx.browser, fx.server.url);
  await page.clock.install();
  const from = fx.site.requests.length;
  await play(page, detailOf([[fx.site.origin + '/dead/index.m3u8'], [fx.site.origin + '/plain/index.m3u8']]));
  await watchPanel(page);
  await runUntil(page, errorShown);
  const texts = await panel(page);
  assert.deepEqual(texts.slice(-3), [
    '网络波动，正在重新连接…正在尝试恢复播放（1/2）',
    '网络波动，正在重新连接…正在尝试恢复播放（2/2）',
    '视频加载中断片源网络响应异常或播放地址已失效，请重试或切换其他线路。重试换一条线路',
  ]);
  // The first load and each of the two retries asked for the playlist itself.
  const asked = fx.site.requests.slice(from).filter((r) => r.url === '/dead/index.m3u8').length;
  assert.ok(asked >= 3, `playlist asked ${asked} times`);
  assert.equal(await page.$eval('#p-nextbtn', (b) => b.disabled), true);

  await page.click('[data-act="switchline"]');
  assert.match(await page.textContent('#p-sub'), /^线路2/);
  await runUntil(page, () => document.getElementById('p-video').readyState >= 1);
  await page.close();
});

test('segments that fail mid-play: the loading panel, then playback goes on', async () => {
  failSegment = true;
  try {
    const page = await playerPage(fx.browser, fx.server.url);
    await play(page, detailOf([[fx.site.origin + '/plain/index.m3u8']]));
    await watchPanel(page);
    await until(page, () => (window.__panel || []).some((t) => t.includes('正在尝试恢复播放（1/2）')), undefined, 60000);
    failSegment = false;
    await until(page, () => document.getElementById('p-video').currentTime > 8.5, undefined, 60000);
    assert.equal(await page.$eval('#p-msg', (el) => el.hidden), true);
    await page.close();
  } finally {
    failSegment = false;
  }
});

test('retry after an error resumes from where the picture stopped, on every engine', async () => {
  const rows = [
    { name: 'MP4 in the video element', path: '/clip.mp4' },
    // mpegts.js can only seek into what it has loaded: the resume waits until it has.
    { name: 'MPEG-TS through mpegts.js', path: '/clip.ts' },
  ];
  for (const row of rows) {
    const page = await playerPage(fx.browser, fx.server.url);
    await page.evaluate(() => Object.assign(window.__store.state.settings, { skipIntroSecs: 0, skipOutroSecs: 0 }));
    const saved = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/history') saved.push(JSON.parse(r.postData()).position);
    });
    await play(page, detailOf([[fx.site.origin + row.path]]));
    await until(page, () => document.getElementById('p-video').currentTime > 6, undefined, 30000);
    const before = saved.length;
    // The place is read before the error: the error screen empties the element at once.
    const stopped = await page.evaluate(() => {
      const v = document.getElementById('p-video');
      const t = v.currentTime;
      v.dispatchEvent(new Event('error'));
      return t;
    });
    assert.equal(await page.textContent('#p-msg h4'), '播放遇到问题');
    // The synthetic event carries no media error object.
    assert.equal(await page.textContent('#p-msg p'), '视频播放出现未知错误，请重试。');
    assert.equal(await page.$('[data-act="switchline"]'), null);
    // The history gets that place, and keeps it whatever the emptied element says afterwards: a
    // request made after the page hides comes after any save the hiding would have sent.
    await eventually(() => saved.length > before && saved[saved.length - 1] >= stopped - 0.5);
    const count = saved.length;
    await page.evaluate(async () => {
      window.dispatchEvent(new Event('pagehide'));
      await fetch('/api/status');
    });
    assert.equal(saved.length, count);
    await page.evaluate(() => {
      window.__tips = [];
      const el = document.getElementById('p-tip');
      new MutationObserver(() => window.__tips.push([el.textContent, document.getElementById('p-video').currentTime]))
        .observe(el, { childList: true, characterData: true, subtree: true });
    });
    await page.click('[data-act="retry"]');
    await until(page, () => window.__tips.some(([text]) => text === '已定位到上次观看的位置'), undefined, 30000);
    const [, t] = await page.evaluate(() => window.__tips.find(([text]) => text === '已定位到上次观看的位置'));
    assert.ok(t >= stopped - 0.5, `${row.name}: resumed at ${t}, stopped at ${stopped}`);
    await until(page, (s) => document.getElementById('p-video').currentTime > s + 1, stopped, 30000);
    assert.deepEqual(saved.slice(count).filter((p) => p < stopped - 3), [], row.name);
    await page.close();
  }
});

// Appends to the media sources of the page's first `n` generations are swallowed (an empty append
// in place of the data): hls.js has every fragment it asked for, the element gets none of it and
// its seek never ends, as when a media pipeline stops taking data. `doom(page, n)` counts from the
// media source in use.
async function swallowAppends(page) {
  await page.evaluate(() => {
    window.__sources = 0;
    window.__doomed = 0;
    const add = MediaSource.prototype.addSourceBuffer;
    MediaSource.prototype.addSourceBuffer = function (type) {
      if (this.__gen === undefined) this.__gen = window.__sources++;
      const sb = add.call(this, type);
      sb.__gen = this.__gen;
      return sb;
    };
    const append = SourceBuffer.prototype.appendBuffer;
    SourceBuffer.prototype.appendBuffer = function (data) {
      return append.call(this, this.__gen < window.__doomed ? new Uint8Array(0) : data);
    };
  });
}
const doom = (page, n) => page.evaluate((k) => { window.__doomed = window.__sources - 1 + k; }, n);

test('a seek stuck although its fragments arrive: media recovery, then a reload there, then the error screen', async () => {
  const REPAIR = (n) => `正在恢复视频解码…已自动修复播放解码（${n}/2）`;
  const rows = [
    { name: 'media recovery takes it there', stuck: 1, repairs: [REPAIR(1)] },
    { name: 'a reload at the place takes it there', stuck: 2, repairs: [REPAIR(1), REPAIR(2)] },
    { name: 'nothing helps', stuck: 99, repairs: [REPAIR(1), REPAIR(2)],
      error: '视频解码失败当前片源的视频编码可能不受支持，建议切换其他线路。重试' },
  ];
  for (const row of rows) {
    const page = await playerPage(fx.browser, fx.server.url);
    await page.evaluate(() => Object.assign(window.__store.state.settings, { skipIntroSecs: 0, skipOutroSecs: 0 }));
    await swallowAppends(page);
    await page.clock.install();
    await play(page, detailOf([[fx.site.origin + '/long/index.m3u8']]));
    await watchPanel(page);
    await runUntil(page, () => document.getElementById('p-video').currentTime > 1);
    // hls.js keeps 30 s ahead: 51 s is not buffered yet.
    assert.ok(await page.evaluate(() => document.getElementById('p-video').buffered.end(0) < 45));
    await doom(page, row.stuck);
    await page.evaluate(() => { document.getElementById('p-video').currentTime = 51; });
    if (row.error) {
      await runUntil(page, errorShown);
      assert.equal((await panel(page)).at(-1), row.error, row.name);
    } else {
      await runUntil(page, () => !document.getElementById('p-video').seeking && document.getElementById('p-video').currentTime > 51.5);
      assert.equal(await page.$eval('#p-msg', (el) => el.hidden), true, row.name);
    }
    const texts = await panel(page);
    // On a loaded machine a turn of the repair can be over before the panel is looked at again,
    // so the turns are counted by the media sources the page had: each one replaces one.
    const repairs = texts.filter((t) => t.startsWith('正在恢复视频解码'));
    assert.equal(repairs[0], REPAIR(1), row.name);
    assert.deepEqual(repairs.filter((t) => !row.repairs.includes(t)), [], row.name);
    if (!row.error) {
      assert.ok(await page.evaluate((k) => window.__sources > k, row.stuck), `${row.name}: each stuck media source replaced`);
    }
    // Once a repair is under way the panel says so, not that the network is slow.
    const first = texts.indexOf(REPAIR(1));
    assert.deepEqual(texts.slice(first).filter((t) => t.includes('网络')), [], row.name);
    await page.close();
  }
});

test('a seek whose fragment is still coming is left to the network', async () => {
  stallBody = true;
  try {
    const page = await playerPage(fx.browser, fx.server.url);
    await page.evaluate(() => Object.assign(window.__store.state.settings, { skipIntroSecs: 0, skipOutroSecs: 0 }));
    await page.clock.install();
    await play(page, detailOf([[fx.site.origin + '/long/index.m3u8']]));
    await watchPanel(page);
    await runUntil(page, () => document.getElementById('p-video').currentTime > 1);
    await page.evaluate(() => { document.getElementById('p-video').currentTime = 51; });
    await eventually(() => hanging.length > 0, 10000);
    // Three times as long as a stall with fragments in takes to be repaired.
    await page.clock.runFor(20000);
    assert.equal(await page.evaluate(() => document.getElementById('p-video').seeking), true);
    assert.deepEqual((await panel(page)).slice(-1), ['缓冲中…网络较慢，正在努力加载画面']);
    await page.close();
  } finally {
    stallBody = false;
    for (const res of hanging.splice(0)) res.destroy();
  }
});

test('a dead live channel reconnects four times, then gives up', async () => {
  const page = await playerPage(fx.browser, fx.server.url);
  await page.clock.install();
  await page.evaluate((url) => window.__player.openLivePlayer({ name: '<i>频道</i>', url, sourceName: '测试直播', group: '央视' }),
    fx.site.origin + '/dead/live.m3u8');
  await watchPanel(page);
  assert.equal(await page.textContent('#p-title'), '<i>频道</i>');
  assert.equal(await page.textContent('#p-sub'), 'LIVE测试直播·央视');
  assert.equal(await page.textContent('#p-dur'), '直播');
  await runUntil(page, errorShown);
  const texts = await panel(page);
  const reconnects = texts.filter((t) => t.startsWith('信号中断，正在重连…'));
  assert.deepEqual(reconnects, [1, 2, 3, 4].map((n) => `信号中断，正在重连…直播流连接异常 · 第 ${n} 次自动重连`));
  assert.equal(texts[texts.length - 1],
    '直播信号已中断已自动重连 4 次仍未恢复，可能是直播源正在维护，请稍后重试或切换频道。重试');
  await page.close();
});
