// Settings drawer: the frame with its five tabs and the two-click confirmation, the appearance,
// playback, cache and data tabs, and the source list editor of the sources tab.
import { api, ApiError } from './api.js';
import {
  state, updateSettingsLocal, cancelPendingSave, completeSettings, replaceSettings,
  adoptSources, adoptLibrary, loadLibrary, adoptBackup, loadStatus,
} from './store.js';
import { icon, esc, list, pad2, toast, createPage } from './ui.js';

// ---- constants -------------------------------------------------------------------------------

const FOCUS_DELAY_MS = 80;
const DANGER_MS = 4500;
const EXPORT_RELEASE_MS = 1200;
// The largest backup the server takes (a file over it is refused before it is read) and the
// largest the program writes is some 39 MiB.
const IMPORT_MAX_BYTES = 48 * 1024 * 1024;
const PROBE_ALL_TOAST_MS = 3600;
const NAME_MAX = 40;
const EXAMPLE_DIR = '/data/kelvora/cache';
const EXAMPLE_API = 'https://example.com/api.php/provide/vod';
const NEW_ID = '__new__';
const URL_TEXT = '请输入以 http:// 或 https:// 开头的片源地址';
const ENGINE_TEXT = 'C++20 · Boost.Asio/Beast · libcurl · WebKitGTK';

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

const THEMES = [
  { id: 'midnight', prev: 'night', label: '墨夜', cap: 'MIDNIGHT · 静谧深邃' },
  { id: 'ivory', prev: 'day', label: '晨曦', cap: 'IVORY · 温润纸白' },
  { id: 'system', prev: 'auto', label: '跟随系统', cap: 'AUTO · 自动切换' },
];
const ACCENTS = [
  { id: 'gold', label: '鎏金', color: '#e8bb80' },
  { id: 'jade', label: '翡翠', color: '#5fe0c2' },
  { id: 'violet', label: '紫晶', color: '#b49cff' },
  { id: 'rose', label: '玫瑰', color: '#fb8ba0' },
  { id: 'ocean', label: '海蓝', color: '#74b9ff' },
];
const SPEEDS = [
  { value: 0.75, label: '0.75×' }, { value: 1, label: '1×' }, { value: 1.25, label: '1.25×' },
  { value: 1.5, label: '1.5×' }, { value: 2, label: '2×' },
];
const MOTIONS = [{ value: 'full', label: '电影级' }, { value: 'balanced', label: '均衡' }, { value: 'off', label: '关闭' }];
const KIND_LABEL = { vod: '点播源', live: '直播源' };

// ---- module state ----------------------------------------------------------------------------

// The drawer frame. `layer` and `body` are its outer element and scrolling body while it is open,
// null when it is closed; `life` is the open drawer's lifecycle (createPage): its listeners, the
// timers of the focus and of the two-click confirmation, and the numbers of its cache loads.
// `danger` is the key of the armed two-click action.
const drawer = { layer: null, body: null, life: null, tab: 'appearance', lastFocus: null, danger: null };

// The cache tab: the last cache information, loading flag and error, an operation in progress, and
// the folder text being edited with whether it differs from the folder in force.
const cache = { info: null, loading: false, error: '', busy: false, input: '', inputDirty: false };

// The source editor (the sources tab): the list shown, the working copy of both lists, the entry
// whose edit form is open and the form's fields, the add form and its fields, a save in progress,
// and the test results by key (kept for the life of the page), the keys of tests in progress and
// whether all are being tested.
const editor = {
  kind: 'vod',
  draft: { vod: [], live: [] },
  editId: null,
  editDraft: { name: '', url: '' },
  addOpen: false,
  addDraft: { name: '', url: '' },
  busy: false,
  probes: new Map(),
  probeBusy: new Set(),
  probeAllBusy: false,
};

// ---- small helpers ---------------------------------------------------------------------------

const errText = (e, fallback) => (e instanceof ApiError && e.message ? e.message : fallback);
const showing = (id) => !!drawer.layer && drawer.tab === id;

function copySources(src) {
  try {
    const c = JSON.parse(JSON.stringify(src));
    return { vod: list(c?.vod), live: list(c?.live) };
  } catch {
    return { vod: [], live: [] };
  }
}

export function cleanUrl(text) {
  let s = String(text ?? '').trim();
  if (s.length >= 2 && s.startsWith('"') && s.endsWith('"')) s = s.slice(1, -1).trim();
  return s;
}

export function validUrl(text) {
  return text.startsWith('http://') || text.startsWith('https://');
}

export function formatBytes(n) {
  let v = Number(n);
  if (!Number.isFinite(v) || v < 0) v = 0;
  if (v < 1024) return Math.round(v) + ' B';
  const units = ['KB', 'MB', 'GB', 'TB'];
  let i = -1;
  do { v /= 1024; i++; } while (v >= 1024 && i < units.length - 1);
  const digits = v >= 100 ? 0 : v >= 10 ? 1 : 2;
  return v.toFixed(digits) + ' ' + units[i];
}

