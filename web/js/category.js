// Category page: one home section's works from every enabled site, with type and site filters kept
// in the address, client-side sorts, a masonry grid and a footer that loads further pages.
import { api } from './api.js';
import { state, on } from './store.js';
import { icon, esc, num, list, vodCard, toast, emptyState, createPage } from './ui.js';

const META = {
  'hot-movie': { title: '院线热议', subtitle: '近期最受关注的院线新片与热门电影，一次看全', kicker: 'BOX OFFICE · 近期热度' },
  'hot-tv': { title: '全民热播', subtitle: '正在被大家追看的热门剧集，跟上每一波讨论', kicker: 'TRENDING NOW · 全网热播' },
  'top-movie': { title: '高分殿堂', subtitle: '口碑沉淀的高分电影佳作，值得反复回味', kicker: 'TOP RATED · 口碑之选' },
  'cn-drama': { title: '华语剧集', subtitle: '华语荧幕上的百态人生，从古装到都市一网打尽', kicker: 'CHINESE DRAMA · 华语精选' },
  'kr-drama': { title: '韩剧风向', subtitle: '浪漫、悬疑与治愈，正在流行的韩剧尽在这里', kicker: 'K-DRAMA · 潮流风向' },
  'sci-fi': { title: '科幻纪元', subtitle: '穿梭星海与未来，探索想象力边界', kicker: 'SCI-FI · 想象边界' },
  'us-drama': { title: '美剧精选', subtitle: '高能叙事与精良制作，精选高分美剧', kicker: 'US SERIES · 高分剧集' },
  suspense: { title: '悬疑迷宫', subtitle: '层层反转与烧脑推理，每一集都扣人心弦', kicker: 'SUSPENSE · 烧脑时刻' },
  comedy: { title: '喜剧松弛时刻', subtitle: '轻松解压的喜剧与欢乐日常，给生活加点糖', kicker: 'COMEDY · 轻松一刻' },
  anime: { title: '日本动画', subtitle: '热血、奇幻与治愈，精选高口碑动画作品', kicker: 'ANIME · 二次元精选' },
};

const SORTS = [
  { id: 'recommended', label: '综合推荐' },
  { id: 'score', label: '评分最高' },
  { id: 'year', label: '年份最新' },
  { id: 'episodes', label: '集数最多' },
];
const SORT_IDS = SORTS.map((s) => s.id);

// Card aspect ratios, used in turn by grid position so the masonry columns interleave.
const ARS = ['2 / 3', '4 / 5', '3 / 4', '5 / 7', '2 / 3', '3 / 4'];
const TYPE_LIMIT = 12;
const SKELETON_COUNT = 18;
const MAX_ITEM_STAGGER = 11;
const MAX_SKELETON_STAGGER = 10;

const collator = new Intl.Collator('zh-Hans-CN');
const has = (obj, key) => typeof key === 'string' && Object.prototype.hasOwnProperty.call(obj, key);

// The page's own parameters: the text between the first and the second "?" of the hash.
function hashParams() {
  const h = location.hash || '';
  const first = h.indexOf('?');
  if (first < 0) return new URLSearchParams('');
  const rest = h.slice(first + 1);
  const second = rest.indexOf('?');
  return new URLSearchParams(second < 0 ? rest : rest.slice(0, second));
}

const yearOf = (w) => { const n = parseInt(String(w?.year ?? ''), 10); return Number.isFinite(n) ? n : 0; };
const scoreOf = (w) => num(w?.score);
const episodesOf = (w) => list(w?.sources).reduce((m, o) => Math.max(m, num(o?.episodes)), 0);

function identity(w) {
  if (w?.key) return String(w.key);
  const parts = [w?.source, w?.vodId, w?.title].map((p) => (p === null || p === undefined ? '' : String(p)));
  return parts.some((p) => p) ? parts.join(':') : '';
}

function sourceList(providers) {
  const seen = new Set();
  const out = [];
  for (const p of providers) {
    const id = String(p?.id ?? '');
    if (seen.has(id)) continue;
    seen.add(id);
    out.push({ id, name: String(p?.name || id) });
  }
  return out;
}

// Class names of the chosen site (all sites for "all"), most offered first, then by name.
function typeList(providers, source) {
  const counts = new Map();
  for (const p of providers) {
    if (source !== 'all' && String(p?.id ?? '') !== source) continue;
    const t = p?.typeName ? String(p.typeName) : '';
    if (!t) continue;
    counts.set(t, (counts.get(t) || 0) + 1);
  }
  return [...counts].sort((a, b) => b[1] - a[1] || collator.compare(a[0], b[0])).map(([name]) => name);
}

