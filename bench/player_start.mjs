// Benchmark: time from openPlayer to the video's first "playing" event for an HLS stream through
// the local stream proxy, beside the same stream played by hls.js (same settings) straight from
// the media site, in the same browser and run. Prints the medians and their ratio (aim: <= 1.1).
import { copyFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// The test helpers name a shared server that the benchmark does not use.
process.env.KELVO_URL ??= 'http://127.0.0.1:0';
const { launch, startServer, ROOT } = await import('../tests/e2e/support.js');
const { makeMedia, mediaSite, playerPage, detailOf } = await import('../tests/e2e/media.js');

const RUNS = Number(process.env.KELVO_BENCH_RUNS || 21);
const WARM_UP = 3;
const PLAYLIST = '/plain/index.m3u8';
// The player's own hls.js settings for a VOD episode started from the beginning.
const HLS_CONFIG = {
  enableWorker: true, lowLatencyMode: false, backBufferLength: 90, maxBufferLength: 30, maxMaxBufferLength: 90,
  startFragPrefetch: true, startPosition: -1, manifestLoadingMaxRetry: 1, levelLoadingMaxRetry: 2, fragLoadingMaxRetry: 3,
};

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const media = makeMedia();
copyFileSync(join(ROOT, 'node_modules/hls.js/dist/hls.min.js'), join(media.dir, 'hls.min.js'));
writeFileSync(join(media.dir, 'ref.html'), '<!doctype html><meta charset="utf-8"><video id="v" playsinline preload="metadata"></video>'
  + '<script src="/hls.min.js"></script>');

const [browser, server, site] = await Promise.all([launch(), startServer(), mediaSite(media.dir)]);
try {
  const proxied = await playerPage(browser, server.url);
  await proxied.evaluate(() => Object.assign(window.__store.state.settings, { skipIntroSecs: 0, skipOutroSecs: 0 }));
  const direct = await (await browser.newContext()).newPage();
  await direct.goto(site.origin + '/ref.html');
  await direct.waitForFunction(() => window.Hls);

  // Each run starts with no playback open, as the reference starts with no hls.js instance.
  const viaProxy = (url) => proxied.evaluate((detail) => new Promise((done) => {
    window.__player.closePlayer();
    const t0 = performance.now();
    const first = (e) => {
      if (e.target.id !== 'p-video') return;
      document.removeEventListener('playing', first, true);
      done(performance.now() - t0);
    };
    document.addEventListener('playing', first, true);
    window.__player.openPlayer({ detail, groupIndex: 0, episodeIndex: 0, resume: false });
  }), detailOf([[url]]));
  const straight = (url) => direct.evaluate(({ url, config }) => new Promise((done) => {
    window.__hls?.destroy();
    const v = document.getElementById('v');
    const t0 = performance.now();
    const hls = new window.Hls(config);
    window.__hls = hls;
    v.addEventListener('playing', () => done(performance.now() - t0), { once: true });
    hls.on(window.Hls.Events.MEDIA_ATTACHED, () => hls.loadSource(url));
    hls.on(window.Hls.Events.MANIFEST_PARSED, () => v.play().catch(() => {}));
    hls.attachMedia(v);
  }), { url, config: HLS_CONFIG });

  const url = site.origin + PLAYLIST;
  for (let i = 0; i < WARM_UP; i++) {
    await viaProxy(url);
    await straight(url);
  }
  const a = [];
  const b = [];
  for (let i = 0; i < RUNS; i++) {
    a.push(await viaProxy(url));
    b.push(await straight(url));
  }
  const ma = median(a);
  const mb = median(b);
  console.log(`player start, HLS through /api/stream: median ${ma.toFixed(1)} ms over ${RUNS} runs`);
  console.log(`hls.js straight from the media site:    median ${mb.toFixed(1)} ms over ${RUNS} runs`);
  console.log(`ratio ${(ma / mb).toFixed(2)} (aim: at most 1.1)`);
} finally {
  await browser.close();
  await server.stop();
  await site.stop();
  media.remove();
}
