// Settings drawer, the frame: opening and closing, the tab strip, the two-click confirmation, the
// painting and the controls shared by the tabs, and the one handler of each event kind. The files
// of js/settings.js.d are joined in name order into the one served js/settings.js and share its
// module scope; its imports stand here.
import { api, ApiError } from './api.js';
import {
  state, updateSettingsLocal, cancelPendingSave, completeSettings, replaceSettings,
  adoptSources, adoptLibrary, loadLibrary, adoptBackup, loadStatus,
} from './store.js';
import { icon, esc, list, pad2, toast, createPage } from './ui.js';

const FOCUS_DELAY_MS = 80;
const DANGER_MS = 4500;
const TABS = [
  { id: 'appearance', label: '外观' },
  { id: 'playback', label: '播放' },
  { id: 'sources', label: '片源' },
  { id: 'cache', label: '缓存' },
  { id: 'data', label: '数据' },
];
const TAB_IDS = TABS.map((t) => t.id);
// Tabs that show an armed button, repainted when the arm runs out.
const DANGER_TABS = ['data', 'sources', 'cache'];

// The drawer frame. `layer` and `body` are its outer element and scrolling body while it is open,
// null when it is closed; `life` is the open drawer's lifecycle (createPage): its listeners, the
// timers of the focus and of the two-click confirmation, and the numbers of its cache loads.
// `danger` is the key of the armed two-click action.
const drawer = { layer: null, body: null, life: null, tab: 'appearance', lastFocus: null, danger: null };

// ---- small helpers ---------------------------------------------------------------------------

const errText = (e, fallback) => (e instanceof ApiError && e.message ? e.message : fallback);
const showing = (id) => !!drawer.layer && drawer.tab === id;
function enabledCount(items) { return list(items).filter((s) => s && s.enabled !== false).length; }

// ---- frame -----------------------------------------------------------------------------------

export function isSettingsOpen() { return !!drawer.layer; }

export function openSettings(tabId, kind) {
  const wantKind = kind === 'vod' || kind === 'live' ? kind : null;
  if (drawer.layer) {
    if (wantKind) {
      resetEditor(wantKind);
      disarm();
    }
    switchTab(TAB_IDS.includes(tabId) ? tabId : drawer.tab);
    return;
  }
  drawer.tab = TAB_IDS.includes(tabId) ? tabId : 'appearance';
  drawer.lastFocus = document.activeElement;
  resetEditor(wantKind);
  disarm();
  resetCache();

  const root = document.getElementById('drawer-root');
  if (!root) return;
  root.innerHTML = `<div class="drawer-layer">`
    + `<div class="drawer-scrim" data-act="close"></div>`
    + `<aside class="drawer" role="dialog" aria-modal="true" aria-label="设置">`
    + `<div class="drawer-head"><h2 class="drawer-title">设置<small>Preferences</small></h2>`
    + `<button type="button" class="icon-btn drawer-close" data-act="close" aria-label="关闭设置" title="关闭设置">${icon('close')}</button></div>`
    + `<div class="drawer-tabs" role="tablist"></div>`
    + `<div class="drawer-body" role="tabpanel"></div>`
    + `</aside></div>`;
  drawer.layer = root.firstElementChild;
  drawer.body = drawer.layer.querySelector('.drawer-body');
  const life = createPage();
  drawer.life = life;
  const opts = { signal: life.signal };
  drawer.layer.addEventListener('click', onClick, opts);
  drawer.layer.addEventListener('input', onInput, opts);
  drawer.layer.addEventListener('change', onChange, opts);
  document.addEventListener('keydown', onKey, { capture: true, signal: life.signal });
  document.body.classList.add('drawer-open');
  paintTabs();
  paint();
  if (drawer.tab === 'cache') loadCache();
  life.later('focus', FOCUS_DELAY_MS, () => drawer.layer.querySelector('.drawer-close')?.focus());
}

export function closeSettings() {
  if (!drawer.layer) return;
  // Ends the listeners and timers; a cache load still under way is dropped.
  drawer.life.dispose();
  drawer.life = null;
  drawer.danger = null;
  cache.busy = false;
  cache.loading = false;
  drawer.layer.remove();
  drawer.layer = null;
  drawer.body = null;
  const root = document.getElementById('drawer-root');
  if (root) root.innerHTML = '';
  document.body.classList.remove('drawer-open');
  const back = drawer.lastFocus;
  drawer.lastFocus = null;
  if (back instanceof HTMLElement && document.contains(back)) back.focus({ preventScroll: true });
}