const COMPARE = {
  score: (a, b) => scoreOf(b) - scoreOf(a) || yearOf(b) - yearOf(a),
  year: (a, b) => yearOf(b) - yearOf(a) || scoreOf(b) - scoreOf(a),
  episodes: (a, b) => episodesOf(b) - episodesOf(a) || scoreOf(b) - scoreOf(a),
};

function sorted(results, sort) {
  const cmp = COMPARE[sort];
  return cmp ? results.slice().sort(cmp) : results;
}

// ---- painting ------------------------------------------------------------------------------

function paintHero(s) {
  const meta = META[s.section];
  const sources = sourceList(s.providers).length;
  const works = s.loading && !s.results.length ? '—' : Math.max(s.total, s.results.length);
  const took = s.tookMs ? '多源聚合耗时 ' + s.tookMs + ' ms' : '正在聚合多源片库';
  return `<div class="cat-hero-bg" aria-hidden="true"><span class="cat-orb o1"></span><span class="cat-orb o2"></span>`
    + `<span class="cat-orb o3"></span><span class="cat-hero-lines"></span></div>`
    + `<div class="cat-hero-content">`
    + `<nav class="cat-crumb" aria-label="位置"><a href="#/home">${icon('arrowLeft')}首页</a>`
    + `<span class="cat-crumb-sep">/</span><span class="cat-crumb-cur" aria-current="page">精选片单</span></nav>`
    + `<div class="cat-kicker"><span class="cat-kicker-line"></span>${esc(meta.kicker)}</div>`
    + `<h1>${esc(meta.title)}<span class="cat-title-mark">.</span></h1>`
    + `<p class="cat-sub">${esc(meta.subtitle)}</p>`
    + `<div class="cat-metrics">`
    + `<div class="cat-metric"><b>${esc(works)}</b><span>相关影片</span></div>`
    + `<div class="cat-metric"><b>${esc(sources || '—')}</b><span>内容片源</span></div>`
    + `<div class="cat-metric cat-metric-live"><b><i class="cat-live-dot"></i>实时同步</b><span>${esc(took)}</span></div>`
    + `</div></div>`;
}

function chip(attr, value, label, active) {
  return `<button type="button" class="chip cat-chip${active ? ' active' : ''}" ${attr}="${esc(value)}"`
    + ` aria-pressed="${active}">${esc(label)}</button>`;
}

function filterRow(iconName, label, body, extraCls = '') {
  return `<div class="cat-filter-row${extraCls}"><span class="cat-filter-label">${icon(iconName)}${label}</span>${body}</div>`;
}

function paintToolbar(s) {
  const types = typeList(s.providers, s.filters.source);
  const shown = s.typesExpanded ? types : types.slice(0, TYPE_LIMIT);
  if (s.filters.type !== 'all' && !shown.includes(s.filters.type)) shown.push(s.filters.type);
  let typeChips = chip('data-cat-type', 'all', '全部类型', s.filters.type === 'all')
    + shown.map((t) => chip('data-cat-type', t, t, s.filters.type === t)).join('');
  if (types.length > TYPE_LIMIT) {
    const open = s.typesExpanded;
    typeChips += `<button type="button" class="chip cat-chip cat-chip-more${open ? ' is-open' : ''}" data-cat-types-toggle`
      + ` aria-expanded="${open}">${open ? '收起类型' : '更多类型 +' + (types.length - TYPE_LIMIT)}</button>`;
  }
  const sourceChips = chip('data-cat-source', 'all', '全部片源', s.filters.source === 'all')
    + sourceList(s.providers).map((p) => chip('data-cat-source', p.id, p.name, s.filters.source === p.id)).join('');
  const sortButtons = SORTS.map((o) => {
    const on = s.filters.sort === o.id;
    return `<button type="button" class="${on ? 'active' : ''}" data-cat-sort="${o.id}" aria-pressed="${on}">${o.label}</button>`;
  }).join('');
  return filterRow('grid', '类型', `<div id="cat-types" class="cat-chips" role="group" aria-label="按类型筛选">${typeChips}</div>`)
    + filterRow('database', '片源', `<div id="cat-sources" class="cat-chips" role="group" aria-label="按片源筛选">${sourceChips}</div>`)
    + filterRow('sliders', '排序', `<div id="cat-sort" class="seg cat-sort" role="group" aria-label="排序方式">${sortButtons}</div>`
      + `<button type="button" class="cat-reset" data-cat-reset${isDirty(s) ? '' : ' disabled'}>${icon('refresh')}重置筛选</button>`,
    ' cat-filter-row-sort');
}

