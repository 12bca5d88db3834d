// Full-window player, the playback: its entry points, its start and close, the video element's
// events, the status panel and the error screen. The files of js/player.js.d are joined in name
// order into the one served js/player.js and share its module scope; its imports stand here.
import { streamUrl, imgUrl } from './api.js';
import { state, updateSettingsLocal, onFlush, saveHistory, toggleFavorite } from './store.js';
import {
  toast, icon, esc, txt, fmtTime, clamp, debounce, libraryId, favoriteRecord, createPage,
} from './ui.js';

// ---- timings and limits ------------------------------------------------------------------------

const STARTED_AT_SECS = 0.35;
const STABLE_AFTER_MS = 5000;
const WAITING_DELAY_MS = 280;
const RESUME_MIN_SECS = 5;
const TIP_MS = 1500;
const VOLUME_SAVE_MS = 500;

// ---- module state: the one playback ------------------------------------------------------------

// The playback open now, or null. A playback is a page lifecycle (createPage) with the playback's
// state on it: its timers, its listeners' signal, and as its sequence the engine token, which every
// engine start, error screen and the close take anew, so that an engine's late callback finds its
// token no longer current.
let playback = null;

// ---- small helpers -----------------------------------------------------------------------------

// A number only when it is one already: an index sent as "12" counts as 0.
const numberOnly = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const round2 = (v) => Math.round(v * 100) / 100;
const epName = (ep, i) => txt(ep?.name) || `第 ${i + 1} 集`;
const lineName = (line, i) => txt(line?.name) || `线路 ${i + 1}`;

function $(p, id) { return p.root.querySelector('#' + id); }

// ---- entry points ------------------------------------------------------------------------------

export function openPlayer(payload) {
  closePlayer();
  const detail = payload?.detail;
  if (!detail || typeof detail !== 'object' || !Array.isArray(detail.groups)) {
    toast('该片源暂无可播放的线路', 'error');
    return;
  }
  const lines = detail.groups.filter((g) => g && Array.isArray(g.episodes) && g.episodes.length > 0);
  if (!lines.length) {
    toast('该片源暂无可播放的选集', 'error');
    return;
  }
  const line = clamp(Math.trunc(numberOnly(payload.groupIndex)), 0, lines.length - 1);
  const ep = clamp(Math.trunc(numberOnly(payload.episodeIndex)), 0, lines[line].episodes.length - 1);
  begin({ mode: 'vod', detail, lines, line, ep, resume: !!payload.resume });
}

export function openLivePlayer(channel) {
  closePlayer();
  if (!channel || typeof channel !== 'object' || !txt(channel.url)) {
    toast('该频道暂未提供直播地址', 'error');
    return;
  }
  begin({ mode: 'live', channel, lines: [], line: 0, ep: 0, resume: false });
}

export function closePlayer() {
  const p = playback;
  if (!p) return;
  saveProgress(p, true);
  // Ends the timers and listeners; no engine token is current from here on.
  p.dispose();
  p.saveVolume.cancel();
  if (isFullscreen(p)) leaveFullscreen(p);
  try {
    if (document.pictureInPictureElement === p.video) document.exitPictureInPicture().catch(() => {});
  } catch { /* ignored */ }
  teardown(p);
  try { p.video.pause(); } catch { /* ignored */ }
  playback = null;
  p.root.innerHTML = '';
  p.root.className = 'player-root';
  document.body.classList.remove('player-open');
}

function startVolume() {
  const s = state.settings || {};
  if (s.rememberVolume === false) return 1;
  const v = Number(s.volume ?? 0.85);
  return clamp(Number.isFinite(v) ? v : 0.85, 0, 1);
}

function startSpeed() {
  const v = Number(state.settings?.defaultSpeed);
  return clamp(Number.isFinite(v) && v !== 0 ? v : 1, 0.25, 4);
}

