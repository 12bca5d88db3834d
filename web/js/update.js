// Update dialog: the quiet background check, the new-version pill, the dialog with its states and
// the download, verify and install flow; outside the desktop shell, a link to the download page.
import { icon, esc, pad2, toast } from './ui.js';

const FIRST_CHECK_MS = 2500;
const RECHECK_MS = 6 * 60 * 60 * 1000;
const CLOSE_MS = 240;
const INSTALL_PAUSE_MS = 420;
const DONE_TOAST_MS = 4000;
const FAIL_TOAST_MS = 4200;
// The same address the server reports as releasePage: the maker's host (KELVO_SITE_HOST).
export const RELEASE_PAGE = 'https://kelvora.app/#download';
const MARKS = ['busy', 'verifying', 'done'];

let info = null;
let busy = false;
let dismissed = '';
let pill = null;
let modal = null;
let started = false;

// ---- formatting ------------------------------------------------------------------------------

export function fmtSize(bytes) {
  let n = Number(bytes);
  if (!Number.isFinite(n)) n = 0;
  if (n <= 0) return '';
  if (n >= 1048576) return (n / 1048576).toFixed(1) + ' MB';
  return Math.max(1, Math.round(n / 1024)) + ' KB';
}

const daysIn = (y, m) => new Date(y, m, 0).getDate();

// A bare calendar date is that date wherever the user is: read as local, not as UTC midnight. A
// text that begins with a year, month and day must name a day that exists: the browser would
// roll 2025-02-30 over into March.
export function fmtDate(text) {
  const s = String(text ?? '');
  if (!s.trim()) return '';
  const ymd = /^\s*(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})(?!\d)/.exec(s);
  let d;
  if (ymd) {
    const [y, m, day] = ymd.slice(1).map(Number);
    if (m < 1 || m > 12 || day < 1 || day > daysIn(y, m)) return '';
    d = s.trim() === ymd[0].trim() ? new Date(y, m - 1, day) : new Date(s);
  } else {
    d = new Date(s);
  }
  if (Number.isNaN(d.getTime())) return '';
  return d.getFullYear() + '.' + pad2(d.getMonth() + 1) + '.' + pad2(d.getDate());
}

function isDesktop() { return document.body.classList.contains('desktop'); }

// ---- requests --------------------------------------------------------------------------------

// Fails with the server's text, "请求失败 (status)", or an empty message when nothing answered.
async function jsonReq(url, opts) {
  let res;
  try { res = await fetch(url, opts); } catch { throw new Error(''); }
  let data = null;
  try { data = await res.json(); } catch { data = null; }
  if (!res.ok) {
    throw new Error(data && typeof data.error === 'string' && data.error ? data.error : '请求失败 (' + res.status + ')');
  }
  return data && typeof data === 'object' ? data : {};
}

export async function checkForUpdate(silent = true) {
  let res;
  let data;
  try {
    res = await fetch('/api/update/check', { cache: 'no-store' });
    data = await res.json();
    if (!data || typeof data !== 'object') throw new Error('unreadable');
  } catch {
    if (!silent) toast('检查更新失败，请检查网络连接', 'error');
    return null;
  }
  if (!res.ok) {
    if (!silent) toast(typeof data.error === 'string' && data.error ? data.error : '检查更新失败', 'error');
    return null;
  }
  info = data;
  const latest = String(data.latestVersion ?? '');
  if (data.hasUpdate === true && latest !== dismissed) showPill();
  if (!silent) {
    if (data.hasUpdate === true) openDialog();
    else toast('当前已是最新版本 v' + String(data.currentVersion ?? ''), 'success');
  }
  return data;
}

// ---- pill ------------------------------------------------------------------------------------

function showPill() {
  if (!pill) {
    pill = document.createElement('button');
    pill.type = 'button';
    pill.className = 'update-pill';
    pill.setAttribute('aria-label', '发现新版本');
    pill.innerHTML = `<span class="up-dot"></span><span class="up-text"></span>${icon('upload')}`;
    pill.addEventListener('click', openDialog);
    document.body.appendChild(pill);
  }
  pill.querySelector('.up-text').textContent = '新版本 v' + String(info.latestVersion ?? '');
  const el = pill;
  requestAnimationFrame(() => el.classList.add('show'));
}

// ---- dialog ----------------------------------------------------------------------------------