export function formatUptime(secs) {
  let s = Number(secs);
  if (!Number.isFinite(s) || s < 0) s = 0;
  if (s < 60) return Math.round(s) + ' 秒';
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h < 1) return m + ' 分钟';
  if (h < 24) return h + ' 小时 ' + m + ' 分';
  return Math.floor(h / 24) + ' 天 ' + (h % 24) + ' 小时';
}

// The folder text as the server takes it: trimmed, one quote off each end, trimmed again.
function cleanDir(text) {
  let s = String(text ?? '').trim();
  if (s.startsWith('"')) s = s.slice(1);
  if (s.endsWith('"')) s = s.slice(0, -1);
  return s.trim();
}

function backupStamp(d = new Date()) {
  return `${d.getFullYear()}${pad2(d.getMonth() + 1)}${pad2(d.getDate())}-${pad2(d.getHours())}${pad2(d.getMinutes())}`;
}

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
  cache.info = null;
  cache.error = '';
  cache.busy = false;
  cache.loading = false;
  cache.input = '';
  cache.inputDirty = false;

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

// Rebuilds the drawer.body from the state, keeping its scroll position and the focused field.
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

function paintAppearance() {
  const theme = state.settings.theme;
  const themes = THEMES.map((t) => {
    const on = t.id === theme;
    return `<button type="button" class="theme-card${on ? ' active' : ''}" aria-pressed="${on}" data-theme-id="${t.id}">`
      + `<span class="theme-prev ${t.prev}"></span><span class="lbl">${esc(t.label)}</span><span class="cap">${esc(t.cap)}</span></button>`;
  }).join('');
  const accent = ACCENTS.find((a) => a.id === state.settings.accent);
  const swatches = ACCENTS.map((a) => {
    const on = a.id === state.settings.accent;
    return `<button type="button" class="swatch${on ? ' active' : ''}" style="--sw:${a.color}" title="${esc(a.label)}" aria-label="${esc(a.label)}" aria-pressed="${on}" data-accent-id="${a.id}"></button>`;
  }).join('');
  return card('palette', '主题外观', `<div class="theme-cards">${themes}</div>`)
    + card('sparkles', '强调色 · ' + esc(accent ? accent.label : '鎏金'),
      `<div class="set-swatches">${swatches}</div>`
      + row('色彩点缀', '强调色会同步影响导航选中态、按钮、进度条、侧栏光晕与氛围极光。'))
    + card('monitor', '动效与氛围',
      segRow('motion', '动效强度', '「电影级」带来景深模糊、流光扫掠与弹性反馈；「关闭」让界面即时响应。', MOTIONS)
      + toggleRow('ambientGlow', '环境氛围光', '在页面背景渲染缓慢流动的极光与胶片颗粒。')
      + toggleRow('showBadges', '展示海报角标', '在海报上显示评分与更新集数角标。'));
}

function paintPlayback() {
  const s = state.settings;
  const vod = list(state.sources?.vod);
  const pref = String(s.preferredSource ?? '');
  const options = [`<option value=""${pref === '' ? ' selected' : ''}>自动（集数最多）</option>`]
    .concat(vod.map((v) => {
      const id = String(v.id ?? '');
      return `<option value="${esc(id)}"${id === pref ? ' selected' : ''}>${esc(v.name || id)}</option>`;
    })).join('');
  return card('play', '放映偏好',
    toggleRow('autoNext', '自动连播下一集', '当前一集播放结束后，自动衔接到下一集。')
    + toggleRow('autoSkipIntro', '自动跳过片头', '每集开始后经过设定时长，自动快进到正片。')
    + rangeRow('skipIntroSecs', '片头跳过时长', '自动跳过片头时快进的秒数。', { min: 30, max: 180, step: 5, unit: 'sec', disabled: s.autoSkipIntro !== true })
    + toggleRow('autoSkipOutro', '自动跳过片尾', '临近结尾时自动跳到下一集。')
    + rangeRow('skipOutroSecs', '片尾跳过时长', '距离结尾多少秒时开始跳过片尾。', { min: 10, max: 90, step: 5, unit: 'sec', disabled: s.autoSkipOutro !== true })
    + segRow('defaultSpeed', '默认倍速', '进入播放器时采用的初始播放速度。', SPEEDS))
    + card('volume', '声音记忆',
      toggleRow('rememberVolume', '记住音量', '下次打开播放器时恢复上一次的音量。')
      + rangeRow('volume', '播放音量', '拖动即时预览，关闭记忆后仅影响当前会话。', { min: 0, max: 1, step: 0.05, unit: 'pct', disabled: s.rememberVolume !== true }))
    + card('layers', '片源优先级',
      row('优先点播源', '搜索结果命中多个片源时，优先选择该线路。',
        `<select class="select" aria-label="优先点播源" data-select="preferredSource">${options}</select>`));
}

// ---- cache tab: painting ---------------------------------------------------------------------