function begin(opts) {
  const root = document.getElementById('player-root');
  if (!root) {
    toast('播放器容器缺失', 'error');
    return;
  }
  const p = Object.assign(createPage(), {
    ...opts, root, detail: opts.detail || null, channel: opts.channel || null,
    mute: true,
    hls: null, ts: null, manifestParsed: false,
    pendingResume: 0, resumeApplied: false, landing: null, started: false, lastSave: 0, saveWarned: false,
    introSkipped: false, outroSkipped: false, skipMode: null, ended: false, nextTarget: null,
    netRetries: 0, mediaRetries: 0, liveRetries: 0, errorAt: 0, stall: null, stallFixes: 0, repairing: false,
    fav: false, speed: startSpeed(), message: null,
    drawerOpen: false, drawerLine: 0, speedOpen: false, idle: false, scrubbing: false, scrubRatio: 0,
    lastVolume: 0.8,
  });
  const vol = startVolume();
  if (vol > 0.01) p.lastVolume = vol;
  p.saveVolume = debounce(() => {
    if (p.isAlive() && state.settings?.rememberVolume !== false) updateSettingsLocal({ volume: round2(p.video.volume) });
  }, VOLUME_SAVE_MS);
  if (p.mode === 'vod') {
    const id = libraryId(p.detail);
    p.fav = Array.isArray(state.favorites) && state.favorites.some((f) => f && f.id === id);
  }
  playback = p;
  root.className = 'player-root' + (p.mode === 'live' ? ' is-live' : '');
  root.innerHTML = paintPlayer(p);
  document.body.classList.add('player-open');
  p.video = $(p, 'p-video');
  p.video.volume = vol;
  p.video.defaultPlaybackRate = p.speed;
  p.video.playbackRate = p.speed;
  bindPlayback(p);
  bindControls(p);
  paintSpeed(p);
  paintVolume(p);
  paintFav(p);
  paintFullscreen(p);
  paintControls(p);
  requestAnimationFrame(() => { if (p.isAlive()) root.classList.add('show'); });
  if (p.mode === 'live') loadLive(p);
  else loadEpisode(p, p.line, p.ep, { resume: opts.resume });
}

// ---- video events ------------------------------------------------------------------------------

function bindPlayback(p) {
  const v = p.video;
  const opt = { signal: p.signal };
  const on = (name, fn) => v.addEventListener(name, () => { if (p.isAlive()) fn(); }, opt);
  on('loadedmetadata', () => { applyResume(p); paintProgress(p); paintBuffer(p); });
  on('durationchange', () => { landResume(p); paintProgress(p); });
  on('timeupdate', () => {
    if (!p.started && v.currentTime > STARTED_AT_SECS) { p.started = true; paintControls(p); }
    paintProgress(p);
    if (p.mode !== 'vod') return;
    landResume(p);
    saveProgress(p, false);
    checkSkips(p);
  });
  for (const name of ['progress', 'seeked', 'canplay']) on(name, () => landResume(p));
  for (const name of ['progress', 'seeking', 'seeked']) on(name, () => paintBuffer(p));
  on('seeking', () => watchStall(p));
  on('seeked', () => clearStall(p));
  on('play', () => paintControls(p));
  on('pause', () => {
    paintControls(p);
    // At the end the element pauses just before "ended", which saves by itself.
    if (p.started && !p.ended && !v.ended) saveProgress(p, true);
  });
  on('playing', () => {
    p.started = true;
    p.clear('waiting');
    hideUnlessError(p);
    paintControls(p);
    wake(p);
    clearStall(p);
    p.repairing = false;
    p.later('stable', STABLE_AFTER_MS, () => { p.netRetries = 0; p.mediaRetries = 0; p.liveRetries = 0; p.stallFixes = 0; });
  });
  on('waiting', () => {
    watchStall(p);
    p.later('waiting', WAITING_DELAY_MS, () => {
      if (v.paused || v.readyState >= 3 || p.message === 'error' || p.repairing) return;
      showLoading(p, p.mode === 'live' ? '正在缓冲直播画面…' : '缓冲中…', '网络较慢，正在努力加载画面');
    });
  });
  on('canplay', () => {
    p.clear('waiting');
    if (v.paused && p.started && p.message === 'loading') hidePanel(p);
  });
  on('canplaythrough', () => p.clear('waiting'));
  on('ended', () => onEnded(p));
  on('error', () => {
    if (p.mute || p.message === 'error') return;
    if (p.mode === 'live') reconnect(p, '视频流连接中断');
    else errorScreen(p, '播放遇到问题', videoErrorText(v.error));
  });
  on('volumechange', () => paintVolume(p));
  on('enterpictureinpicture', () => paintPip(p));
  on('leavepictureinpicture', () => paintPip(p));
  document.addEventListener('visibilitychange', () => {
    if (p.isAlive() && document.visibilityState === 'hidden') saveProgress(p, true);
  }, opt);
  window.addEventListener('pagehide', () => { if (p.isAlive()) saveProgress(p, true); }, opt);
}

