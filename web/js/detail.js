// Detail sheet: one video of one collection site in the modal root, with its lines and episodes,
// the resume rules of the watch history, the favourite toggle and the launch into the player.
import { api, imgUrl } from './api.js';
import { state, toggleFavorite } from './store.js';
import {
  icon, esc, txt, num, toast, kindText, firstChar, emptyState, libraryId, favoriteRecord, createPage,
} from './ui.js';

const RANGE_SIZE = 60;
const DESC_FOLD_CHARS = 96;
const AUTO_PLAY_DELAY_MS = 160;
const BURST_MS = 680;
const FAV_TOAST_MS = 1600;
// Progress below this is not worth resuming from.
const RESUME_MIN_SECS = 5;
// A nearly finished episode of a real length moves on to the next one.
const NEAR_END_MIN_DURATION_SECS = 60;
const NEAR_END_RATIO = 0.95;
const SKELETON_BARS = [
  'width:36%;height:12px', 'width:74%;height:34px', 'width:52%', 'width:92%', 'width:84%', 'width:40%',
  'width:210px;height:46px;border-radius:999px',
];

const NO_EPISODES_TEXT = '该线路暂无可播放的选集';
const NO_LINES_TEXT = '该片源暂无可播放的线路';

// The open sheet: a page lifecycle (createPage) with `onClick`, what a click on the mount point does
// for the content shown (loading, failure or record); null while none is open. Closing ends it and
// every opening makes a new one, so work that finds its sheet no longer alive stops.
let openSheet = null;

// ---- pure helpers ---------------------------------------------------------------------------

// The decimal number a score text starts with ("9.1", "8分", 7.5), 0 when it has none.
function scoreValue(v) {
  const m = /^\s*[+-]?(\d+(\.\d*)?|\.\d+)/.exec(txt(v));
  return m ? Number(m[0]) : 0;
}

function resolveIds(payload) {
  return {
    source: txt(payload.source || payload.sourceId),
    vodId: txt(payload.vodId || payload.id),
  };
}

function episodeLabel(ep, k) {
  return ep && ep.name ? txt(ep.name) : '第 ' + (k + 1) + ' 集';
}

// Everything the record sheet shows or decides, derived once from the record and the payload.
function derive(rec, payload) {
  const lines = Array.isArray(rec.groups) ? rec.groups.filter((g) => g && Array.isArray(g.episodes)) : [];
  const sourceId = txt(rec.sourceId);
  const vodId = txt(rec.vodId);
  const hist = state.history.find((h) => h && txt(h.sourceId) === sourceId && txt(h.vodId) === vodId) || null;
  const histLine = hist && Number.isInteger(hist.groupIndex) && hist.groupIndex >= 0 && hist.groupIndex < lines.length
    ? hist.groupIndex : -1;
  const favId = libraryId(rec);
  const maxEpisodes = lines.reduce((m, g) => Math.max(m, g.episodes.length), 0);
  return {
    rec, payload, lines, hist, histLine, favId,
    title: txt(rec.title || payload.title || '未命名影片'),
    poster: txt(rec.poster || payload.poster),
    kind: txt(rec.kind || payload.kind),
    description: txt(rec.content).trim(),
    total: num(rec.totalEpisodes) || maxEpisodes,
    isFav: state.favorites.some((f) => f && f.id === favId),
    line: histLine >= 0 ? histLine : 0,
    range: 0,
  };
}

// Is the history entry at episode k of line `line`?
const histAt = (d, line, k) => d.histLine === line && d.hist.episodeIndex === k;

// The episode the play button starts: { episode, resume }, or null when the line has none.
function playTarget(d) {
  const eps = d.lines[d.line]?.episodes || [];
  if (!eps.length) return null;
  const h = d.hist;
  if (d.histLine === d.line && Number.isInteger(h.episodeIndex) && h.episodeIndex >= 0 && h.episodeIndex < eps.length) {
    const pos = num(h.position);
    const dur = num(h.duration);
    if (dur > NEAR_END_MIN_DURATION_SECS && pos / dur >= NEAR_END_RATIO && h.episodeIndex + 1 < eps.length) {
      return { episode: h.episodeIndex + 1, resume: false };
    }
    return { episode: h.episodeIndex, resume: pos > RESUME_MIN_SECS };
  }
  return { episode: 0, resume: false };
}

function playLabel(d) {
  const eps = d.lines[d.line]?.episodes;
  if (!eps || !eps.length) return '暂无可用选集';
  if (d.histLine === d.line) {
    return '继续观看 · ' + (txt(d.hist.episodeName) || '第 ' + (num(d.hist.episodeIndex) + 1) + ' 集');
  }
  return '立即播放';
}

// ---- markup ---------------------------------------------------------------------------------

