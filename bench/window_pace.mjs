// The real window's pace under Xvfb: the program's own window code (kelvora-web-view-probe) on the
// program's own pages (kelvo-serve with 20 fixture sites), each figure beside a plain static page in
// the same window in the same run: the idle frame rate (requestAnimationFrame callbacks over a few
// seconds, each page changing one pixel on every frame so that every callback is a painted frame),
// the time the settings drawer and the update dialog take to open, the memory of the window's
// processes (PSS of the probe, WebKitWebProcess and WebKitNetworkProcess) idle on home and after
// five pages, and start to home content (warm, and without a shader cache or web view data).
// Run by `make bench`; `node bench/window_pace.mjs --env NAME=VALUE ...` passes settings to the window,
// `--css RULES` adds rules to every page (to find out what a rule costs), `--no-starts` leaves out
// the start times.
import { mkdtempSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN_DIR, MiB, QUERY, site, startServe, startProxy, startXvfb, startWindow, pss } from './support/window.mjs';

const SITES = 20;
const PER_SITE = 12;
const FPS_MS = 4000;
const SETTLE_MS = 1500;
const STARTS = 5;

const extraEnv = {};
let css = '';
let startRuns = STARTS;
for (let i = 2; i < process.argv.length; i++) {
  if (process.argv[i] === '--css') css = process.argv[++i];
  if (process.argv[i] === '--no-starts') startRuns = 0;
  if (process.argv[i] === '--env') {
    const [k, ...v] = process.argv[++i].split('=');
    extraEnv[k] = v.join('=');
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const fmt = (x, d = 1) => x.toFixed(d);

// ---- the run ---------------------------------------------------------------------------------

if (!existsSync(join(BIN_DIR, 'kelvora-web-view-probe'))) {
  console.log(`window pace: ${join(BIN_DIR, 'kelvora-web-view-probe')} is not built; skipped`);
  process.exit(0);
}
const sites = await Promise.all(Array.from({ length: SITES }, (_, i) => site(i, PER_SITE)));
const vod = sites.map((s, i) => ({ id: 's' + i, name: '站点' + i, url: `http://127.0.0.1:${s.address().port}/api.php`, enabled: true }));
const serve = await startServe(vod);
const proxy = await startProxy(serve.port, undefined, css);
const origin = `http://127.0.0.1:${proxy.port}`;
const xvfb = await startXvfb();
const scratch = mkdtempSync(join(tmpdir(), 'kelvo-pace-'));
const results = {};
try {
  // One window on the given page: start to its first paint and to its content shown; then `more`.
  // Both pages' content is taken at the first frame callback after the frame that drew it, so the
  // plain page is measured as home is: its first frame painted, not only begun.
  const session = async (name, path, { fresh = true, more } = {}) => {
    const data = join(scratch, fresh ? name + '-data' : 'warm-data');
    const cache = join(scratch, fresh ? name + '-cache' : 'warm-cache');
    proxy.reset();
    const painted = proxy.event('painted');
    const content = proxy.event('content');
    const w = startWindow(xvfb.display, origin, origin + path, data, cache, extraEnv);
    try {
      const p = await painted;
      const c = await content;
      const out = { paint: p.at_bench - w.t0, content: c.at_bench - w.t0 };
      if (more) Object.assign(out, await more(w));
      return out;
    } finally {
      await w.stop();
    }
  };

  // Warm the shared folders and the server's caches once, then the starts.
  await session('warmup-plain', '/__plain.html', { fresh: false });
  await session('warmup-home', '/#/home', { fresh: false });
  const starts = { plainWarm: [], homeWarm: [], plainCold: [], homeCold: [] };
  for (let i = 0; i < startRuns; i++) {
    starts.plainWarm.push((await session('pw' + i, '/__plain.html', { fresh: false })).content);
    starts.homeWarm.push((await session('hw' + i, '/#/home', { fresh: false })).content);
    starts.plainCold.push((await session('pc' + i, '/__plain.html')).content);
    starts.homeCold.push((await session('hc' + i, '/#/home')).content);
  }

  // The plain page idle: frame rate and memory.
  const plain = await session('plain', '/__plain.html', {
    more: async (w) => {
      await proxy.run('settle', { ms: SETTLE_MS });
      const still = (await proxy.run('fps', { ms: FPS_MS })).fps;
      const { fps } = await proxy.run('fps', { ms: FPS_MS, paint: true });
      return { still, fps, pss: pss(w.pid) };
    },
  });

  // The program's pages: home idle, search with 240 results, the overlays, five pages, home again.
  const app = await session('app', '/#/home', {
    more: async (w) => {
      const out = {};
      await proxy.run('settle', { ms: SETTLE_MS });
      out.homeFps = (await proxy.run('fps', { ms: FPS_MS, paint: true })).fps;
      out.homePss = pss(w.pid);
      await proxy.run('go', { hash: '#/search?wd=' + encodeURIComponent(QUERY), selector: '.search-grid [data-card]', count: SITES * PER_SITE });
      await proxy.run('settle', { ms: SETTLE_MS });
      out.searchCards = SITES * PER_SITE;
      out.searchFps = (await proxy.run('fps', { ms: FPS_MS, paint: true })).fps;
      out.drawer = [];
      for (let i = 0; i < 3; i++) out.drawer.push(await proxy.run('drawer'));
      proxy.state.update = true;
      out.update = [];
      for (let i = 0; i < 3; i++) out.update.push(await proxy.run('update'));
      proxy.state.update = false;
      for (const [hash, selector] of [['#/category', '.view-in'], ['#/live', '.view-in'], ['#/library', '.view-in'],
        ['#/search?wd=' + encodeURIComponent('档案'), '.search-grid [data-card]'], ['#/home', '.home-in .home-sections']]) {
        await proxy.run('go', { hash, selector });
        await proxy.run('settle', { ms: SETTLE_MS });
      }
      await proxy.run('settle', { ms: SETTLE_MS * 2 });
      out.afterPss = pss(w.pid);
      return out;
    },
  });
  Object.assign(results, { starts, plain, app });

  const env = (Object.keys(extraEnv).length ? ' ' + Object.entries(extraEnv).map(([k, v]) => `${k}=${v}`).join(' ') : '') + (css ? ` with ${css}` : '');
  console.log(`window pace (kelvora-web-view-probe under Xvfb 1920x1080${env}); reference: a plain static page in the same window`);
  console.log(`  idle frame rate, a one-pixel change on every frame of each page (a page that repaints nothing runs its callbacks unpainted: plain ${fmt(plain.still)} a second)`);
  console.log(`                       plain ${fmt(plain.fps)} fps | home ${fmt(app.homeFps)} fps = ${fmt(app.homeFps / plain.fps, 2)} x | search, ${app.searchCards} results ${fmt(app.searchFps)} fps = ${fmt(app.searchFps / plain.fps, 2)} x  (aim: at least 0.8 x)`);
  const shown = (xs) => `shown ${fmt(median(xs.map((x) => x.shown)), 0)} ms, settled ${fmt(median(xs.map((x) => x.settled)), 0)} ms`;
  console.log(`  overlays (median of 3, over the search page)  drawer ${shown(app.drawer)} | update dialog ${shown(app.update)}  (aim: open within 300 ms)`);
  console.log(`  memory, PSS of the window's processes  plain ${fmt(plain.pss / MiB, 0)} MiB | home ${fmt(app.homePss / MiB, 0)} MiB = ${fmt(app.homePss / plain.pss, 2)} x (aim: at most 2 x) | after five pages ${fmt(app.afterPss / MiB, 0)} MiB = ${fmt(app.afterPss / plain.pss, 2)} x, ${fmt((app.afterPss / app.homePss - 1) * 100, 0)}% above home idle (aim: within 20%)`);
  if (startRuns) {
    const pw = median(starts.plainWarm);
    const pc = median(starts.plainCold);
    console.log(`  start, median of ${startRuns}   warm: plain page shown ${fmt(pw, 0)} ms | home content shown ${fmt(median(starts.homeWarm), 0)} ms = ${fmt(median(starts.homeWarm) / pw, 2)} x  (aim: at most 1.5 x)`);
    console.log(`                       no shader cache, fresh web view data: plain page shown ${fmt(pc, 0)} ms | home content shown ${fmt(median(starts.homeCold), 0)} ms = ${fmt(median(starts.homeCold) / pw, 2)} x the warm plain page, ${fmt(median(starts.homeCold) / pc, 2)} x the cold one  (aim: at most 2 x)`);
  }
  if (process.env.PACE_JSON) writeFileSync(process.env.PACE_JSON, JSON.stringify(results, null, 2));
} finally {
  xvfb.stop();
  proxy.server.close();
  serve.stop();
  for (const s of sites) s.close();
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(0);
