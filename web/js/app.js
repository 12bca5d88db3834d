// Application shell: start-up order, hash router, top bar, theme toggle, desktop title bar,
// page-wide card clicks, keyboard shortcuts and the quick-search palette.
import { api, imgUrl } from './api.js';
import {
  state, loadCachedSettings, applyPrefs, updateSettingsLocal, resolvedTheme,
  refreshSettings, refreshSources, refreshLibrary, markBooted, addRecent, on, flushAll,
} from './store.js';
import { icon, esc, toast, initImages, decodeCard, firstChar } from './ui.js';

// Pages and overlays are loaded on first use: a module that fails to load or throws costs only its
// own route (the error panel below), never the shell.
const loaders = {
  home: () => import('./home.js'),
  category: () => import('./category.js'),
  search: () => import('./search.js'),
  live: () => import('./live.js'),
  library: () => import('./library.js'),
  detail: () => import('./detail.js'),
  settings: () => import('./settings.js'),
  update: () => import('./update.js'),
};
const loaded = {};
function load(name) {
  return loaders[name]().then(
    (m) => { loaded[name] = m; return m; },
    (e) => {
      console.error('模块加载失败', name, e);
      throw new Error(`页面模块 js/${name}.js 加载失败，请重新加载页面。`);
    });
}

const ROUTES = ['home', 'category', 'search', 'live', 'library'];

const SECTION_TITLES = {
  'hot-movie': '院线热议',
  'hot-tv': '全民热播',
  'cn-drama': '华语剧集',
  'top-movie': '高分殿堂',
  'kr-drama': '韩剧风向',
  'sci-fi': '科幻纪元',
  'us-drama': '美剧精选',
  suspense: '悬疑迷宫',
  comedy: '喜剧松弛时刻',
  anime: '日本动画',
};

const view = document.getElementById('view');
let cleanup = null;
let routeToken = 0;
let currentRoute = 'home';

function parseHash() {
  let h = location.hash || '';
  if (h.startsWith('#')) h = h.slice(1);
  if (h.startsWith('/')) h = h.slice(1);
  const parts = h.split('?');
  const name = parts[0].split('/')[0];
  const route = ROUTES.includes(name) ? name : 'home';
  return { route, params: new URLSearchParams(parts[1] || '') };
}

function errorPanel(message) {
  return `<div class="view-in"><div class="empty">`
    + `<div class="empty-art"><span class="ring r1"></span><span class="ring r2"></span><span class="ring r3"></span>`
    + `<span class="core">${icon('alert')}</span></div>`
    + `<h3>页面暂时无法显示</h3>`
    + `<p>${esc(message || '发生了意外错误，请重新加载页面。')}</p>`
    + `<button type="button" class="btn btn-ghost" data-route-reload>${icon('refresh')}重新加载</button>`
    + `</div></div>`;
}

function pageTitle(route, params) {
  switch (route) {
    case 'category': {
      const section = params.get('section') || 'hot-movie';
      return (SECTION_TITLES[section] || '分类浏览') + ' · 更多 — Kelvora';
    }
    case 'search': {
      const wd = params.get('wd') || '';
      return (wd ? wd + ' · ' : '') + '搜索 — Kelvora';
    }
    case 'live': return '直播频道 — Kelvora';
    case 'library': return '我的片库 — Kelvora';
    default: return 'Kelvora · 澄川剧坊';
  }
}

function runQuietly(fn) {
  try {
    const r = fn();
    if (r && typeof r.catch === 'function') r.catch(() => {});
  } catch { /* ignored */ }
}

// Lifts index.html's mark that keeps the page unpainted: from the first frame on, the page shows
// the shell with its title bar and the current page's placeholder, never the bare skeleton. That
// first page stands as it is drawn, without its entrance: a fade from nothing would make the
// window's first frame the bare shell again.
function revealPage() {
  const root = document.documentElement;
  if (!root.hasAttribute('data-booting')) return;
  for (const el of view.querySelectorAll('.view-in')) el.classList.add('view-shown');
  root.removeAttribute('data-booting');
}