function dialogHtml(d) {
  const current = esc(d.currentVersion);
  const latest = esc(d.latestVersion);
  const facts = [];
  const published = String(d.publishedAt ?? '');
  if (published) facts.push(`<span>${icon('clock')}${esc(fmtDate(published))}</span>`);
  const size = fmtSize(d.size);
  if (size) facts.push(`<span>${icon('download')}${esc(size)}</span>`);
  facts.push(`<span>${icon('shield')} SHA-256 校验</span>`);
  const notes = Array.isArray(d.notes) ? d.notes : [];
  const canInstall = d.downloadAvailable === true && isDesktop();
  const action = canInstall
    ? `<button type="button" class="btn btn-gold up-install" data-up="install">${icon('download')}<span>立即更新</span></button>`
    : `<a class="btn btn-gold up-site" data-up="site" href="${esc(RELEASE_PAGE)}" target="_blank" rel="noopener noreferrer">${icon('download')}<span>前往官网下载</span></a>`;
  return `<div class="update-dialog" role="dialog" aria-modal="true" aria-label="软件更新">`
    + `<button type="button" class="update-close" data-up="close" aria-label="关闭">${icon('close')}</button>`
    + `<div class="update-body">`
    + `<div class="up-hero"><div class="up-orb"><span class="up-ring"></span><span class="up-core">${icon('sparkles')}</span></div>`
    + `<div class="up-kicker">KELVORA UPDATE</div><h2>澄川焕新，如约而至</h2>`
    + `<p class="up-sub">新版本 <b>v${latest}</b> 已准备就绪</p></div>`
    + `<div class="up-versions"><div class="up-ver"><small>当前版本</small><strong>v${current}</strong></div>`
    + `<span class="up-arrow">${icon('play')}</span>`
    + `<div class="up-ver new"><small>最新版本</small><strong>v${latest}</strong></div></div>`
    + `<div class="up-meta">${facts.join('')}</div>`
    + (notes.length ? `<div class="up-notes"><h3>本次更新</h3><ul>${notes.map((n) => `<li>${esc(n)}</li>`).join('')}</ul></div>` : '')
    + `<div class="up-progress"><div class="up-progress-track"><span></span></div>`
    + `<div class="up-progress-text">正在下载安装包并校验完整性…</div></div>`
    + `<div class="up-actions"><button type="button" class="btn btn-ghost up-later" data-up="later">稍后提醒</button>${action}</div>`
    + `<p class="up-foot">${canInstall
      ? '安装过程约需十余秒，应用会自动关闭并由新版本重新打开。你的片库、设置与观看记录都会完整保留。'
      : '下载适用于 Linux 的官方安装包，安装程序会自动配置运行环境。'}</p>`
    + `</div></div>`;
}

function openDialog() {
  if (!info) return;
  if (!modal) {
    modal = document.createElement('div');
    modal.className = 'update-overlay';
    modal.addEventListener('click', onDialogClick);
    document.body.appendChild(modal);
  }
  modal.innerHTML = dialogHtml(info);
  const el = modal;
  requestAnimationFrame(() => el.classList.add('show'));
}

function closeDialog() {
  const el = modal;
  if (!el) return;
  modal = null;
  el.classList.remove('show');
  setTimeout(() => el.remove(), CLOSE_MS);
}

function remindLater() {
  dismissed = String(info?.latestVersion ?? '');
  closeDialog();
  pill?.classList.remove('show');
}

function onDialogClick(e) {
  if (e.target === e.currentTarget) { closeDialog(); return; }
  const el = e.target instanceof Element ? e.target.closest('[data-up]') : null;
  if (!el) return;
  switch (el.dataset.up) {
    case 'close': closeDialog(); return;
    case 'later': remindLater(); return;
    case 'install': startUpdate(); return;
    case 'site':
      if (!isDesktop()) return;
      e.preventDefault();
      try {
        window.ipc.postMessage(JSON.stringify({ action: 'open-external', url: RELEASE_PAGE }));
      } catch { /* the shell is gone: nothing to do */ }
      return;
    default:
  }
}

// Escape belongs to the dialog first, even over the settings drawer: caught on the window before
// any document handler sees it.
function onKey(e) {
  if (e.key !== 'Escape' || !modal) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  closeDialog();
}

// ---- download, verify, install ---------------------------------------------------------------

// Each step touches the dialog shown at that moment, if there is one.
function setMark(mark) {
  const dialog = modal?.querySelector('.update-dialog');
  if (!dialog) return;
  dialog.classList.remove(...MARKS);
  if (mark) dialog.classList.add(mark);
}

function setButton(label, disabled) {
  const btn = modal?.querySelector('.up-install');
  if (!btn) return;
  btn.disabled = disabled;
  const span = btn.querySelector('span');
  if (span) span.textContent = label;
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

async function startUpdate() {
  if (busy || !info) return;
  busy = true;
  const version = String(info.latestVersion ?? '');
  setMark('busy');
  setButton('正在下载并校验…', true);
  try {
    const download = await jsonReq('/api/update/download', { method: 'POST', cache: 'no-store' });
    if (download.ok !== true) throw new Error('安装包下载失败');
    setMark('verifying');
    setButton('校验通过，正在启动安装…', true);
    await pause(INSTALL_PAUSE_MS);
    const install = await jsonReq('/api/update/install', { method: 'POST', cache: 'no-store' });
    if (install.ok !== true) throw new Error('无法启动安装程序');
    setMark('done');
    const text = modal?.querySelector('.up-progress-text');
    if (text) text.textContent = '安装程序已启动，Kelvora 即将自动重启';
    toast('安装程序已启动，正在为你更新到 v' + version, 'success', DONE_TOAST_MS);
  } catch (e) {
    busy = false;
    setMark(null);
    setButton('重试更新', false);
    toast((e && e.message) || '更新失败，请稍后重试', 'error', FAIL_TOAST_MS);
  }
}

// ---- start -----------------------------------------------------------------------------------

export function initUpdater() {
  if (started) return;
  started = true;
  window.addEventListener('keydown', onKey, true);
  setTimeout(() => { checkForUpdate(true); }, FIRST_CHECK_MS);
  setInterval(() => { if (!busy) checkForUpdate(true); }, RECHECK_MS);
  window.addEventListener('kelvo:check-update', () => { checkForUpdate(false); });
}
