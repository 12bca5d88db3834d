// Player recovery: a dead playlist retried (by loading it again) up to the error screen, a stream
// that fails mid-play and comes back, a retry that resumes where the error stopped the picture on
// every engine, and a dead live channel through its four reconnects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, eventually } from './support.js';
import { useMediaFixtures, playerPage, play, detailOf, videoTime } from './media.js';

let failSegment = false;
const fx = useMediaFixtures({
  fault: (req, res) => {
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