// A page entry paints its placeholder before its first wait, so the page can be shown once the
// entry has been called.
function started(rendering) {
  revealPage();
  return rendering;
}

// On a start at home the feed is asked for at once, while the page's module is still loading; the
// first home render takes that request, and no later one sees it.
let firstHomeReply = null;

async function renderRoute(route, params) {
  switch (route) {
    case 'category':
      return started((await load('category')).renderCategory(view, { section: params.get('section') || 'hot-movie' }));
    case 'search':
      return started((await load('search')).renderSearch(view, { wd: params.get('wd') || '', play: params.get('play') || '' }));
    case 'live':
      return started((await load('live')).renderLive(view));
    case 'library':
      return started((await load('library')).renderLibrary(view, { tab: params.get('tab') === 'favorites' ? 'favorites' : 'history' }));
    default: {
      const reply = firstHomeReply;
      firstHomeReply = null;
      const home = await load('home');
      return started(reply ? home.renderHome(view, { reply }) : home.renderHome(view));
    }
  }
}

async function routeChange() {
  const token = ++routeToken;
  const { route, params } = parseHash();
  currentRoute = route;

  const settings = loaded.settings;
  if (settings) runQuietly(() => { if (settings.isSettingsOpen()) return settings.closeSettings(); });
  if (loaded.detail) runQuietly(() => loaded.detail.closeDetail());

  if (cleanup) {
    const prev = cleanup;
    cleanup = null;
    try { prev(); } catch (e) { console.error('页面清理失败', e); }
  }

  const navName = route === 'category' ? 'home' : route;
  for (const a of document.querySelectorAll('#nav [data-nav]')) {
    const isOn = a.dataset.nav === navName;
    a.classList.toggle('active', isOn);
    if (isOn) a.setAttribute('aria-current', 'page'); else a.removeAttribute('aria-current');
  }
  window.scrollTo({ top: 0, left: 0, behavior: 'instant' });
  document.title = pageTitle(route, params);

  try {
    const fn = await renderRoute(route, params);
    if (token !== routeToken) {
      if (typeof fn === 'function') runQuietly(fn);
      return;
    }
    cleanup = typeof fn === 'function' ? fn : null;
  } catch (e) {
    console.error('页面渲染失败', e);
    if (token !== routeToken) return;
    view.innerHTML = errorPanel(e && e.message);
    revealPage();
    toast('页面加载遇到问题：' + ((e && e.message) || '未知错误'), 'error');
  }
}

function navigate(hash) {
  if (!hash) return;
  if (hash === location.hash) routeChange();
  else location.hash = hash;
}

function goSearch(query, play) {
  const q = String(query ?? '').trim();
  if (!q) return;
  addRecent(q);
  navigate('#/search?wd=' + encodeURIComponent(q) + (play ? '&play=1' : ''));
}

function startRouter() {
  if (!location.hash) {
    try { history.replaceState(null, '', location.pathname + location.search + '#/home'); }
    catch { location.hash = '#/home'; }
  }
  window.addEventListener('hashchange', routeChange);
  routeChange();
}

// ---- overlays --------------------------------------------------------------------------------

function overlayFailed(e) {
  console.error('页面渲染失败', e);
  toast('页面加载遇到问题：' + ((e && e.message) || '未知错误'), 'error');
}

function openDetail(payload) {
  load('detail').then((m) => m.openDetail(payload)).catch(overlayFailed);
}

function openSettings(tab) {
  load('settings').then((m) => m.openSettings(tab)).catch(overlayFailed);
}

function settingsOpen() {
  try { return !!loaded.settings?.isSettingsOpen(); } catch { return false; }
}

function closeSettingsIfOpen() {
  if (settingsOpen()) runQuietly(() => loaded.settings.closeSettings());
}

// ---- top bar ---------------------------------------------------------------------------------

const SCROLLED_AT_PX = 18;

function isDark() { return resolvedTheme(state.settings.theme) === 'midnight'; }