function applyEnabled() {
  return !cache.busy && cache.input.trim() !== String(cache.info?.dir ?? '');
}

function paintCache() {
  if (!cache.info && cache.loading) {
    return `<section class="set-card cache-state-card"><div class="cache-loading"><span class="cache-spinner"></span>`
      + `<div><b>正在读取缓存信息</b><small>统计目录中的图片缓存文件…</small></div></div></section>`;
  }
  if (!cache.info && cache.error) {
    return `<section class="set-card cache-state-card"><div class="cache-error">${icon('alert')}`
      + `<div><b>无法读取缓存信息</b><small>${esc(cache.error)}</small></div></div>`
      + `<button type="button" class="btn btn-ghost btn-sm" data-act="cache-retry">${icon('refresh')}重试</button></section>`;
  }
  const info = cache.info || {};
  const files = Number(info.files) || 0;
  const [size, unit] = formatBytes(info.bytes).split(' ');
  const dir = String(info.dir ?? '');
  const custom = info.custom === true;
  const dis = cache.busy ? ' disabled' : '';
  const armed = drawer.danger === 'cache-clear';
  const overview = `<p class="hint cache-intro">海报与封面经本地代理后缓存在磁盘，二次浏览无需重复下载。你可以自由选择缓存位置并随时清理。</p>`
    + `<div class="cache-stats">`
    + `<div class="cache-stat"><div class="k">缓存文件</div><div class="v">${esc(files.toLocaleString())}<small> 个</small></div></div>`
    + `<div class="cache-stat"><div class="k">占用空间</div><div class="v">${esc(size)}<small> ${esc(unit)}</small></div></div>`
    + `<div class="cache-stat"><div class="k">目录状态</div><div class="v">${info.exists === true
      ? '<span class="cache-state ok">已就绪</span>' : '<span class="cache-state wait">尚未创建</span>'}</div></div>`
    + `</div>`;
  const folder = `<div class="cache-path"><span>当前生效目录</span><code>${esc(dir || '—')}</code></div>`
    + `<div class="cache-input-row"><input type="text" class="input cache-input" data-cache-input data-focus="cache-input"`
    + ` value="${esc(cache.input)}" placeholder="例如 ${EXAMPLE_DIR}" aria-label="缓存目录绝对路径" spellcheck="false" autocomplete="off"${dis}>`
    + `<button type="button" class="btn btn-primary" data-act="cache-apply"${applyEnabled() ? '' : ' disabled'}>${icon('check')}应用目录</button></div>`
    + `<div class="cache-actions">`
    + `<button type="button" class="btn btn-ghost" data-act="cache-pick"${dis}>${icon('folderOpen')}${cache.busy ? '处理中…' : '选择目录…'}</button>`
    + `<button type="button" class="btn btn-ghost" data-act="cache-open"${dis}>${icon('external')}打开缓存目录</button>`
    + `<button type="button" class="btn btn-ghost" data-act="cache-reset"${cache.busy || !custom ? ' disabled' : ''}>${icon('refresh')}恢复默认</button>`
    + `</div>`
    + `<p class="cache-tip">支持绝对路径，例如 <code>${EXAMPLE_DIR}</code>。切换目录时会自动迁移已有缓存，无需重新下载封面。</p>`;
  const clearLabel = armed ? '再次点击确认清理' : '清理全部缓存' + (files > 0 ? '（' + files + ' 个文件）' : '');
  const cleaning = `<p class="hint">仅删除 Kelvora 生成的图片缓存文件，不会影响目录中的其他文件。清理后封面会在下次浏览时重新下载。</p>`
    + `<div class="data-actions"><button type="button" class="btn btn-sm ${armed ? 'btn-danger armed-danger' : 'btn-ghost'}" data-act="cache-clear"`
    + `${cache.busy || files === 0 ? ' disabled' : ''}>${icon('trash')}${esc(clearLabel)}</button></div>`;
  return card('database', '图片缓存<span class="cache-live-dot"></span>', overview)
    + card('folder', '缓存目录' + (custom ? '<span class="cache-badge custom">自定义</span>' : '<span class="cache-badge">默认</span>'), folder)
    + card('eraser', '清理缓存', cleaning);
}

// ---- data tab: painting ----------------------------------------------------------------------

function enabledCount(items) { return list(items).filter((s) => s && s.enabled !== false).length; }

function dangerButton(key, iconName, label) {
  const armed = drawer.danger === key;
  return `<button type="button" class="btn btn-sm ${armed ? 'btn-danger armed-danger' : 'btn-ghost'}" data-act="${key}">`
    + `${icon(iconName)}${armed ? '再次点击确认清空' : label}</button>`;
}