function toolbarSig(s) {
  return JSON.stringify([s.providers.map((p) => [p?.id, p?.name, p?.typeName]),
    s.filters.type, s.filters.source, s.filters.sort, s.typesExpanded]);
}

function paintStatus(s) {
  if (s.loading || s.error) return '';
  let html = '';
  const failed = s.failures.filter((f) => s.filters.source === 'all' || String(f?.sourceId ?? '') === s.filters.source);
  const names = [...new Set(failed.map((f) => String(f?.sourceName || f?.sourceId || '未知片源')))];
  if (names.length) {
    html += `<div class="warn-bar cat-warn">${icon('alert')}<span>${names.length} 个片源暂时不可用（`
      + `${esc(names.slice(0, 3).join('、'))}${names.length > 3 ? ' 等' : ''}），已为你展示其余来源的聚合结果。</span></div>`;
  }
  if (s.results.length) {
    const src = s.filters.source === 'all' ? '全部片源'
      : (sourceList(s.providers).find((p) => p.id === s.filters.source)?.name || s.filters.source);
    const type = s.filters.type === 'all' ? '全部类型' : s.filters.type;
    const n = s.results.length;
    html += `<div class="cat-result-meta"><span class="cat-result-filter">${icon('film')}<span>${esc(type)}</span>`
      + `<i class="dot"></i><span>${esc(src)}</span></span>`
      + `<span class="cat-result-count">已展示 <b>${n}</b>${s.total > n ? ' / ' + s.total : ''} 部影片</span></div>`;
  }
  return html;
}

function paintSkeleton() {
  let items = '';
  for (let i = 0; i < SKELETON_COUNT; i++) {
    items += `<div class="masonry-item" style="--ar:${ARS[i % ARS.length]};--i:${i % MAX_SKELETON_STAGGER}">`
      + '<div class="skel-card"><div class="poster skeleton"></div><div class="skeleton skel-line"></div>'
      + '<div class="skeleton skel-line short"></div></div></div>';
  }
  return `<div class="masonry cat-masonry-skeleton" aria-hidden="true">${items}</div>`;
}

const RETRY_BUTTON = `<button type="button" class="btn btn-primary" data-cat-retry>${icon('refresh')}重新加载</button>`;

function paintGrid(s, animate) {
  if (s.loading) return paintSkeleton();
  if (s.error) {
    return emptyState({ icon: 'alert', title: '分类片库暂时无法加载', text: s.error || '网络开小差了，请稍后再试。',
      actions: `<div class="cat-empty-actions">${RETRY_BUTTON}</div>`, cls: 'cat-empty' });
  }
  if (!s.results.length) {
    const failed = s.failures.length > 0;
    const reset = isDirty(s) ? `<button type="button" class="btn btn-ghost" data-cat-reset>${icon('sliders')}重置筛选</button>` : '';
    return emptyState({
      icon: failed ? 'alert' : 'film',
      title: failed ? '片源暂时无法访问' : '这个分类暂时没有匹配的影片',
      text: failed ? '上游片源可能正在维护，请稍后重试或切换其他片源。' : '换一个类型或片源试试，或者重置筛选查看全部影片。',
      actions: `<div class="cat-empty-actions">${RETRY_BUTTON}${reset}</div>`,
      cls: 'cat-empty',
    });
  }
  return `<div id="cat-masonry" class="masonry ${animate ? 'is-in' : 'no-anim'}">${masonryItems(sorted(s.results, s.filters.sort), 0)}</div>`;
}

// Grid items for `works`, the first of them at grid position `from`.
function masonryItems(works, from) {
  const showBadges = state.settings.showBadges !== false;
  return works.map((w, k) => {
    const i = from + k;
    return `<div class="masonry-item" style="--ar:${ARS[i % ARS.length]};--i:${Math.min(i, MAX_ITEM_STAGGER)}">`
      + vodCard(w, { index: i, variant: 'search', showBadges }) + '</div>';
  }).join('');
}