function paintThemeButton() {
  const btn = document.getElementById('theme-toggle');
  if (!btn) return;
  const dark = isDark();
  const label = dark ? '切换到亮色主题' : '切换到深色主题';
  btn.innerHTML = icon(dark ? 'sun' : 'moon');
  btn.title = label;
  btn.setAttribute('aria-label', label);
}

function toggleTheme() {
  const dark = isDark();
  updateSettingsLocal({ theme: dark ? 'ivory' : 'midnight' });
  paintThemeButton();
  toast(dark ? '已切换到晨曦亮色主题' : '已切换到墨夜深色主题', 'success', 1800);
}

function setupTopbar() {
  const bar = document.getElementById('topbar');
  document.getElementById('quick-search')?.addEventListener('click', () => openPalette(''));
  document.getElementById('open-settings')?.addEventListener('click', () => openSettings('appearance'));
  document.getElementById('theme-toggle')?.addEventListener('click', toggleTheme);
  document.getElementById('nav')?.addEventListener('click', (e) => {
    const a = e.target.closest('a[data-nav]');
    if (!a || a.getAttribute('href') !== location.hash) return;
    e.preventDefault();
    window.scrollTo({ top: 0, behavior: 'smooth' });
    if (currentRoute === 'home') routeChange();
  });
  let ticking = false;
  const check = () => {
    ticking = false;
    bar?.classList.toggle('scrolled', window.scrollY > SCROLLED_AT_PX);
  };
  window.addEventListener('scroll', () => {
    if (ticking) return;
    ticking = true;
    requestAnimationFrame(check);
  }, { passive: true });
  check();
  paintThemeButton();
  on('theme:changed', paintThemeButton);
  on('settings:changed', paintThemeButton);
}

// ---- desktop title bar -----------------------------------------------------------------------

const WIN_ACTIONS = ['min', 'max', 'close'];

function setupDesktop() {
  const ipc = window.ipc;
  if (!ipc || typeof ipc.postMessage !== 'function') return;
  document.body.classList.add('desktop');
  const send = (action) => {
    try { window.ipc.postMessage(JSON.stringify({ type: 'window', action })); } catch { /* ignored */ }
  };
  document.addEventListener('click', (e) => {
    const el = e.target.closest?.('[data-win]');
    if (!el || !WIN_ACTIONS.includes(el.dataset.win)) return;
    e.preventDefault();
    send(el.dataset.win);
  });
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail !== 1) return;
    if (!e.target.closest?.('.titlebar-drag') || e.target.closest('.win-btn')) return;
    e.preventDefault();
    send('drag');
  });
  document.addEventListener('dblclick', (e) => {
    if (e.target.closest?.('.titlebar-drag')) send('max');
  });
}

// ---- card clicks and shortcuts ---------------------------------------------------------------

function setupCardClicks() {
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const t = e.target;
    if (!(t instanceof Element)) return;
    if (t.closest('[data-route-reload]')) { location.reload(); return; }
    const card = t.closest('[data-card]');
    if (!card) return;
    const payload = decodeCard(card.getAttribute('data-card'));
    if (!payload || typeof payload !== 'object') return;
    e.preventDefault();
    if (payload.douban) { goSearch(payload.title); return; }
    if (!payload.source || !payload.vodId) { if (payload.title) goSearch(payload.title); return; }
    openDetail(payload);
  });
}

function isEditable(el) {
  if (!(el instanceof Element)) return false;
  return el.matches('input, textarea, select') || el.isContentEditable;
}

function setupShortcuts() {
  document.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'k' || e.key === 'K')) {
      e.preventDefault();
      togglePalette();
      return;
    }
    if (e.key === '/' && !e.ctrlKey && !e.metaKey && !e.altKey && !isEditable(document.activeElement)) {
      if (palette.open || settingsOpen()) return;
      if (document.getElementById('player-root')?.classList.contains('show')) return;
      if (document.getElementById('modal-root')?.firstElementChild) return;
      e.preventDefault();
      openPalette('');
    }
  });
  window.addEventListener('message', (e) => {
    const d = e.data;
    if (d && typeof d === 'object' && d.type === 'palette' && d.action === 'toggle') togglePalette();
  });
}

