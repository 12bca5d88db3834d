// Search page: the query form, the merged results with source chips, sorts, the failures bar and the
// person banner; without a query, the recent searches and the trending titles of the home feed.
import { api, imgUrl } from './api.js';
import { state, addRecent, clearRecent, loadTrending, saveTrending } from './store.js';
import {
  icon, esc, num, vodCard, skeletonGrid, toast, firstChar, clockText, bestOffer, toPayload, maxEpisodes,
  createPage,
} from './ui.js';

export { bestOffer, toPayload };

const TREND_MAX_AGE_MS = 30 * 60 * 1000;
const MAX_TRENDING = 10;
const TREND_PASSES = 14;
const TREND_TTL_MS = 45000;          // expiry assumed when the feed names none
const TREND_EMPTY_TTL_MS = 15000;    // the same while the feed has no titles at all
const TREND_MIN_CHECK_MS = 5000;
const TREND_MIN_WAIT_MS = 800;
const TREND_HIDDEN_RECHECK_MS = 5000;
const TREND_EARLY_MS = 1200;         // a check this close to the expiry refreshes at once
const TREND_LATE_MS = 250;           // checks land just after the expiry
const GHOST_CHIPS = 8;
const SKELETON_CARDS = 15;
const FOCUS_DELAY_MS = 60;
const WIDE_QUERY = '(min-width: 900px)';

const SORTS = [['relevance', '综合'], ['score', '评分'], ['year', '最新']];
// The grid's narrowest column with its gap, and the least height of a row of cards (a 2:3 poster on
// that column, the title lines and the gap): together a generous count of the cards the first screen
// can show.
const GRID_COLUMN_PX = 156 + 22;
const GRID_ROW_PX = 300;

// ---- trending titles (shared by every visit of the page) -----------------------------------------

function readStoredTrend() {
  const empty = { titles: [], syncedAt: 0, expiresAt: 0 };
  const v = loadTrending();
  if (!v || typeof v !== 'object' || !Array.isArray(v.titles)) return empty;
  if (typeof v.syncedAt !== 'number' || !v.syncedAt || Date.now() - v.syncedAt >= TREND_MAX_AGE_MS) return empty;
  return {
    titles: v.titles.filter((t) => typeof t === 'string').slice(0, MAX_TRENDING),
    syncedAt: num(v.syncedAt),
    expiresAt: typeof v.expiresAt === 'number' ? num(v.expiresAt) : 0,
  };
}

let trendCache = readStoredTrend();
let trendingInflight = null;

// At most ten titles from the two hot lists of a home reply, alternating film and series.
export function extractHotTitles(reply) {
  const sections = Array.isArray(reply?.sections) ? reply.sections : [];
  const pool = (id) => {
    const sec = sections.find((s) => s && s.id === id);
    const out = [];
    for (const it of Array.isArray(sec?.items) ? sec.items : []) {
      const t = typeof it?.title === 'string' ? it.title : '';
      if (t && !out.includes(t)) out.push(t);
    }
    return out;
  };
  const pools = [pool('hot-movie'), pool('hot-tv')];
  const titles = [];
  for (let i = 0; i < TREND_PASSES && titles.length < MAX_TRENDING; i++) {
    for (const p of pools) {
      if (titles.length >= MAX_TRENDING) break;
      if (i < p.length && !titles.includes(p[i])) titles.push(p[i]);
    }
  }
  return titles;
}

const timeOr = (v, fallback) => {
  const n = Number(v);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
};

// Refreshes the trending titles from the home feed; concurrent callers share one request. A failed
// request keeps the last titles. Resolves to the cache.
export function refreshTrending() {
  if (trendingInflight) return trendingInflight;
  trendingInflight = (async () => {
    try {
      const reply = await api.home();
      const titles = extractHotTitles(reply);
      const now = Date.now();
      if (titles.length) {
        trendCache = {
          titles,
          syncedAt: timeOr(reply.syncedAt, now),
          expiresAt: timeOr(reply.expiresAt, now + TREND_TTL_MS),
        };
        saveTrending(trendCache);
      } else if (!trendCache.titles.length) {
        trendCache = {
          titles: [],
          syncedAt: timeOr(reply?.syncedAt, now),
          expiresAt: timeOr(reply?.expiresAt, now + TREND_EMPTY_TTL_MS),
        };
      }
    } catch { /* the timer tries again */ }
    return trendCache;
  })().finally(() => { trendingInflight = null; });
  return trendingInflight;
}

