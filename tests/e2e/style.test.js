// Design tokens as the browser computes them: both themes, the five accents (and the missing
// accent), the glow switch, motion levels, and the theme toggle's round trip through the store.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, launch, openPage, stubPages, until, useOwnServer } from './support.js';

let browser, server;
before(async () => { server = await useOwnServer(); browser = await launch(); });
after(async () => { await browser?.close(); await server?.stop(); });

async function open(viewport, before) {
  const page = await openPage(browser, { ...(viewport ? { viewport } : {}), before });
  await stubPages(page);
  await page.route(`${BASE}/api/settings`, (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(route.request().method() === 'PUT' ? JSON.parse(route.request().postData()) : {}) }));
  await page.goto(`${BASE}/#/home`);
  await until(page, () => document.querySelector('#view [data-page="home"]'));
  return page;
}

function tokens(page, attrs) {
  return page.evaluate((a) => {
    const root = document.documentElement;
    for (const [k, v] of Object.entries(a)) {
      if (v === null) root.removeAttribute(k); else root.setAttribute(k, v);
    }
    const cs = getComputedStyle(root);
    const get = (n) => cs.getPropertyValue(n).trim();
    return { bg: get('--bg'), text: get('--text'), accent: get('--accent'), accent2: get('--accent-2'),
      scheme: cs.colorScheme, body: getComputedStyle(document.body).backgroundColor };
  }, attrs);
}

test('themes and accents set their tokens', async () => {
  const page = await open();
  const themes = { midnight: ['#07080d', '#f5f1e8', 'dark', 'rgb(7, 8, 13)'], ivory: ['#f3eee4', '#211a10', 'light', 'rgb(243, 238, 228)'] };
  const accents = {
    gold: { midnight: ['#e8bb80', '#fbe0b6'], ivory: ['#a06a24', '#c9964b'] },
    jade: { midnight: ['#5fe0c2', '#b2f5e5'], ivory: ['#0f8f77', '#2fb79c'] },
    violet: { midnight: ['#b49cff', '#dccfff'], ivory: ['#6b4fd8', '#9479f0'] },
    rose: { midnight: ['#fb8ba0', '#ffc4d0'], ivory: ['#c9486a', '#e27490'] },
    ocean: { midnight: ['#74b9ff', '#bcdcff'], ivory: ['#2569c4', '#4d90e6'] },
  };
  for (const [theme, [bg, text, scheme, body]] of Object.entries(themes)) {
    for (const [accent, pairs] of Object.entries(accents)) {
      await page.evaluate(() => { document.body.style.transition = 'none'; });
      const got = await tokens(page, { 'data-theme': theme, 'data-accent': accent });
      assert.deepEqual(got, { bg, text, accent: pairs[theme][0], accent2: pairs[theme][1], scheme, body }, `${theme}/${accent}`);
    }
    // Without the attribute both themes fall back to the midnight gold pair.
    const bare = await tokens(page, { 'data-theme': theme, 'data-accent': null });
    assert.deepEqual([bare.accent, bare.accent2], ['#e8bb80', '#fbe0b6'], theme);
  }
});

test('glow off removes the ambient layer; motion off stops animations', async () => {
  const page = await open();
  await tokens(page, { 'data-glow': 'off' });
  assert.equal(await page.$eval('.ambient', (e) => getComputedStyle(e).display), 'none');
  await tokens(page, { 'data-glow': 'on', 'data-motion': 'off' });
  const off = await page.$eval('.aurora.a1', (e) => getComputedStyle(e).animationName);
  assert.equal(off, 'none');
  await tokens(page, { 'data-motion': 'full' });
  assert.equal(await page.$eval('.aurora.a1', (e) => getComputedStyle(e).animationName), 'drift1');
});

test('the theme toggle switches, repaints, saves and tells', async () => {
  const page = await open();
  const btn = () => page.$eval('#theme-toggle', (b) => [b.title, b.getAttribute('aria-label')]);
  assert.deepEqual(await btn(), ['切换到亮色主题', '切换到亮色主题']);
  await page.click('#theme-toggle');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'ivory');
  assert.deepEqual(await btn(), ['切换到深色主题', '切换到深色主题']);
  assert.equal(await page.textContent('#toast-root .toast.success'), '已切换到晨曦亮色主题');
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('kelvo.settings.v1')).theme), 'ivory');
  await page.click('#theme-toggle');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'midnight');
});

