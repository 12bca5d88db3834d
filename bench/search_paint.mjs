// Search page paint cost in chromium: 240 merged results from 20 fixture sites, timed from the
// reply's arrival (its Resource Timing responseEnd) to the first frame after the grid is in the page,
// beside the floor: the same grid markup put into a page with minimal CSS, to its first frame. The
// same markup put into the program's page shows what its styles cost alone. The reply's own transfer
// time (server cache warm) is printed for scale. Run by `make bench`; `--css RULES` adds rules to the
// program's page (to find out what a rule costs).
import { chromium } from 'playwright-core';
import { QUERY, site, startServe } from './support/window.mjs';

const SITES = 20;
const PER_SITE = 12;
const RUNS = 15;
const cssAt = process.argv.indexOf('--css');
const CSS = cssAt > 0 ? process.argv[cssAt + 1] : '';

// The floor: the grid's own markup under a few plain rules, as a page with no design would show it.
const FLOOR_PAGE = `<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; background: #07080d; color: #f5f1e8; font: 15px/1.55 sans-serif; }
main { padding: 100px 54px; }
.search-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(176px, 1fr)); gap: 26px 20px; }
.search-grid img { display: block; width: 100%; aspect-ratio: 2 / 3; }
.search-grid * { margin: 0; }
</style></head><body><main id="floor"></main></body></html>`;


const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const sites = await Promise.all(Array.from({ length: SITES }, (_, i) => site(i, PER_SITE)));
const vod = sites.map((s, i) => ({ id: 's' + i, name: '站点' + i, url: `http://127.0.0.1:${s.address().port}/api.php`, enabled: true }));
const serve = await startServe(vod);
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--disable-gpu'] });
try {
  const page = await (await browser.newContext({ viewport: { width: 1600, height: 900 } })).newPage();
  await page.goto(`${serve.url}/#/search?wd=${encodeURIComponent(QUERY)}`);
  await page.waitForFunction(() => document.querySelector('.search-grid [data-card]'), undefined, { timeout: 30000 });
  if (CSS) await page.addStyleTag({ content: CSS });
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
  // The same markup put in place of the grid, in this page and in the floor page, to the next frame.
  const markup = await page.$eval('.search-grid', (g) => g.outerHTML);
  const insert = (into) => page.evaluate(({ html, into }) => new Promise((done) => {
    const t0 = performance.now();
    if (into) document.getElementById(into).innerHTML = html;
    else document.querySelector('.search-grid').outerHTML = html;
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => done(performance.now() - t0);
      ch.port2.postMessage(0);
    });
  }), { html: markup, into });
  const inPage = [];
  for (let i = 0; i < RUNS; i++) inPage.push(await insert(null));
  await page.route(`${serve.url}/__floor.html`, (route) => route.fulfill({ contentType: 'text/html; charset=utf-8', body: FLOOR_PAGE }));
  await page.goto(`${serve.url}/__floor.html`);
  const floor = [];
  for (let i = 0; i < RUNS; i++) {
    await page.evaluate(() => { document.getElementById('floor').innerHTML = ''; });
    floor.push(await insert('floor'));
  }
  const p = median(paint);
  const t = median(transfer);
  const f = median(floor);
  console.log(`search page: ${cards} cards from ${SITES} sites, reply ${(bytes / 1024).toFixed(0)} KiB, ${RUNS} runs (medians)${CSS ? ' with ' + CSS : ''}; reference: the floor page`);
  console.log(`  floor: the same grid markup, minimal CSS, to its first frame   ${f.toFixed(1)} ms   1.00`);
  console.log(`  reply arrival to painted grid                                  ${p.toFixed(1)} ms   ${(p / f).toFixed(2)}  (aim: at most 1.50)`);
  console.log(`    of which arrival to grid in page (script)                    ${median(script).toFixed(1)} ms`);
  console.log(`  the same markup in the program's page to its first frame       ${median(inPage).toFixed(1)} ms   ${(median(inPage) / f).toFixed(2)}`);
  console.log(`  for scale: the reply's transfer                                ${t.toFixed(1)} ms   ${(t / f).toFixed(2)}`);
} finally {
  await browser.close();
  serve.stop();
  for (const s of sites) s.close();
}
