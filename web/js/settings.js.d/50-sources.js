// Settings drawer, the source list editor of the sources tab: the two lists, their rows and the add
// form, each change saved at once as the whole pair of lists, and the source tests.

const PROBE_ALL_TOAST_MS = 3600;
const NAME_MAX = 40;
const EXAMPLE_API = 'https://example.com/api.php/provide/vod';
const NEW_ID = '__new__';
const URL_TEXT = '请输入以 http:// 或 https:// 开头的片源地址';
const KIND_LABEL = { vod: '点播源', live: '直播源' };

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

// ---- painting --------------------------------------------------------------------------------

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

// ---- the working copy and its saves ----------------------------------------------------------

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

// ---- actions ---------------------------------------------------------------------------------

function showKind(kind) {
  editor.kind = kind === 'live' ? 'live' : 'vod';
  editor.editId = null;
  editor.addOpen = false;
  disarm();
  paint();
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

function closeEdit() {
  editor.editId = null;
  paint();
}

// Typing in a form updates its fields without a repaint.
function typeEdit(field, text) {
  editor.editDraft[field === 'url' ? 'url' : 'name'] = text;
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

// A changed address of the new source forgets the test of the one before.
function typeAdd(field, text) {
  if (field === 'url') {
    if (text !== editor.addDraft.url) editor.probes.delete(editor.kind + ':' + NEW_ID);
    editor.addDraft.url = text;
  } else {
    editor.addDraft.name = text;
  }
}

function cancelAdd() {
  editor.addOpen = false;
  editor.addDraft = { name: '', url: '' };
  editor.probes.delete(editor.kind + ':' + NEW_ID);
  paint();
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

// ---- tests -----------------------------------------------------------------------------------

function probeNew() {
  runProbe(editor.kind, editor.addDraft.url, editor.addDraft.name.trim() || '临时片源', NEW_ID);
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
