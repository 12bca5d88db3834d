// A long HLS playback in the real window under Xvfb: the program's player and stream proxy in
// kelvora-web-view-probe, on a stream made by ffmpeg. Every half minute: the media time played
// against the wall clock (1.00 is real time), the memory of the window's processes (PSS) as a
// multiple of the plain static page's in the same window at the start of the run, and how many web
// processes have ended (died) so far. Run by `make bench` for a few minutes;
// `node bench/window_playback.mjs --minutes 30 --env NAME=VALUE ...` for a soak with settings, and
// `--app` to open the player over the program's home page instead of a page of its own, `--size WxH`
// for a picture other than 640x360.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname } from 'node:path';
import { BIN_DIR, MiB, site, startServe, startProxy, startXvfb, startWindow, pss, descendants } from './support/window.mjs';

const SAMPLE_MS = 30000;
let minutes = 3;
let overApp = false;
let size = '640x360';
const extraEnv = {};
for (let i = 2; i < process.argv.length; i++) {
  if (process.argv[i] === '--app') overApp = true;
  if (process.argv[i] === '--minutes') minutes = Number(process.argv[++i]);
  if (process.argv[i] === '--size') size = process.argv[++i];
  if (process.argv[i] === '--env') {
    const [k, ...v] = process.argv[++i].split('=');
    extraEnv[k] = v.join('=');
  }
}

// The page: the program's own player on the bench's stream, reporting the media time on request.
const OPEN_PLAYER = `import('/js/player.js').then(({ openPlayer }) => openPlayer({
  detail: { title: 'soak', sourceId: 'soak', vodId: '1',
    groups: [{ name: 'line', episodes: [{ name: 'ep', url: location.origin + '/media/index.m3u8' }] }] },
  groupIndex: 0, episodeIndex: 0, resume: false,
})).then(() => true)`;
const PLAYER_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>playback</title>
<link rel="stylesheet" href="/css/app.css"><script src="/__pace.js"></script></head><body>
<div id="player-root"></div><div id="toast-root"></div>
<script src="/vendor/hls.min.js"></script><script src="/vendor/mpegts.js"></script>
<script type="module">${OPEN_PLAYER};</script></body></html>`;
const MEDIA_TIME = "document.getElementById('p-video')?.currentTime ?? 0";

// The home page's content comes from collection sites (the rating site is out of reach here).
const fixtureSites = async () => {
  const sites = await Promise.all(Array.from({ length: 4 }, (_, i) => site(i, 12)));
  return sites.map((x, i) => ({ id: 's' + i, name: '站点' + i, url: `http://127.0.0.1:${x.address().port}/api.php`, enabled: true }));
};

const TYPES = { '.m3u8': 'application/vnd.apple.mpegurl', '.ts': 'video/mp2t' };

if (!existsSync(join(BIN_DIR, 'kelvora-web-view-probe'))) {
  console.log(`window playback: ${join(BIN_DIR, 'kelvora-web-view-probe')} is not built; skipped`);
  process.exit(0);
}
const scratch = mkdtempSync(join(tmpdir(), 'kelvo-playback-'));
const media = join(scratch, 'media');
mkdirSync(media);
const seconds = Math.ceil(minutes * 60 + 60);
const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=25:duration=${seconds}`,
  '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
  '-g', '50', '-c:a', 'aac', '-b:a', '64k', '-f', 'hls', '-hls_time', '4', '-hls_playlist_type', 'vod',
  '-hls_segment_filename', join(media, 's%d.ts'), join(media, 'index.m3u8')]);
if (made.status !== 0) throw new Error('ffmpeg could not make the stream: ' + made.stderr);

const serve = await startServe(overApp ? await fixtureSites() : []);
const proxy = await startProxy(serve.port, (path) => {
  if (path === '/player.html') return { type: 'text/html; charset=utf-8', bytes: PLAYER_PAGE };
  if (path.startsWith('/media/') && !path.includes('..')) {
    const file = join(media, path.slice('/media/'.length));
    return { type: TYPES[extname(file)] ?? 'application/octet-stream', bytes: existsSync(file) ? readFileSync(file) : undefined };
  }
  return null;
});
const origin = `http://127.0.0.1:${proxy.port}`;
const xvfb = await startXvfb();
const webProcesses = (pid) => descendants(pid).filter((p) => {
  try { return readFileSync(`/proc/${p}/comm`, 'utf8').trim().startsWith('WebKitWebProces'); } catch { return false; }
});
// A process that has ended (a zombie until the window reaps it).
const gone = (pid) => {
  try { return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0] === 'Z'; } catch { return true; }
};
try {
  // The reference: the plain page in the same window.
  proxy.reset();
  let painted = proxy.event('painted');
  let w = startWindow(xvfb.display, origin, origin + '/__plain.html', join(scratch, 'plain'), join(scratch, 'cache'), extraEnv);
  await painted;
  await proxy.run('settle', { ms: 1500 });
  const plain = pss(w.pid);
  await w.stop();

  proxy.reset();
  painted = proxy.event('painted');
  const content = proxy.event('content');
  w = startWindow(xvfb.display, origin, origin + (overApp ? '/#/home' : '/player.html'), join(scratch, 'player'), join(scratch, 'cache'), extraEnv);
  await painted;
  if (overApp) {
    await content;
    await proxy.run('eval', { expr: OPEN_PLAYER });
  }
  const env = Object.keys(extraEnv).length ? ' ' + Object.entries(extraEnv).map(([k, v]) => `${k}=${v}`).join(' ') : '';
  console.log(`window playback, ${minutes} min of HLS ${size} ${overApp ? 'over the home page' : 'on a page of its own'} (kelvora-web-view-probe under Xvfb${env}); reference: the plain page's PSS ${(plain / MiB).toFixed(0)} MiB`);
  console.log('   min   played/wall   PSS MiB   x plain   web processes ended');
  const seen = new Set(webProcesses(w.pid));
  const t0 = performance.now();
  let peak = 0;
  let last = { media: 0, wall: 0 };
  let stalls = 0;
  let deaths = 0;
  for (let n = 1; n * SAMPLE_MS <= minutes * 60000; n++) {
    await new Promise((r) => setTimeout(r, t0 + n * SAMPLE_MS - performance.now()));
    let time = NaN;
    try { time = (await proxy.run('eval', { expr: MEDIA_TIME }, 20000)).value; } catch { /* page gone */ }
    for (const p of webProcesses(w.pid)) seen.add(p);
    const ended = [...seen].filter(gone).length;
    const wall = (performance.now() - t0) / 1000;
    const rate = (time - last.media) / (wall - last.wall);
    if (!(rate > 0.5)) stalls++;
    last = { media: Number.isFinite(time) ? time : last.media, wall };
    const now = pss(w.pid);
    peak = Math.max(peak, now);
    console.log(`  ${(wall / 60).toFixed(1).padStart(4)}   ${Number.isFinite(rate) ? rate.toFixed(2) : ' n/a'}          ${(now / MiB).toFixed(0).padStart(5)}     ${(now / plain).toFixed(2)}      ${ended}`);
    deaths = ended;
  }
  console.log(`  peak PSS ${(peak / MiB).toFixed(0)} MiB = ${(peak / plain).toFixed(2)} x the plain page; media time ${last.media.toFixed(0)} s in ${last.wall.toFixed(0)} s = ${(last.media / last.wall).toFixed(2)} of real time; ${stalls} sample(s) below half speed; ${deaths} web process(es) ended`);
  await w.stop();
} finally {
  xvfb.stop();
  proxy.server.close();
  serve.stop();
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(0);