function topBar(eyebrow, inline) {
  const style = inline ? ' style="padding:22px 26px 0;margin:0"' : '';
  return `<div class="detail-top"${style}><span class="eyebrow">${esc(eyebrow)}</span>`
    + `<button type="button" class="detail-close" data-close aria-label="关闭">${icon('close')}</button></div>`;
}

function frame(inner, label) {
  const aria = label === null ? '' : ` aria-label="${esc(label)}"`;
  return `<div class="modal-backdrop" data-backdrop>`
    + `<div class="detail-sheet" role="dialog" aria-modal="true"${aria} tabindex="-1">${inner}</div></div>`;
}

function paintLoading() {
  const bars = SKELETON_BARS.map((s) => `<div class="skeleton skel-line" style="${s}"></div>`).join('');
  return frame(topBar('Kelvora · 聚合详情', true)
    + `<div class="detail-skeleton"><div class="poster skeleton"></div><div class="sk-lines">${bars}</div></div>`,
  '影片详情加载中');
}

function paintFailure(payload, message) {
  const actions = '<div class="hero-actions">'
    + `<button type="button" class="btn btn-primary" data-retry>${icon('refresh')}重试</button>`
    + '<button type="button" class="btn btn-ghost" data-close>关闭</button></div>';
  return frame(topBar(txt(payload.sourceName || '片源') + ' · 加载失败', true)
    + emptyState({ icon: 'wifiOff', title: '无法获取影片详情', text: message || '请稍后重试', actions }), null);
}

function paintMeta(d) {
  const r = d.rec;
  const pills = [];
  const score = scoreValue(r.score);
  if (score > 0) pills.push(`<span class="dmeta score">${icon('star')}${score.toFixed(1)}</span>`);
  for (const v of [kindText(d.kind), r.year, r.area, r.lang, r.remarks]) {
    if (txt(v)) pills.push(`<span class="dmeta">${esc(v)}</span>`);
  }
  if (d.total > 0) pills.push(`<span class="dmeta">共 ${esc(d.total)} 集</span>`);
  return `<div class="detail-meta">${pills.join('')}</div>`;
}

function paintCredits(r) {
  const rows = [['导演', r.director], ['主演', r.actor], ['更新', r.updatedAt]]
    .filter(([, v]) => txt(v))
    .map(([k, v]) => `<div><b>${k}</b>${esc(v)}</div>`);
  return rows.length ? `<div class="detail-credits">${rows.join('')}</div>` : '';
}

function paintDescription(text) {
  if (!text) return '';
  const toggle = text.length > DESC_FOLD_CHARS
    ? '<button type="button" class="link-btn" data-desc-toggle>展开全部</button>' : '';
  return `<div class="detail-desc" id="detail-desc"><div class="txt">${esc(text)}</div>${toggle}</div>`;
}

function paintFavLabel(isFav) { return isFav ? '已收藏' : '收藏'; }

function paintOffers(d) {
  if (!d.lines.length) {
    return '<div class="empty-mini">该片源暂未提供播放线路，请稍后再试或更换片源。</div>';
  }
  const offers = d.lines.map((g, i) => `<button type="button" class="offer${i === d.line ? ' active' : ''}" data-group="${i}">`
    + `<span class="src"><span class="dot"></span>${esc(g.name ? txt(g.name) : '线路 ' + (i + 1))}</span>`
    + `<span class="m">${g.episodes.length} 集</span></button>`).join('');
  return `<div class="offer-row" id="offer-row">${offers}</div>`;
}

function paintRecord(d) {
  const r = d.rec;
  const title = d.title;
  const sub = txt(r.subTitle);
  const eyebrow = txt(r.sourceName || d.payload.sourceName || 'KELVO') + ' · 作品详情';
  const img = d.poster ? `<img class="ph-img" src="${esc(imgUrl(d.poster))}" alt="${esc(title)}" decoding="async">` : '';
  const hero = `<div class="detail-hero">`
    + '<div class="detail-hero-bg"></div>'
    + topBar(eyebrow, false)
    + `<div class="detail-main"><div class="detail-poster"><div class="fallback">${esc(firstChar(title))}</div>${img}</div>`
    + `<div class="detail-info">`
    + `<span class="eyebrow">${esc(kindText(d.kind) || '影视')}${txt(r.year) ? ' · ' + esc(r.year) : ''}</span>`
    + `<h2 class="detail-title">${esc(title)}${sub && sub !== title ? `<small>${esc(sub)}</small>` : ''}</h2>`
    + paintMeta(d) + paintCredits(r) + paintDescription(d.description)
    + `<div class="detail-actions">`
    + `<button type="button" class="btn btn-primary btn-lg" id="detail-play">`
    + `${icon('play')}<span id="detail-play-label"></span></button>`
    + `<button type="button" class="btn btn-ghost btn-lg fav-btn${d.isFav ? ' on' : ''}" id="detail-fav">`
    + `${icon('heart')}<span id="detail-fav-label">${paintFavLabel(d.isFav)}</span><span class="heart-burst"></span></button>`
    + `</div></div></div></div>`;
  const episodes = d.lines.length
    ? '<div class="block-label">选集 <em>Episodes</em></div>'
      + '<div class="group-tabs" id="ep-ranges" style="display:none"></div><div class="ep-grid" id="ep-grid"></div>'
    : '';
  const body = `<div class="detail-body"><div><div class="block-label">播放线路 <em>Playlist</em></div>${paintOffers(d)}</div>`
    + (episodes ? `<div>${episodes}</div>` : '') + '</div>';
  return frame(hero + body, title + ' 详情');
}