// ---- quick-search palette --------------------------------------------------------------------

const SEARCH_DELAY_MS = 280;
const FOCUS_DELAY_MS = 30;
const MAX_RESULTS = 6;

const PAGES = [
  { hash: '#/home', icon: 'compass', title: '首页 · 发现今日好片', keys: '首页 home 发现 推荐' },
  { hash: '#/search', icon: 'search', title: '搜索 · 聚合全网片源', keys: '搜索 search 找片' },
  { hash: '#/live', icon: 'radio', title: '直播 · 实时电视频道', keys: '直播 live 电视 频道' },
  { hash: '#/library', icon: 'book', title: '片库 · 观看记录与收藏', keys: '片库 library 收藏 历史 记录' },
];

const palette = {
  open: false, query: '', results: [], loading: false, active: 0,
  timer: null, seq: 0, returnFocus: null, layer: null, input: null, list: null, entries: [],
};

function buildPalette() {
  if (palette.layer) return;
  const layer = document.createElement('div');
  layer.id = 'cmd-layer';
  layer.className = 'cmd-layer';
  layer.setAttribute('aria-hidden', 'true');
  layer.innerHTML = `<div class="cmd-scrim" data-cmd-close></div>`
    + `<div class="cmd-box" role="dialog" aria-modal="true" aria-label="快速搜索">`
    + `<div class="cmd-input-row">${icon('search')}`
    + `<input id="cmd-input" type="text" placeholder="搜索影片、剧集，或输入页面名称…" aria-label="快速搜索" autocomplete="off" spellcheck="false">`
    + `<kbd>ESC</kbd></div>`
    + `<div id="cmd-list" class="cmd-list" role="listbox" aria-label="搜索建议"></div>`
    + `<div class="cmd-foot"><span><kbd>↑</kbd><kbd>↓</kbd>选择</span><span><kbd>Enter</kbd>打开</span><span><kbd>Ctrl K</kbd>切换</span></div>`
    + `</div>`;
  document.body.appendChild(layer);
  palette.layer = layer;
  palette.input = layer.querySelector('#cmd-input');
  palette.list = layer.querySelector('#cmd-list');

  layer.querySelector('.cmd-scrim').addEventListener('click', closePalette);
  palette.input.addEventListener('input', () => {
    palette.query = palette.input.value;
    palette.active = 0;
    scheduleSearch();
    renderPalette();
  });
  palette.input.addEventListener('keydown', (e) => {
    const n = palette.entries.length;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!n) return;
      palette.active = (palette.active + (e.key === 'ArrowDown' ? 1 : -1) + n) % n;
      renderPalette();
      palette.list.querySelector('.cmd-item.active')?.scrollIntoView({ block: 'nearest' });
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (n) runEntry(palette.entries[palette.active]);
      else goSearchFromPalette(palette.query);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closePalette();
    }
  });
  palette.list.addEventListener('mousemove', (e) => {
    const item = e.target.closest('.cmd-item');
    if (!item) return;
    const idx = Number(item.dataset.idx);
    if (idx === palette.active) return;
    palette.active = idx;
    for (const el of palette.list.querySelectorAll('.cmd-item')) {
      const isOn = Number(el.dataset.idx) === idx;
      el.classList.toggle('active', isOn);
      el.setAttribute('aria-selected', isOn ? 'true' : 'false');
    }
  });
  palette.list.addEventListener('click', (e) => {
    const item = e.target.closest('.cmd-item');
    if (!item) return;
    e.preventDefault();
    const entry = palette.entries[Number(item.dataset.idx)];
    if (entry) runEntry(entry);
  });
}