// ---- status panel, tips ------------------------------------------------------------------------

function showLoading(p, heading, text) {
  p.message = 'loading';
  const el = $(p, 'p-msg');
  el.setAttribute('role', 'status');
  el.innerHTML = `<div class="spinner"></div><h4></h4><p></p>`;
  el.querySelector('h4').textContent = heading;
  el.querySelector('p').textContent = text;
  el.hidden = false;
  paintControls(p);
}

function showErrorPanel(p, heading, text, { retry, switchLine }) {
  p.message = 'error';
  const el = $(p, 'p-msg');
  el.setAttribute('role', 'alert');
  let buttons = '';
  if (retry) buttons += `<button type="button" class="btn btn-primary" data-act="retry">${icon('refresh')}重试</button>`;
  if (switchLine) buttons += `<button type="button" class="btn btn-ghost" data-act="switchline">${icon('layers')}换一条线路</button>`;
  el.innerHTML = `<h4></h4><p></p>${buttons ? `<div class="player-msg-actions">${buttons}</div>` : ''}`;
  el.querySelector('h4').textContent = heading;
  el.querySelector('p').textContent = text;
  el.hidden = false;
  paintControls(p);
}

function hidePanel(p) {
  p.message = null;
  const el = $(p, 'p-msg');
  el.hidden = true;
  el.innerHTML = '';
  paintControls(p);
}

function hideUnlessError(p) { if (p.message === 'loading') hidePanel(p); }

function tip(p, text, ms = TIP_MS) {
  const el = $(p, 'p-tip');
  el.textContent = text;
  el.classList.add('show');
  p.later('tip', ms, () => el.classList.remove('show'));
}

const multiLine = (p) => p.mode === 'vod' && p.lines.length > 1;

// Raises the token, tears the engine down and leaves the panel up until retry, switch or close.
function errorScreen(p, heading, text, { retry = true, switchLine = multiLine(p) } = {}) {
  if (!p.isAlive()) return;
  const v = p.video;
  // The engine is gone after this, so a retry needs the place where the picture stopped, and the
  // history gets it now: later saves would find the emptied element at 0. A resume that has not
  // landed yet is still the place to go back to.
  p.errorAt = resumePending(p) ? resumeTarget(p) : p.started && v.currentTime > 1 ? v.currentTime : 0;
  if (p.started) saveProgress(p, true);
  p.next();
  teardown(p);
  hideNextCard(p);
  setSkip(p, null);
  closeSpeedMenu(p);
  showErrorPanel(p, heading, text, { retry, switchLine: switchLine && p.mode === 'vod' });
}

function videoErrorText(err) {
  if (!err) return '视频播放出现未知错误，请重试。';
  switch (err.code) {
    case 1: return '播放被中断，请重试。';
    case 2: return '网络错误，视频数据加载失败，可能是片源网络不稳定。';
    case 3: return '视频解码失败，可能是当前片源编码不受支持。';
    case 4: return '视频格式不受支持，或播放地址已经失效。';
    default: return txt(err.message) || '视频播放出现未知错误。';
  }
}