// ---- pure painting -------------------------------------------------------------------------------

const emptyArt = (name) => `<div class="empty-art"><span class="ring r1"></span><span class="ring r2"></span>`
  + `<span class="ring r3"></span><span class="core">${icon(name)}</span></div>`;

function paintRecent(wd) {
  if (wd || !state.recent.length) return '';
  return `<div class="recent-searches" data-recent><span class="label">最近搜索</span>`
    + state.recent.map((t) => `<button type="button" class="recent-chip" data-query="${esc(t)}">${esc(t)}</button>`).join('')
    + `<button type="button" class="link-btn" data-recent-clear>清空</button></div>`;
}

function paintHead(wd) {
  return `<header class="search-head">`
    + `<span class="eyebrow center">EXPLORE · 探索片海</span>`
    + `<h1 class="h-display">想看什么，<span class="serif-i">尽管说</span></h1>`
    + `<p class="sub">同时检索全部已启用片源，自动归并同一部作品并优选线路。</p>`
    + `<form class="search-box" role="search" autocomplete="off" data-search-form>${icon('search')}`
    + `<input name="wd" type="text" placeholder="搜索片名、演员或导演，例如：周星驰…" aria-label="搜索关键词"`
    + ` spellcheck="false" autocomplete="off" value="${esc(wd)}">`
    + `<button type="button" class="search-clear${wd ? ' show' : ''}" aria-label="清空关键词" data-search-clear>${icon('close')}</button>`
    + `<button type="submit" class="btn btn-primary search-submit">${icon('search')}搜索</button></form>`
    + paintRecent(wd)
    + `</header>`;
}

function trendNote(t) {
  return t.titles.length ? '更新于 ' + clockText(t.syncedAt) : '正在获取最新热榜…';
}

function paintTrendChips(t) {
  if (!t.titles.length) return `<span class="suggest-chip ghost" aria-hidden="true"></span>`.repeat(GHOST_CHIPS);
  return t.titles.map((x) => `<button type="button" class="suggest-chip" data-query="${esc(x)}">${esc(x)}</button>`).join('');
}

function paintInvite(t) {
  return `<div class="empty search-empty">${emptyArt('compass')}`
    + `<h3>从一个关键词开始</h3>`
    + `<p>输入片名、剧名、演员或导演，Kelvora 会并行检索所有已启用片源；影人会按其代表作顺序，为你找出真正可播放的作品。</p>`
    + `<div class="trend-head"><span class="trend-live"><i></i>近期热门 · 实时同步</span>`
    + `<span data-trend-note>${esc(trendNote(t))}</span></div>`
    + `<div class="search-suggest${t.titles.length ? '' : ' is-loading'}" data-trend>${paintTrendChips(t)}</div></div>`;
}

function paintError(message) {
  return `<div class="empty">${emptyArt('wifiOff')}<h3>搜索未能完成</h3><p>${esc(message || '请稍后重试')}</p>`
    + `<button type="button" class="btn btn-ghost" data-search-retry>${icon('refresh')}重新搜索</button></div>`;
}

function paintFailures(failures) {
  if (!failures.length) return '';
  const list = failures.map((f) => `<span><b>${esc(f?.sourceName || f?.sourceId || '')}</b>：${esc(f?.error || '请求失败')}</span>`).join('');
  return `<div class="warn-bar search-fails">${icon('alert')}<div><b>${failures.length} 个片源响应异常</b>，当前结果来自其余可用片源。`
    + `<div class="fail-list">${list}</div></div></div>`;
}

function paintNoResults(wd, failures) {
  const text = failures.length
    ? '可用片源中没有匹配结果，且部分片源暂时不可用。可以尝试更短的关键词，或稍后重新搜索。'
    : '换个更短的关键词试试，例如去掉季数、副标题，或换一个译名。';
  return (failures.length ? `<div class="search-fails-gap">${paintFailures(failures)}</div>` : '')
    + `<div class="empty">${emptyArt('search')}<h3>没有找到「${esc(wd)}」</h3><p>${esc(text)}</p>`
    + `<button type="button" class="btn btn-ghost" data-search-retry>${icon('refresh')}再搜一次</button></div>`;
}