function paintFoot(s) {
  if (s.loading || s.error || !s.results.length) return '';
  const n = s.results.length;
  if (!s.hasMore) {
    return `<div class="cat-foot-end"><span class="cat-foot-rule"></span>已展示全部 ${n} 部影片<span class="cat-foot-rule"></span></div>`;
  }
  const label = s.loadingMore ? '<span class="cat-spinner" aria-hidden="true"></span>正在加载更多…' : icon('plus') + '加载更多影片';
  return `<button type="button" class="cat-more-btn${s.loadingMore ? ' is-loading' : ''}" data-cat-more${s.loadingMore ? ' disabled' : ''}>${label}</button>`
    + `<div class="cat-foot-hint">已展示 ${n} 部${s.total > n ? ' · 共 ' + s.total + ' 部' : ''}</div>`;
}

function defaultSort(section) { return section === 'top-movie' ? 'score' : 'recommended'; }

function isDirty(s) {
  return s.filters.type !== 'all' || s.filters.source !== 'all' || s.filters.sort !== defaultSort(s.section);
}

// ---- the page ------------------------------------------------------------------------------

export function renderCategory(view, opts = {}) {
  const params = hashParams();
  const section = has(META, opts?.section) ? opts.section
    : has(META, params.get('section')) ? params.get('section') : 'hot-movie';
  const sortParam = params.get('sort');
  // Each first page of results takes the next number; loading more belongs to the list shown.
  const page = createPage();
  const s = {
    section,
    filters: {
      type: params.get('type') || 'all',
      source: params.get('src') || 'all',
      sort: SORT_IDS.includes(sortParam) ? sortParam : defaultSort(section),
    },
    loading: true, loadingMore: false, typesExpanded: false, error: '',
    providers: [], results: [], total: 0, pagesLoaded: 1, hasMore: false, failures: [], tookMs: 0,
    toolbarSig: '',
  };

  view.innerHTML = '<div class="view-in cat-view">'
    + '<header id="cat-hero" class="cat-hero"></header>'
    + '<section id="cat-toolbar" class="cat-toolbar" aria-label="筛选与排序"></section>'
    + '<div id="cat-status" class="cat-status" aria-live="polite"></div>'
    + '<div id="cat-body"></div><div id="cat-foot" class="cat-foot"></div></div>';
  const root = view.firstElementChild;
  const part = (id) => root.querySelector('#' + id);
  const hero = part('cat-hero'); const toolbar = part('cat-toolbar'); const status = part('cat-status');
  const body = part('cat-body'); const foot = part('cat-foot');

  function syncUrl() {
    const q = ['section=' + encodeURIComponent(s.section)];
    if (s.filters.type !== 'all') q.push('type=' + encodeURIComponent(s.filters.type));
    if (s.filters.source !== 'all') q.push('src=' + encodeURIComponent(s.filters.source));
    if (s.filters.sort !== defaultSort(s.section)) q.push('sort=' + encodeURIComponent(s.filters.sort));
    try { history.replaceState(history.state, '', location.pathname + location.search + '#/category?' + q.join('&')); } catch { /* ignored */ }
  }

  function renderToolbar() {
    const sig = toolbarSig(s);
    if (sig === s.toolbarSig) return;
    const scroll = ['cat-types', 'cat-sources'].map((id) => toolbar.querySelector('#' + id)?.scrollLeft || 0);
    toolbar.innerHTML = paintToolbar(s);
    s.toolbarSig = sig;
    ['cat-types', 'cat-sources'].forEach((id, i) => { const el = toolbar.querySelector('#' + id); if (el) el.scrollLeft = scroll[i]; });
  }

  function paintFooter() { if (page.isAlive()) foot.innerHTML = paintFoot(s); }

  // `appended` new works at the end of the server order need no new grid: the shown one grows by
  // them, which looks the same as a full repaint without animation and costs a fraction of it.
  function paintAll(animate, appended = []) {
    if (!page.isAlive()) return;
    hero.innerHTML = paintHero(s);
    renderToolbar();
    status.innerHTML = paintStatus(s);
    const grid = body.querySelector('#cat-masonry');
    if (appended.length && grid && s.filters.sort === 'recommended') {
      grid.classList.replace('is-in', 'no-anim');
      grid.insertAdjacentHTML('beforeend', masonryItems(appended, s.results.length - appended.length));
    } else {
      body.innerHTML = paintGrid(s, animate);
    }
    foot.innerHTML = paintFoot(s);
  }

  const ask = (pg) => api.category({
    section: s.section, pg,
    type: s.filters.type === 'all' ? '' : s.filters.type,
    sources: s.filters.source === 'all' ? '' : s.filters.source,
  });

  async function fetchFirst() {
    const seq = page.next();
    s.loading = true;
    s.error = '';
    try {
      const reply = await ask(1);
      if (!page.isCurrent(seq)) return;
      s.providers = list(reply?.providers);
      let changed = false;
      if (s.filters.source !== 'all' && !sourceList(s.providers).some((p) => p.id === s.filters.source)) {
        s.filters.source = 'all';
        changed = true;
      }
      if (s.filters.type !== 'all' && !typeList(s.providers, s.filters.source).includes(s.filters.type)) {
        s.filters.type = 'all';
        changed = true;
      }
      if (changed) {
        syncUrl();
        fetchFirst();
        return;
      }
      s.results = list(reply?.results);
      const total = Number(reply?.total);
      s.total = Number.isFinite(total) && total !== 0 ? total : s.results.length;
      s.hasMore = !!reply?.hasMore;
      s.pagesLoaded = 1;
      s.tookMs = num(reply?.tookMs);
      s.failures = list(reply?.failures);
      s.loading = false;
    } catch (e) {
      if (!page.isCurrent(seq)) return;
      s.error = (e && e.message) || '加载失败';
      s.loading = false;
      s.results = [];
      s.hasMore = false;
    }
    paintAll(true);
  }

  function resetAndFetch() {
    if (!page.isAlive()) return;
    page.next();
    Object.assign(s, { results: [], pagesLoaded: 1, hasMore: false, total: 0, tookMs: 0, failures: [], error: '', loading: true, loadingMore: false });
    syncUrl();
    paintAll(true);
    fetchFirst();
  }

  async function loadMore() {
    if (!page.isAlive() || s.loading || s.loadingMore || !s.hasMore) return;
    s.loadingMore = true;
    paintFooter();
    const seq = page.latest();
    try {
      const reply = await ask(s.pagesLoaded + 1);
      if (!page.isCurrent(seq)) return;
      const seen = new Set(s.results.map(identity));
      const fresh = [];
      for (const w of list(reply?.results)) {
        const id = identity(w);
        if (!id || seen.has(id)) continue;
        seen.add(id);
        fresh.push(w);
      }
      if (fresh.length) {
        s.results = s.results.concat(fresh);
        s.pagesLoaded += 1;
      }
      const total = Number(reply?.total);
      if (Number.isFinite(total) && total !== 0) s.total = total;
      s.hasMore = !!reply?.hasMore && fresh.length > 0;
      if (num(reply?.tookMs)) s.tookMs = num(reply.tookMs);
      if (list(reply?.failures).length) s.failures = reply.failures;
      s.loadingMore = false;
      paintAll(false, fresh);
    } catch (e) {
      if (!page.isCurrent(seq)) return;
      s.loadingMore = false;
      paintFooter();
      toast('加载更多失败：' + ((e && e.message) || '请稍后重试'), 'error');
    }
  }

  function onClick(e) {
    const t = e.target;
    if (!(t instanceof Element) || !root.contains(t) || !page.isAlive()) return;
    const el = t.closest('[data-cat-types-toggle], [data-cat-type], [data-cat-source], [data-cat-sort], [data-cat-more], [data-cat-reset], [data-cat-retry]');
    if (!el || !root.contains(el)) return;
    const d = el.dataset;
    if ('catTypesToggle' in d) {
      s.typesExpanded = !s.typesExpanded;
      renderToolbar();
    } else if ('catType' in d) {
      if (d.catType === s.filters.type) return;
      s.filters.type = d.catType;
      resetAndFetch();
    } else if ('catSource' in d) {
      const src = d.catSource;
      if (src === s.filters.source) return;
      s.filters.source = src;
      s.typesExpanded = false;
      if (s.filters.type !== 'all' && src !== 'all'
        && !s.providers.some((p) => String(p?.id ?? '') === src && p?.typeName === s.filters.type)) {
        s.filters.type = 'all';
      }
      resetAndFetch();
    } else if ('catSort' in d) {
      if (!SORT_IDS.includes(d.catSort) || d.catSort === s.filters.sort) return;
      s.filters.sort = d.catSort;
      syncUrl();
      paintAll(true);
    } else if ('catMore' in d) {
      loadMore();
    } else if ('catReset' in d) {
      if (!isDirty(s) && !s.error) return;
      s.filters = { type: 'all', source: 'all', sort: defaultSort(s.section) };
      resetAndFetch();
    } else if ('catRetry' in d) {
      resetAndFetch();
    }
  }

  root.addEventListener('click', onClick, { signal: page.signal });
  const off = on('sources:changed', resetAndFetch);

  syncUrl();
  paintAll(true);
  fetchFirst();

  return () => {
    page.dispose();
    try { off(); } catch { /* ignored */ }
  };
}