function paintRanges(d, root) {
  const tabs = root.querySelector('#ep-ranges');
  if (!tabs) return;
  const count = d.lines[d.line]?.episodes.length || 0;
  const pages = Math.ceil(count / RANGE_SIZE);
  if (pages <= 1) {
    d.range = 0;
    tabs.style.display = 'none';
    tabs.innerHTML = '';
    return;
  }
  d.range = Math.min(d.range, pages - 1);
  tabs.style.display = 'flex';
  let html = '';
  for (let p = 0; p < pages; p++) {
    const first = RANGE_SIZE * p + 1;
    const last = Math.min(count, RANGE_SIZE * (p + 1));
    html += `<button type="button" class="group-tab${p === d.range ? ' active' : ''}" data-range="${p}">第 ${first}–${last} 集</button>`;
  }
  tabs.innerHTML = html;
}

function paintEpisodes(d, root) {
  const grid = root.querySelector('#ep-grid');
  if (!grid) return;
  const eps = d.lines[d.line]?.episodes || [];
  if (!eps.length) {
    grid.innerHTML = `<div class="empty-mini" style="grid-column:1/-1">${NO_EPISODES_TEXT}</div>`;
    return;
  }
  const start = d.range * RANGE_SIZE;
  const end = Math.min(eps.length, start + RANGE_SIZE);
  let html = '';
  for (let k = start; k < end; k++) {
    const name = esc(episodeLabel(eps[k], k));
    html += `<button type="button" class="ep${histAt(d, d.line, k) ? ' current' : ''}" data-ep="${k}" title="${name}">${name}</button>`;
  }
  grid.innerHTML = html;
}

function paintPlay(d, root) {
  const label = root.querySelector('#detail-play-label');
  if (label) label.textContent = playLabel(d);
  // The button follows the selected line, so an empty line never offers to play.
  const btn = root.querySelector('#detail-play');
  if (btn) btn.disabled = !(d.lines[d.line]?.episodes.length > 0);
}

// ---- sheet life -----------------------------------------------------------------------------

function mountPoint() { return document.getElementById('modal-root'); }

// A click on the backdrop itself or inside a close button closes the sheet; true when it did.
function closeClick(e) {
  const t = e.target;
  if (!(t instanceof Element)) return false;
  if (t.hasAttribute('data-backdrop') || t.closest('[data-close]')) {
    closeDetail();
    return true;
  }
  return false;
}

function focusSheet(root) {
  root.querySelector('.detail-sheet')?.focus({ preventScroll: true });
}

export function closeDetail() {
  openSheet?.dispose();
  openSheet = null;
  const root = mountPoint();
  if (root) root.innerHTML = '';
  document.body.classList.remove('modal-open');
}

export function openDetail(payload, options = {}) {
  if (!payload || typeof payload !== 'object') return;
  const opts = { autoPlay: !!options?.autoPlay };
  const ids = resolveIds(payload);
  if (payload.douban && payload.title) {
    location.hash = '#/search?wd=' + encodeURIComponent(txt(payload.title)) + '&play=1';
    return;
  }
  if (!ids.source || !ids.vodId) return;
  const root = mountPoint();
  if (!root) return;

  closeDetail();
  const sheet = Object.assign(createPage(), { onClick: closeClick });
  openSheet = sheet;
  document.body.classList.add('modal-open');
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    closeDetail();
  }, { signal: sheet.signal });

  root.innerHTML = paintLoading();
  root.addEventListener('click', (e) => sheet.onClick(e), { signal: sheet.signal });
  focusSheet(root);

  const resolved = { ...payload, source: ids.source, vodId: ids.vodId };
  api.detail(ids.source, ids.vodId).then(
    (rec) => { if (sheet.isAlive()) showRecord(root, sheet, rec && typeof rec === 'object' ? rec : {}, resolved, opts); },
    (e) => { if (sheet.isAlive()) showFailure(root, sheet, resolved, opts, e && e.message); },
  );
}