function paintData() {
  const vod = list(state.sources?.vod);
  const live = list(state.sources?.live);
  const stat = (k, v, unit) => `<div class="cache-stat"><div class="k">${k}</div><div class="v">${esc(v)}<small>${unit}</small></div></div>`;
  const library = `<div class="cache-stats data-stats">`
    + stat('观看记录', list(state.history).length, ' 条')
    + stat('我的收藏', list(state.favorites).length, ' 部')
    + stat('点播源', enabledCount(vod) + ' / ' + vod.length, ' 启用')
    + stat('直播源', enabledCount(live) + ' / ' + live.length, ' 启用')
    + `</div><div class="data-actions">`
    + `<button type="button" class="btn btn-ghost btn-sm" data-act="library-refresh">${icon('refresh')}刷新片库</button>`
    + dangerButton('clear-history', 'trash', '清空观看记录')
    + dangerButton('clear-favorites', 'heart', '清空收藏')
    + `</div><p class="hint data-hint">观看记录最多保留最近 120 条；清空操作不可撤销，请谨慎操作。</p>`;
  const backup = `<p class="hint">导出内容包含偏好设置（不含 TMDB 密钥）、片源配置、观看记录与收藏；可在另一台设备上一键恢复。</p>`
    + `<div class="data-actions">`
    + `<button type="button" class="btn btn-primary btn-sm" data-act="export">${icon('download')}导出 JSON 备份</button>`
    + `<button type="button" class="btn btn-ghost btn-sm" data-act="import">${icon('upload')}导入并恢复</button>`
    + `<input type="file" accept=".json,application/json" hidden data-import-file>`
    + `</div>`;
  const st = state.status && typeof state.status === 'object' ? state.status : {};
  const has = (k) => st[k] !== undefined && st[k] !== null && st[k] !== '';
  const item = (k, v, mono = false, wide = false) =>
    `<div class="about-item${wide ? ' wide' : ''}"><div class="k">${k}</div><div class="v${mono ? ' mono' : ''}">${esc(v)}</div></div>`;
  const about = `<div class="about-grid">`
    + item('应用', 'Kelvora · 澄川剧坊')
    + item('版本', has('version') ? st.version : '—', true)
    + item('引擎', has('engine') ? st.engine : ENGINE_TEXT)
    + item('运行模式', has('mode') ? st.mode : '—')
    + item('平台', has('platform') ? st.platform : '—')
    + item('运行时长', has('uptimeSecs') ? formatUptime(st.uptimeSecs) : '—')
    + item('点播 / 直播源', (has('vodSources') ? st.vodSources : enabledCount(vod)) + ' / '
      + (has('liveSources') ? st.liveSources : enabledCount(live)) + ' 个已启用')
    + item('数据目录', has('dataDir') ? st.dataDir : '—', true, true)
    + `</div><div class="data-actions"><button type="button" class="btn btn-ghost btn-sm" data-act="status-refresh">${icon('refresh')}刷新运行状态</button></div>`;
  return card('database', '我的片库', library) + card('shield', '备份与迁移', backup) + card('info', '关于 Kelvora', about);
}

// ---- sources tab: painting -------------------------------------------------------------------

function probeText(r) {
  const message = r.message ? String(r.message) : r.ok ? '可用' : '不可用';
  let t = message + ' · ' + Math.round(Number(r.latencyMs) || 0) + ' ms';
  if (r.sample) t += ' · 示例：' + String(r.sample);
  return t;
}

function srcRow(kind, s) {
  const id = String(s.id ?? '');
  const key = kind + ':' + id;
  const testing = editor.probeBusy.has(key);
  const result = editor.probes.get(key);
  const name = String(s.name ?? '');
  const shown = name || '未命名片源';
  const url = String(s.url ?? '');
  const on = s.enabled !== false;
  const armed = drawer.danger === 'srcdel:' + kind + ':' + id;
  const status = testing ? ' busy' : result ? (result.ok ? ' ok' : ' bad') : '';
  let probe = '';
  if (testing) probe = '<div class="src-probe">正在测活…</div>';
  else if (result) {
    const t = probeText(result);
    probe = `<div class="src-probe ${result.ok ? 'ok' : 'bad'}" title="${esc(t)}">${esc(t)}</div>`;
  } else if (s.note) probe = `<div class="src-probe">${esc(s.note)}</div>`;
  let html = `<div class="src-item${on ? '' : ' off'}" data-src-id="${esc(id)}"><div class="src-main">`
    + `<span class="src-status${status}"></span>`
    + `<div class="src-info"><div class="src-name" title="${esc(shown)}">${esc(shown)}</div>`
    + `<div class="src-url" title="${esc(url)}">${esc(url)}</div>${probe}</div>`
    + `<div class="src-btns">`
    + `<button type="button" class="switch${on ? ' on' : ''}" role="switch" aria-checked="${on}" aria-label="${esc((on ? '停用 ' : '启用 ') + name)}" data-act="src-toggle"></button>`
    + `<button type="button" class="mini-btn" data-act="src-probe"${testing ? ' disabled' : ''}>${testing ? '测活中' : '测活'}</button>`
    + `<button type="button" class="mini-btn icon" data-act="src-edit" aria-label="编辑片源" title="编辑">${icon('edit')}</button>`
    + `<button type="button" class="mini-btn icon danger${armed ? ' armed' : ''}" data-act="src-delete" aria-label="删除片源" title="${armed ? '再次点击确认删除' : '删除'}">${icon('trash')}</button>`
    + `</div></div>`;
  if (editor.editId === id) {
    html += `<div class="src-edit"><div class="row2">`
      + `<input type="text" class="input" data-edit="name" data-focus="edit-name" maxlength="${NAME_MAX}" placeholder="片源名称" value="${esc(editor.editDraft.name)}">`
      + `<input type="text" class="input" data-edit="url" data-focus="edit-url" spellcheck="false" placeholder="https://..." value="${esc(editor.editDraft.url)}">`
      + `</div><div class="row2 src-edit-btns"><button type="button" class="mini-btn" data-act="edit-cancel">取消</button>`
      + `<button type="button" class="mini-btn primary" data-act="edit-save">${icon('check')}保存修改</button></div></div>`;
  }
  return html + '</div>';
}

