// Home page: the feed's sync bar, the hero carousel and one scrolling row per section; keeps itself
// current by asking again when the feed expires, on the sync button and after failures.
import { api, imgUrl } from './api.js';
import { state } from './store.js';
import { icon, esc, txt, pad2, vodCard, skeletonRow, debounce, clockText, cssUrl, createPage } from './ui.js';

const HERO_PRIORITY = ['hot-movie', 'hot-tv'];
const HOT = new Set(HERO_PRIORITY);
const MAX_SLIDES = 5;
const SLIDE_PASSES = 14;
const AUTO_ADVANCE_MS = 7000;
const RETRY_MS = 15000;
const DEFAULT_RECHECK_MS = 12000;
const MIN_WAIT_MS = 600;
const EXPIRY_MARGIN_MS = 500;
const VISIBLE_MARGIN_MS = 1000;
const FRESH_MS = 3200;
const STATUS_REPAINT_MS = 1000;
const ARROW_TOLERANCE_PX = 4;
const ARROW_DEBOUNCE_MS = 60;
const ROW_STEP_MIN_PX = 260;
const ROW_STEP_SHARE = 0.72;
const SKELETON_SECTIONS = 3;
const SKELETON_CARDS = 8;

const sectionsOf = (reply) => (Array.isArray(reply?.sections) ? reply.sections : []);
const itemsOf = (sec) => (Array.isArray(sec?.items) ? sec.items : []);
const hasTitle = (it) => !!it && txt(it.title).trim() !== '';
const motionOff = () => document.documentElement.getAttribute('data-motion') === 'off';

// ---- pure painting -------------------------------------------------------------------------------

function paintLoading() {
  const head = `<div class="section-head"><div class="section-titles">`
    + `<div class="skeleton home-skel-title"></div><div class="skeleton home-skel-sub"></div></div></div>`;
  const section = `<div class="section">${head}${skeletonRow(SKELETON_CARDS)}</div>`;
  return `<div class="view-in"><div class="hero skeleton" aria-hidden="true"></div>`
    + `<div class="home-sections">${section.repeat(SKELETON_SECTIONS)}</div></div>`;
}

function paintEmpty(heading) {
  return `<div class="view-in"><div class="empty"><div class="empty-art"><span class="ring r1"></span>`
    + `<span class="ring r2"></span><span class="ring r3"></span><span class="core">${icon('wifiOff')}</span></div>`
    + `<h3>${esc(heading)}</h3><p>暂时没有可展示的内容。请检查网络连接，或在设置中确认已启用点播源。</p>`
    + `<button type="button" class="btn btn-ghost" data-retry>${icon('refresh')}重新加载</button></div></div>`;
}

// Up to five slides: item r of every section in turn (the hot lists first), for r = 0, 1, 2, ...
function chooseSlides(reply) {
  const all = sectionsOf(reply);
  const ordered = [
    ...HERO_PRIORITY.flatMap((id) => all.filter((s) => s && s.id === id)),
    ...all.filter((s) => s && !HOT.has(s.id)),
  ];
  const pools = ordered.map((section) => ({ section, items: itemsOf(section).filter(hasTitle) }));
  const slides = [];
  for (let r = 0; r < SLIDE_PASSES && slides.length < MAX_SLIDES; r++) {
    let added = false;
    for (const p of pools) {
      if (r >= p.items.length) continue;
      slides.push({ section: p.section, item: p.items[r] });
      added = true;
      if (slides.length >= MAX_SLIDES) break;
    }
    if (!added) break;
  }
  return slides;
}

const KIND_LABELS = { movie: '电影', tv: '剧集', mixed: '新片' };