function switchTab(id) {
  if (!TAB_IDS.includes(id) || !drawer.layer) return;
  const entering = id !== drawer.tab;
  if (entering) disarm();
  drawer.tab = id;
  if (entering && id === 'sources' && !editor.busy) refreshDraft();
  drawer.body.scrollTop = 0;
  paintTabs();
  paint();
  if (entering && id === 'cache') loadCache();
}
export { switchTab as switchSettingsTab };

function onKey(e) {
  if (e.key !== 'Escape' || !drawer.layer) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  closeSettings();
}

// ---- two-click confirmation ------------------------------------------------------------------

function disarm() {
  drawer.life?.clear('disarm');
  drawer.danger = null;
}

// True when `key` was armed already (the caller disarms and acts); otherwise arms it and repaints.
function armDanger(key) {
  if (drawer.danger === key) return true;
  drawer.danger = key;
  drawer.life.later('disarm', DANGER_MS, () => {
    drawer.danger = null;
    if (DANGER_TABS.includes(drawer.tab)) paint();
  });
  paint();
  return false;
}

// ---- painting --------------------------------------------------------------------------------

function paintTabs() {
  const strip = drawer.layer?.querySelector('.drawer-tabs');
  if (!strip) return;
  strip.innerHTML = TABS.map((t) => {
    const on = t.id === drawer.tab;
    return `<button type="button" class="drawer-tab${on ? ' active' : ''}" role="tab" aria-selected="${on}" data-tab="${t.id}">${esc(t.label)}</button>`;
  }).join('');
}

// Rebuilds the body from the state, keeping its scroll position and the focused field.
function paint() {
  if (!drawer.body) return;
  const top = drawer.body.scrollTop;
  const focused = document.activeElement;
  const focusKey = focused && drawer.body.contains(focused) ? focused.getAttribute('data-focus') : null;
  const caret = focusKey && typeof focused.selectionStart === 'number' ? [focused.selectionStart, focused.selectionEnd] : null;
  drawer.body.innerHTML = paintTab();
  drawer.body.scrollTop = top;
  if (focusKey) {
    const again = drawer.body.querySelector(`[data-focus="${focusKey}"]`);
    if (again && !again.disabled) {
      again.focus({ preventScroll: true });
      if (caret) try { again.setSelectionRange(caret[0], caret[1]); } catch { /* not a text field */ }
    }
  }
}

function paintTab() {
  switch (drawer.tab) {
    case 'playback': return paintPlayback();
    case 'sources': return paintSources();
    case 'cache': return paintCache();
    case 'data': return paintData();
    default: return paintAppearance();
  }
}

function card(iconName, title, inner, cls = '') {
  return `<section class="set-card${cls ? ' ' + cls : ''}"><div class="set-title">${icon(iconName)}<span>${title}</span></div>${inner}</section>`;
}

function row(name, hint, control = '') {
  return `<div class="set-row"><div class="info"><div class="name">${esc(name)}</div>`
    + (hint ? `<div class="hint">${esc(hint)}</div>` : '') + `</div>${control}</div>`;
}

function toggleRow(key, name, hint) {
  const on = state.settings[key] === true;
  return row(name, hint, `<button type="button" class="switch${on ? ' on' : ''}" role="switch" aria-checked="${on}" aria-label="${esc(name)}" data-toggle="${key}"></button>`);
}

function rangeText(v, unit) {
  return unit === 'pct' ? Math.round(v * 100) + '%' : Math.round(v) + 's';
}

function rangePos(v, min, max) {
  return Math.min(100, Math.max(0, ((v - min) / (max - min)) * 100));
}

function rangeRow(key, name, hint, { min, max, step, unit, disabled = false }) {
  const raw = Number(state.settings[key]);
  const v = Number.isFinite(raw) ? raw : min;
  return row(name, hint, `<div class="range-wrap"><input type="range" class="range" data-range="${key}" data-unit="${unit}"`
    + ` min="${min}" max="${max}" step="${step}" value="${v}" style="--p:${rangePos(v, min, max)}%" aria-label="${esc(name)}"${disabled ? ' disabled' : ''}>`
    + `<output class="range-val">${rangeText(v, unit)}</output></div>`);
}