function paintAddForm() {
  const key = editor.kind + ':' + NEW_ID;
  const testing = editor.probeBusy.has(key);
  const result = editor.probes.get(key);
  let out = '<div class="probe-result"></div>';
  if (testing) out = `<div class="probe-result show">${icon('flask')}<span>正在测活，请稍候…</span></div>`;
  else if (result) out = `<div class="probe-result show ${result.ok ? 'ok' : 'bad'}">${icon(result.ok ? 'check' : 'alert')}<span>${esc(probeText(result))}</span></div>`;
  return `<div class="src-add"><div class="row2">`
    + `<input type="text" class="input" data-add="name" data-focus="add-name" maxlength="${NAME_MAX}" placeholder="名称（可选）" value="${esc(editor.addDraft.name)}">`
    + `<input type="text" class="input src-add-url" data-add="url" data-focus="add-url" spellcheck="false" placeholder="${EXAMPLE_API}" value="${esc(editor.addDraft.url)}">`
    + `</div>${out}<div class="row2 src-add-btns">`
    + `<button type="button" class="mini-btn" data-act="add-probe"${testing ? ' disabled' : ''}>${icon('flask')}测活</button>`
    + `<button type="button" class="mini-btn" data-act="add-cancel">取消</button>`
    + `<button type="button" class="mini-btn primary" data-act="add-save">${icon('check')}保存并启用</button>`
    + `</div></div>`;
}