function paintSlide({ section, item }, i, active) {
  const title = txt(item.title);
  const rate = txt(item.rate).trim();
  const hot = HOT.has(section.id);
  const kind = Object.prototype.hasOwnProperty.call(KIND_LABELS, section.kind) ? KIND_LABELS[section.kind] : '精选';
  const desc = (txt(section.subtitle) || '豆瓣口碑精选') + (rate ? ' · 豆瓣评分 ' + rate : '')
    + '。在多个已启用片源中智能聚合最优线路，点击即可开始观看。';
  const pills = [];
  if (rate) pills.push(`<span class="meta-pill score">${icon('star')}${esc(rate)}</span>`);
  pills.push(`<span class="meta-pill">${esc(kind)}</span>`);
  if (item.remarks) pills.push(`<span class="meta-pill">${esc(item.remarks)}</span>`);
  if (item.playable) pills.push(`<span class="meta-pill">可播放</span>`);
  if (item.isNew) pills.push(`<span class="meta-pill fresh">新上榜</span>`);
  const cover = item.cover ? imgUrl(item.cover) : '';
  return `<div class="hero-slide${active ? ' active' : ''}" data-slide="${i}" data-title="${esc(title)}">`
    + `<div class="hero-bg"></div><div class="hero-shade"></div>`
    + `<div class="hero-content"><div class="hero-copy">`
    + `<span class="eyebrow"><span class="hero-live-dot${hot ? ' hot' : ''}"></span>${esc(section.title)} · ${hot ? '实时热榜' : '豆瓣精选'}</span>`
    + `<h1 class="hero-title">${esc(title)}</h1>`
    + `<div class="hero-meta">${pills.join('')}</div>`
    + `<p class="hero-desc">${esc(desc)}</p>`
    + `<div class="hero-actions">`
    + `<button type="button" class="btn btn-primary btn-lg" data-hero-play="${i}">${icon('play')}立即播放</button>`
    + `<button type="button" class="btn btn-ghost btn-lg" data-hero-more="${i}">${icon('search')}探索片源</button>`
    + `</div></div>`
    + `<div class="hero-poster-wrap"><div class="hero-poster">`
    + (cover ? `<img class="ph-img" src="${esc(cover)}" alt="${esc(title)}">` : '')
    + `</div></div></div></div>`;
}

function paintHero(slides, start) {
  const dots = slides.map((_, i) => `<button type="button" class="hero-dot${i === start ? ' active' : ''}" data-dot="${i}"`
    + ` aria-label="第 ${i + 1} 张"></button>`).join('');
  return `<section class="hero" id="hero" aria-label="精选推荐">`
    + slides.map((s, i) => paintSlide(s, i, i === start)).join('')
    + `<div class="hero-foot"><div class="hero-dots" role="tablist" aria-label="轮播指示">${dots}</div>`
    + `<div class="hero-count"><b>${pad2(start + 1)}</b><span>/ ${pad2(slides.length)}</span></div></div></section>`;
}

// The video object of a section item: collection-site items open the detail sheet, rating-site
// items search their title.
function itemVideo(section, item) {
  const base = { title: item.title, poster: item.cover, score: item.rate, remark: item.remarks };
  if (section.source === 'cms') {
    return {
      ...base, vodId: item.vodId, source: item.sourceId, sourceName: item.sourceId,
      kind: section.kind === 'mixed' ? '' : section.kind, episodes: 0, douban: 0,
    };
  }
  return { ...base, source: 'douban', kind: section.kind === 'movie' ? '电影' : '剧集', douban: 1 };
}

function paintSections(reply, showBadges) {
  return sectionsOf(reply).map((sec, pos) => {
    const items = itemsOf(sec);
    if (!sec || !items.length) return '';
    const id = txt(sec.id);
    const live = HOT.has(id) ? `<span class="section-live"><i></i>实时</span>` : '';
    const cards = items.map((it, i) => vodCard(itemVideo(sec, it || {}), { index: i, variant: 'row', showBadges })).join('');
    return `<section class="section reveal" data-section="${esc(id)}">`
      + `<div class="section-head"><div class="section-titles">`
      + `<h2 class="section-title"><span class="idx">${pad2(pos + 1)}</span>${esc(sec.title)}${live}</h2>`
      + `<div class="section-sub">${esc(sec.subtitle || '豆瓣精选片单')} · ${items.length} 部</div></div>`
      + `<div class="section-actions"><a class="pill-more" href="#/category?section=${esc(encodeURIComponent(id))}"`
      + ` aria-label="查看更多${esc(sec.title)}影片">更多${icon('arrowRight')}</a></div></div>`
      + `<div class="row-wrap"><button type="button" class="row-arrow left" aria-label="向左滚动">${icon('chevronLeft')}</button>`
      + `<div class="row">${cards}</div>`
      + `<button type="button" class="row-arrow right" aria-label="向右滚动">${icon('chevronRight')}</button></div></section>`;
  }).join('');
}

