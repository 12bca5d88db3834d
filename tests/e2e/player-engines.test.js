// Every engine of the player on media made by ffmpeg: playback starts and time advances, a seek
// lands, and every media request reaches the outside site through the local stream proxy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './support.js';
import { useMediaFixtures, playerPage, play, detailOf, videoTime } from './media.js';

const fx = useMediaFixtures();


test('the engine follows the outside address, before it becomes a proxy address', async () => {
  const page = await playerPage(fx.browser, fx.server.url);
  const rows = [
    ['http://h/a/index.m3u8', 'hls'],
    ['http://h/a/INDEX.M3U8?sig=1', 'hls'],
    ['http://h/play?type=m3u8', 'hls'],
    ['http://h/live/ch.flv?k=1', 'flv'],
    ['http://h/a/clip.ts', 'ts'],
    ['http://h/a/clip.TS?x=1', 'ts'],
    ['http://h/a/clip.tsx', 'native'],
    ['http://h/a/clip.ts/more', 'native'],
    ['http://h/a/clip.mp4', 'native'],
  ];
  const got = await page.evaluate((list) => list.map(([a]) => window.__player.detectType(a)), rows);
  assert.deepEqual(got, rows.map((r) => r[1]));
});

const ENGINES = [
  { name: 'HLS, H.264/AAC with an AES-128 key', path: '/aes/index.m3u8', wants: ['/aes/enc.key', '/aes/s0.ts'] },
  { name: 'HLS, fragmented MP4 with a map, capital file name and a query', path: '/fmp4/Index.M3U8?sig=a', wants: ['/fmp4/init.mp4', '/fmp4/s0.m4s'] },
  { name: 'HLS master playlist with two variants', path: '/master.m3u8', wants: ['/master.m3u8'] },
  { name: 'MPEG-TS file through mpegts.js', path: '/clip.ts?sig=b', wants: ['/clip.ts?sig=b'] },
  { name: 'FLV file through mpegts.js', path: '/clip.flv', wants: ['/clip.flv'] },
  { name: 'MP4 file in the video element', path: '/clip.mp4', wants: ['/clip.mp4'] },
];

for (const row of ENGINES) {
  test(`${row.name}: plays, seeks and fetches only through the proxy`, async () => {
    const page = await playerPage(fx.browser, fx.server.url);
    const direct = [];
    page.on('request', (r) => { if (r.url().startsWith(fx.site.origin)) direct.push(r.url()); });
    const from = fx.site.requests.length;
    await play(page, detailOf([[fx.site.origin + row.path]]));
    await until(page, () => document.getElementById('p-video').currentTime > 1, undefined, 30000);
    assert.equal(await page.$eval('#p-msg', (el) => el.hidden), true);
    // mpegts.js grows the duration with what it has appended until it has read the clip's length;
    // a step forward is held within the duration the element reports.
    await until(page, () => document.getElementById('p-video').duration > 7, undefined, 20000);

    await page.keyboard.press('ArrowRight');
    const landed = await videoTime(page);
    assert.ok(landed > 5.5, `seek landed at ${landed}`);
    await until(page, (t) => document.getElementById('p-video').currentTime > t + 0.5, landed, 20000);

    const seen = fx.site.requests.slice(from);
    const paths = seen.map((r) => r.url);
    for (const want of row.wants) assert.ok(paths.includes(want), `${want} not requested: ${paths}`);
    // The proxy names the target's scheme and host (no port) as referrer; the page would name
    // the local server with its port.
    assert.deepEqual(seen.filter((r) => r.headers.referer !== 'http://127.0.0.1/').map((r) => r.url), []);
    assert.deepEqual(direct, []);
    assert.deepEqual(page.__errors || [], []);
    await page.close();
  });
}
