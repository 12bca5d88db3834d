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