function personCounts(person, results) {
  const total = num(person.totalWorks ?? person.total_works ?? 0);
  const matched = num(person.matchedWorks ?? person.matched_works ?? results.length);
  return { total, matched };
}

function paintPerson(person, wd, results) {
  const { total, matched } = personCounts(person, results);
  const name = typeof person.name === 'string' ? person.name : '';
  const english = typeof person.english === 'string' ? person.english : '';
  return `<section class="person-hero" aria-label="影人">`
    + `<div class="person-avatar"><span class="person-initial">${esc(firstChar(name || wd))}</span></div>`
    + `<div class="person-info"><span class="eyebrow">FILMMAKER · 影人作品</span>`
    + `<h2>${esc(name || wd)}${english ? `<em>${esc(english)}</em>` : ''}</h2>`
    + `<p>已识别为演员 / 导演，正在按代表作顺序跨源检索。豆瓣收录 <b>${total}</b> 部相关作品，当前找到 <b class="accent">${matched}</b> 部可直接播放。</p>`
    + `<div class="person-tags"><span>演员 / 导演</span><span>豆瓣代表作 ${total} 部</span><span>已匹配 ${matched} 部可播放</span></div>`
    + `</div></section>`;
}

// Source chips: every site that offers something, in order of first appearance, most results first.
function sourceChips(results) {
  const names = new Map();
  for (const s of Array.isArray(state.sources?.vod) ? state.sources.vod : []) {
    if (s && s.id !== undefined) names.set(String(s.id), s.name);
  }
  const chips = new Map();
  for (const g of results) {
    const seen = new Set();
    for (const o of Array.isArray(g?.sources) ? g.sources : []) {
      if (!o || o.sourceId === undefined || o.sourceId === null) continue;
      const id = String(o.sourceId);
      if (o.sourceName) names.set(id, o.sourceName);
      if (!chips.has(id)) chips.set(id, { id, fallback: o.sourceName, count: 0 });
      if (!seen.has(id)) { seen.add(id); chips.get(id).count++; }
    }
  }
  return [...chips.values()]
    .map((c) => ({ id: c.id, label: String(names.get(c.id) || c.fallback || c.id), count: c.count }))
    .sort((a, b) => b.count - a.count);
}

const offersOf = (g) => (Array.isArray(g?.sources) ? g.sources : []);
const hasSource = (g, id) => offersOf(g).some((o) => o && String(o.sourceId) === id);
const yearOf = (g) => { const n = parseInt(String(g?.year ?? ''), 10); return Number.isFinite(n) ? n : 0; };

function currentList(results, source, sort) {
  let list = source === 'all' ? results : results.filter((g) => hasSource(g, source));
  if (sort === 'score') list = [...list].sort((a, b) => num(b?.score) - num(a?.score));
  else if (sort === 'year') list = [...list].sort((a, b) => yearOf(b) - yearOf(a));
  return list;
}

function cardOf(g) {
  const o = bestOffer(g);
  return {
    title: g?.title,
    poster: g?.poster || o.poster,
    score: num(g?.score || o.score),
    remark: g?.remarks,
    year: g?.year || o.year,
    kind: g?.kind || o.kind,
    episodes: maxEpisodes(g),
    sourceCount: offersOf(g).length,
    source: o.sourceId,
    sourceName: o.sourceName,
    vodId: o.vodId,
  };
}