function paintSources() {
  const items = list(editor.draft[editor.kind]);
  const label = KIND_LABEL[editor.kind];
  const tabBtn = (kind, iconName) => {
    const l = list(editor.draft[kind]);
    return `<button type="button" class="src-tab${kind === editor.kind ? ' active' : ''}" data-src-kind="${kind}">`
      + `${icon(iconName)}<span>${KIND_LABEL[kind]} · ${enabledCount(l)}/${l.length}</span></button>`;
  };
  const rows = items.length
    ? `<div class="src-list">${items.map((s) => srcRow(editor.kind, s || {})).join('')}</div>`
    : `<div class="empty-mini">还没有${label}，在下方填写名称与地址即可添加。</div>`;
  const main = `<div class="src-tabs">${tabBtn('vod', 'tv')}${tabBtn('live', 'radio')}</div>`
    + `<div class="src-actions"><span class="src-note">${editor.kind === 'live'
      ? 'M3U / M3U8 直播源 · 自动解析频道与分组' : '采集接口 · 支持苹果 CMS 与常见 JSON 点播源'}</span>`
    + `<button type="button" class="mini-btn" data-act="probe-all"${editor.probeAllBusy ? ' disabled' : ''}>${icon('refresh')}${editor.probeAllBusy ? '测活中…' : '全部测活'}</button>`
    + `<button type="button" class="mini-btn" data-act="add-toggle">${editor.addOpen ? icon('close') + '收起' : icon('plus') + '添加源'}</button></div>`
    + `<p class="src-tabs-note">已启用 ${enabledCount(items)} / ${items.length} 个${label}。修改会立即保存并刷新缓存。</p>`
    + rows + (editor.addOpen ? paintAddForm() : '');
  return `<section class="set-card src-card">${main}</section>`
    + card('info', '片源小贴士', '<p class="hint">测活会真实请求片源接口并统计延迟。若某个源不可用，可先停用再排查地址；删除操作不会影响其他片源。所有配置仅保存在本机。</p>');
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
  if (kind) {
    editor.kind = kind.dataset.srcKind === 'live' ? 'live' : 'vod';
    editor.editId = null;
    editor.addOpen = false;
    disarm();
    paint();
    return;
  }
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
    case 'library-refresh': reloadLibrary(); return;
    case 'clear-history': clearLibraryList('clear-history'); return;
    case 'clear-favorites': clearLibraryList('clear-favorites'); return;
    case 'status-refresh': refreshStatus(); return;
    case 'export': exportData(); return;
    case 'import': drawer.layer?.querySelector('[data-import-file]')?.click(); return;
    case 'probe-all': runProbeAll(); return;
    case 'add-toggle': toggleAddForm(); return;
    case 'add-cancel': editor.addOpen = false; editor.addDraft = { name: '', url: '' }; editor.probes.delete(editor.kind + ':' + NEW_ID); paint(); return;
    case 'add-probe': runProbe(editor.kind, editor.addDraft.url, editor.addDraft.name.trim() || '临时片源', NEW_ID); return;
    case 'add-save': addSource(); return;
    case 'src-toggle': toggleSource(id); return;
    case 'src-probe': probeSource(id); return;
    case 'src-edit': openEdit(id); return;
    case 'src-delete': deleteSource(id); return;
    case 'edit-cancel': editor.editId = null; paint(); return;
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
    cache.input = t.value;
    cache.inputDirty = cache.input.trim() !== String(cache.info?.dir ?? '');
    const apply = drawer.layer?.querySelector('[data-act="cache-apply"]');
    if (apply) apply.disabled = !applyEnabled();
  } else if (t.matches('[data-add]')) {
    if (t.dataset.add === 'url') {
      if (t.value !== editor.addDraft.url) editor.probes.delete(editor.kind + ':' + NEW_ID);
      editor.addDraft.url = t.value;
    } else {
      editor.addDraft.name = t.value;
    }
  } else if (t.matches('[data-edit]')) {
    editor.editDraft[t.dataset.edit === 'url' ? 'url' : 'name'] = t.value;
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

// ---- cache tab: requests ---------------------------------------------------------------------

async function loadCache() {
  const life = drawer.life;
  const seq = life.next();
  cache.loading = true;
  cache.error = '';
  if (showing('cache')) paint();
  try {
    const info = await api.cache();
    if (!life.isCurrent(seq)) return;
    cache.info = info && typeof info === 'object' ? info : null;
    if (!cache.inputDirty) cache.input = String(cache.info?.dir ?? '');
  } catch (e) {
    if (!life.isCurrent(seq)) return;
    cache.error = errText(e, '读取缓存信息失败');
  }
  cache.loading = false;
  if (showing('cache')) paint();
}

async function applyCacheDir(raw) {
  if (cache.busy) return;
  const text = cleanDir(raw);
  if (text && !text.startsWith('/')) {
    toast('请输入绝对路径，例如 ' + EXAMPLE_DIR, 'error');
    return;
  }
  cache.busy = true;
  disarm();
  paint();
  try {
    // A timed save still holding the old folder would move the cache back.
    await cancelPendingSave();
    const reply = await api.saveSettings(await completeSettings({ cacheDir: text }));
    const saved = replaceSettings(reply && typeof reply === 'object' ? reply : state.settings);
    updateSettingsLocal({ cacheDir: typeof saved.cacheDir === 'string' ? saved.cacheDir : text });
    cache.info = null;
    cache.inputDirty = false;
    cache.input = '';
    toast(text ? '缓存目录已更新' : '已恢复默认缓存目录', 'success');
    cache.busy = false;
    if (drawer.layer) loadCache();
  } catch (e) {
    cache.busy = false;
    paint();
    toast(errText(e, '保存缓存目录失败'), 'error');
  }
}

async function pickCacheDir() {
  if (cache.busy) return;
  cache.busy = true;
  paint();
  const life = drawer.life;
  try {
    const reply = await api.pickCacheDir();
    const dir = typeof reply?.dir === 'string' ? reply.dir : '';
    if (dir && life.isAlive()) {
      cache.input = dir;
      cache.inputDirty = true;
      toast('已选择目录，点击「应用目录」后生效', 'info');
    }
  } catch (e) {
    toast(errText(e, '无法打开目录选择器'), 'error');
  }
  cache.busy = false;
  paint();
}

async function openCacheDir() {
  try {
    await api.openCacheDir();
    toast('已打开缓存目录', 'success');
  } catch (e) {
    toast(errText(e, '无法打开缓存目录'), 'error');
  }
}

async function clearCache() {
  if (cache.busy || !armDanger('cache-clear')) return;
  disarm();
  cache.busy = true;
  paint();
  try {
    const reply = await api.clearCache();
    if (reply?.info && typeof reply.info === 'object') {
      cache.info = reply.info;
      if (!cache.inputDirty) cache.input = String(cache.info.dir ?? '');
    }
    const removed = Number(reply?.removed) || 0;
    toast(removed > 0 ? '已清理 ' + removed + ' 个缓存文件' : '缓存已是空的', 'success');
  } catch (e) {
    toast(errText(e, '清理缓存失败'), 'error');
  }
  cache.busy = false;
  if (showing('cache')) paint();
}

// ---- data tab: requests ----------------------------------------------------------------------

async function reloadLibrary() {
  try {
    await loadLibrary();
    toast('片库已刷新', 'success');
  } catch (e) {
    toast(errText(e, '刷新片库失败'), 'error');
  }
  paint();
}

async function clearLibraryList(key) {
  if (!armDanger(key)) return;
  disarm();
  const history = key === 'clear-history';
  try {
    const lib = await (history ? api.clearHistory() : api.clearFavorites());
    // The list cleared follows the reply; the other one only when the reply holds it.
    adoptLibrary(lib, { keep: [history ? 'favorites' : 'history'] });
    toast(history ? '观看记录已清空' : '收藏已清空', 'success');
  } catch (e) {
    toast(errText(e, '清空失败'), 'error');
  }
  paint();
}

async function refreshStatus() {
  try {
    await loadStatus();
    toast('状态已刷新', 'success');
  } catch (e) {
    toast(errText(e, '获取状态失败'), 'error');
  }
  paint();
}

async function exportData() {
  try {
    const data = await api.exportAll();
    const blob = new Blob([JSON.stringify(data, null, 2)], { type: 'application/json' });
    const href = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = href;
    a.download = 'kelvora-backup-' + backupStamp() + '.json';
    a.hidden = true;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(href), EXPORT_RELEASE_MS);
    toast('备份已导出', 'success');
  } catch (e) {
    toast(errText(e, '导出失败'), 'error');
  }
}

