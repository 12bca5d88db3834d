// UI kit: icons, escaping, the small value helpers, formatting, notifications, the video card and
// loading placeholders, the records sent for a work, and the lifecycle every page is built on.
import { imgUrl } from './api.js';
import { state } from './store.js';

const F = 'fill="currentColor" stroke="none"';
const KNOB = 'style="fill:var(--surface-solid)"';

// Line drawings on a 24 x 24 grid; parts marked F are filled with the text colour.
const ICONS = {
  folder: '<path d="M3.5 7.5a2 2 0 0 1 2-2h3.6l2 2.2h7.4a2 2 0 0 1 2 2v7.8a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z"/>',
  folderOpen: '<path d="M3.5 17.5V7a2 2 0 0 1 2-2h3.4l2 2.2h6.6a2 2 0 0 1 2 2v1.3"/><path d="M3.5 17.5l2.6-6.2a1.6 1.6 0 0 1 1.5-1h12.3a1 1 0 0 1 .9 1.4l-2.4 5.8a1.6 1.6 0 0 1-1.5 1H5a1.5 1.5 0 0 1-1.5-1z"/>',
  eraser: '<path d="M8.5 19.5h11"/><path d="M4.6 14.9l9.5-9.5a2 2 0 0 1 2.8 0l2.7 2.7a2 2 0 0 1 0 2.8l-7.9 7.9a2.3 2.3 0 0 1-1.6.7H8.4a2.3 2.3 0 0 1-1.6-.7l-2.2-2.2a1.2 1.2 0 0 1 0-1.7z"/><path d="M10 9.5l5 5"/>',
  grid: '<rect x="4" y="4" width="6.5" height="6.5" rx="1.6"/><rect x="13.5" y="4" width="6.5" height="6.5" rx="1.6"/><rect x="4" y="13.5" width="6.5" height="6.5" rx="1.6"/><rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.6"/>',
  search: '<circle cx="11" cy="11" r="6.5"/><path d="M20 20l-4.2-4.2"/>',
  play: `<path d="M8 5.6v12.8a1 1 0 0 0 1.52.85l10.2-6.4a1 1 0 0 0 0-1.7L9.52 4.75A1 1 0 0 0 8 5.6z" ${F}/>`,
  pause: `<rect x="6.5" y="5" width="3.8" height="14" rx="1.2" ${F}/><rect x="13.7" y="5" width="3.8" height="14" rx="1.2" ${F}/>`,
  star: `<path d="M12 3.6l2.55 5.17 5.7.83-4.12 4.02.97 5.68L12 16.62l-5.1 2.68.97-5.68L3.75 9.6l5.7-.83z" ${F}/>`,
  heart: '<path d="M12 19.5s-7.5-4.4-7.5-10A4.2 4.2 0 0 1 12 7a4.2 4.2 0 0 1 7.5 2.5c0 5.6-7.5 10-7.5 10z"/>',
  clock: '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>',
  trash: '<path d="M4.5 7h15"/><path d="M9.5 7V5a1 1 0 0 1 1-1h3a1 1 0 0 1 1 1v2"/><path d="M6.5 7l.8 11.2a2 2 0 0 0 2 1.8h5.4a2 2 0 0 0 2-1.8L17.5 7"/><path d="M10.2 11v5M13.8 11v5"/>',
  sliders: `<path d="M4 7h16M4 12h16M4 17h16"/><circle cx="9" cy="7" r="2.2" ${KNOB}/><circle cx="15" cy="12" r="2.2" ${KNOB}/><circle cx="7.5" cy="17" r="2.2" ${KNOB}/>`,
  sun: '<circle cx="12" cy="12" r="4"/><path d="M12 2.8v2M12 19.2v2M2.8 12h2M19.2 12h2M5.5 5.5l1.4 1.4M17.1 17.1l1.4 1.4M5.5 18.5l1.4-1.4M17.1 6.9l1.4-1.4"/>',
  moon: '<path d="M19.5 14.6A8 8 0 0 1 9.4 4.5a8 8 0 1 0 10.1 10.1z"/>',
  monitor: '<rect x="3" y="4.5" width="18" height="12" rx="2"/><path d="M9 20h6M12 16.5V20"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  close: '<path d="M6 6l12 12M18 6L6 18"/>',
  check: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
  chevronLeft: '<path d="M14.5 6l-6 6 6 6"/>',
  chevronRight: '<path d="M9.5 6l6 6-6 6"/>',
  arrowLeft: '<path d="M19 12H5M11 6l-6 6 6 6"/>',
  arrowRight: '<path d="M5 12h14M13 6l6 6-6 6"/>',
  alert: `<path d="M10.3 4.6a2 2 0 0 1 3.4 0l7.3 12.6a2 2 0 0 1-1.7 3H4.7a2 2 0 0 1-1.7-3z"/><path d="M12 9.8v4"/><circle cx="12" cy="16.9" r="1.05" ${F}/>`,
  info: `<circle cx="12" cy="12" r="8.5"/><path d="M12 11v5"/><circle cx="12" cy="8" r="1.05" ${F}/>`,
  refresh: '<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3"/><path d="M19.5 4.5v4h-4"/>',
  tv: '<rect x="3" y="7" width="18" height="12.5" rx="2.2"/><path d="M8.5 3.5L12 7l3.5-3.5"/>',
  film: '<rect x="3.5" y="4" width="17" height="16" rx="2"/><path d="M7.5 4v16M16.5 4v16M3.5 9h4M3.5 15h4M16.5 9h4M16.5 15h4M7.5 12h9"/>',
  radio: '<circle cx="12" cy="12" r="2"/><path d="M16.2 7.8a6 6 0 0 1 0 8.4M7.8 16.2a6 6 0 0 1 0-8.4M19 5a10 10 0 0 1 0 14M5 19A10 10 0 0 1 5 5"/>',
  book: '<path d="M4.5 5.5A1.5 1.5 0 0 1 6 4h12.5v13H6a1.5 1.5 0 0 0-1.5 1.5z"/><path d="M4.5 18.5A1.5 1.5 0 0 0 6 20h12.5v-3"/><path d="M9 8h5.5"/>',
  flame: '<path d="M12 21a6.5 6.5 0 0 0 6.5-6.5c0-4-3-6-4-9.5-2.5 1.5-3.5 4-3.3 6-1.2-.6-2-2-2.2-3.3-2 1.8-3.5 4.2-3.5 6.8A6.5 6.5 0 0 0 12 21z"/>',
  sparkles: '<path d="M11 3.5l1.8 4.7 4.7 1.8-4.7 1.8L11 16.5l-1.8-4.7L4.5 10l4.7-1.8z"/><path d="M18 14.5l.8 2 2 .8-2 .8-.8 2-.8-2-2-.8 2-.8z"/>',
  volume: `<path d="M4 9.5h3l4.5-4v13L7 14.5H4z" ${F}/><path d="M15.5 9a4 4 0 0 1 0 6M18 6.5a7.5 7.5 0 0 1 0 11"/>`,
  mute: `<path d="M4 9.5h3l4.5-4v13L7 14.5H4z" ${F}/><path d="M16 9.5l5 5M21 9.5l-5 5"/>`,
  maximize: '<path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5"/>',
  minimize: '<path d="M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5"/>',
  pip: `<rect x="3" y="5" width="18" height="14" rx="2"/><rect x="12" y="11.5" width="6.5" height="5" rx="1" ${F}/>`,
  list: `<path d="M9 6.5h11M9 12h11M9 17.5h11"/><circle cx="4.8" cy="6.5" r="1.15" ${F}/><circle cx="4.8" cy="12" r="1.15" ${F}/><circle cx="4.8" cy="17.5" r="1.15" ${F}/>`,
  skipNext: `<path d="M5.5 5.8v12.4a.8.8 0 0 0 1.25.66l8.9-6.2a.8.8 0 0 0 0-1.32l-8.9-6.2A.8.8 0 0 0 5.5 5.8z" ${F}/><rect x="17" y="5" width="2.6" height="14" rx="1" ${F}/>`,
  replay: '<path d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3"/><path d="M4.5 4.5v4h4"/>',
  gauge: `<path d="M4.2 17.5a8.5 8.5 0 1 1 15.6 0"/><path d="M12 14l4-5"/><circle cx="12" cy="14" r="1.6" ${F}/>`,
  link: '<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1"/><path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"/>',
  edit: '<path d="M4 20h4.2L19 9.2a2.1 2.1 0 0 0 0-3L17.8 5a2.1 2.1 0 0 0-3 0L4 15.8z"/><path d="M13.5 6.5l4 4"/>',
  flask: '<path d="M9.5 3.5h5M10 3.5v5.2L4.8 17.6a2 2 0 0 0 1.7 2.9h11a2 2 0 0 0 1.7-2.9L14 8.7V3.5"/><path d="M7.5 14h9"/>',
  globe: '<circle cx="12" cy="12" r="8.5"/><path d="M3.5 12h17M12 3.5c2.5 2.4 3.6 5.3 3.6 8.5s-1.1 6.1-3.6 8.5c-2.5-2.4-3.6-5.3-3.6-8.5S9.5 5.9 12 3.5z"/>',
  palette: `<path d="M12 3.5a8.5 8.5 0 0 0 0 17c1.2 0 1.8-.8 1.8-1.7 0-1.3-1-1.6-1-2.7 0-1 .8-1.6 1.8-1.6h2.2a3.7 3.7 0 0 0 3.7-3.7C20.5 6.8 16.7 3.5 12 3.5z"/><circle cx="7.8" cy="11" r="1.2" ${F}/><circle cx="10.5" cy="7.4" r="1.2" ${F}/><circle cx="15" cy="7.8" r="1.2" ${F}/>`,
  database: '<ellipse cx="12" cy="6" rx="7.5" ry="2.8"/><path d="M4.5 6v12c0 1.5 3.4 2.8 7.5 2.8s7.5-1.3 7.5-2.8V6"/><path d="M4.5 12c0 1.5 3.4 2.8 7.5 2.8s7.5-1.3 7.5-2.8"/>',
  shield: '<path d="M12 3.5l7 2.8v5.4c0 4.4-3 7.6-7 8.8-4-1.2-7-4.4-7-8.8V6.3z"/><path d="M9 12l2.2 2.2L15.5 10"/>',
  download: '<path d="M12 4v11M7 10.5l5 5 5-5M5 20h14"/>',
  upload: '<path d="M12 15.5V4.5M7 9l5-5 5 5M5 20h14"/>',
  external: '<path d="M14 4.5h5.5V10M19.5 4.5L11 13"/><path d="M18 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4"/>',
  command: '<path d="M9 9V6.5A2.5 2.5 0 1 0 6.5 9H9zm0 0h6m-6 0v6m6-6V6.5A2.5 2.5 0 1 1 17.5 9H15zm0 0v6m0 0h2.5a2.5 2.5 0 1 1-2.5 2.5V15zm0 0H9m0 0v2.5A2.5 2.5 0 1 1 6.5 15H9z"/>',
  wifiOff: `<path d="M3.5 3.5l17 17"/><path d="M8.7 14.3a5 5 0 0 1 5.4-.6M5.4 11a9.5 9.5 0 0 1 3.3-2.2M12.6 8.1a9.5 9.5 0 0 1 6 2.9M2.5 7.8a14.5 14.5 0 0 1 2.9-2.2M10.6 4.6a14.5 14.5 0 0 1 10.9 3.2"/><circle cx="12" cy="18.2" r="1.3" ${F}/>`,
  sort: '<path d="M7 4.5v15M3.5 8L7 4.5 10.5 8M17 19.5v-15M13.5 16l3.5 3.5 3.5-3.5"/>',
  layers: '<path d="M12 4l8.5 4.5L12 13 3.5 8.5z"/><path d="M3.5 12.5L12 17l8.5-4.5M3.5 16.3L12 20.8l8.5-4.5"/>',
  history: '<path d="M4 12a8 8 0 1 0 2.3-5.6"/><path d="M4 4.5v3.9h3.9"/><path d="M12 8v4.2l2.8 1.8"/>',
  compass: '<circle cx="12" cy="12" r="8.5"/><path d="M15.5 8.5l-2 5-5 2 2-5z"/>',
};