const SYNC_BAR = `<div class="sync-bar" data-sync-bar role="status" aria-live="polite"><div class="sync-info">`
  + `<span class="sync-pulse" aria-hidden="true"></span><span class="sync-kicker">LIVE</span>`
  + `<span class="sync-title">近期热门影视 · 实时同步</span><span class="sync-meta" data-sync-meta>正在获取最新热榜…</span></div>`
  + `<button type="button" class="sync-btn" data-home-refresh aria-label="立即同步近期热门">${icon('refresh')}<span>立即同步</span></button></div>`;

function hotCount(reply) {
  return sectionsOf(reply).filter((s) => s && HOT.has(s.id)).reduce((n, s) => n + itemsOf(s).length, 0);
}

// The status line of the sync bar for a reply, `now` and the due time of the next synchronisation.
function statusText(reply, { syncing, now, dueAt }) {
  if (syncing) return '正在同步最新近期热门…';
  const synced = Number(reply?.syncedAt);
  const t = clockText(Number.isFinite(synced) && synced ? synced : now);
  const s = Math.max(0, Math.ceil((dueAt - now) / 1000));
  if (reply?.stale) return '上游波动 · 正在展示 ' + t + ' 同步的热榜 · ' + s + ' 秒后重试';
  if (reply?.degraded) return t + ' 已同步 · 备用片源兜底 · ' + s + ' 秒后更新';
  return t + ' 已同步 · ' + hotCount(reply) + ' 部热榜在列 · ' + s + ' 秒后自动更新';
}

// ---- hero controller -----------------------------------------------------------------------------

function bindHero(view, slides, start) {
  const hero = view.querySelector('#hero');
  const slideEls = hero ? [...hero.querySelectorAll('.hero-slide')] : [];
  const dotEls = hero ? [...hero.querySelectorAll('.hero-dot')] : [];
  const count = slides.length;
  const ac = new AbortController();
  let current = count ? Math.min(Math.max(0, start), count - 1) : 0;
  let timer = null;
  let frame = 0;
  let observer = null;

  slideEls.forEach((el, i) => {
    const cover = slides[i]?.item.cover ? imgUrl(slides[i].item.cover) : '';
    if (!cover) return;
    el.querySelector('.hero-bg').style.backgroundImage = cssUrl(cover);
    el.querySelector('.hero-poster').style.backgroundImage = cssUrl(cover);
  });

  function show(n) {
    if (!count) return;
    current = ((n % count) + count) % count;
    slideEls.forEach((el, i) => el.classList.toggle('active', i === current));
    for (const d of dotEls) d.classList.remove('active');
    const dot = dotEls[current];
    if (dot) {
      void dot.offsetWidth; // a fresh layout restarts the dot's progress animation
      dot.classList.add('active');
    }
    const counter = hero?.querySelector('.hero-count');
    if (counter) counter.innerHTML = `<b>${pad2(current + 1)}</b><span>/ ${pad2(count)}</span>`;
  }

  function stop() { clearInterval(timer); timer = null; }
  function restart() {
    stop();
    if (!motionOff() && count > 1) timer = setInterval(() => show(current + 1), AUTO_ADVANCE_MS);
  }

  hero?.addEventListener('mouseenter', stop, { signal: ac.signal });
  hero?.addEventListener('mouseleave', restart, { signal: ac.signal });

  const rows = [...view.querySelectorAll('.row-wrap')];
  function arrows() {
    frame = 0;
    for (const wrap of rows) {
      const row = wrap.querySelector('.row');
      if (!row) continue;
      wrap.querySelector('.row-arrow.left')?.toggleAttribute('disabled', row.scrollLeft <= ARROW_TOLERANCE_PX);
      wrap.querySelector('.row-arrow.right')?.toggleAttribute('disabled',
        row.scrollLeft + row.clientWidth >= row.scrollWidth - ARROW_TOLERANCE_PX);
    }
  }
  const later = debounce(arrows, ARROW_DEBOUNCE_MS);
  for (const wrap of rows) wrap.querySelector('.row')?.addEventListener('scroll', later, { passive: true, signal: ac.signal });
  window.addEventListener('resize', later, { signal: ac.signal });
  frame = requestAnimationFrame(arrows);

  const sections = [...view.querySelectorAll('.reveal')];
  if (typeof IntersectionObserver === 'function' && !motionOff()) {
    observer = new IntersectionObserver((entries) => {
      for (const en of entries) {
        if (!en.isIntersecting) continue;
        en.target.classList.add('in');
        observer.unobserve(en.target);
      }
    }, { rootMargin: '0px 0px -8% 0px', threshold: 0.06 });
    for (const s of sections) observer.observe(s);
  } else {
    for (const s of sections) s.classList.add('in');
  }

  restart();
  return {
    current: () => current,
    show,
    restart,
    title: (i) => txt(slides[i]?.item.title),
    destroy() {
      stop();
      observer?.disconnect();
      ac.abort();
      later.cancel();
      if (frame) cancelAnimationFrame(frame);
    },
  };
}