function segRow(key, name, hint, options) {
  const cur = String(state.settings[key]);
  const buttons = options.map((o) => {
    const on = String(o.value) === cur;
    return `<button type="button" class="${on ? 'active' : ''}" aria-pressed="${on}" data-seg="${key}" data-val="${esc(o.value)}">${esc(o.label)}</button>`;
  }).join('');
  return row(name, hint, `<div class="seg">${buttons}</div>`);
}

// ---- events ----------------------------------------------------------------------------------

function onClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  const tabBtn = t.closest('[data-tab]');
  if (tabBtn) { switchTab(tabBtn.dataset.tab); return; }
  const toggle = t.closest('[data-toggle]');
  if (toggle) {
    const key = toggle.dataset.toggle;
    updateSettingsLocal({ [key]: state.settings[key] !== true });
    paint();
    return;
  }
  const seg = t.closest('[data-seg]');
  if (seg) {
    const key = seg.dataset.seg;
    updateSettingsLocal({ [key]: key === 'defaultSpeed' ? Number(seg.dataset.val) : seg.dataset.val });
    paint();
    return;
  }
  const theme = t.closest('[data-theme-id]');
  if (theme) { updateSettingsLocal({ theme: theme.dataset.themeId }); paint(); return; }
  const accent = t.closest('[data-accent-id]');
  if (accent) { updateSettingsLocal({ accent: accent.dataset.accentId }); paint(); return; }
  const kind = t.closest('[data-src-kind]');
  if (kind) { showKind(kind.dataset.srcKind); return; }
  const act = t.closest('[data-act]');
  if (act && !act.disabled) runAction(act.dataset.act, act);
}

function runAction(name, el) {
  const item = el.closest('[data-src-id]');
  const id = item ? item.getAttribute('data-src-id') : null;
  switch (name) {
    case 'close': closeSettings(); return;
    case 'cache-retry': loadCache(); return;
    case 'cache-apply': applyCacheDir(cache.input); return;
    case 'cache-reset': applyCacheDir(''); return;
    case 'cache-pick': pickCacheDir(); return;
    case 'cache-open': openCacheDir(); return;
    case 'cache-clear': clearCache(); return;
    case 'library-refresh': reloadInto(loadLibrary, '片库已刷新', '刷新片库失败'); return;
    case 'clear-history': clearLibraryList('clear-history'); return;
    case 'clear-favorites': clearLibraryList('clear-favorites'); return;
    case 'status-refresh': reloadInto(loadStatus, '状态已刷新', '获取状态失败'); return;
    case 'export': exportData(); return;
    case 'import': drawer.layer?.querySelector('[data-import-file]')?.click(); return;
    case 'probe-all': runProbeAll(); return;
    case 'add-toggle': toggleAddForm(); return;
    case 'add-cancel': cancelAdd(); return;
    case 'add-probe': probeNew(); return;
    case 'add-save': addSource(); return;
    case 'src-toggle': toggleSource(id); return;
    case 'src-probe': probeSource(id); return;
    case 'src-edit': openEdit(id); return;
    case 'src-delete': deleteSource(id); return;
    case 'edit-cancel': closeEdit(); return;
    case 'edit-save': saveEdit(); return;
    default:
  }
}

function onInput(e) {
  const t = e.target;
  if (!(t instanceof HTMLElement)) return;
  if (t.matches('[data-range]')) {
    const v = Number(t.value);
    t.style.setProperty('--p', rangePos(v, Number(t.min), Number(t.max)) + '%');
    const out = t.parentElement?.querySelector('.range-val');
    if (out) out.textContent = rangeText(v, t.dataset.unit);
    updateSettingsLocal({ [t.dataset.range]: v });
  } else if (t.matches('[data-cache-input]')) {
    typeCacheDir(t.value);
  } else if (t.matches('[data-add]')) {
    typeAdd(t.dataset.add, t.value);
  } else if (t.matches('[data-edit]')) {
    typeEdit(t.dataset.edit, t.value);
  }
}

function onChange(e) {
  const t = e.target;
  if (t instanceof HTMLSelectElement && t.dataset.select) {
    updateSettingsLocal({ [t.dataset.select]: String(t.value) });
  } else if (t instanceof HTMLInputElement && t.matches('[data-import-file]')) {
    const file = t.files && t.files[0];
    t.value = '';
    if (file) importFile(file);
  }
}
