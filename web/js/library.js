// Library page: watch history and favourites on two tabs, resuming into the player, removing single
// entries and the two-click clear of a whole list. Every change goes through the server, whose reply
// (the whole library) replaces both lists of the store.
import { api, imgUrl } from './api.js';
import { state, on, adoptLibrary } from './store.js';
import {
  icon, esc, toast, vodCard, fmtTime, timeAgo, firstChar, clamp, emptyState, skeletonGrid, createPage,
} from './ui.js';

const CLEAR_ARM_MS = 4200;
const HISTORY_SKELETONS = 6;
const FAVORITE_SKELETONS = 8;
const MAX_STAGGER = 10;

const TABS = {
  history: {
    icon: 'history', label: '观看记录',
    note: (n) => '共 ' + n + ' 条观看记录', clear: '清空观看记录',
    remove: (id) => api.removeHistory(id), removed: '已从观看记录中移除', removeFailed: '移除失败',
    clearAll: () => api.clearHistory(), cleared: '观看记录已清空',
    empty: { icon: 'clock', title: '还没有观看记录', text: '打开任意影片并开始播放，Kelvora 会自动为你记住看到哪一集、哪一秒。', link: '去发现影片' },
  },
  favorites: {
    icon: 'heart', label: '我的收藏',
    note: (n) => '共 ' + n + ' 部收藏', clear: '清空收藏',
    remove: (id) => api.removeFavorite(id), removed: '已取消收藏', removeFailed: '取消收藏失败',
    clearAll: () => api.clearFavorites(), cleared: '收藏已清空',
    empty: { icon: 'heart', title: '收藏夹还空着', text: '在影片详情或播放器里点亮红心，喜欢的作品就会出现在这里。', link: '去逛逛片海' },
  },
};

// An entry's identity on the page: its id, or the server's own default for an empty one.
function entryId(e) {
  return e?.id ? String(e.id) : String(e?.sourceId ?? '') + ':' + String(e?.vodId ?? '');
}

const listOf = (tab) => (tab === 'favorites' ? state.favorites : state.history);

// ---- painting ------------------------------------------------------------------------------

// The progress texts of a history entry: bar width (one decimal), time line and percentage.
function progressOf(e) {
  const pos = Number(e?.position) || 0;
  const dur = Number(e?.duration) || 0;
  if (dur > 0) {
    const pct = clamp((pos / dur) * 100, 0, 100);
    return { width: pct.toFixed(1), time: fmtTime(pos) + ' / ' + fmtTime(dur), pct: Math.round(pct) + '%' };
  }
  return { width: '0.0', time: pos > 0 ? '看到 ' + fmtTime(pos) : '尚未开始', pct: '' };
}

function episodeLine(e) {
  const line = [e?.groupName, e?.episodeName].filter((x) => x).join(' · ');
  return line || '第 ' + ((Number(e?.episodeIndex) || 0) + 1) + ' 集';
}

function historyCard(e, i, busy) {
  const id = entryId(e);
  const title = e?.title || '未命名影片';
  const meta = [e?.sourceName || e?.sourceId, e?.kind, e?.year, timeAgo(e?.updatedAt)].filter((x) => x).join(' · ');
  const p = progressOf(e);
  const poster = e?.poster
    ? `<img class="ph-img" src="${esc(imgUrl(e.poster))}" alt="" loading="lazy" decoding="async">` : '';
  return `<div class="hist-card${busy.launching === id ? ' is-loading' : ''}" role="button" tabindex="0" data-hist="${esc(id)}"`
    + ` aria-label="${esc('继续观看 ' + title)}" style="--i:${Math.min(i, MAX_STAGGER)}">`
    + `<div class="hist-poster"><b>${esc(firstChar(e?.title))}</b>${poster}</div>`
    + `<div class="hist-info"><div class="hist-title">${esc(title)}</div>`
    + `<div class="hist-ep">${esc(episodeLine(e))}</div>`
    + `<div class="hist-sub">${esc(meta)}</div>`
    + `<div class="hist-prog"><div class="hist-bar"><i style="width:${p.width}%"></i></div>`
    + `<div class="hist-time"><span>${esc(p.time)}</span>${p.pct ? `<span>${p.pct}</span>` : ''}</div></div></div>`
    + `<button type="button" class="hist-remove" data-hist-remove="${esc(id)}" aria-label="移除观看记录" title="从观看记录中移除"`
    + `${busy.removing.has('history|' + id) ? ' disabled' : ''}>${icon('close')}</button></div>`;
}