function openPalette(initial = '') {
  buildPalette();
  closeSettingsIfOpen();
  palette.returnFocus = document.activeElement;
  palette.query = initial || '';
  palette.active = 0;
  palette.results = [];
  palette.loading = false;
  clearTimeout(palette.timer);
  palette.seq++;
  palette.input.value = palette.query;
  palette.open = true;
  palette.layer.classList.add('show');
  palette.layer.removeAttribute('aria-hidden');
  renderPalette();
  scheduleSearch();
  setTimeout(() => {
    if (!palette.open) return;
    palette.input.focus();
    palette.input.select();
  }, FOCUS_DELAY_MS);
}

function closePalette() {
  if (!palette.open) return;
  clearTimeout(palette.timer);
  palette.seq++;
  palette.loading = false;
  palette.open = false;
  palette.layer.classList.remove('show');
  palette.layer.setAttribute('aria-hidden', 'true');
  const back = palette.returnFocus;
  palette.returnFocus = null;
  if (back && back instanceof HTMLElement && document.contains(back)) back.focus({ preventScroll: true });
  else palette.input.blur();
}

function togglePalette() {
  if (palette.open) closePalette(); else openPalette('');
}

function scheduleSearch() {
  clearTimeout(palette.timer);
  const seq = ++palette.seq;
  const q = palette.query.trim();
  if (!q) {
    palette.results = [];
    palette.loading = false;
    return;
  }
  palette.results = [];
  palette.loading = true;
  palette.timer = setTimeout(async () => {
    if (seq !== palette.seq || !palette.open) return;
    let results = [];
    try {
      const reply = await api.search({ wd: q });
      results = Array.isArray(reply?.results) ? reply.results.slice(0, MAX_RESULTS) : [];
    } catch {
      results = [];
    }
    if (seq !== palette.seq || !palette.open) return;
    palette.results = results;
    palette.loading = false;
    renderPalette();
  }, SEARCH_DELAY_MS);
}

function paletteEntries() {
  const q = palette.query.trim();
  const lq = q.toLowerCase();
  const entries = [];
  if (q) entries.push({ kind: 'search', text: q, title: '搜索「' + q + '」', sub: '在全部已启用片源中搜索', icon: 'search' });
  const recent = q
    ? state.recent.filter((r) => r.toLowerCase().includes(lq)).slice(0, 2)
    : state.recent.slice(0, 4);
  for (const r of recent) {
    if (q && r === q) continue;
    entries.push({ kind: 'recent', text: r, title: r, sub: '最近搜索', icon: 'history' });
  }
  if (q) for (const result of palette.results) entries.push({ kind: 'result', result });
  for (const p of PAGES) {
    if (q && !p.title.toLowerCase().includes(lq) && !p.keys.toLowerCase().includes(lq)) continue;
    entries.push({ kind: 'page', hash: p.hash, title: p.title, sub: '页面', icon: p.icon });
  }
  const settingsEntry = { kind: 'settings', tab: 'appearance', title: '打开设置', sub: '外观 · 播放 · 片源 · 数据', icon: 'sliders' };
  if (!q) {
    entries.push(settingsEntry);
    const dark = isDark();
    entries.push({ kind: 'theme', title: dark ? '切换到晨曦亮色主题' : '切换到墨夜深色主题', sub: '外观', icon: dark ? 'sun' : 'moon' });
  } else if ('设置主题外观'.includes(q) || 'settings'.includes(lq) || 'theme'.includes(lq)) {
    entries.push(settingsEntry);
  }
  return entries;
}

function resultSub(r) {
  const a = [r.year, r.kind, r.remarks].filter((x) => x).join(' · ');
  const src = Array.isArray(r.sources) && r.sources[0] ? r.sources[0].sourceName : '';
  return [a, src].filter((x) => x).join(' · ') || '影片';
}

