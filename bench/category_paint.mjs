// Benchmark: the category page appending a load-more page of 240 merged works from 20 fixture
// sites. For each of several sections it prints the reply's own transfer time (request start to last
// byte, from the browser's resource timing) beside the time from the reply's last byte to the grid
// painted, and their ratio (painting should cost less than the transfer).
// The test helpers want the address of the shared test server; this script starts its own.
process.env.KELVO_URL ||= 'http://127.0.0.1:0';
const { launch, openPage, stubPages, startServer, startSite } = await import('../tests/e2e/support.js');

const SITES = 20;
const ITEMS_PER_PAGE = 12;
// One class per section, so each page of a section is 20 sites x 12 works = 240 distinct works.
const CLASSES = [
  ['cn-drama', '国产剧'], ['kr-drama', '韩剧'], ['us-drama', '美剧'], ['anime', '日本动漫'],
  ['sci-fi', '科幻片'], ['suspense', '悬疑片'], ['comedy', '喜剧片'],
];
const WAIT_MS = 60000;

function item(site, typeId, page, i) {
  return {
    vod_id: `${site}-${typeId}-${page}-${i}`, vod_name: `站${site} 类${typeId} 第${page}页 作品${i}`,
    type_id: typeId, type_name: CLASSES[typeId - 1][1], vod_pic: '', vod_remarks: '更新至' + (i + 1) + '集',
    vod_year: String(2000 + ((site + i) % 25)), vod_score: ((site * 7 + i) % 90 / 10).toFixed(1), vod_area: '',
    vod_play_from: 'm3u8', vod_play_url: Array.from({ length: 1 + (i % 5) }, (_, e) => `第${e + 1}集$http://127.0.0.1:9/${e}.m3u8`).join('#'),
  };
}

function cmsSite(index) {
  return startSite((req, res) => {
    const q = new URL(req.url, 'http://x').searchParams;
    const body = q.get('ac') === 'list'
      ? { code: 1, list: [], class: CLASSES.map(([, name], k) => ({ type_id: k + 1, type_name: name })) }
      : { code: 1, page: Number(q.get('pg')), list: Array.from({ length: ITEMS_PER_PAGE }, (_, i) => item(index, Number(q.get('t')), Number(q.get('pg')), i)) };
    res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(JSON.stringify(body));
  });
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

// Arms an observer that resolves, once the grid holds `target` items and a frame has been painted
// after that, with the load-more reply's transfer time and the paint time after its last byte.
function armMeasure(target) {
  window.__measure = new Promise((resolve) => {
    const body = document.getElementById('cat-body');
    const mo = new MutationObserver(() => {
      if (body.querySelectorAll('#cat-masonry .masonry-item').length < target) return;
      mo.disconnect();
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => {
          const painted = performance.now();
          const entry = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/category') && e.name.includes('pg=2')).pop();
          resolve({ transfer: entry.responseEnd - entry.startTime, paint: painted - entry.responseEnd });
        };
        ch.port2.postMessage(0);
      });
    });
    mo.observe(body, { childList: true, subtree: true });
  });
}

const sites = await Promise.all(Array.from({ length: SITES }, (_, i) => cmsSite(i)));
const server = await startServer({ sources: {
  vod: sites.map((s, i) => ({ id: 'site' + i, name: '片源' + i, url: s.origin + '/api.php', enabled: true })), live: [],
} });
const browser = await launch();
const rows = [];
try {
  for (const [section] of CLASSES) {
    const page = await openPage(browser, { viewport: { width: 1600, height: 1000 } });
    await stubPages(page, { base: server.url });
    await page.unroute(`${server.url}/js/category.js`);
    await page.goto(`${server.url}/#/category?section=${section}`);
    await page.waitForFunction((n) => document.querySelectorAll('#cat-masonry .masonry-item').length === n
      && document.querySelector('[data-cat-more]'), SITES * ITEMS_PER_PAGE, { timeout: WAIT_MS });
    await page.evaluate(armMeasure, 2 * SITES * ITEMS_PER_PAGE);
    await page.click('[data-cat-more]');
    const r = await page.evaluate(() => window.__measure);
    rows.push({ section, ...r });
    await page.context().close();
  }
} finally {
  await browser.close();
  await server.stop();
  await Promise.all(sites.map((s) => s.stop()));
}

console.log(`category load-more: ${SITES} sites, ${SITES * ITEMS_PER_PAGE} works appended to ${SITES * ITEMS_PER_PAGE} shown`);
for (const r of rows) {
  console.log(`  ${r.section.padEnd(9)} transfer ${r.transfer.toFixed(1).padStart(7)} ms   paint ${r.paint.toFixed(1).padStart(7)} ms   paint/transfer ${(r.paint / r.transfer).toFixed(2)}`);
}
const t = median(rows.map((r) => r.transfer));
const p = median(rows.map((r) => r.paint));
console.log(`  median    transfer ${t.toFixed(1).padStart(7)} ms   paint ${p.toFixed(1).padStart(7)} ms   paint/transfer ${(p / t).toFixed(2)}`);