function favoriteCard(e, i, busy) {
  const id = entryId(e);
  const title = e?.title || '未命名影片';
  const card = vodCard({
    vodId: String(e?.vodId ?? ''), source: String(e?.sourceId ?? ''), sourceName: String(e?.sourceName ?? ''),
    title, poster: e?.poster || '', year: String(e?.year ?? ''), kind: e?.kind || '', remark: e?.remarks || '',
    score: Number(e?.score) || 0, episodes: 0, douban: e?.sourceId === 'douban',
  }, { index: i, showBadges: state.settings.showBadges !== false });
  return `<div class="fav-wrap">${card}<button type="button" class="fav-remove" data-fav-remove="${esc(id)}"`
    + ` aria-label="${esc('取消收藏 ' + title)}" title="取消收藏"${busy.removing.has('favorites|' + id) ? ' disabled' : ''}>`
    + `${icon('close')}</button></div>`;
}

function historySkeletons() {
  const one = '<div class="hist-card hist-skel"><div class="hist-poster skeleton"></div><div class="hist-info">'
    + '<div class="skeleton skel-line"></div><div class="skeleton skel-line short"></div>'
    + '<div class="skeleton skel-line short"></div></div></div>';
  return `<div class="hist-grid" aria-hidden="true">${one.repeat(HISTORY_SKELETONS)}</div>`;
}

function paintBody(s) {
  const tab = TABS[s.tab];
  const entries = listOf(s.tab);
  if (s.loading) {
    return s.tab === 'history' ? historySkeletons() : `<div class="lib-fav-grid">${skeletonGrid(FAVORITE_SKELETONS)}</div>`;
  }
  if (!entries.length && s.error) {
    return emptyState({ icon: 'wifiOff', title: '片库加载失败', text: s.error || '请稍后重试，或确认本地服务是否正常运行。',
      actions: `<button type="button" class="btn btn-ghost" data-lib-reload>${icon('refresh')}重新加载</button>` });
  }
  if (!entries.length) {
    const em = tab.empty;
    return emptyState({ icon: em.icon, title: em.title, text: em.text,
      actions: `<a class="btn btn-primary" href="#/home">${icon('compass')}${em.link}</a>` });
  }
  const armed = s.armed === s.tab;
  const tools = `<div class="lib-tools"><span class="lib-note">${tab.note(entries.length)}</span>`
    + `<button type="button" class="btn btn-sm btn-ghost lib-clear${armed ? ' armed-danger' : ''}" data-lib-clear="${s.tab}"`
    + `${s.clearing ? ' disabled' : ''}>${icon('trash')}${armed ? '再次点击确认清空' : tab.clear}</button></div>`;
  const cards = s.tab === 'history'
    ? `<div class="hist-grid">${entries.map((e, i) => historyCard(e, i, s)).join('')}</div>`
    : `<div class="grid lib-fav-grid">${entries.map((e, i) => favoriteCard(e, i, s)).join('')}</div>`;
  return tools + cards;
}

function paintTabs(s) {
  return Object.entries(TABS).map(([name, t]) => {
    const on = s.tab === name;
    return `<button type="button" class="lib-tab${on ? ' active' : ''}" role="tab" aria-selected="${on}" data-lib-tab="${name}">`
      + `${icon(t.icon)}${t.label}<span class="count">${listOf(name).length}</span></button>`;
  }).join('');
}

// ---- the page ------------------------------------------------------------------------------