test('toasts stack upwards from 34px above the bottom, centred, as wide as a narrow window allows', async () => {
  // The page's clock stands still, so the toasts stay until they are measured, however slow the
  // machine is at running their entrance.
  const page = await open({ width: 420, height: 800 }, (p) => p.clock.install());
  await page.clock.pauseAt(Date.now() + 60_000);
  const boxes = await page.evaluate(async () => {
    const ui = await import('/js/ui.js');
    document.getElementById('toast-root').replaceChildren();
    ui.toast('第一条');
    ui.toast('一条很长的通知文字，'.repeat(6));
    const toasts = [...document.querySelectorAll('#toast-root .toast')];
    // Measured at rest, after the entrance.
    await Promise.all(toasts.flatMap((t) => t.getAnimations().map((a) => a.finished)));
    return toasts.map((t) => t.getBoundingClientRect().toJSON());
  });
  const [first, long] = boxes;
  assert.equal(Math.round(first.bottom), 800 - 34);
  assert.ok(long.bottom <= first.top, 'the newer toast sits above the older one');
  // 90vw of 420px; a box centred by left: 50% would have been held to half the window.
  assert.ok(long.width > 370 && long.width <= 378, `width ${long.width}`);
  for (const b of boxes) assert.ok(Math.abs(b.left - (420 - b.right)) < 1, 'centred');
});

// In the page: how a one-line text stands. An overflowing one must be a block line with an ellipsis
// (a flex row cuts its last glyph instead); one that fits shows its source count whole.
const oneLines = (page, selector) => page.$$eval(selector, (els) => els.map((el) => {
  const cs = getComputedStyle(el);
  const count = el.querySelector('.src-count');
  return {
    text: el.textContent,
    overflows: el.scrollWidth > el.clientWidth,
    ellipsis: cs.textOverflow === 'ellipsis' && cs.whiteSpace === 'nowrap' && ['block', 'flow-root', 'inline-block'].includes(cs.display),
    countWhole: !count || count.getBoundingClientRect().right <= el.getBoundingClientRect().right + 0.5,
  };
}));

test('card meta lines end with an ellipsis where they overflow, at the card sizes of the pages, in both themes', async () => {
  const videos = [
    { title: '一部名字很长很长的电视剧', year: '2024', kind: '自然人文历史纪录片', episodes: 124, sourceCount: 12 },
    { title: '短', year: '2024', sourceCount: 2 },
    { title: '单源', year: '2023', kind: 'movie', sourceName: '非常非常非常非常长的片源名字', sources: [{}] },
  ];
  const rows = [
    { name: 'home row', viewport: { width: 1000, height: 700 }, holder: 'row', variant: 'row' },
    { name: 'grid', viewport: { width: 1000, height: 700 }, holder: 'grid', variant: 'grid' },
    { name: 'search grid', viewport: { width: 1000, height: 700 }, holder: 'grid', variant: 'search' },
    { name: 'category masonry, two columns', viewport: { width: 520, height: 700 }, holder: 'masonry', variant: 'search' },
  ];
  for (const row of rows) {
    const page = await open(row.viewport);
    for (const theme of ['midnight', 'ivory']) {
      await page.evaluate(async ({ r, list, t }) => {
        document.documentElement.dataset.theme = t;
        const ui = await import('/js/ui.js');
        const cards = list.map((v, i) => ui.vodCard(v, { index: i, variant: r.variant }));
        document.getElementById('view').innerHTML = `<div class="${r.holder}">${cards
          .map((c) => (r.holder === 'masonry' ? `<div class="masonry-item">${c}</div>` : c)).join('')}</div>`;
      }, { r: row, list: videos, t: theme });
      const lines = await oneLines(page, '.card-meta');
      const where = `${row.name}, ${theme}`;
      assert.deepEqual(lines.filter((l) => l.overflows && !l.ellipsis), [], where);
      assert.deepEqual(lines.filter((l) => !l.overflows && !l.countWhole), [], where);
      // The long lines do overflow at these sizes (a single site is named on search cards only),
      // and the short one fits with its "2 源" whole.
      assert.deepEqual(lines.map((l) => l.overflows), [true, false, row.variant === 'search'], where);
      assert.equal(lines[1].text, '20242 源', where);
    }
    await page.close();
  }
});