// ---- the page ------------------------------------------------------------------------------------

// `reply`, when given, is a request for the feed already under way: the first load takes it.
export function renderHome(view, { reply: firstReply = null } = {}) {
  const page = createPage();
  // The feed on screen and its synchronisation.
  const feed = { refreshing: false, reply: null, dueAt: 0, freshUntil: 0, hero: null, watching: false };

  const bar = () => view.querySelector('[data-sync-bar]');

  function destroyHero() {
    if (!feed.hero) return;
    try { feed.hero.destroy(); } catch { /* ignored */ }
    feed.hero = null;
  }

  function repaintStatus() {
    const el = bar();
    if (!el || !feed.reply) return;
    const now = Date.now();
    const meta = el.querySelector('[data-sync-meta]');
    if (meta) meta.textContent = statusText(feed.reply, { syncing: feed.refreshing, now, dueAt: feed.dueAt });
    el.classList.toggle('is-stale', !!feed.reply.stale);
    const fresh = now < feed.freshUntil;
    el.classList.toggle('is-fresh', fresh);
    if (!fresh) el.classList.remove('just-updated');
  }

  function startFresh() {
    feed.freshUntil = Date.now() + FRESH_MS;
    const el = bar();
    if (el) {
      el.classList.remove('just-updated');
      void el.offsetWidth; // replay the flash when it was still on
      el.classList.add('just-updated');
    }
    repaintStatus();
  }

  function onPoll() {
    if (document.visibilityState !== 'hidden') sync(false);
  }

  function setPoll(ms) {
    page.later('poll', ms, onPoll);
  }

  function arm() {
    const now = Date.now();
    const exp = feed.reply?.expiresAt;
    if (typeof exp === 'number' && Number.isFinite(exp) && exp - now > EXPIRY_MARGIN_MS) feed.dueAt = exp;
    else feed.dueAt = now + (feed.reply?.stale ? RETRY_MS : DEFAULT_RECHECK_MS);
    setPoll(Math.max(MIN_WAIT_MS, feed.dueAt - now));
    repaintStatus();
  }

  function paint(reply, preserve) {
    const prevSlide = feed.hero ? feed.hero.current() : 0;
    let scrollY = 0;
    const rowScroll = new Map();
    const revealed = new Set();
    if (preserve) {
      scrollY = window.scrollY;
      for (const s of view.querySelectorAll('[data-section]')) {
        const row = s.querySelector('.row');
        if (row) rowScroll.set(s.getAttribute('data-section'), row.scrollLeft);
        if (s.classList.contains('in')) revealed.add(s.getAttribute('data-section'));
      }
    }
    destroyHero();
    feed.reply = reply;
    const showBadges = state.settings.showBadges !== false;
    const slides = chooseSlides(reply);
    const start = slides.length ? Math.min(prevSlide, slides.length - 1) : 0;
    // A repaint in place does not play the entrance again: what was on screen stays on screen.
    view.innerHTML = `<div class="view-in home-in${preserve ? ' is-repaint' : ''}">${SYNC_BAR}${paintHero(slides, start)}`
      + `<div class="home-sections">${paintSections(reply, showBadges)}</div></div>`;
    if (preserve) {
      for (const s of view.querySelectorAll('[data-section]')) {
        if (!revealed.has(s.getAttribute('data-section'))) continue;
        s.style.transition = 'none';
        s.classList.add('in');
      }
      for (const [id, left] of rowScroll) {
        const row = view.querySelector(`[data-section="${CSS.escape(id)}"] .row`);
        // The rows scroll smoothly by style; a restore must land at once.
        if (row) row.scrollTo({ left, behavior: 'instant' });
      }
      window.scrollTo({ top: scrollY, left: 0, behavior: 'instant' });
    }
    feed.hero = bindHero(view, slides, start);
    if (preserve) {
      feed.freshUntil = Date.now() + FRESH_MS;
      bar()?.classList.add('just-updated');
    }
    arm();
  }

  function setBusy(busy) {
    const el = bar();
    if (!el) return;
    el.classList.toggle('is-syncing', busy);
    const btn = el.querySelector('[data-home-refresh]');
    if (btn) {
      btn.disabled = busy;
      btn.setAttribute('aria-busy', busy ? 'true' : 'false');
    }
  }

  async function sync(manual) {
    if (!page.isAlive() || feed.refreshing || !feed.reply) return;
    feed.refreshing = true;
    setBusy(true);
    repaintStatus();
    let failed = false;
    try {
      const reply = await api.home(manual ? { refresh: 'hot' } : {});
      if (!page.isAlive()) return;
      const fresh = sectionsOf(reply).length;
      const changed = !reply || reply.revision !== feed.reply.revision || fresh !== sectionsOf(feed.reply).length;
      if (changed && fresh > 0) {
        feed.refreshing = false;
        paint(reply, true);
        if (manual) startFresh();
      } else {
        feed.reply = { ...feed.reply, ...(reply && typeof reply === 'object' ? reply : {}), sections: feed.reply.sections };
        feed.refreshing = false;
        arm();
        if (manual) startFresh();
      }
    } catch {
      if (!page.isAlive()) return;
      failed = true;
      feed.dueAt = Date.now() + RETRY_MS;
      setPoll(RETRY_MS);
    } finally {
      feed.refreshing = false;
      if (page.isAlive()) {
        setBusy(false);
        if (failed) {
          const meta = bar()?.querySelector('[data-sync-meta]');
          if (meta) meta.textContent = '同步暂时失败，' + RETRY_MS / 1000 + ' 秒后自动重试';
        } else {
          repaintStatus();
        }
      }
    }
  }

  function onVisibility() {
    if (!page.isAlive() || !feed.reply) return;
    if (document.visibilityState === 'hidden') {
      page.clear('poll');
      return;
    }
    repaintStatus();
    const left = feed.dueAt - Date.now();
    if (left < VISIBLE_MARGIN_MS) sync(false);
    else setPoll(left);
  }

  async function load() {
    const seq = page.next();
    destroyHero();
    feed.reply = null;
    view.innerHTML = paintLoading();
    let reply;
    const asked = firstReply;
    firstReply = null;
    try {
      reply = await (asked ?? api.home());
    } catch {
      if (page.isCurrent(seq)) view.innerHTML = paintEmpty('片单加载失败');
      return;
    }
    if (!page.isCurrent(seq)) return;
    if (!sectionsOf(reply).length) {
      view.innerHTML = paintEmpty(reply?.degraded === true ? '片单暂时不可用' : '暂无片单');
      return;
    }
    paint(reply, false);
    page.every('status', STATUS_REPAINT_MS, repaintStatus);
    if (!feed.watching) {
      feed.watching = true;
      document.addEventListener('visibilitychange', onVisibility, { signal: page.signal });
    }
  }

  view.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest('[data-home-refresh]')) { sync(true); return; }
    if (t.closest('[data-retry]')) { load(); return; }
    const dot = t.closest('.hero-dot');
    if (dot) { feed.hero?.show(Number(dot.getAttribute('data-dot'))); feed.hero?.restart(); return; }
    const play = t.closest('[data-hero-play]');
    const more = t.closest('[data-hero-more]');
    if (play || more) {
      const title = feed.hero?.title(Number((play || more).getAttribute(play ? 'data-hero-play' : 'data-hero-more')));
      if (title) location.hash = '#/search?wd=' + encodeURIComponent(title) + (play ? '&play=1' : '');
      return;
    }
    const arrow = t.closest('.row-arrow');
    if (arrow) {
      const row = arrow.parentElement?.querySelector('.row');
      if (!row) return;
      const step = Math.max(ROW_STEP_MIN_PX, row.clientWidth * ROW_STEP_SHARE);
      row.scrollBy({ left: arrow.classList.contains('left') ? -step : step, behavior: motionOff() ? 'auto' : 'smooth' });
    }
  }, { signal: page.signal });

  load();

  return () => {
    page.dispose();
    destroyHero();
  };
}
