// Settings drawer, the cache tab: the image cache's figures, its folder (typed, picked, opened,
// reset) and its cleaning.

const EXAMPLE_DIR = '/data/kelvora/cache';

// The cache tab: the last cache information, loading flag and error, an operation in progress, and
// the folder text being edited with whether it differs from the folder in force.
// Each opening of the drawer starts from the idle state.
const idleCache = () => ({ info: null, loading: false, error: '', busy: false, input: '', inputDirty: false });
const cache = idleCache();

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

// The folder text as the server takes it: trimmed, one quote off each end, trimmed again.
function cleanDir(text) {
  let s = String(text ?? '').trim();
  if (s.startsWith('"')) s = s.slice(1);
  if (s.endsWith('"')) s = s.slice(0, -1);
  return s.trim();
}

function resetCache() {
  Object.assign(cache, idleCache());
}

// ---- painting --------------------------------------------------------------------------------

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

// ---- requests --------------------------------------------------------------------------------

// Typing in the folder field enables "应用目录" in place, without a repaint that would cost the caret.
function typeCacheDir(text) {
  cache.input = text;
  cache.inputDirty = cache.input.trim() !== String(cache.info?.dir ?? '');
  const apply = drawer.layer?.querySelector('[data-act="cache-apply"]');
  if (apply) apply.disabled = !applyEnabled();
}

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
