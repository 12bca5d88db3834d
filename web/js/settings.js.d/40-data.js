// Settings drawer, the data tab: the library's figures, refresh and clearing, the backup export
// and import, and the program's status.

const EXPORT_RELEASE_MS = 1200;
// The largest backup the server takes (a file over it is refused before it is read) and the
// largest the program writes is some 39 MiB.
const IMPORT_MAX_BYTES = 48 * 1024 * 1024;
const ENGINE_TEXT = 'C++20 · Boost.Asio/Beast · libcurl · WebKitGTK';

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

function backupStamp(d = new Date()) {
  return `${d.getFullYear()}${pad2(d.getMonth() + 1)}${pad2(d.getDate())}-${pad2(d.getHours())}${pad2(d.getMinutes())}`;
}

// ---- painting --------------------------------------------------------------------------------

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

// ---- requests --------------------------------------------------------------------------------

// "刷新片库" and "刷新运行状态": a read into the store, told as a message, then a repaint.
async function reloadInto(read, done, failed) {
  try {
    await read();
    toast(done, 'success');
  } catch (e) {
    toast(errText(e, failed), 'error');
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
