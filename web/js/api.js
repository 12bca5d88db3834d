// API client: the only caller of fetch for the local server; every failure becomes an ApiError.

export class ApiError extends Error {
  constructor(message, status = 0) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

const DEFAULT_TIMEOUT_MS = 25000;
const TIMEOUT_TEXT = '请求超时，请稍后重试或检查网络';
const OFFLINE_TEXT = '无法连接到 Kelvora 本地服务';
const UNPARSABLE_TEXT = '服务返回了无法解析的数据';

// `keepalive` lets the request outlive the page: a save sent as the page goes away still arrives.
async function request(path, { method = 'GET', body, timeout = DEFAULT_TIMEOUT_MS, keepalive = false } = {}) {
  const ctrl = new AbortController();
  let timedOut = false;
  // The limit covers the whole exchange, reading the answer included.
  const timer = setTimeout(() => { timedOut = true; ctrl.abort(); }, timeout);
  try {
    const init = { method, signal: ctrl.signal, cache: 'no-store' };
    if (keepalive) init.keepalive = true;
    if (body !== undefined) {
      init.headers = { 'Content-Type': 'application/json' };
      init.body = JSON.stringify(body);
    }
    const res = await fetch('/api' + path, init);
    const text = await res.text();
    let data = null;
    let parsed = true;
    if (text) {
      try { data = JSON.parse(text); } catch { data = null; parsed = false; }
    }
    if (res.status < 200 || res.status > 299) {
      const msg = data && typeof data === 'object' && typeof data.error === 'string' && data.error
        ? data.error : '请求失败（HTTP ' + res.status + '）';
      throw new ApiError(msg, res.status);
    }
    if (!parsed) throw new ApiError(UNPARSABLE_TEXT, res.status);
    return data;
  } catch (e) {
    if (e instanceof ApiError) throw e;
    if (timedOut) throw new ApiError(TIMEOUT_TEXT, 0);
    throw new ApiError(OFFLINE_TEXT, 0);
  } finally {
    clearTimeout(timer);
  }
}

function qs(params) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params || {})) {
    if (v === undefined || v === null || v === '') continue;
    q.append(k, String(v));
  }
  const s = q.toString();
  return s ? '?' + s : '';
}

export const api = {
  status: () => request('/status'),
  settings: () => request('/settings'),
  saveSettings: (s) => request('/settings', { method: 'PUT', body: s }),
  sources: () => request('/sources'),
  saveSources: (s) => request('/sources', { method: 'PUT', body: s }),
  probe: (kind, url, name) =>
    request('/sources/probe', { method: 'POST', body: { kind, url, name }, timeout: 24000 }),
  probeAll: () => request('/sources/probe-all', { method: 'POST', timeout: 32000 }),
  home: (opts = {}) => request('/home' + qs(opts), { timeout: 30000 }),
  search: ({ wd, pg = 1, sources } = {}) => request('/search' + qs({ wd, pg, sources })),
  detail: (source, id) => request('/detail' + qs({ source, id })),
  category: ({ section, pg = 1, type, sources } = {}) =>
    request('/category' + qs({ section, pg, type, sources }), { timeout: 40000 }),
  cache: () => request('/cache'),
  clearCache: () => request('/cache/clear', { method: 'POST', timeout: 20000 }),
  openCacheDir: () => request('/cache/open', { method: 'POST', timeout: 15000 }),
  pickCacheDir: () => request('/cache/pick', { method: 'POST', timeout: 600000 }),
  live: (refresh) => request('/live/channels' + (refresh ? '?refresh=1' : ''), { timeout: 32000 }),
  library: () => request('/library'),
  history: () => request('/history'),
  addHistory: (rec, { keepalive } = {}) => request('/history', { method: 'POST', body: rec, keepalive }),
  removeHistory: (id) => request('/history/' + encodeURIComponent(id), { method: 'DELETE' }),
  clearHistory: () => request('/history', { method: 'DELETE' }),
  favorites: () => request('/favorites'),
  toggleFavorite: (fav) => request('/favorites/toggle', { method: 'POST', body: fav }),
  removeFavorite: (id) => request('/favorites/' + encodeURIComponent(id), { method: 'DELETE' }),
  clearFavorites: () => request('/favorites', { method: 'DELETE' }),
  exportAll: () => request('/export'),
  importAll: (data) => request('/import', { method: 'POST', body: data, timeout: 20000 }),
};

export function imgUrl(url) {
  if (!url) return '';
  const s = String(url);
  if (s.startsWith('/api/')) return s;
  return '/api/img?url=' + encodeURIComponent(s);
}

export function streamUrl(url) {
  return '/api/stream?url=' + encodeURIComponent(String(url ?? ''));
}