const holdsSomething = (v) => v !== undefined && v !== null && v !== false && v !== 0 && v !== '';

// JSON text of a value with the keys of every object in one order, so that two values compare
// equal whatever order their keys came in.
function canonical(value) {
  if (Array.isArray(value)) return '[' + value.map(canonical).join(',') + ']';
  if (value && typeof value === 'object') {
    return '{' + Object.keys(value).sort().map((k) => JSON.stringify(k) + ':' + canonical(value[k])).join(',') + '}';
  }
  return JSON.stringify(value) ?? 'null';
}

// What an import replaces, as the page holds it.
const restorable = () => canonical({
  settings: state.settings,
  vod: list(state.sources?.vod),
  live: list(state.sources?.live),
  history: list(state.history),
  favorites: list(state.favorites),
});

async function importFile(file) {
  if (file.size > IMPORT_MAX_BYTES) {
    toast('备份文件超过 48 MiB，无法导入', 'error');
    return;
  }
  let data;
  try {
    data = JSON.parse(await file.text());
  } catch {
    toast('文件不是有效的 JSON 备份', 'error');
    return;
  }
  if (!data || typeof data !== 'object' || Array.isArray(data)
    || !['settings', 'sources', 'library'].some((k) => holdsSomething(data[k]))) {
    toast('无法识别的备份文件', 'error');
    return;
  }
  try {
    // A timed save of the settings from before would undo the restored ones.
    await cancelPendingSave();
    const before = restorable();
    adoptBackup(await api.importAll(data));
    resetEditor(editor.kind);
    disarm();
    // The server passes over every member it cannot read without a word: when none was taken,
    // the stored state comes back as it was.
    if (restorable() === before) toast('备份中没有可恢复的内容，当前数据未改变', 'error');
    else toast('备份已恢复', 'success');
  } catch (e) {
    toast(errText(e, '导入失败'), 'error');
  }
  paint();
}

// ---- source editor ---------------------------------------------------------------------------

function defaultKind() {
  return list(editor.draft.vod).length > 0 || list(editor.draft.live).length === 0 ? 'vod' : 'live';
}

function resetEditor(kind) {
  editor.draft = copySources(state.sources);
  editor.editId = null;
  editor.editDraft = { name: '', url: '' };
  editor.addOpen = false;
  editor.addDraft = { name: '', url: '' };
  editor.kind = kind === 'vod' || kind === 'live' ? kind : defaultKind();
}

function refreshDraft() {
  editor.draft = copySources(state.sources);
  editor.editId = null;
  editor.addOpen = false;
  if (list(editor.draft[editor.kind]).length === 0) editor.kind = defaultKind();
}

const findSource = (id) => list(editor.draft[editor.kind]).find((s) => s && String(s.id ?? '') === id);

// Saves the whole pair of lists, one save at a time; the lists shown follow at once and go back
// when the save fails.
async function commitSources(next, message, onSuccess) {
  if (editor.busy) {
    toast('正在保存片源，请稍候…', 'info');
    return;
  }
  editor.busy = true;
  const before = editor.draft;
  editor.draft = next;
  paint();
  try {
    adoptSources(await api.saveSources(next));
    editor.draft = copySources(state.sources);
    if (onSuccess) onSuccess();
    toast(message, 'success');
  } catch (e) {
    editor.draft = before;
    toast(errText(e, '保存片源失败'), 'error');
  }
  editor.busy = false;
  paint();
}

// A copy of the working lists with the shown list replaced by `fn` of it.
function withList(fn) {
  const next = copySources(editor.draft);
  next[editor.kind] = fn(next[editor.kind]);
  return next;
}

