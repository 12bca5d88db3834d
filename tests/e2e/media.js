// Media for the player tests, made by ffmpeg into a temporary folder (never committed), a fixture
// site on 127.0.0.1 that serves it with byte ranges and can be told to fail, and the page set-up
// the player test files share.
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, statSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, normalize, extname } from 'node:path';
import { before, after } from 'node:test';
import { startSite, openPage, until, launch, startServer } from './support.js';

export const CLIP_SECS = 12;

function ffmpeg(args, cwd) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args], { cwd, encoding: 'utf8' });
  if (r.status !== 0) throw new Error('ffmpeg ' + args.join(' ') + ' failed: ' + (r.stderr || r.error));
}

function encode(cwd, out, size, secs = CLIP_SECS) {
  ffmpeg(['-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=25`, '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100',
    '-t', String(secs), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25',
    '-c:a', 'aac', '-b:a', '64k', '-shortest', '-movflags', '+faststart', out], cwd);
}

function hls(cwd, folder, extra, from = 'clip.mp4') {
  mkdirSync(join(cwd, folder));
  ffmpeg(['-i', from, '-c', 'copy', '-hls_time', '2', '-hls_playlist_type', 'vod', ...extra,
    '-hls_segment_filename', `${folder}/s%d.${extra.includes('fmp4') ? 'm4s' : 'ts'}`, `${folder}/index.m3u8`], cwd);
}

export const LONG_SECS = 60;

// Makes, in a fresh folder: clip.mp4, clip.ts and clip.flv (12 s, H.264/AAC), aes/ (HLS with an
// AES-128 key), fmp4/ (fragmented MP4 HLS with a map), plain/ and wide/ (two renditions) under
// master.m3u8; with `long`, also long/ (HLS of 60 s, more than hls.js buffers ahead).
// Returns { dir, remove() }.
export function makeMedia({ long = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kelvo-media-'));
  encode(dir, 'clip.mp4', '320x180');
  encode(dir, 'wide.mp4', '480x270');
  ffmpeg(['-i', 'clip.mp4', '-c', 'copy', '-f', 'mpegts', 'clip.ts'], dir);
  ffmpeg(['-i', 'clip.mp4', '-c', 'copy', '-f', 'flv', 'clip.flv'], dir);
  if (long) {
    encode(dir, 'long.mp4', '320x180', LONG_SECS);
    hls(dir, 'long', [], 'long.mp4');
  }
  writeFileSync(join(dir, 'enc.key'), Buffer.from('6b656c766f72612d746573742d6b6579', 'hex'));
  writeFileSync(join(dir, 'keyinfo'), `enc.key\n${join(dir, 'enc.key')}\n`);
  hls(dir, 'aes', ['-hls_key_info_file', 'keyinfo']);
  copyFileSync(join(dir, 'enc.key'), join(dir, 'aes/enc.key'));
  hls(dir, 'fmp4', ['-hls_segment_type', 'fmp4', '-hls_fmp4_init_filename', 'init.mp4']);
  hls(dir, 'plain', []);
  mkdirSync(join(dir, 'wide'));
  ffmpeg(['-i', 'wide.mp4', '-c', 'copy', '-hls_time', '2', '-hls_playlist_type', 'vod',
    '-hls_segment_filename', 'wide/s%d.ts', 'wide/index.m3u8'], dir);
  writeFileSync(join(dir, 'master.m3u8'), '#EXTM3U\n'
    + '#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x180,CODECS="avc1.42c00d,mp4a.40.2"\nplain/index.m3u8\n'
    + '#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=480x270,CODECS="avc1.42c015,mp4a.40.2"\nwide/index.m3u8\n');
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

const TYPES = {
  '.m3u8': 'application/vnd.apple.mpegurl', '.ts': 'video/mp2t', '.m4s': 'video/iso.segment',
  '.mp4': 'video/mp4', '.flv': 'video/x-flv', '.key': 'application/octet-stream', '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
};

// Serves `dir` on 127.0.0.1, never to be cached. `fault(req, res)` may answer a request itself
// (and return true), so a test can make a playlist die or a segment fail for a while.
export async function mediaSite(dir, { fault } = {}) {
  return startSite((req, res) => {
    if (fault && fault(req, res)) return;
    // Paths are looked up in lower case, so an address may spell the file name in capitals.
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname).toLowerCase()).replace(/^(\.\.[/\\])+/, '');
    const file = join(dir, path);
    if (!file.startsWith(dir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    const body = readFileSync(file);
    const type = TYPES[extname(file)] || 'application/octet-stream';
    const m = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
    if (m && (m[1] || m[2])) {
      const start = m[1] ? Number(m[1]) : Math.max(0, body.length - Number(m[2]));
      const end = m[1] && m[2] ? Math.min(Number(m[2]), body.length - 1) : body.length - 1;
      res.writeHead(206, {
        'Content-Type': type, 'Cache-Control': 'no-store', 'Content-Length': end - start + 1, 'Accept-Ranges': 'bytes',
        'Content-Range': `bytes ${start}-${end}/${body.length}`,
      });
      res.end(body.subarray(start, end + 1));
      return;
    }
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length, 'Accept-Ranges': 'bytes', 'Cache-Control': 'no-store' });
    res.end(body);
  });
}

