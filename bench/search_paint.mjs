// Search page paint cost: 240 merged results from 20 fixture sites, timed from the reply's arrival
// (its Resource Timing responseEnd) to the first frame after the grid is in the page, printed beside
// the reply's own transfer time (requestStart to responseEnd, server cache warm). Run by `make bench`.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BIN_DIR = process.env.KELVO_BIN_DIR || join(ROOT, 'build/bin');
const SITES = 20;
const PER_SITE = 12;
const RUNS = 15;
const QUERY = '星际';

function site(index) {
  const list = Array.from({ length: PER_SITE }, (_, i) => ({
    vod_id: index * 100 + i, vod_name: `${QUERY}档案 ${index}号${i}`, type_id: 1, type_name: '电影',
    vod_pic: `/poster/${index}-${i}.jpg`, vod_remarks: '更新至' + (i + 1) + '集', vod_year: String(1990 + i),
    vod_area: '', vod_score: (5 + (i % 5)).toFixed(1), vod_play_from: 'm3u8', vod_play_url: '第1集$http://127.0.0.1:9/a.m3u8',
  }));
  const body = JSON.stringify({ code: 1, msg: '数据列表', page: 1, pagecount: 1, limit: '20', total: list.length, list });
  const server = createServer((req, res) => {
    if (req.url.startsWith('/poster/')) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(body);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

async function startServe(vod) {
  const home = mkdtempSync(join(tmpdir(), 'kelvo-bench-'));
  writeFileSync(join(home, 'sources.json'), JSON.stringify({ vod, live: [] }));
  const child = spawn(join(BIN_DIR, 'kelvo-serve'), ['--port', '0'], {
    env: { ...process.env, KELVO_HOME: home, KELVO_RATING_ORIGIN: 'http://127.0.0.1:9' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error('kelvo-serve not ready in 20 s')), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /http:\/\/127\.0\.0\.1:\d+/.exec(out);
      if (m) { clearTimeout(timer); ok(m[0]); }
    });
  });
  return { url, stop: () => { child.kill('SIGTERM'); rmSync(home, { recursive: true, force: true }); } };
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const sites = await Promise.all(Array.from({ length: SITES }, (_, i) => site(i)));
const vod = sites.map((s, i) => ({ id: 's' + i, name: '站点' + i, url: `http://127.0.0.1:${s.address().port}/api.php`, enabled: true }));
const serve = await startServe(vod);
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--disable-gpu'] });
try {
  const page = await (await browser.newContext({ viewport: { width: 1600, height: 900 } })).newPage();
  await page.goto(`${serve.url}/#/search?wd=${encodeURIComponent(QUERY)}`);
  await page.waitForFunction(() => document.querySelector('.search-grid [data-card]'), undefined, { timeout: 30000 });
  const cards = await page.$$eval('.search-grid [data-card]', (c) => c.length);
  const paint = [];
  const transfer = [];
  const script = [];
  let bytes = 0;
  for (let i = 0; i < RUNS; i++) {
    // Submitting the query on show runs the search again in place; the server answers from its cache.
    const m = await page.evaluate(() => new Promise((done) => {
      performance.clearResourceTimings();
      const old = document.querySelector('.search-grid');
      const obs = new MutationObserver(() => {
        const grid = document.querySelector('.search-grid');
        if (!grid || grid === old) return;
        obs.disconnect();
        const inserted = performance.now();
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => {
            const painted = performance.now();
            const e = performance.getEntriesByType('resource').filter((r) => r.name.includes('/api/search')).pop();
            done({ script: inserted - e.responseEnd, paint: painted - e.responseEnd, transfer: e.responseEnd - e.requestStart, bytes: e.encodedBodySize });
          };
          ch.port2.postMessage(0);
        });
      });
      obs.observe(document.getElementById('view'), { childList: true, subtree: true });
      document.querySelector('.search-submit').click();
    }));
    paint.push(m.paint);
    script.push(m.script);
    transfer.push(m.transfer);
    bytes = m.bytes;
  }
  // Reference: one frame of this page with a one-line change, the floor under any paint.
  const frames = [];
  for (let i = 0; i < RUNS; i++) {
    frames.push(await page.evaluate(() => new Promise((done) => {
      const t0 = performance.now();
      document.querySelector('.search-meta .stat b').textContent = String(Math.random()).slice(2, 5);
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => done(performance.now() - t0);
        ch.port2.postMessage(0);
      });
    })));
  }
  const p = median(paint);
  const t = median(transfer);
  console.log(`search page: ${cards} cards from ${SITES} sites, reply ${(bytes / 1024).toFixed(0)} KiB, ${RUNS} runs`);
  console.log(`  reply transfer (median)   ${t.toFixed(1)} ms`);
  console.log(`  arrival to grid in page   ${median(script).toFixed(1)} ms`);
  console.log(`  arrival to painted grid   ${p.toFixed(1)} ms`);
  const f = median(frames);
  console.log(`  one frame, one-line change ${f.toFixed(1)} ms  (reference: the page's own frame cost)`);
  console.log(`  paint / transfer          ${(p / t).toFixed(2)}  (below 1: painting costs less than the transfer)`);
  console.log(`  paint beyond one frame / transfer ${(Math.max(0, p - f) / t).toFixed(2)}`);
} finally {
  await browser.close();
  serve.stop();
  for (const s of sites) s.close();
}