function paintResults(r) {
  const list = currentList(r.results, r.source, r.sort);
  const person = r.reply.person;
  const all = new Set();
  for (const g of r.results) for (const o of offersOf(g)) if (o && o.sourceId !== undefined) all.add(String(o.sourceId));
  const k = r.source === 'all' ? all.size : 1;
  const took = num(r.reply.tookMs ?? r.reply.took_ms ?? 0);
  const dot = '<span class="sep" aria-hidden="true">·</span>';
  const head = person
    ? `为 <b>${esc(person.name || r.wd)}</b> 找到 <b>${list.length}</b> 部可播放代表作`
    : `为你聚合 <b>${list.length}</b> 部作品`;
  const stat = `<div class="stat">${head}${dot}来自 <b>${k}</b> 个片源${dot}<b class="accent">耗时 ${took} ms</b></div>`;
  const chip = (id, label, count) => `<button type="button" class="chip${r.source === id ? ' active' : ''}" data-src="${esc(id)}">`
    + `<span class="dot"></span>${esc(label)}<span class="n">${count}</span></button>`;
  const chips = `<div class="chips search-chips">${chip('all', '全部', r.results.length)}`
    + r.chips.map((c) => chip(c.id, c.label, c.count)).join('') + `</div>`;
  const sorts = `<div class="seg search-sort" role="group" aria-label="排序">`
    + SORTS.map(([mode, label]) => `<button type="button" class="${r.sort === mode ? 'active' : ''}" data-sort="${mode}">`
      + `${mode === 'relevance' && person ? '代表作' : label}</button>`).join('') + `</div>`;
  const showBadges = state.settings.showBadges !== false;
  // Only the cards of the first screen rise in: an entrance started on every card of a long reply is
  // style work on each frame for cards no one sees, and they are long settled when scrolled to.
  const onScreen = Math.max(1, Math.floor((innerWidth + 22) / GRID_COLUMN_PX)) * (Math.ceil(innerHeight / GRID_ROW_PX) + 1);
  const grid = list.length
    ? list.map((g, i) => vodCard(cardOf(g), { index: i, variant: 'search', showBadges, entrance: i < onScreen })).join('')
    : `<div class="empty search-none">${emptyArt('layers')}<h3>该片源下暂无匹配</h3><p>切换其他片源或查看全部结果。</p></div>`;
  return `<div class="search-meta">${stat}${chips}${sorts}</div><div class="grid search-grid">${grid}</div>`;
}

const squash = (t) => String(t ?? '').replace(/\s+/g, '').toLowerCase();

// ---- the page ------------------------------------------------------------------------------------