export function renderLibrary(view, ctx = {}) {
  const page = createPage();
  const s = {
    tab: ctx?.tab === 'favorites' ? 'favorites' : 'history',
    loading: !state.history.length && !state.favorites.length,
    error: '',
    armed: null,
    clearing: false,
    launching: null,
    removing: new Set(),
  };

  view.innerHTML = '<div class="view-in lib-view">'
    + '<header class="lib-head"><div class="lib-head-copy"><span class="eyebrow">MY LIBRARY · 私人片库</span>'
    + '<h1 class="h-display">你的<span class="serif-i">观影足迹</span></h1>'
    + '<p class="sub">每一段未完的剧情，都为你留好了进度；每一次心动，都收进了收藏。</p></div></header>'
    + '<div class="lib-tabs" role="tablist" aria-label="片库分类"></div>'
    + '<div class="lib-body"></div></div>';
  const root = view.firstElementChild;
  const tabs = root.querySelector('.lib-tabs');
  const body = root.querySelector('.lib-body');

  // Repaints keep the keyboard focus on the tab or clear button that had it (the clear button
  // is clicked twice, and its first click repaints it).
  function paint() {
    if (!page.isAlive()) return;
    const focused = document.activeElement;
    const keep = root.contains(focused)
      ? (focused.matches('[data-lib-clear]') ? '[data-lib-clear]'
        : focused.matches('[data-lib-tab]') ? `[data-lib-tab="${focused.dataset.libTab}"]` : '') : '';
    tabs.innerHTML = paintTabs(s);
    body.innerHTML = paintBody(s);
    if (keep) root.querySelector(keep)?.focus({ preventScroll: true });
  }

  async function load() {
    if (!state.history.length && !state.favorites.length) {
      s.loading = true;
      s.error = '';
      paint();
    }
    try {
      const lib = await api.library();
      if (!page.isAlive()) return;
      s.loading = false;
      s.error = '';
      adoptLibrary(lib);
    } catch (e) {
      if (!page.isAlive()) return;
      s.loading = false;
      const m = (e && e.message) || '无法加载片库';
      if (state.history.length || state.favorites.length) {
        s.error = '';
        toast('刷新片库失败：' + m, 'error');
      } else {
        s.error = m;
      }
    }
    paint();
  }

  function disarm() {
    page.clear('disarm');
    s.armed = null;
  }

  async function clearList(name) {
    if (s.clearing || !TABS[name]) return;
    if (s.armed !== name) {
      disarm();
      s.armed = name;
      page.later('disarm', CLEAR_ARM_MS, () => { s.armed = null; paint(); });
      paint();
      return;
    }
    disarm();
    s.clearing = true;
    paint();
    try {
      const lib = await TABS[name].clearAll();
      if (!page.isAlive()) return;
      adoptLibrary(lib);
      toast(TABS[name].cleared, 'success');
    } catch (e) {
      if (!page.isAlive()) return;
      toast((e && e.message) || '清空失败', 'error');
    } finally {
      s.clearing = false;
    }
    paint();
  }

  async function remove(name, id, button) {
    const key = name + '|' + id;
    if (s.removing.has(key)) return;
    s.removing.add(key);
    button.disabled = true;
    try {
      const lib = await TABS[name].remove(id);
      if (!page.isAlive()) return;
      s.removing.delete(key);
      adoptLibrary(lib);
      toast(TABS[name].removed, 'success');
    } catch (e) {
      if (!page.isAlive()) return;
      s.removing.delete(key);
      toast((e && e.message) || TABS[name].removeFailed, 'error');
      paint();
    }
  }

  async function resume(id) {
    if (s.launching !== null) return;
    const entry = state.history.find((h) => entryId(h) === id);
    if (!entry) return;
    if (!entry.sourceId || !entry.vodId) {
      toast('这条记录缺少片源信息，暂时无法续播', 'error');
      return;
    }
    s.launching = id;
    markLaunching(id, true);
    try {
      const detail = await api.detail(entry.sourceId, entry.vodId);
      if (!page.isAlive()) return;
      const groups = (Array.isArray(detail?.groups) ? detail.groups : [])
        .filter((g) => Array.isArray(g?.episodes) && g.episodes.length > 0);
      if (!groups.length) {
        toast('该片源暂无可播放的线路', 'error');
        return;
      }
      const groupIndex = clamp(Math.floor(Number(entry.groupIndex) || 0), 0, groups.length - 1);
      const episodeIndex = clamp(Math.floor(Number(entry.episodeIndex) || 0), 0, groups[groupIndex].episodes.length - 1);
      const player = await import('./player.js');
      if (!page.isAlive()) return;
      await player.openPlayer({ detail: { ...detail, groups }, groupIndex, episodeIndex, resume: true });
    } catch (e) {
      if (page.isAlive()) toast((e && e.message) || '无法继续播放，片源可能已失效', 'error');
    } finally {
      s.launching = null;
      markLaunching(id, false);
    }
  }

  function markLaunching(id, busy) {
    for (const el of body.querySelectorAll('[data-hist]')) {
      if (el.dataset.hist === id) el.classList.toggle('is-loading', busy);
    }
  }

  function onClick(e) {
    const t = e.target;
    if (!(t instanceof Element) || !page.isAlive()) return;
    const tab = t.closest('[data-lib-tab]');
    if (tab) {
      const name = tab.dataset.libTab;
      if (name === s.tab || !TABS[name]) return;
      s.tab = name;
      disarm();
      paint();
      return;
    }
    const histRemove = t.closest('[data-hist-remove]');
    if (histRemove) { remove('history', histRemove.dataset.histRemove, histRemove); return; }
    const favRemove = t.closest('[data-fav-remove]');
    if (favRemove) { remove('favorites', favRemove.dataset.favRemove, favRemove); return; }
    const clear = t.closest('[data-lib-clear]');
    if (clear) { clearList(clear.dataset.libClear); return; }
    if (t.closest('[data-lib-reload]')) { load(); return; }
    const card = t.closest('[data-hist]');
    if (card && !t.closest('button, a, input, select, textarea')) resume(card.dataset.hist);
  }

  function onKey(e) {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    const t = e.target;
    if (!(t instanceof Element) || !t.matches('[data-hist]')) return;
    e.preventDefault();
    resume(t.dataset.hist);
  }

  root.addEventListener('click', onClick, { signal: page.signal });
  root.addEventListener('keydown', onKey, { signal: page.signal });
  const off = on('library:changed', paint);

  paint();
  load();

  return () => {
    page.dispose();
    off();
  };
}
