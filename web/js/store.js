// Client state: settings defaults and their application to the document, the event bus, the
// browser-storage cache (the only writer of it), the debounced saving of settings, and the verbs
// through which every page changes the shared state: no other module writes it.
import { api } from './api.js';

export const DEFAULTS = Object.freeze({
  theme: 'midnight',
  accent: 'gold',
  motion: 'full',
  autoNext: true,
  autoSkipIntro: false,
  skipIntroSecs: 90,
  autoSkipOutro: true,
  skipOutroSecs: 35,
  defaultSpeed: 1,
  rememberVolume: true,
  volume: 0.85,
  showBadges: true,
  ambientGlow: true,
  preferredSource: '',
  cacheDir: '',
});

const SETTINGS_KEY = 'kelvo.settings.v1';
const RECENT_KEY = 'kelvo.recent.v1';
export const TREND_KEY = 'kelvo.trending.v1';
const MAX_RECENT = 10;
const MAX_HISTORY = 120;
const SAVE_DELAY_MS = 280;
// The rating-site key stays in memory only: browser storage is readable by anything in the page.
const SECRET_KEYS = ['tmdbKey'];

export const state = {
  settings: { ...DEFAULTS },
  status: null,
  sources: { vod: [], live: [] },
  history: [],
  favorites: [],
  recent: [],
  booted: false,
};

const listeners = new Map();

export function on(event, fn) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(fn);
  return () => { listeners.get(event)?.delete(fn); };
}

export function emit(event, payload) {
  const set = listeners.get(event);
  if (!set) return;
  for (const fn of [...set]) {
    try { fn(payload); } catch (e) { console.error('事件处理出错', event, e); }
  }
}

// Work that must be finished before the page goes away: the desktop window asks for it when it
// closes, since the local server ends with the window. Each flusher returns a promise, or nothing
// when it has nothing to keep.
const flushers = new Set();

export function onFlush(fn) {
  flushers.add(fn);
  return () => { flushers.delete(fn); };
}

// Runs every flusher at once; resolves when all of them have settled and never rejects.
export function flushAll() {
  return Promise.allSettled([...flushers].map((fn) => {
    try { return fn(); } catch (e) { return Promise.reject(e); }
  })).then(() => undefined);
}

const darkQuery = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;

export function resolvedTheme(theme) {
  if (theme === 'system') return darkQuery && darkQuery.matches ? 'midnight' : 'ivory';
  return theme === 'ivory' ? 'ivory' : 'midnight';
}

const ACCENTS = ['gold', 'jade', 'violet', 'rose', 'ocean'];
const MOTIONS = ['full', 'balanced', 'off'];

export function applyPrefs(settings) {
  const s = { ...DEFAULTS, ...(settings || {}) };
  const root = document.documentElement;
  root.setAttribute('data-theme', resolvedTheme(s.theme));
  root.setAttribute('data-accent', ACCENTS.includes(s.accent) ? s.accent : 'gold');
  root.setAttribute('data-motion', MOTIONS.includes(s.motion) ? s.motion : 'full');
  root.setAttribute('data-glow', s.ambientGlow === false ? 'off' : 'on');
}

darkQuery?.addEventListener?.('change', () => {
  if (state.settings.theme !== 'system') return;
  applyPrefs(state.settings);
  emit('theme:changed');
});

function withoutSecrets(obj) {
  const copy = { ...obj };
  for (const k of SECRET_KEYS) delete copy[k];
  return copy;
}

function writeSettings() {
  try { localStorage.setItem(SETTINGS_KEY, JSON.stringify(withoutSecrets(state.settings))); } catch { /* ignored */ }
}

export function loadCachedSettings() {
  try {
    const raw = localStorage.getItem(SETTINGS_KEY);
    if (raw !== null) {
      const stored = JSON.parse(raw);
      const hadSecret = stored && typeof stored === 'object' && SECRET_KEYS.some((k) => k in stored);
      state.settings = { ...DEFAULTS, ...withoutSecrets(stored) };
      // A copy written by an older build may still hold the key: rewrite it without.
      if (hadSecret) writeSettings();
      applyPrefs(state.settings);
    }
    const recent = localStorage.getItem(RECENT_KEY);
    if (recent !== null) {
      const list = JSON.parse(recent);
      if (Array.isArray(list)) state.recent = list.filter((t) => typeof t === 'string').slice(0, MAX_RECENT);
    }
  } catch { /* a damaged cache is as good as none */ }
}

let revision = 0;
let saveTimer = null;
// The timed save under way, so that a caller can let it end before a change of its own.
let inFlight = Promise.resolve();

// A save sends the whole record; until the server's copy has been read the page does not know the
// in-memory-only keys, and sending without them would erase them on the server.
async function withServerSecrets() {
  if (SECRET_KEYS.every((k) => k in state.settings)) return;
  const server = await api.settings();
  const patch = {};
  for (const k of SECRET_KEYS) patch[k] = server && typeof server === 'object' && k in server ? server[k] : '';
  state.settings = { ...state.settings, ...patch };
}

function adopt(answer) {
  if (!answer || typeof answer !== 'object') return;
  state.settings = { ...state.settings, ...answer };
  writeSettings();
  applyPrefs(state.settings);
  emit('settings:changed', state.settings);
}

async function sendSave(rev) {
  await withServerSecrets();
  const answer = await api.saveSettings(state.settings);
  // A newer local change or save owns the settings now; this answer would roll it back.
  if (rev === revision) adopt(answer);
  return answer;
}