export async function renderSearch(view, ctx = {}) {
  // Each render (a query, or the invitation without one) takes the next number of the page.
  const page = createPage();
  // The results on screen and the query that asked for them.
  const shown = { r: null, wd: '', play: false };

  const body = () => view.querySelector('[data-search-body]');
  const input = () => view.querySelector('.search-box input');

  function stopTimers() {
    page.clear('trend');
    page.clear('focus');
  }

  function paintTrend() {
    const note = view.querySelector('[data-trend-note]');
    const box = view.querySelector('[data-trend]');
    if (!note || !box) return;
    const t = trendCache;
    note.textContent = t.syncedAt ? '更新于 ' + clockText(t.syncedAt) : '实时热榜';
    box.classList.toggle('is-loading', !t.titles.length);
    box.innerHTML = paintTrendChips(t);
  }

  function scheduleTrend(delay, seq) {
    page.later('trend', Math.max(TREND_MIN_WAIT_MS, delay), () => checkTrend(seq));
  }

  const nextCheck = () => Math.max(TREND_MIN_CHECK_MS, trendCache.expiresAt - Date.now() + TREND_LATE_MS);

  async function checkTrend(seq) {
    if (!page.isCurrent(seq)) return;
    if (document.hidden) { scheduleTrend(TREND_HIDDEN_RECHECK_MS, seq); return; }
    const left = trendCache.expiresAt - Date.now();
    if (left > TREND_EARLY_MS && trendCache.titles.length) { scheduleTrend(left + TREND_LATE_MS, seq); return; }
    await refreshTrending();
    if (!page.isCurrent(seq)) return;
    paintTrend();
    scheduleTrend(nextCheck(), seq);
  }

  async function search(seq, wd, play) {
    const box = body();
    box.innerHTML = `<div class="search-loading">${skeletonGrid(SKELETON_CARDS)}</div>`;
    let reply;
    try {
      reply = await api.search({ wd });
    } catch (e) {
      if (!page.isCurrent(seq)) return;
      box.innerHTML = paintError(e && e.message);
      return;
    }
    if (!page.isCurrent(seq)) return;
    const results = Array.isArray(reply?.results) ? reply.results : [];
    const failures = Array.isArray(reply?.failures) ? reply.failures : [];
    if (!results.length) {
      box.innerHTML = paintNoResults(wd, failures);
      return;
    }
    const person = reply.person && typeof reply.person === 'object' ? reply.person : null;
    const r = { wd, reply: { ...reply, person }, results, chips: sourceChips(results), source: 'all', sort: 'relevance' };
    shown.r = r;
    box.innerHTML = (person ? paintPerson(person, wd, results) : '') + paintFailures(failures)
      + `<div data-search-results>${paintResults(r)}</div>`;
    if (person && person.poster) addAvatar(box.querySelector('.person-avatar'), person.poster);
    if (play && !person) autoPlay(seq, wd, currentList(results, r.source, r.sort));
  }

  function addAvatar(holder, poster) {
    if (!holder) return;
    const img = document.createElement('img');
    img.alt = '';
    img.loading = 'eager';
    img.referrerPolicy = 'no-referrer';
    img.addEventListener('error', () => img.remove(), { once: true });
    img.src = imgUrl(poster);
    holder.appendChild(img);
  }

  function autoPlay(seq, wd, list) {
    if (!list.length) return;
    const want = squash(wd);
    const pick = list.find((g) => squash(g?.title) === want) || list[0];
    import('./detail.js').then((m) => {
      if (page.isCurrent(seq)) m.openDetail(toPayload(pick), { autoPlay: true });
    }).catch((e) => console.error('详情模块加载失败', e));
  }

  function render(wd, play) {
    stopTimers();
    const seq = page.next();
    shown.r = null;
    view.innerHTML = `<div class="view-in search-page">${paintHead(wd)}<div class="search-body" data-search-body></div></div>`;
    if (wd) { search(seq, wd, play); return; }
    body().innerHTML = paintInvite(trendCache);
    if (window.matchMedia?.(WIDE_QUERY).matches) {
      page.later('focus', FOCUS_DELAY_MS, () => { if (page.isCurrent(seq)) input()?.focus({ preventScroll: true }); });
    }
    refreshTrending().then(() => {
      if (!page.isCurrent(seq)) return;
      paintTrend();
      scheduleTrend(nextCheck(), seq);
    });
  }

  function submit(text) {
    const q = String(text ?? '').trim();
    if (!q) {
      toast('请输入要搜索的片名或关键词');
      input()?.focus();
      return;
    }
    addRecent(q);
    const target = '#/search?wd=' + encodeURIComponent(q);
    if (location.hash === target) start(q, false);
    else location.hash = target;
  }

  function submitChip(text) {
    const el = input();
    if (el) el.value = text;
    submit(text);
  }

  view.addEventListener('submit', (e) => {
    if (!e.target.closest?.('[data-search-form]')) return;
    e.preventDefault();
    submit(input()?.value);
  }, { signal: page.signal });

  view.addEventListener('input', (e) => {
    if (!(e.target instanceof HTMLInputElement) || !e.target.closest('[data-search-form]')) return;
    view.querySelector('[data-search-clear]')?.classList.toggle('show', e.target.value !== '');
  }, { signal: page.signal });

  view.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const chipEl = t.closest('[data-query]');
    if (chipEl) { submitChip(chipEl.getAttribute('data-query')); return; }
    if (t.closest('[data-recent-clear]')) {
      clearRecent();
      view.querySelector('[data-recent]')?.remove();
      return;
    }
    if (t.closest('[data-search-clear]')) {
      const el = input();
      if (el) el.value = '';
      t.closest('[data-search-clear]').classList.remove('show');
      el?.focus();
      return;
    }
    if (t.closest('[data-search-retry]')) { start(shown.wd, shown.play); return; }
    const r = shown.r;
    if (!r) return;
    const src = t.closest('[data-src]');
    const sort = t.closest('[data-sort]');
    if (!src && !sort) return;
    if (src) r.source = src.getAttribute('data-src');
    if (sort) r.sort = sort.getAttribute('data-sort');
    const holder = view.querySelector('[data-search-results]');
    if (holder) holder.innerHTML = paintResults(r);
  }, { signal: page.signal });

  const start = (wd, play) => { shown.wd = wd; shown.play = play; render(wd, play); };
  const first = String(ctx.wd ?? '').trim();
  const play = ctx.play === '1' || ctx.play === 1 || ctx.play === true;
  start(first, play);

  return page.dispose;
}