export function icon(name) {
  const body = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : '';
  return `<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false">${body}</svg>`;
}

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => ESC[c]);
}

export function clamp(n, a, b) { return Math.min(b, Math.max(a, n)); }

// A value as text: the empty text for null and undefined.
export const txt = (v) => (v === null || v === undefined ? '' : String(v));
// A value as a finite number ("12" gives 12), 0 when it is none.
export const num = (v) => { const n = Number(v); return Number.isFinite(n) ? n : 0; };
// A value when it is a list, else an empty list.
export const list = (v) => (Array.isArray(v) ? v : []);
// A whole number written with at least two digits (7 gives "07").
export const pad2 = (n) => String(n).padStart(2, '0');

export function debounce(fn, ms = 300) {
  let timer = null;
  let last = [];
  const debounced = (...args) => {
    last = args;
    clearTimeout(timer);
    timer = setTimeout(() => { timer = null; fn(...last); }, ms);
  };
  debounced.cancel = () => { clearTimeout(timer); timer = null; };
  return debounced;
}

export function fmtTime(secs) {
  let s = Number(secs);
  if (!Number.isFinite(s) || s < 0) s = 0;
  s = Math.floor(s);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(sec)}` : `${pad2(m)}:${pad2(sec)}`;
}

export function timeAgo(unixSecs) {
  const t = Number(unixSecs);
  if (!t || !Number.isFinite(t)) return '';
  const age = Math.max(0, Date.now() / 1000 - t);
  if (age < 60) return '刚刚';
  if (age < 3600) return Math.floor(age / 60) + ' 分钟前';
  if (age < 86400) return Math.floor(age / 3600) + ' 小时前';
  if (age < 7 * 86400) return Math.floor(age / 86400) + ' 天前';
  const d = new Date(t * 1000);
  return `${d.getMonth() + 1}月${d.getDate()}日`;
}

const KINDS = { anime: '动漫', movie: '电影', tv: '电视剧', variety: '综艺', doc: '纪录片', other: '其他' };
export function kindText(kind) {
  if (!kind) return '';
  const k = String(kind);
  return Object.prototype.hasOwnProperty.call(KINDS, k.toLowerCase()) ? KINDS[k.toLowerCase()] : k;
}

const MONTHS = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
export function monthLabel() {
  const d = new Date();
  return `${MONTHS[d.getMonth()]} · ${d.getFullYear()}`;
}

// A wall-clock time of day as HH:MM:SS (24-hour, Chinese locale); "--:--:--" when it cannot be shown.
export function clockText(ms) {
  try {
    const d = new Date(Number(ms));
    if (Number.isNaN(d.getTime())) return '--:--:--';
    return d.toLocaleTimeString('zh-CN', { hourCycle: 'h23', hour: '2-digit', minute: '2-digit', second: '2-digit' });
  } catch {
    return '--:--:--';
  }
}

// A CSS url() value for the style object; quotes, backslashes and line breaks cannot end it early.
export function cssUrl(url) {
  return 'url("' + String(url ?? '').replace(/["\\\n\r\f]/g, (c) => '\\' + c.charCodeAt(0).toString(16) + ' ') + '")';
}

export function firstChar(title) {
  const t = String(title ?? '').trim();
  return t ? String.fromCodePoint(t.codePointAt(0)) : '影';
}

const MAX_TOASTS = 3;
const TOAST_LEAVE_MS = 380;
const TOAST_ICONS = { error: 'alert', success: 'check', info: 'sparkles' };

export function toast(message, type = 'info', ms = 2800) {
  const root = document.getElementById('toast-root');
  if (!root) return;
  while (root.children.length >= MAX_TOASTS) root.firstElementChild.remove();
  const kind = type === 'error' || type === 'success' ? type : 'info';
  const el = document.createElement('div');
  el.className = kind === 'info' ? 'toast' : 'toast ' + kind;
  el.innerHTML = `<span class="ic">${icon(TOAST_ICONS[kind])}</span><span>${esc(message)}</span>`;
  let leaving = false;
  const leave = () => {
    if (leaving) return;
    leaving = true;
    clearTimeout(timer);
    el.classList.add('leaving');
    setTimeout(() => el.remove(), TOAST_LEAVE_MS);
  };
  const timer = setTimeout(leave, ms);
  el.addEventListener('click', leave);
  root.appendChild(el);
}

export function initImages() {
  document.addEventListener('load', (e) => {
    const t = e.target;
    if (t instanceof HTMLImageElement && t.classList.contains('ph-img')) t.classList.add('loaded');
  }, true);
  document.addEventListener('error', (e) => {
    const t = e.target;
    if (t instanceof HTMLImageElement && t.classList.contains('ph-img')) t.remove();
  }, true);
}

export function encodeCard(obj) { return encodeURIComponent(JSON.stringify(obj)); }

export function decodeCard(text) {
  try { return JSON.parse(decodeURIComponent(String(text ?? ''))); } catch { return null; }
}

export function posterInner(v, { showBadges = true, lazy = true } = {}) {
  const title = v?.title || '未命名';
  let html = `<div class="fallback"><b>${esc(firstChar(title))}</b><span>KELVO</span></div>`;
  if (v?.poster) {
    html += `<img class="ph-img" src="${esc(imgUrl(v.poster))}" alt="" decoding="async"${lazy ? ' loading="lazy"' : ''}>`;
  }
  const score = num(v?.score);
  if (score > 0) html += `<span class="score-pill">${icon('star')}${score.toFixed(1)}</span>`;
  const remark = v?.remark || v?.remarks;
  if (showBadges && remark) html += `<span class="remark-pill">${esc(remark)}</span>`;
  return html + `<span class="play-fab">${icon('play')}</span>`;
}

// The offer of a merged work (a search or category result group) to open or describe: the one of the
// preferred source when the group has it, else the one with the most episodes, then the best score.
export function bestOffer(group) {
  const offers = Array.isArray(group?.sources) ? group.sources.filter((o) => o && typeof o === 'object') : [];
  if (!offers.length) return {};
  const pref = txt(state.settings.preferredSource);
  const preferred = pref ? offers.find((o) => o.sourceId === pref || o.sourceName === pref) : null;
  if (preferred) return preferred;
  return [...offers].sort((a, b) => num(b.episodes) - num(a.episodes) || num(b.score) - num(a.score))[0];
}

export function maxEpisodes(group) {
  const offers = Array.isArray(group?.sources) ? group.sources : [];
  return offers.reduce((m, o) => Math.max(m, num(o?.episodes)), 0);
}

// The detail-sheet payload of a merged work, taken from its best offer with the group's own fields first.
export function toPayload(group) {
  const g = group || {};
  const o = bestOffer(g);
  return {
    vodId: txt(o.vodId || g.vodId),
    source: txt(o.sourceId || g.sourceId),
    sourceName: txt(o.sourceName || g.sourceName),
    title: txt(g.title),
    poster: txt(g.poster || o.poster),
    year: txt(g.year || o.year),
    kind: txt(g.kind || o.kind),
    remark: txt(g.remarks || g.remark || o.remarks),
    score: num(g.score || o.score),
    episodes: maxEpisodes(g),
    douban: 0,
  };
}

// The library id of a detail record, under which the server keeps its favourite and its watch
// history: `sourceId:vodId`.
export function libraryId(detail) {
  return txt(detail?.sourceId) + ':' + txt(detail?.vodId);
}

// The favourite record of a detail record for the toggle. Every value is text: the server's reader
// refuses a number where it keeps text.
export function favoriteRecord(detail) {
  const d = detail || {};
  return {
    id: libraryId(d),
    title: txt(d.title),
    poster: txt(d.poster),
    kind: txt(d.kind),
    year: txt(d.year),
    score: txt(d.score),
    remarks: txt(d.remarks),
    sourceId: txt(d.sourceId),
    sourceName: txt(d.sourceName),
    vodId: txt(d.vodId),
  };
}

const MAX_STAGGER = 12;

export function vodCard(v, { index = 0, variant = 'grid', showBadges = true, entrance = true } = {}) {
  const payload = {
    vodId: txt(v.vodId || v.id),
    source: txt(v.source),
    sourceName: txt(v.sourceName),
    title: txt(v.title || '未命名'),
    poster: txt(v.poster),
    year: txt(v.year),
    kind: txt(v.kind || v.typeName),
    remark: txt(v.remark || v.remarks),
    score: num(v.score),
    episodes: num(v.episodes || v.total),
    douban: v.douban ? 1 : 0,
  };
  const cls = (variant === 'row' ? 'card' : variant === 'grid' ? 'grid-card' : 'grid-card ' + variant) + (entrance ? '' : ' at-rest');
  const parts = [];
  if (payload.year) parts.push(esc(payload.year));
  if (payload.kind) parts.push(esc(kindText(payload.kind)));
  if (payload.episodes) parts.push(esc(payload.episodes) + ' 集');
  const count = v.sourceCount !== undefined && v.sourceCount !== null
    ? num(v.sourceCount) : Array.isArray(v.sources) ? v.sources.length : 0;
  if (variant === 'search' && v.sourceName && count <= 1) {
    parts.push(`<span class="src-count">${esc(v.sourceName)}</span>`);
  } else if (count > 1) {
    parts.push(`<span class="src-count">${count} 源</span>`);
  }
  const meta = parts.length ? parts.join('<span class="dot"></span>') : '&nbsp;';
  const i = Math.min(num(index), MAX_STAGGER);
  return `<button type="button" class="${cls}" data-card="${esc(encodeCard(payload))}" style="--i:${i}">`
    + `<div class="poster">${posterInner(v, { showBadges })}</div>`
    + `<div class="card-body"><div class="card-title">${esc(payload.title)}</div>`
    + `<div class="card-meta">${meta}</div></div></button>`;
}

function skelCard(cls, style = '') {
  return `<div class="${cls} skel-card"${style}><div class="poster skeleton"></div>`
    + '<div class="skeleton skel-line"></div><div class="skeleton skel-line short"></div></div>';
}

export function skeletonGrid(count = 12) {
  return `<div class="grid" aria-hidden="true">${skelCard('grid-card').repeat(count)}</div>`;
}

export function skeletonRow(count = 8) {
  return `<div class="row" aria-hidden="true">${skelCard('card', ' style="flex:0 0 clamp(150px,14.4vw,190px)"').repeat(count)}</div>`;
}

// The empty and error states of the pages: rings around an icon, a heading, a line of text and
// the page's own action buttons (`actions` is markup built by the caller).
export function emptyState({ icon: name, title, text, actions = '', cls = '' }) {
  return `<div class="empty${cls ? ' ' + cls : ''}">`
    + `<div class="empty-art"><span class="ring r1"></span><span class="ring r2"></span><span class="ring r3"></span>`
    + `<span class="core">${icon(name)}</span></div>`
    + `<h3>${esc(title)}</h3><p>${esc(text)}</p>${actions}</div>`;
}

// The life of a page, an overlay or a playback, from its render to its clean-up, in one object:
// the `signal` its listeners are registered with, a sequence number for its requests, and named
// timers. `dispose()` ends all of them at once; afterwards `isAlive()` is false, no number is
// current and no timer fires, so a reply or callback that comes late finds it has nothing to do.
export function createPage() {
  const ac = new AbortController();
  const timers = new Map();
  let alive = true;
  let seq = 0;
  const page = {
    signal: ac.signal,
    isAlive: () => alive,
    // Starts the next request (or engine start): the ones before it stop being current.
    next: () => ++seq,
    // The number of the latest one, for work that belongs to it without replacing it.
    latest: () => seq,
    isCurrent: (n) => alive && n === seq,
    // Runs `fn` once, `ms` from now; naming a pending timer again starts it over.
    later(name, ms, fn) {
      page.clear(name);
      timers.set(name, setTimeout(() => {
        timers.delete(name);
        if (alive) fn();
      }, ms));
    },
    // Runs `fn` every `ms` until the timer is cleared.
    every(name, ms, fn) {
      page.clear(name);
      timers.set(name, setInterval(() => { if (alive) fn(); }, ms));
    },
    // Timeouts and intervals share one list of timers in the browser: either kind clears here.
    clear(name) {
      if (!timers.has(name)) return;
      clearTimeout(timers.get(name));
      timers.delete(name);
    },
    pending: (name) => timers.has(name),
    dispose() {
      if (!alive) return;
      alive = false;
      for (const id of timers.values()) clearTimeout(id);
      timers.clear();
      ac.abort();
    },
  };
  return page;
}