function entryHtml(e, i) {
  const active = i === palette.active;
  const head = `<button type="button" class="cmd-item${active ? ' active' : ''}" role="option" aria-selected="${active}" data-idx="${i}">`;
  if (e.kind === 'result') {
    const r = e.result || {};
    const img = r.poster ? `<img class="ph-img" src="${esc(imgUrl(r.poster))}" alt="" loading="lazy">` : '';
    return head + `<span class="cmd-thumb"><b>${esc(firstChar(r.title))}</b>${img}</span>`
      + `<span class="cmd-info"><span class="cmd-title">${esc(r.title || '未命名影片')}</span>`
      + `<span class="cmd-sub">${esc(resultSub(r))}</span></span>${icon('play')}</button>`;
  }
  return head + `<span class="cmd-ico">${icon(e.icon)}</span>`
    + `<span class="cmd-info"><span class="cmd-title">${esc(e.title)}</span><span class="cmd-sub">${esc(e.sub)}</span></span>`
    + `${icon('arrowRight')}</button>`;
}

function renderPalette() {
  if (!palette.list) return;
  const entries = paletteEntries();
  palette.entries = entries;
  if (palette.active > entries.length - 1) palette.active = Math.max(0, entries.length - 1);
  let html = entries.map(entryHtml).join('');
  const q = palette.query.trim();
  if (palette.loading) {
    html += `<div class="cmd-status" role="status"><span class="cmd-spinner"></span>正在检索全网片源…</div>`;
  } else if (q && palette.results.length) {
    html += `<div class="cmd-status cmd-status-done">已从片源库找到 ${palette.results.length} 个相关结果</div>`;
  } else if (!entries.length) {
    html += `<div class="cmd-empty">没有找到匹配的内容，按 Enter 可直接搜索。</div>`;
  }
  palette.list.innerHTML = html;
}

function goSearchFromPalette(text) {
  closePalette();
  goSearch(text);
}

function runEntry(e) {
  switch (e.kind) {
    case 'search':
    case 'recent':
      goSearchFromPalette(e.text);
      return;
    case 'page':
      closePalette();
      navigate(e.hash);
      return;
    case 'settings':
      closePalette();
      openSettings(e.tab);
      return;
    case 'theme':
      closePalette();
      toggleTheme();
      return;
    case 'result':
      openResult(e.result || {});
  }
}

function openResult(r) {
  const offers = Array.isArray(r.sources) ? r.sources : [];
  if (!offers.length) { toast('该影片暂无可用的片源', 'error'); return; }
  const pref = state.settings.preferredSource;
  const offer = (pref && offers.find((o) => o && (o.sourceId === pref || o.sourceName === pref))) || offers[0] || {};
  const score = Number(offer.score ?? r.score);
  const payload = {
    vodId: String(offer.vodId || r.vodId || r.key || ''),
    source: String(offer.sourceId || r.source || ''),
    sourceName: String(offer.sourceName || r.sourceName || ''),
    title: String(r.title || ''),
    poster: String(offer.poster || r.poster || ''),
    year: String(offer.year || r.year || ''),
    kind: String(offer.kind || r.kind || ''),
    remark: String(offer.remarks || r.remarks || ''),
    score: Number.isFinite(score) ? score : 0,
    episodes: Number(offer.episodes ?? r.episodes) || 0,
    douban: 0,
  };
  if (!payload.source || !payload.vodId) { toast('该影片暂时缺少可用的片源信息', 'error'); return; }
  closePalette();
  openDetail(payload);
}

// ---- start-up --------------------------------------------------------------------------------

// The desktop shell calls this when its window closes and waits for it (about a second at most):
// the server ends with the window, so the player's last place has to be stored first.
window.kelvoraFlush = flushAll;
initImages();
try { loadCachedSettings(); } catch (e) { console.error('读取本地设置失败', e); }
applyPrefs(state.settings);
setupTopbar();
setupDesktop();
setupCardClicks();
setupShortcuts();
if (parseHash().route === 'home') {
  firstHomeReply = api.home();
  firstHomeReply.catch(() => {}); // the page reports a failure
}
startRouter();
refreshSettings().then(paintThemeButton);
refreshSources();
refreshLibrary().then(markBooted);
// Overlays are fetched now so that the router can close them and "/" can see them open.
load('detail').catch(() => {});
load('settings').catch(() => {});
load('update').then((m) => m.initUpdater()).catch((e) => console.error('更新检查初始化失败', e));