function showFailure(root, sheet, payload, opts, message) {
  root.innerHTML = paintFailure(payload, message);
  sheet.onClick = (e) => {
    if (closeClick(e)) return;
    if (e.target instanceof Element && e.target.closest('[data-retry]')) openDetail(payload, opts);
  };
  focusSheet(root);
}

// The poster address goes into CSS through the style object, its quotes and breaks encoded.
function paintHeroBackground(d, root) {
  const bg = root.querySelector('.detail-hero-bg');
  if (!bg || !d.poster) return;
  const url = imgUrl(d.poster).replace(/["\\\n\r]/g, encodeURIComponent);
  bg.style.backgroundImage = `url("${url}")`;
}

function showRecord(root, sheet, rec, payload, opts) {
  const d = derive(rec, payload);
  root.innerHTML = paintRecord(d);
  paintHeroBackground(d, root);
  focusSheet(root);
  paintRanges(d, root);
  paintEpisodes(d, root);
  paintPlay(d, root);
  sheet.onClick = (e) => recordClick(e, d, root, sheet);
  if (opts.autoPlay) sheet.later('autoplay', AUTO_PLAY_DELAY_MS, () => playSelected(d));
}

function playSelected(d) {
  const target = playTarget(d);
  if (!target) { toast(NO_LINES_TEXT, 'error'); return; }
  launch(d, d.line, target.episode, target.resume);
}

function launch(d, line, episode, resume) {
  const eps = d.lines[line]?.episodes;
  if (!eps || !Number.isInteger(episode) || episode < 0 || episode >= eps.length) {
    toast(NO_EPISODES_TEXT, 'error');
    return;
  }
  closeDetail();
  import('./player.js').then(
    (m) => m.openPlayer({ detail: d.rec, groupIndex: line, episodeIndex: episode, resume }),
    (e) => {
      console.error('播放器加载失败', e);
      toast('播放器加载失败，请刷新重试', 'error');
    });
}

function recordClick(e, d, root, sheet) {
  if (closeClick(e)) return;
  const t = e.target;
  if (!(t instanceof Element)) return;
  const offer = t.closest('[data-group]');
  if (offer) {
    d.line = Number(offer.dataset.group);
    d.range = 0;
    for (const el of root.querySelectorAll('#offer-row .offer')) el.classList.toggle('active', el === offer);
    paintRanges(d, root);
    paintEpisodes(d, root);
    paintPlay(d, root);
    return;
  }
  const tab = t.closest('[data-range]');
  if (tab) {
    d.range = Number(tab.dataset.range);
    paintRanges(d, root);
    paintEpisodes(d, root);
    return;
  }
  const ep = t.closest('[data-ep]');
  if (ep) {
    const k = Number(ep.dataset.ep);
    launch(d, d.line, k, histAt(d, d.line, k) && num(d.hist.position) > RESUME_MIN_SECS);
    return;
  }
  const fold = t.closest('[data-desc-toggle]');
  if (fold) {
    const open = root.querySelector('#detail-desc')?.classList.toggle('open');
    fold.textContent = open ? '收起' : '展开全部';
    return;
  }
  if (t.closest('#detail-play')) { playSelected(d); return; }
  const fav = t.closest('#detail-fav');
  if (fav) toggleFav(d, fav, sheet);
}

// The favourite record of the sheet's work: the title, poster and kind as the sheet shows them.
function favoriteBody(d) {
  return { ...favoriteRecord(d.rec), title: d.title, poster: d.poster, kind: d.kind };
}

async function toggleFav(d, btn, sheet) {
  if (btn.disabled) return;
  btn.disabled = true;
  try {
    // The store follows the server whether or not the sheet is still open, or the next sheet of this
    // video would offer the wrong toggle. Only the screen waits for the sheet.
    const answer = await toggleFavorite(favoriteBody(d));
    if (!sheet.isAlive()) return;
    d.isFav = !!answer?.added;
    btn.classList.toggle('on', d.isFav);
    const label = btn.querySelector('#detail-fav-label');
    if (label) label.textContent = paintFavLabel(d.isFav);
    if (d.isFav) {
      btn.classList.add('burst');
      setTimeout(() => btn.classList.remove('burst'), BURST_MS);
    }
    toast(d.isFav ? '已加入收藏' : '已取消收藏', 'success', FAV_TOAST_MS);
  } catch (e) {
    // Shown even when the sheet has gone meanwhile: the user must learn that the change was refused.
    toast((e && e.message) || '收藏操作失败', 'error');
  } finally {
    btn.disabled = false;
  }
}