function toggleSource(id) {
  const s = findSource(id);
  if (!s) return;
  const name = String(s.name ?? '') || '片源';
  const on = s.enabled !== false;
  commitSources(withList((l) => l.map((x) => (String(x?.id ?? '') === id ? { ...x, enabled: !on } : x))),
    (on ? '已停用 ' : '已启用 ') + name);
}

function probeSource(id) {
  const s = findSource(id);
  if (s) runProbe(editor.kind, s.url, String(s.name ?? ''), id);
}

function openEdit(id) {
  const s = findSource(id);
  if (!s) return;
  if (editor.editId === id) { editor.editId = null; paint(); return; }
  editor.editId = id;
  editor.editDraft = { name: String(s.name ?? ''), url: String(s.url ?? '') };
  editor.addOpen = false;
  disarm();
  paint();
  drawer.body?.querySelector('[data-edit="name"]')?.focus();
}

function saveEdit() {
  const name = editor.editDraft.name.trim();
  const url = cleanUrl(editor.editDraft.url);
  if (!name) { toast('请填写片源名称', 'error'); return; }
  if (!validUrl(url)) { toast(URL_TEXT, 'error'); return; }
  const id = editor.editId;
  commitSources(withList((l) => l.map((x) => (String(x?.id ?? '') === id ? { ...x, name, url } : x))), '片源已更新',
    () => { if (editor.editId === id) editor.editId = null; });
}

function deleteSource(id) {
  const kind = editor.kind;
  if (!findSource(id) || !armDanger('srcdel:' + kind + ':' + id)) return;
  disarm();
  commitSources(withList((l) => l.filter((x) => String(x?.id ?? '') !== id)), '片源已删除', () => {
    if (editor.editId === id) editor.editId = null;
    editor.probes.delete(kind + ':' + id);
  });
}

function toggleAddForm() {
  editor.addOpen = !editor.addOpen;
  if (editor.addOpen) editor.addDraft = { name: '', url: '' };
  editor.editId = null;
  disarm();
  paint();
  if (editor.addOpen) drawer.body?.querySelector('[data-add="name"]')?.focus();
}

function newSourceId(kind) {
  let rand = '';
  for (let i = 0; i < 3; i++) rand += Math.floor(Math.random() * 36).toString(36);
  return kind + '-' + Date.now().toString(36) + rand;
}

function addSource() {
  const url = cleanUrl(editor.addDraft.url);
  if (!validUrl(url)) { toast(URL_TEXT, 'error'); return; }
  if (list(editor.draft[editor.kind]).some((s) => cleanUrl(s?.url) === url)) {
    toast('该地址已存在，无需重复添加', 'info');
    return;
  }
  const kind = editor.kind;
  const entry = {
    id: newSourceId(kind),
    name: editor.addDraft.name.trim() || (kind === 'live' ? '新直播源' : '新点播源'),
    url,
    enabled: true,
  };
  commitSources(withList((l) => l.concat([entry])), '已添加片源', () => {
    editor.addOpen = false;
    editor.addDraft = { name: '', url: '' };
    editor.probes.delete(kind + ':' + NEW_ID);
  });
}

async function runProbe(kind, rawUrl, name, id) {
  const key = kind + ':' + id;
  if (editor.probeBusy.has(key)) return;
  const url = cleanUrl(rawUrl);
  if (!validUrl(url)) { toast(URL_TEXT, 'error'); return; }
  editor.probeBusy.add(key);
  editor.probes.delete(key);
  paint();
  let result;
  try {
    const reply = await api.probe(kind, url, name || (kind === 'live' ? '临时直播源' : '临时点播源'));
    result = reply && typeof reply === 'object' && !Array.isArray(reply)
      ? reply : { ok: false, latencyMs: 0, message: '测活没有返回结果' };
  } catch (e) {
    result = { ok: false, latencyMs: 0, message: errText(e, '测活失败') };
  }
  editor.probes.set(key, result);
  editor.probeBusy.delete(key);
  if (showing('sources')) paint();
}

async function runProbeAll() {
  if (editor.probeAllBusy) return;
  editor.probeAllBusy = true;
  paint();
  try {
    const reply = await api.probeAll();
    const items = list(reply?.items).filter((i) => i && typeof i === 'object');
    const byId = new Map(items.map((i) => [String(i.id ?? ''), i.result]));
    for (const kind of ['vod', 'live']) {
      for (const s of list(editor.draft[kind])) {
        const id = String(s?.id ?? '');
        if (byId.has(id) && byId.get(id) && typeof byId.get(id) === 'object') editor.probes.set(kind + ':' + id, byId.get(id));
      }
    }
    const ok = items.filter((i) => i.result?.ok === true).length;
    toast('全部测活完成：' + ok + ' / ' + items.length + ' 个片源可用', ok === items.length ? 'success' : 'info', PROBE_ALL_TOAST_MS);
  } catch (e) {
    toast(errText(e, '全部测活失败'), 'error');
  }
  editor.probeAllBusy = false;
  if (showing('sources')) paint();
}
