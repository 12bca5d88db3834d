// What the window benchmarks share: fixture collection sites, a kelvo-serve child, a proxy that
// puts a measuring script into the program's pages, Xvfb, the window (kelvora-web-view-probe) and
// the memory of its processes.
//
// The proxy stands between the window and kelvo-serve: it hands every request on (as the page's
// own, so the server's local-origin rule lets it through), adds the measuring script to the pages
// it serves, answers the update check itself, and serves pages and files of the bench's own. The
// script asks the proxy what to do next and posts back what it measured, so the page and the bench
// talk over plain HTTP on loopback.
import { spawn } from 'node:child_process';
import { createServer, request as httpRequest } from 'node:http';
import { mkdtempSync, writeFileSync, rmSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const BIN_DIR = process.env.KELVO_BIN_DIR || join(ROOT, 'build/bin');
export const QUERY = '星际';
export const MiB = 1024 * 1024;

// ---- fixture sites and kelvo-serve -----------------------------------------------------------

// A poster: a PNG of `w` x `h` in one colour, as many bytes to decode as a real poster of its size.
export function posterPng(w, h, [r, g, b]) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.alloc(1 + w * 3);
  for (let x = 0; x < w; x++) row.set([r, g, b], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// One collection site answering every request with the same `perSite` works, whose posters load.
export function site(index, perSite) {
  const list = Array.from({ length: perSite }, (_, i) => ({
    vod_id: index * 100 + i, vod_name: `${QUERY}档案 ${index}号${i}`, type_id: 1, type_name: '电影',
    vod_pic: `/poster/${index}-${i}.jpg`, vod_remarks: '更新至' + (i + 1) + '集', vod_year: String(1990 + i),
    vod_area: '', vod_score: (5 + (i % 5)).toFixed(1), vod_play_from: 'm3u8', vod_play_url: '第1集$http://127.0.0.1:9/a.m3u8',
  }));
  const body = JSON.stringify({ code: 1, msg: '数据列表', page: 1, pagecount: 1, limit: '20', total: list.length, list });
  const server = createServer((req, res) => {
    if (req.url.startsWith('/poster/')) {
      const i = Number(/-(\d+)\./.exec(req.url)?.[1] ?? 0);
      res.writeHead(200, { 'Content-Type': 'image/png' });
      res.end(posterPng(270, 400, [40 + index * 9, 60 + i * 13, 90]));
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(body);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

export function waitForLine(stream, pattern, what, ms = 20000) {
  return new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error(`${what} not ready in ${ms / 1000} s`)), ms);
    stream.on('data', (d) => {
      out += d;
      const m = pattern.exec(out);
      if (m) { clearTimeout(timer); ok(m); }
    });
  });
}

export async function startServe(vod) {
  const home = mkdtempSync(join(tmpdir(), 'kelvo-pace-serve-'));
  writeFileSync(join(home, 'sources.json'), JSON.stringify({ vod, live: [] }));
  const child = spawn(join(BIN_DIR, 'kelvo-serve'), ['--port', '0'], {
    env: { ...process.env, KELVO_HOME: home, KELVO_RATING_ORIGIN: 'http://127.0.0.1:9', KELVO_UPDATE_URL: 'http://127.0.0.1:9/m.json' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const m = await waitForLine(child.stdout, /http:\/\/127\.0\.0\.1:(\d+)/, 'kelvo-serve');
  return { port: Number(m[1]), url: m[0], stop: () => { child.kill('SIGTERM'); rmSync(home, { recursive: true, force: true }); } };
}

// ---- the measuring script the proxy adds to every page ---------------------------------------

export const PACE_SCRIPT = `(() => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const until = async (test, ms = 30000) => {
    const end = performance.now() + ms;
    while (!test()) { if (performance.now() > end) throw new Error('timed out'); await frame(); }
  };
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  // Frames a second over \`ms\`. With \`paint\`, a one-pixel mark in a corner changes on every frame, so
  // that each callback stands for a frame the window has to paint; a page with nothing to repaint
  // otherwise counts callbacks that no display would show.
  const fps = async (ms, paint) => {
    const mark = paint ? document.body.appendChild(Object.assign(document.createElement('div'), {
      style: 'position:fixed;left:0;bottom:0;width:1px;height:1px;z-index:2147483647;pointer-events:none',
    })) : null;
    let n = 0; const t0 = await frame(); let t = t0;
    while (t - t0 < ms) {
      if (mark) mark.style.background = n % 2 ? '#08090d' : '#09090d';
      t = await frame(); n++;
    }
    mark?.remove();
    return n * 1000 / (t - t0);
  };
  // Click to the first frame that shows the overlay, and to the end of its opening animations.
  const open = async (click, selector) => {
    const t0 = performance.now();
    click();
    await until(() => document.querySelector(selector));
    await frame();
    const shown = performance.now() - t0;
    const el = document.querySelector(selector);
    await Promise.all(el.getAnimations({ subtree: true }).filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {})));
    await frame();
    return { shown, settled: performance.now() - t0 };
  };
  const ops = {
    ready: async () => ({}),
    wait: async ({ selector, count = 1 }) => { await until(() => document.querySelectorAll(selector).length >= count); return {}; },
    go: async ({ hash, selector, count = 1 }) => {
      location.hash = hash;
      await until(() => document.querySelectorAll(selector).length >= count);
      return {};
    },
    settle: async ({ ms }) => { await pause(ms); return {}; },
    eval: async ({ expr }) => ({ value: await (0, eval)(expr) }),
    fps: async ({ ms, paint = false }) => ({ fps: await fps(ms, paint) }),
    drawer: async () => {
      const r = await open(() => document.getElementById('open-settings').click(), '.drawer-layer .drawer');
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      await until(() => !document.querySelector('.drawer-layer'), 10000).catch(() => {});
      return r;
    },
    update: async () => {
      const r = await open(() => window.dispatchEvent(new Event('kelvo:check-update')), '.update-overlay.show .update-dialog');
      document.querySelector('.update-overlay [data-up="later"]')?.click();
      await until(() => !document.querySelector('.update-overlay'), 10000).catch(() => {});
      return r;
    },
  };
  const send = (body) => fetch('/__pace/report', { method: 'POST', body: JSON.stringify(body) });
  const loop = async () => {
    for (;;) {
      const cmd = await (await fetch('/__pace/next', { cache: 'no-store' })).json();
      try { send({ id: cmd.id, ok: true, ...(await ops[cmd.op](cmd)) }); }
      catch (e) { send({ id: cmd.id, ok: false, error: String(e) }); }
    }
  };
  const painted = () => requestAnimationFrame(() => setTimeout(() => send({ event: 'painted', at: performance.now() })));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', painted); else painted();
  const content = () => document.querySelector('.home-in .home-sections') || document.querySelector('.plain-page');
  until(content, 60000).then(frame).then(() => send({ event: 'content' })).catch(() => {});
  loop();
})();`;

// A plain static page: some text on the page's own dark background, nothing moving.
const PLAIN_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>plain</title></head>
<body style="margin:0;background:#08090d;color:#f5f1e8;font:15px sans-serif">
<main class="plain-page" style="padding:100px 54px"><h1>澄川剧坊</h1>${'<p>一段普通的文字，没有动画，也没有滤镜。</p>'.repeat(40)}</main>
</body></html>`;

const UPDATE_REPLY = {
  checkedAt: 1, currentVersion: '1.1.0', downloadAvailable: false, downloadUrl: '', hasUpdate: true,
  latestVersion: '9.9.0', mandatory: false, notes: ['更快的搜索'], portableUrl: '', publishedAt: '2025-03-07',
  releasePage: 'https://kelvora.app/#download', sha256: 'a'.repeat(64), size: 52428800,
};

// ---- the proxy -------------------------------------------------------------------------------

// `extra(path)` may answer a path itself with { type, bytes } (bytes absent: 404).
// `css`, when given, is added to every page as a style sheet of its own (to try rules without
// changing the program's files).
export function startProxy(servePort, extra = () => null, css = '') {
  const commands = [];
  let waiting = null; // the page's pending /__pace/next
  const events = [];
  const listeners = [];
  let nextId = 1;
  const state = { update: false };
  const emit = (body) => {
    const at = performance.now();
    events.push({ ...body, at_bench: at });
    for (const l of [...listeners]) l({ ...body, at_bench: at });
  };
  const hand = () => {
    if (waiting && commands.length) { const res = waiting; waiting = null; res.end(JSON.stringify(commands.shift())); }
  };
  const server = createServer((req, res) => {
    const path = req.url.split('?')[0];
    if (path === '/__pace/next') { waiting = res; hand(); return; }
    if (path === '/__pace/report') {
      let body = '';
      req.on('data', (d) => { body += d; });
      req.on('end', () => { res.end('{}'); emit(JSON.parse(body)); });
      return;
    }
    if (path === '/__pace.js') {
      res.writeHead(200, { 'Content-Type': 'text/javascript' });
      const style = css ? `document.documentElement.appendChild(Object.assign(document.createElement('style'), { textContent: ${JSON.stringify(css)} }));\n` : '';
      res.end(style + PACE_SCRIPT);
      return;
    }
    if (path === '/__plain.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(PLAIN_PAGE.replace('</head>', '<script src="/__pace.js"></script></head>'));
      return;
    }
    const own = extra(path);
    if (own) {
      res.writeHead(own.bytes ? 200 : 404, { 'Content-Type': own.type, 'Cache-Control': 'no-store' });
      res.end(own.bytes ?? '');
      return;
    }
    if (path === '/api/update/check') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(state.update ? UPDATE_REPLY : { ...UPDATE_REPLY, hasUpdate: false, latestVersion: '1.1.0' }));
      return;
    }
    const headers = { ...req.headers, host: `127.0.0.1:${servePort}` };
    for (const h of ['origin', 'referer', 'sec-fetch-site']) delete headers[h];
    const up = httpRequest({ host: '127.0.0.1', port: servePort, method: req.method, path: req.url, headers }, (ur) => {
      const type = ur.headers['content-type'] || '';
      if (!type.startsWith('text/html')) { res.writeHead(ur.statusCode, ur.headers); ur.pipe(res); return; }
      const parts = [];
      ur.on('data', (d) => parts.push(d));
      ur.on('end', () => {
        const page = Buffer.concat(parts).toString('utf8').replace('</head>', '<script src="/__pace.js"></script></head>');
        const out = { ...ur.headers };
        delete out['content-length'];
        res.writeHead(ur.statusCode, out);
        res.end(page);
      });
    });
    up.on('error', () => { res.writeHead(502); res.end(); });
    req.pipe(up);
  });
  const run = (op, args = {}, ms = 120000) => new Promise((ok, fail) => {
    const id = nextId++;
    const timer = setTimeout(() => fail(new Error(`${op}: no report in ${ms / 1000} s`)), ms);
    const l = (e) => {
      if (e.id !== id) return;
      listeners.splice(listeners.indexOf(l), 1);
      clearTimeout(timer);
      if (e.ok) ok(e); else fail(new Error(`${op}: ${e.error}`));
    };
    listeners.push(l);
    commands.push({ id, op, ...args });
    hand();
  });
  const event = (name, ms = 90000) => new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error(`no ${name} event in ${ms / 1000} s`)), ms);
    const l = (e) => {
      if (e.event !== name) return;
      listeners.splice(listeners.indexOf(l), 1);
      clearTimeout(timer);
      ok(e);
    };
    listeners.push(l);
  });
  const reset = () => { commands.length = 0; if (waiting) { waiting.destroy(); waiting = null; } };
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({ server, port: server.address().port, run, event, state, reset })));
}

// ---- Xvfb, the window and its memory ---------------------------------------------------------

export async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const m = await waitForLine(child.stdio[3], /(\d+)\n/, 'Xvfb', 10000);
  return { display: ':' + m[1], stop: () => child.kill('SIGTERM') };
}

export function descendants(pid) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parent.set(Number(name), ppid);
    } catch { /* gone meanwhile */ }
  }
  const all = [pid];
  for (let grew = true; grew;) {
    grew = false;
    for (const [p, pp] of parent) if (all.includes(pp) && !all.includes(p)) { all.push(p); grew = true; }
  }
  return all;
}

export function pss(pid) {
  let total = 0;
  for (const p of descendants(pid)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]) * 1024;
    } catch { /* gone meanwhile */ }
  }
  return total;
}

export function startWindow(display, origin, url, dataHome, cacheHome, extraEnv = {}) {
  const t0 = performance.now();
  const child = spawn(join(BIN_DIR, 'kelvora-web-view-probe'), [url, origin], {
    env: { ...process.env, DISPLAY: display, KELVO_HOME: dataHome, XDG_CACHE_HOME: cacheHome, ALSOFT_DRIVERS: 'null', SPDLOG_LEVEL: 'warn', ...extraEnv },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const exited = new Promise((ok) => child.on('exit', ok));
  return { t0, pid: child.pid, stop: async () => { child.kill('SIGTERM'); await exited; } };
}