export function updateSettingsLocal(patch) {
  state.settings = { ...state.settings, ...(patch || {}) };
  const rev = ++revision;
  applyPrefs(state.settings);
  writeSettings();
  emit('settings:changed', state.settings);
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    inFlight = sendSave(rev).catch((e) => console.warn('保存设置失败', e));
  }, SAVE_DELAY_MS);
  return state.settings;
}

export async function saveSettingsNow() {
  clearTimeout(saveTimer);
  saveTimer = null;
  const rev = ++revision;
  try {
    return await sendSave(rev);
  } catch (e) {
    console.warn('保存设置失败', e);
    return null;
  }
}

// For a change made past the timed save (an import, a new cache folder), which a late save of the
// older record would roll back: drops the save not yet sent and disowns the answer of one under
// way. Resolves once that one has ended, so the caller's own request reaches the server after it.
export function cancelPendingSave() {
  clearTimeout(saveTimer);
  saveTimer = null;
  ++revision;
  return inFlight.then(() => {}, () => {});
}

// The whole record to send at once with `patch` over it, the in-memory-only keys included.
export async function completeSettings(patch) {
  await withServerSecrets();
  return { ...DEFAULTS, ...state.settings, ...(patch || {}) };
}

// Takes the record the server now holds as the page's own: applies and caches it, saves nothing.
export function replaceSettings(settings) {
  state.settings = { ...DEFAULTS, ...(settings && typeof settings === 'object' ? settings : {}) };
  applyPrefs(state.settings);
  writeSettings();
  return state.settings;
}

export async function refreshSettings() {
  try {
    replaceSettings(await api.settings());
    emit('settings:changed', state.settings);
  } catch { /* keep what we have */ }
  return state.settings;
}

const listOr = (v, fallback) => (Array.isArray(v) ? v : fallback);

function takeSources(s) {
  state.sources = { vod: listOr(s?.vod, []), live: listOr(s?.live, []) };
}

// Each list the reply holds replaces the store's; one it lacks becomes empty, unless named in `keep`.
function takeLibrary(lib, keep = []) {
  for (const name of ['history', 'favorites']) {
    state[name] = listOr(lib?.[name], keep.includes(name) ? state[name] : []);
  }
}

// The source lists of a reply (a save or a refresh) become the store's, an empty list for a missing one.
export function adoptSources(s) {
  takeSources(s);
  emit('sources:changed', state.sources);
}

export async function refreshSources() {
  try {
    adoptSources(await api.sources());
  } catch { /* keep what we have */ }
  return state.sources;
}

// The library of a server reply replaces both lists of the store (see takeLibrary for `keep`).
export function adoptLibrary(lib, { keep = [] } = {}) {
  takeLibrary(lib, keep);
  emit('library:changed', state);
}

// Reads the library into the store. Resolves to the reply; rejects when the request fails, and the
// lists stay as they were.
export async function loadLibrary() {
  const lib = await api.library();
  adoptLibrary(lib);
  return lib;
}

// As loadLibrary, but a failure resolves to null.
export async function refreshLibrary() {
  try {
    return await loadLibrary();
  } catch {
    return null;
  }
}

// The first refresh of the library after the start has ended, well or not.
export function markBooted() {
  state.booted = true;
}

// Puts a watch record at the head of the history at once (one entry per id, the newest 120), then
// sends it; when the answer carries the history, the store takes the server's lists. `keepalive`
// lets the request outlive the page. Settles with the request, rejecting when it fails.
export function saveHistory(rec, { keepalive = false } = {}) {
  const history = listOr(state.history, []);
  state.history = [rec, ...history.filter((h) => h && h.id !== rec.id)].slice(0, MAX_HISTORY);
  emit('library:changed', state);
  return api.addHistory(rec, { keepalive }).then((lib) => {
    if (Array.isArray(lib?.history)) adoptLibrary(lib, { keep: ['favorites'] });
  });
}

// Toggles a favourite on the server (`body` is its record); the favourites of the answer's library,
// when it holds them, become the store's. Resolves to the answer; rejects when the request fails, changing nothing.
export async function toggleFavorite(body) {
  const answer = await api.toggleFavorite(body);
  if (Array.isArray(answer?.library?.favorites)) state.favorites = answer.library.favorites;
  emit('library:changed', state);
  return answer;
}

// The answer of a backup import: settings, sources and library are all taken before any of the
// three events goes out, so that no listener sees one of them restored and the others not.
export function adoptBackup(reply) {
  replaceSettings(reply?.settings);
  takeSources(reply?.sources);
  takeLibrary(reply?.library);
  emit('settings:changed', state.settings);
  emit('sources:changed', state.sources);
  emit('library:changed', state);
}

// Reads the program's status into `state.status`. Resolves to it; rejects when the request fails,
// and the last one stays.
export async function loadStatus() {
  state.status = await api.status();
  return state.status;
}

export function addRecent(text) {
  const t = String(text ?? '').trim();
  if (!t) return;
  state.recent = [t, ...state.recent.filter((r) => r !== t)].slice(0, MAX_RECENT);
  try { localStorage.setItem(RECENT_KEY, JSON.stringify(state.recent)); } catch { /* ignored */ }
  emit('recent:changed', state.recent);
}

export function clearRecent() {
  state.recent = [];
  try { localStorage.removeItem(RECENT_KEY); } catch { /* ignored */ }
  emit('recent:changed', state.recent);
}

// The trending titles of the search page: the stored object as parsed, or null when there is none
// or it cannot be read. Checking its shape and age is the page's business.
export function loadTrending() {
  try {
    const raw = localStorage.getItem(TREND_KEY);
    return raw === null ? null : JSON.parse(raw);
  } catch {
    return null;
  }
}

export function saveTrending(value) {
  try { localStorage.setItem(TREND_KEY, JSON.stringify(value)); } catch { /* ignored */ }
}