// A detail record as the detail route answers it, one line per list of addresses.
export function detailOf(lines, extra = {}) {
  return {
    title: '测试影片', poster: '', kind: '电视剧', year: '2024', score: 8.6, remarks: '更新至第3集',
    sourceId: 'fx', sourceName: '测试源', vodId: '42',
    groups: lines.map((urls, i) => ({ name: `线路${i + 1}`, episodes: urls.map((url, j) => ({ name: `第${j + 1}集`, url })) })),
    ...extra,
  };
}

// A page of `serverUrl` with stand-in home, detail, settings and update modules, the player and
// the store loaded as window.__player and window.__store, and the library read.
export async function playerPage(browser, serverUrl, opts) {
  const page = await openPage(browser, opts);
  const stubs = {
    home: 'export async function renderHome(view) { view.innerHTML = \'<div data-page="home"></div>\'; return () => {}; }',
    detail: 'export function openDetail() {} export function closeDetail() {}',
    settings: 'export function openSettings() {} export function closeSettings() {} export function isSettingsOpen() { return false; }',
    update: 'export function initUpdater() {}',
  };
  for (const [name, body] of Object.entries(stubs)) {
    await page.route(`${serverUrl}/js/${name}.js`, (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body }));
  }
  await page.goto(`${serverUrl}/#/home`);
  await until(page, () => document.querySelector('[data-page="home"]'));
  await page.evaluate(async () => {
    window.__player = await import('/js/player.js');
    window.__store = await import('/js/store.js');
  });
  await until(page, () => window.__store.state.booted);
  return page;
}

// Opens a VOD playback of `detail` in the page.
export function play(page, detail, { groupIndex = 0, episodeIndex = 0, resume = false } = {}) {
  return page.evaluate((payload) => window.__player.openPlayer(payload), { detail, groupIndex, episodeIndex, resume });
}

export const videoTime = (page) => page.evaluate(() => document.getElementById('p-video')?.currentTime ?? -1);

// The browser, a kelvo-serve of the test file's own (given `server` options) and a media site
// (given `fault`; `long` adds the long clip), started before the file's tests and stopped after them.
export function useMediaFixtures({ server, fault, long } = {}) {
  const fx = {};
  before(async () => {
    fx.media = makeMedia({ long });
    [fx.browser, fx.server, fx.site] = await Promise.all([launch(), startServer(server), mediaSite(fx.media.dir, { fault })]);
  });
  after(async () => {
    await fx.browser?.close();
    await fx.server?.stop();
    await fx.site?.stop();
    fx.media?.remove();
  });
  return fx;
}
