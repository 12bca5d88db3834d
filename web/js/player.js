// Full-window player: VOD episodes and live channels through hls.js, mpegts.js or the video
// element, with recovery, resume, progress saving, skipping, the next-episode card, and the
// controls, keyboard, fullscreen and episode drawer around the picture.
import { streamUrl, imgUrl } from './api.js';
import { state, updateSettingsLocal, onFlush, saveHistory, toggleFavorite } from './store.js';
import {
  toast, icon, esc, txt, fmtTime, clamp, debounce, libraryId, favoriteRecord, createPage,
} from './ui.js';

// ---- timings and limits ------------------------------------------------------------------------

const MUTE_LIFT_MS = 30;
const STARTED_AT_SECS = 0.35;
const SAVE_EVERY_MS = 4000;
const HLS_RETRY_STEP_MS = 900;
const MAX_NET_RETRIES = 2;
const MAX_MEDIA_RETRIES = 2;
const MAX_LIVE_RETRIES = 4;
const LIVE_RETRY_STEP_MS = 700;
const LIVE_RETRY_MAX_MS = 4000;
const STABLE_AFTER_MS = 5000;
const WAITING_DELAY_MS = 280;
const RESUME_MIN_SECS = 5;
const NEAR_END_SECS = 3;
// A resume seek waits until the engine holds the target and this much after it: mpegts.js cannot
// seek into an MPEG-TS file it has not loaded yet, and the element clamps such a seek to what it has.
const RESUME_MARGIN_SECS = 1;
// Seeks a resume may take once the target is reachable; a seek that still lands elsewhere after
// these is left where it is.
const RESUME_MAX_SEEKS = 3;
// A wait that has not moved for this long although hls.js has received the fragment it waits for is
// the media pipeline's fault, not the network's; the player then repairs it itself, at most this
// many times.
const STALL_MS = 6000;
// ...and that fragment has been in for at least this long without the picture moving.
const STALL_FED_MS = 3000;
const MAX_STALL_FIXES = 2;
const NEXT_COUNTDOWN_SECS = 5;
const SKIP_MAX_SECS = 600;
const TIP_MS = 1500;
const TIP_PLAY_BLOCKED_MS = 2200;
const TIP_RESUMED_MS = 1800;
const TIP_SEEKED_MS = 1200;
const TIP_ENDED_MS = 2200;
const IDLE_AFTER_MS = 2800;
const SKIP_SHOW_MS = 4200;
const CLICK_DELAY_MS = 210;
const VOLUME_SAVE_MS = 500;
const VOLUME_STEP = 0.05;
const SEEK_STEP_SECS = 5;
const SEEK_BIG_STEP_SECS = 30;
const SILENT = 0.001;
const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3];

// ---- module state: the one playback ------------------------------------------------------------

// The playback open now, or null. A playback is a page lifecycle (createPage) with the playback's
// state on it: its timers, its listeners' signal, and as its sequence the engine token, which every
// engine start, error screen and the close take anew, so that an engine's late callback finds its
// token no longer current.
let playback = null;

// ---- small helpers -----------------------------------------------------------------------------

// A number only when it is one already: an index sent as "12" counts as 0.
const numberOnly = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
// Indexes and time stamps go to the server as non-negative integers; its reader refuses others.
const uint = (v) => { const n = Math.floor(Number(v)); return Number.isFinite(n) && n > 0 ? n : 0; };
const round2 = (v) => Math.round(v * 100) / 100;
const epName = (ep, i) => txt(ep?.name) || `第 ${i + 1} 集`;
const lineName = (line, i) => txt(line?.name) || `线路 ${i + 1}`;

function speedText(s) {
  const r = round2(s);
  return (Number.isInteger(r) ? r.toFixed(1) : String(r)) + 'x';
}

// The engine for an outside address (before it is turned into a proxy address).
export function detectType(address) {
  const a = txt(address).toLowerCase();
  if (a.includes('m3u8')) return 'hls';
  if (a.includes('.flv')) return 'flv';
  if (/\.ts(\?|$)/.test(a)) return 'ts';
  return 'native';
}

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

// ---- markup ------------------------------------------------------------------------------------

function paintPlayer(p) {
  const vod = p.mode === 'vod';
  const pipOk = pipSupported();
  return `<div class="player-stage" id="p-stage">`
    + `<video id="p-video" playsinline webkit-playsinline preload="metadata"></video>`
    + `<div class="player-top">`
    + `<button type="button" class="player-back" data-act="back" aria-label="返回" title="返回 (Esc)">${icon('arrowLeft')}</button>`
    + `<div class="player-titles"><div class="player-title" id="p-title"></div><div class="player-sub" id="p-sub"></div></div>`
    + `<div class="player-top-right">`
    + (vod ? `<button type="button" class="player-icon" id="p-fav" data-act="fav" aria-label="收藏" title="收藏"><span>${icon('heart')}</span></button>` : '')
    + `<button type="button" class="player-icon" id="p-pip" data-act="pip" aria-label="画中画" title="画中画 (P)"${pipOk ? '' : ' hidden'}>${icon('pip')}</button>`
    + `</div></div>`
    + `<div class="player-center"><button type="button" class="big-play hidden" id="p-bigplay" data-act="toggle" aria-label="播放">${icon('play')}</button></div>`
    + `<div class="player-msg" id="p-msg" role="status" hidden></div>`
    + `<div class="player-tip" id="p-tip" role="status"></div>`
    + `<button type="button" class="skip-btn" id="p-skipbtn" data-act="skip" hidden></button>`
    + `<div id="p-next"></div>`
    + `<div id="p-drawer"></div>`
    + `<div class="player-bottom" id="p-bottom">`
    + `<div class="progress-wrap" id="p-progress" tabindex="0" role="slider" aria-label="播放进度" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0">`
    + `<div class="progress-track"><div class="progress-buffer" id="p-buffer"></div><div class="progress-played" id="p-played"></div>`
    + `<div class="progress-hover-line" id="p-hoverline"></div><div class="progress-thumb" id="p-thumb"></div></div>`
    + `<div class="progress-tip" id="p-ptip">00:00</div></div>`
    + `<div class="ctrl-row">`
    + `<button type="button" class="ctrl-btn play" id="p-toggle" data-act="toggle" aria-label="播放/暂停">${icon('play')}</button>`
    + (vod ? `<button type="button" class="ctrl-btn" id="p-nextbtn" data-act="next" title="下一集 (N)" aria-label="下一集">${icon('skipNext')}</button>` : '')
    + `<div class="ctrl-time"><span id="p-cur">00:00</span><span class="sep">/</span><span class="total" id="p-dur">${vod ? '00:00' : '直播'}</span></div>`
    + `<div class="ctrl-spacer"></div>`
    + `<div class="vol-wrap"><button type="button" class="ctrl-btn" id="p-volbtn" data-act="mute" title="静音 (M)" aria-label="静音">${icon('volume')}</button>`
    + `<input type="range" class="vol-slider" id="p-vol" min="0" max="100" step="1" aria-label="音量"></div>`
    + `<div class="speed-wrap"><button type="button" class="ctrl-btn speed-btn" id="p-speedbtn" data-act="speedmenu" title="播放倍速">1.0x</button><div id="p-speedmenu"></div></div>`
    + (vod ? `<button type="button" class="ctrl-btn" id="p-epbtn" data-act="episodes" title="选集 (C)" aria-label="选集">${icon('list')}</button>` : '')
    + `<button type="button" class="ctrl-btn" id="p-fsbtn" data-act="fullscreen" title="全屏 (F)" aria-label="全屏">${icon('maximize')}</button>`
    + `</div></div></div>`;
}

function paintHeader(p) {
  const title = $(p, 'p-title');
  const sub = $(p, 'p-sub');
  const parts = [];
  if (p.mode === 'vod') {
    title.textContent = txt(p.detail.title) || '未命名影片';
    const line = p.lines[p.line];
    const ep = line.episodes[p.ep];
    parts.push(`<span class="player-badge accent">${esc(lineName(line, p.line))}</span>`);
    parts.push(`<span>${esc(epName(ep, p.ep))}</span>`);
    if (line.episodes.length > 1) parts.push('<span>·</span>', `<span>共 ${line.episodes.length} 集</span>`);
    if (txt(p.detail.sourceName)) parts.push('<span>·</span>', `<span>${esc(p.detail.sourceName)}</span>`);
  } else {
    const c = p.channel;
    title.textContent = txt(c.name) || '直播频道';
    parts.push('<span class="player-badge live">LIVE</span>');
    if (txt(c.sourceName)) parts.push(`<span>${esc(c.sourceName)}</span>`);
    if (txt(c.group)) parts.push('<span>·</span>', `<span>${esc(c.group)}</span>`);
  }
  sub.innerHTML = parts.join('');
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

// ---- engines -----------------------------------------------------------------------------------

function teardown(p) {
  for (const name of ['retry', 'waiting', 'stable', 'mute', 'stall']) p.clear(name);
  p.stall = null;
  p.mute = true;
  if (p.hls) {
    try { p.hls.destroy(); } catch { /* ignored */ }
    p.hls = null;
  }
  if (p.ts) {
    const t = p.ts;
    p.ts = null;
    for (const step of ['pause', 'unload', 'detachMediaElement', 'destroy']) {
      try { t[step](); } catch { /* ignored */ }
    }
  }
  const v = p.video;
  try { v.pause(); } catch { /* ignored */ }
  // A fresh element has nothing to unload; reloading it would only cost the first start.
  if (v.hasAttribute('src') || v.currentSrc) {
    v.removeAttribute('src');
    try { v.load(); } catch { /* ignored */ }
  }
  paintBars(p, 0, 0);
}

function hlsConfig(p, live) {
  if (live) {
    return {
      enableWorker: true, lowLatencyMode: false, backBufferLength: 30, maxBufferLength: 12,
      liveSyncDurationCount: 3, liveMaxLatencyDurationCount: 8, liveDurationInfinity: true,
      manifestLoadingMaxRetry: 2, levelLoadingMaxRetry: 2, fragLoadingMaxRetry: 3,
    };
  }
  return {
    enableWorker: true, lowLatencyMode: false, backBufferLength: 90, maxBufferLength: 30,
    maxMaxBufferLength: 90, startFragPrefetch: true,
    startPosition: p.pendingResume > RESUME_MIN_SECS ? p.pendingResume : -1,
    manifestLoadingMaxRetry: 1, levelLoadingMaxRetry: 2, fragLoadingMaxRetry: 3,
  };
}

function startSource(p, address, live) {
  teardown(p);
  const token = p.next();
  p.source = { address, live };
  p.manifestParsed = false;
  const v = p.video;
  v.defaultPlaybackRate = p.speed;
  v.playbackRate = p.speed;
  const url = streamUrl(address);
  const current = () => p.isCurrent(token);
  const liftMute = () => p.later('mute', MUTE_LIFT_MS, () => { if (current()) p.mute = false; });
  const kind = detectType(address);

  if (kind === 'hls') {
    const Hls = window.Hls;
    if (Hls && typeof Hls.isSupported === 'function' && Hls.isSupported()) {
      let hls;
      try {
        hls = new Hls(hlsConfig(p, live));
        p.hls = hls;
        hls.on(Hls.Events.MEDIA_ATTACHED, () => {
          if (!current()) return;
          try { hls.loadSource(url); } catch {
            errorScreen(p, '无法加载播放列表', '片源返回了无效的播放地址。');
          }
        });
        hls.on(Hls.Events.MANIFEST_PARSED, () => {
          if (!current()) return;
          p.manifestParsed = true;
          play(p, token);
        });
        hls.on(Hls.Events.ERROR, (_event, data) => { if (current()) onHlsError(p, token, data); });
        hls.on(Hls.Events.FRAG_LOADED, (_event, data) => { if (current()) fragIn(p, data?.frag); });
        hls.attachMedia(v);
      } catch {
        errorScreen(p, '播放器初始化失败', 'HLS 引擎创建失败，请刷新页面重试。', { switchLine: false });
        return;
      }
      liftMute();
      return;
    }
    if (v.canPlayType('application/vnd.apple.mpegurl') || v.canPlayType('application/x-mpegURL')) {
      v.src = url;
      v.load();
      liftMute();
      play(p, token);
      return;
    }
    errorScreen(p, '当前环境不支持 HLS 播放', '请更新系统 WebKitGTK 运行时，或切换其他线路。', { retry: false });
    return;
  }

  if (kind === 'flv' || kind === 'ts') {
    const m = window.mpegts;
    if (!m || typeof m.isSupported !== 'function' || !m.isSupported()) {
      errorScreen(p, '当前环境不支持该视频流', 'FLV / MPEG-TS 流播放需要更新系统 WebKitGTK 运行时，或切换其他线路。', { retry: false });
      return;
    }
    try {
      // mpegts.js loads in a worker, which cannot resolve a path of the page: give it the whole
      // address on the page's own origin (still the local proxy).
      const absolute = new URL(url, location.href).href;
      const player = m.createPlayer(
        { type: kind === 'ts' ? 'mpegts' : 'flv', url: absolute, isLive: live, cors: true, hasAudio: true, hasVideo: true },
        { enableWorker: true, enableStashBuffer: false, stashInitialSize: 128, lazyLoad: false });
      p.ts = player;
      player.on(m.Events.ERROR, (type, detail, info) => { if (current()) onMpegtsError(p, type, detail, info); });
      player.attachMediaElement(v);
      player.load();
    } catch (e) {
      errorScreen(p, '无法播放该视频流', txt(e?.message) || 'FLV 引擎初始化失败，请切换线路重试。');
      return;
    }
    liftMute();
    play(p, token);
    return;
  }

  v.src = url;
  v.load();
  liftMute();
  play(p, token);
}

function play(p, token) {
  let r;
  try { r = p.video.play(); } catch { return; }
  if (!r || typeof r.catch !== 'function') return;
  r.catch((e) => {
    if (!p.isCurrent(token)) return;
    const name = e?.name;
    if (name === 'NotAllowedError') {
      hideUnlessError(p);
      paintControls(p);
      tip(p, '轻点画面开始播放', TIP_PLAY_BLOCKED_MS);
    } else if (name === 'NotSupportedError') {
      if (p.mode === 'live') reconnect(p, '播放格式不受支持');
      else errorScreen(p, '无法播放该视频', '当前浏览器或系统不支持此视频流的编码格式，建议切换其他线路。');
    }
  });
}

// Errors of the playlist itself: hls.js's startLoad never asks for a failed playlist again.
const PLAYLIST_ERRORS = ['manifestLoadError', 'manifestLoadTimeOut', 'manifestParsingError'];

function onHlsError(p, token, data) {
  if (!data || !data.fatal) return;
  if (p.mode === 'live') { reconnect(p, '直播流连接异常'); return; }
  const Hls = window.Hls;
  const types = Hls.ErrorTypes || {};
  if (data.type === types.NETWORK_ERROR) {
    if (p.netRetries >= MAX_NET_RETRIES) {
      errorScreen(p, '视频加载中断', '片源网络响应异常或播放地址已失效，请重试或切换其他线路。');
      return;
    }
    const n = ++p.netRetries;
    const reload = !p.manifestParsed || PLAYLIST_ERRORS.includes(data.details);
    showLoading(p, '网络波动，正在重新连接…', `正在尝试恢复播放（${n}/2）`);
    p.later('retry', n * HLS_RETRY_STEP_MS, () => {
      if (!p.isCurrent(token)) return;
      if (reload) { startSource(p, p.source.address, false); return; }
      try { p.hls.startLoad(); } catch {
        errorScreen(p, '视频加载中断', '片源网络响应异常，播放地址可能已失效。');
      }
    });
    return;
  }
  if (data.type === types.MEDIA_ERROR) {
    if (p.mediaRetries < MAX_MEDIA_RETRIES) {
      const n = ++p.mediaRetries;
      showLoading(p, '正在恢复视频解码…', `已自动修复播放解码（${n}/2）`);
      try { p.hls.recoverMediaError(); return; } catch { /* falls through to the error screen */ }
    }
    errorScreen(p, '视频解码失败', '当前片源的视频编码可能不受支持，建议切换其他线路。');
    return;
  }
  errorScreen(p, '播放遇到问题', txt(data.details) || '视频流无法继续播放，请重试。');
}

function onMpegtsError(p, type, detail, info) {
  let text;
  if (type === 'NetworkError') text = '网络连接中断，视频流加载失败。';
  else if (type === 'MediaError') text = info?.code === 3 ? '视频解码失败，编码可能不受支持。' : '视频流数据损坏或格式不受支持。';
  else text = txt(info?.msg) || (typeof detail === 'string' ? detail : '') || '视频流解析失败。';
  if (p.mode === 'live') reconnect(p, '直播流连接中断');
  else errorScreen(p, '视频流播放失败', text);
}

function reconnect(p, reason) {
  if (p.liveRetries >= MAX_LIVE_RETRIES) {
    errorScreen(p, '直播信号已中断', '已自动重连 4 次仍未恢复，可能是直播源正在维护，请稍后重试或切换频道。');
    return;
  }
  const n = ++p.liveRetries;
  p.next();
  teardown(p);
  showLoading(p, '信号中断，正在重连…', `${reason} · 第 ${n} 次自动重连`);
  p.later('retry', Math.min(LIVE_RETRY_MAX_MS, LIVE_RETRY_STEP_MS * n), () => startSource(p, p.channel.url, true));
}

// The stall watch of an hls.js playback: a seek or wait whose picture does not move although the
// fragment for its place has arrived is repaired with hls.js's media recovery, then with a reload at
// the same place; when neither helps, the decoding error screen.
function watchStall(p) {
  if (p.mode !== 'vod' || !p.hls || p.stall) return;
  p.stall = { fedAt: 0 };
  p.later('stall', STALL_MS, () => checkStall(p));
}

// A fragment that holds the place the element waits at: from then on the wait is not the network's.
function fragIn(p, frag) {
  const t = p.video.currentTime;
  if (p.stall && !p.stall.fedAt && frag && frag.start <= t && t < frag.start + frag.duration) p.stall.fedAt = Date.now();
}

function clearStall(p) {
  p.clear('stall');
  p.stall = null;
}

function checkStall(p) {
  const v = p.video;
  const s = p.stall;
  const stuck = (v.seeking || !v.paused) && v.readyState < 3 && !v.ended;
  if (!s || !p.hls || !stuck || p.message === 'error' || p.pending('retry')) { p.stall = null; return; }
  const fed = s.fedAt ? Date.now() - s.fedAt : -1;
  if (fed < STALL_FED_MS) {
    // Nothing has come in yet (the network is slow, as the panel says), or it has only just.
    p.later('stall', fed < 0 ? STALL_MS : STALL_FED_MS - fed, () => checkStall(p));
    return;
  }
  p.stall = null;
  const n = ++p.stallFixes;
  // Until the picture moves again the panel says what is being done, not that the network is slow.
  p.repairing = true;
  if (n > MAX_STALL_FIXES) {
    errorScreen(p, '视频解码失败', '当前片源的视频编码可能不受支持，建议切换其他线路。');
    return;
  }
  showLoading(p, '正在恢复视频解码…', `已自动修复播放解码（${n}/${MAX_STALL_FIXES}）`);
  // While it waits, the element already stands at the place it was asked to go to.
  const at = v.currentTime;
  if (n === 1) {
    const playing = !v.paused;
    try { p.hls.recoverMediaError(); } catch { reloadAt(p, at); return; }
    // The new media source starts the element at 0: go back to the place, as a resume does.
    p.landing = { target: at, seeks: 0, quiet: true };
    if (playing) play(p, p.latest());
    watchStall(p);
    return;
  }
  reloadAt(p, at);
}

// Starts the episode's source again at `t`, keeping the episode's state: hls.js is told to start
// there and the element is taken there as a resume would (without its tip).
function reloadAt(p, t) {
  p.landing = { target: t, seeks: 0, quiet: true };
  p.resumeApplied = true;
  p.pendingResume = t;
  startSource(p, p.source.address, false);
  p.pendingResume = 0;
}

// ---- loading an episode or a channel -----------------------------------------------------------

function loadEpisode(p, line, ep, { start, resume } = {}) {
  const l = p.lines[line];
  const e = l && Array.isArray(l.episodes) ? l.episodes[ep] : undefined;
  if (!l || !e) {
    toast('该选集不存在或暂未更新', 'error');
    return;
  }
  if (p.started) saveProgress(p, true);
  hideNextCard(p);
  p.clear('waiting');
  p.line = line;
  p.ep = ep;
  if (start !== undefined) p.pendingResume = Math.max(0, Number(start) || 0);
  else p.pendingResume = resume ? historyPosition(p) : 0;
  p.resumeApplied = false;
  p.landing = null;
  p.started = false;
  p.lastSave = 0;
  p.ended = false;
  p.introSkipped = false;
  p.outroSkipped = false;
  setSkip(p, null);
  p.netRetries = 0;
  p.mediaRetries = 0;
  p.stallFixes = 0;
  p.repairing = false;
  closeSpeedMenu(p);
  // The times on screen belong to the previous episode until this one reports its own; an episode
  // that never plays must not show them on its error screen.
  $(p, 'p-cur').textContent = '00:00';
  $(p, 'p-dur').textContent = '00:00';
  paintHeader(p);
  if (p.drawerOpen) { p.drawerLine = line; paintDrawer(p); }
  p.video.playbackRate = p.speed;
  paintControls(p);
  if (!txt(e.url)) {
    errorScreen(p, '缺少播放地址', '该集未提供有效的播放链接，请尝试切换其他线路。', { retry: false });
    return;
  }
  const source = txt(p.detail.sourceName) || '片源';
  showLoading(p, '正在载入播放资源…', `正在连接 ${source} · ${epName(e, ep)}`);
  startSource(p, e.url, false);
}

function historyPosition(p) {
  const id = libraryId(p.detail);
  const h = (Array.isArray(state.history) ? state.history : []).find((r) =>
    r && r.id === id && r.groupIndex === p.line && r.episodeIndex === p.ep);
  const pos = Number(h?.position);
  return Number.isFinite(pos) && pos > 0 ? pos : 0;
}

function loadLive(p) {
  const c = p.channel;
  if (!txt(c.url)) {
    errorScreen(p, '直播地址无效', '该频道暂未提供可用的直播流地址，请切换其他频道。', { retry: false });
    return;
  }
  hideNextCard(p);
  setSkip(p, null);
  closeSpeedMenu(p);
  paintHeader(p);
  const source = txt(c.sourceName) || '直播源';
  showLoading(p, '正在接入直播信号…', `正在连接 ${source}${txt(c.name) ? ' · ' + txt(c.name) : ''}`);
  startSource(p, c.url, true);
}

function retry(p) {
  if (p.mode === 'live') {
    p.liveRetries = 0;
    loadLive(p);
    return;
  }
  if (p.errorAt > 1) loadEpisode(p, p.line, p.ep, { start: p.errorAt });
  else loadEpisode(p, p.line, p.ep, { resume: true });
}

function switchLine(p) {
  if (p.mode !== 'vod') return;
  if (p.lines.length < 2) { retry(p); return; }
  hideNextCard(p);
  loadEpisode(p, (p.line + 1) % p.lines.length, 0, { resume: false });
}

const hasNext = (p) => p.mode === 'vod' && p.ep + 1 < p.lines[p.line].episodes.length;

function playNext(p) {
  if (!hasNext(p)) { tip(p, '已经是最后一集'); return; }
  hideNextCard(p);
  loadEpisode(p, p.line, p.ep + 1, { resume: false });
}

// ---- resume, saving, skipping, the end ---------------------------------------------------------

// On "loadedmetadata", once per load: the near-end rule, else the resume waits in `landing` until it
// has landed (landResume).
function applyResume(p) {
  if (p.resumeApplied) return;
  p.resumeApplied = true;
  const target = p.pendingResume;
  p.pendingResume = 0;
  if (p.mode === 'live' || !(target > RESUME_MIN_SECS)) return;
  const v = p.video;
  const d = v.duration;
  if (Number.isFinite(d) && d > 0 && target >= d - NEAR_END_SECS) {
    // Near the end: from the beginning. hls.js was told the start position; take it back too.
    if (p.hls) { try { p.hls.startLoad(0); } catch { /* ignored */ } }
    if (v.currentTime > 0) v.currentTime = 0;
    return;
  }
  p.landing = { target, seeks: 0 };
  landResume(p);
}

// True while a resume has been asked for and the picture is not there yet.
const resumePending = (p) => !!p.landing || (!p.resumeApplied && p.pendingResume > RESUME_MIN_SECS);
const resumeTarget = (p) => (p.landing ? p.landing.target : p.pendingResume);

// Is `t` inside what the element can seek to, with some of it to play after?
function reachable(v, t) {
  const s = v.seekable;
  for (let i = 0; i < s.length; i++) {
    if (s.start(i) <= t && t + RESUME_MARGIN_SECS <= s.end(i)) return true;
  }
  return false;
}

// Called on the element's events until the resume has landed: seeks once the target is reachable
// and ends the wait when the picture is within 3 s of it (only then the tip says so). A duration
// learnt meanwhile can put the target near the end: then the episode simply goes on from where it is.
function landResume(p) {
  const r = p.landing;
  if (!r) return;
  const v = p.video;
  const d = v.duration;
  if (Number.isFinite(d) && d > 0 && r.target >= d - NEAR_END_SECS) { p.landing = null; return; }
  if (v.seeking) return;
  if (Math.abs(v.currentTime - r.target) <= NEAR_END_SECS) {
    p.landing = null;
    if (r.seeks > 0 && !r.quiet) tip(p, '已定位到上次观看的位置', TIP_RESUMED_MS);
    return;
  }
  if (r.seeks >= RESUME_MAX_SEEKS) { p.landing = null; return; }
  if (!reachable(v, r.target)) return;
  r.seeks++;
  v.currentTime = r.target;
}

// A seek the viewer asked for wins over a resume still on its way.
function seekTo(p, t) {
  p.landing = null;
  p.video.currentTime = t;
}

function historyRecord(p, t) {
  const d = p.detail;
  const line = p.lines[p.line];
  const dur = p.video.duration;
  return {
    id: libraryId(p.detail),
    title: txt(d.title), poster: txt(d.poster), kind: txt(d.kind), year: txt(d.year), score: txt(d.score),
    sourceId: txt(d.sourceId), sourceName: txt(d.sourceName), vodId: txt(d.vodId),
    groupIndex: uint(p.line), groupName: txt(line?.name),
    episodeIndex: uint(p.ep), episodeName: epName(line?.episodes[p.ep], p.ep),
    position: Math.max(0, Number(t) || 0),
    duration: Number.isFinite(dur) && dur > 0 ? dur : 0,
    updatedAt: uint(Date.now() / 1000),
  };
}

// Sends the progress of the episode; a forced save ignores the throttle and goes with `keepalive`,
// so that one sent as the page goes away still arrives. Resolves once the request is over (it never
// rejects), or at once when there is nothing to save.
function saveProgress(p, force) {
  // While the engine is torn down or starting, the element's time is not the episode's; before a
  // resume has landed it is an earlier place than the one stored.
  if (!p || p.mode !== 'vod' || !p.isAlive() || p.mute || resumePending(p)) return Promise.resolve();
  const t = p.video?.currentTime || 0;
  if (force) {
    if (!p.started && !(t > 1)) return Promise.resolve();
  } else {
    if (!p.started || t < 1 || Date.now() - p.lastSave < SAVE_EVERY_MS) return Promise.resolve();
  }
  p.lastSave = Date.now();
  return saveHistory(historyRecord(p, t), { keepalive: force }).catch((e) => {
    console.error('[player] 保存历史失败', e?.message);
    // A refusal (not a lost connection) would lose every later save too: say so once.
    if (e?.status >= 400 && !p.saveWarned) {
      p.saveWarned = true;
      toast('观看进度未能保存：' + (txt(e.message) || '请求被拒绝'), 'error');
    }
  });
}

// The window's close waits for the place of the playing episode to be stored.
onFlush(() => (playback ? saveProgress(playback, true) : undefined));

const skipLen = (v) => clamp(Number(v) || 0, 0, SKIP_MAX_SECS);

function checkSkips(p) {
  const v = p.video;
  const d = v.duration;
  if (!Number.isFinite(d) || d <= 0) return;
  const t = v.currentTime;
  const s = state.settings || {};
  const intro = skipLen(s.skipIntroSecs);
  if (intro > 0 && !p.introSkipped && t >= 0.6 && t < intro - 1) {
    if (s.autoSkipIntro) {
      p.introSkipped = true;
      setSkip(p, null);
      seekTo(p, intro);
      tip(p, '已自动跳过片头');
      return;
    }
    if (p.skipMode !== 'intro') setSkip(p, 'intro');
  } else if (p.skipMode === 'intro' && (p.introSkipped || t >= intro - 1 || intro === 0)) {
    setSkip(p, null);
  }
  const outro = skipLen(s.skipOutroSecs);
  const r = d - t;
  if (outro > 0 && !p.outroSkipped && hasNext(p) && t > 5 && r > 0.8 && r <= outro) {
    if (s.autoSkipOutro && s.autoNext !== false) {
      p.outroSkipped = true;
      setSkip(p, null);
      hideNextCard(p);
      loadEpisode(p, p.line, p.ep + 1, { resume: false });
      return;
    }
    if (p.skipMode !== 'outro') setSkip(p, 'outro');
  } else if (p.skipMode === 'outro' && (!hasNext(p) || p.outroSkipped || r > outro)) {
    setSkip(p, null);
  }
}

function pressSkip(p) {
  if (p.skipMode === 'intro') {
    p.introSkipped = true;
    const intro = skipLen(state.settings?.skipIntroSecs);
    if (intro > 0) seekTo(p, intro);
    setSkip(p, null);
    tip(p, '已跳过片头');
  } else if (p.skipMode === 'outro') {
    p.outroSkipped = true;
    setSkip(p, null);
    if (hasNext(p)) loadEpisode(p, p.line, p.ep + 1, { resume: false });
  }
}

function setSkip(p, mode) {
  p.skipMode = mode;
  const btn = $(p, 'p-skipbtn');
  p.clear('skip');
  if (!mode) { btn.hidden = true; btn.innerHTML = ''; return; }
  btn.innerHTML = mode === 'intro' ? `${icon('skipNext')}<span>跳过片头</span>` : `<span>跳过片尾 · 下一集</span>${icon('arrowRight')}`;
  showSkip(p);
}

function showSkip(p) {
  if (!p.skipMode) return;
  const btn = $(p, 'p-skipbtn');
  btn.hidden = false;
  p.later('skip', SKIP_SHOW_MS, () => { btn.hidden = true; });
}

function onEnded(p) {
  if (p.mode === 'live') { reconnect(p, '直播流已结束'); return; }
  setSkip(p, null);
  p.ended = true;
  saveProgress(p, true);
  paintControls(p);
  if (!hasNext(p)) { tip(p, '已播放完毕', TIP_ENDED_MS); return; }
  showNextCard(p, state.settings?.autoNext !== false);
}

function showNextCard(p, countdown) {
  const line = p.lines[p.line];
  const idx = p.ep + 1;
  p.nextTarget = { line: p.line, ep: idx };
  const name = epName(line.episodes[idx], idx);
  const poster = txt(p.detail.poster);
  const holder = $(p, 'p-next');
  holder.innerHTML = `<div class="next-card"><div class="np">${poster ? `<img src="${esc(imgUrl(poster))}" alt="">` : ''}</div>`
    + `<div class="nt"><div class="k">UP NEXT · 即将播放</div><div class="t"></div><div class="c"></div></div>`
    + `<button type="button" class="go" data-act="nextnow">立即播放</button></div>`;
  holder.querySelector('.t').textContent = txt(p.detail.title) || '未命名影片';
  const line2 = holder.querySelector('.c');
  if (!countdown) { line2.textContent = `${name} · 点击立即播放`; return; }
  let left = NEXT_COUNTDOWN_SECS;
  const tick = () => {
    if (left <= 0) { goNext(p); return; }
    line2.textContent = `${name} · ${left} 秒后自动播放`;
    left--;
    p.later('countdown', 1000, tick);
  };
  tick();
}

function hideNextCard(p) {
  p.clear('countdown');
  p.nextTarget = null;
  const holder = $(p, 'p-next');
  if (holder) holder.innerHTML = '';
}

function goNext(p) {
  const target = p.nextTarget;
  hideNextCard(p);
  if (target) loadEpisode(p, target.line, target.ep, { resume: false });
}

function togglePlay(p) {
  if (p.message === 'error' || (p.message === 'loading' && !p.started)) return;
  const v = p.video;
  if (p.ended) {
    p.ended = false;
    p.outroSkipped = false;
    hideNextCard(p);
    seekTo(p, 0);
    play(p, p.latest());
    return;
  }
  if (v.paused) play(p, p.latest());
  else {
    v.pause();
    hideUnlessError(p);
  }
}

async function toggleFav(p) {
  try {
    const answer = await toggleFavorite(favoriteRecord(p.detail));
    if (!p.isAlive()) return;
    p.fav = !!answer?.added;
    paintFav(p);
    tip(p, p.fav ? '已加入收藏' : '已取消收藏');
  } catch (e) {
    toast(txt(e?.message) || '收藏操作失败', 'error');
  }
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

// ---- painting the controls ---------------------------------------------------------------------

function paintControls(p) {
  const v = p.video;
  if (!v) return;
  const playing = !v.paused && !v.ended;
  const big = $(p, 'p-bigplay');
  big.classList.toggle('hidden', playing || p.message !== null);
  big.innerHTML = icon(p.ended ? 'replay' : 'play');
  const toggle = $(p, 'p-toggle');
  toggle.innerHTML = icon(playing ? 'pause' : p.ended ? 'replay' : 'play');
  toggle.setAttribute('aria-label', playing ? '暂停' : '播放');
  const next = $(p, 'p-nextbtn');
  if (next) next.disabled = !hasNext(p) || p.message === 'error';
  if (!canIdle(p)) setIdle(p, false);
}

function paintBars(p, ratio, buffered) {
  const pct = clamp(ratio, 0, 1) * 100;
  const played = $(p, 'p-played');
  if (!played) return;
  played.style.width = pct + '%';
  $(p, 'p-thumb').style.left = pct + '%';
  $(p, 'p-buffer').style.width = clamp(buffered, 0, 1) * 100 + '%';
}

function durationOf(p) {
  const d = p.video.duration;
  return Number.isFinite(d) && d > 0 ? d : 0;
}

function paintProgress(p) {
  const v = p.video;
  const d = durationOf(p);
  const ratio = d ? v.currentTime / d : 0;
  if (!p.scrubbing) {
    $(p, 'p-played').style.width = clamp(ratio, 0, 1) * 100 + '%';
    $(p, 'p-thumb').style.left = clamp(ratio, 0, 1) * 100 + '%';
  }
  $(p, 'p-progress').setAttribute('aria-valuenow', String(Math.round(clamp(ratio, 0, 1) * 100)));
  if (p.mode === 'live') {
    $(p, 'p-cur').textContent = p.started ? '直播中' : '--:--';
    return;
  }
  if (!p.scrubbing) $(p, 'p-cur').textContent = fmtTime(v.currentTime);
  $(p, 'p-dur').textContent = d ? fmtTime(d) : '00:00';
}

function paintBuffer(p) {
  if (p.mode !== 'vod') return;
  const v = p.video;
  const d = durationOf(p);
  let end = 0;
  if (d) {
    const b = v.buffered;
    for (let i = 0; i < b.length; i++) {
      if (b.start(i) <= v.currentTime + 0.3) end = Math.max(end, b.end(i));
    }
  }
  $(p, 'p-buffer').style.width = (d ? clamp(end / d, 0, 1) * 100 : 0) + '%';
}

function paintFav(p) {
  const btn = $(p, 'p-fav');
  if (!btn) return;
  btn.classList.toggle('active', p.fav);
  btn.title = p.fav ? '取消收藏' : '收藏';
  btn.setAttribute('aria-pressed', p.fav ? 'true' : 'false');
}

// ---- volume and speed --------------------------------------------------------------------------

function effectiveVolume(p) { return p.video.muted ? 0 : p.video.volume; }

function paintVolume(p) {
  const vol = effectiveVolume(p);
  const pct = Math.round(vol * 100);
  const slider = $(p, 'p-vol');
  slider.value = String(pct);
  slider.style.setProperty('--v', pct + '%');
  const btn = $(p, 'p-volbtn');
  const silent = vol <= SILENT;
  btn.innerHTML = icon(silent ? 'mute' : 'volume');
  btn.setAttribute('aria-label', silent ? '取消静音' : '静音');
}

function setVolume(p, value) {
  const v = p.video;
  v.volume = clamp(value, 0, 1);
  if (value > SILENT) p.lastVolume = v.volume;
  v.muted = value <= SILENT;
  p.saveVolume();
}

function stepVolume(p, step) {
  const v = p.video;
  const next = round2(clamp((v.muted ? 0 : v.volume) + step, 0, 1));
  setVolume(p, next);
  tip(p, `音量 ${Math.round(next * 100)}%`);
}

function toggleMute(p) {
  const v = p.video;
  if (v.muted || v.volume <= SILENT) {
    v.muted = false;
    if (v.volume <= SILENT) v.volume = p.lastVolume > SILENT ? p.lastVolume : 0.8;
    p.lastVolume = v.volume;
    p.saveVolume();
    tip(p, `音量 ${Math.round(v.volume * 100)}%`);
  } else {
    p.lastVolume = v.volume;
    v.muted = true;
    tip(p, '已静音');
  }
}

function paintSpeed(p) {
  $(p, 'p-speedbtn').textContent = speedText(p.speed);
  const menu = $(p, 'p-speedmenu');
  if (!p.speedOpen) { menu.innerHTML = ''; return; }
  menu.innerHTML = `<div class="popmenu" role="menu">${SPEEDS.map((s) =>
    `<button type="button" role="menuitemradio" data-speed="${s}" class="${Math.abs(s - p.speed) < 0.001 ? 'active' : ''}">${esc(speedText(s))}</button>`).join('')}</div>`;
}

function setSpeed(p, s) {
  p.speed = clamp(Number(s) || 1, 0.25, 4);
  p.video.defaultPlaybackRate = p.speed;
  p.video.playbackRate = p.speed;
  p.speedOpen = false;
  paintSpeed(p);
  updateSettingsLocal({ defaultSpeed: p.speed });
  tip(p, speedText(p.speed) + ' 倍速');
  paintControls(p);
}

function closeSpeedMenu(p) {
  if (!p.speedOpen) return;
  p.speedOpen = false;
  paintSpeed(p);
}

// ---- fullscreen and picture-in-picture ---------------------------------------------------------

function postShell(action) {
  const ipc = window.ipc;
  if (!ipc || typeof ipc.postMessage !== 'function') return;
  try { ipc.postMessage(JSON.stringify({ type: 'window', action })); } catch { /* ignored */ }
}

function isFullscreen(p) {
  const el = document.fullscreenElement;
  return el === p.root || el === document.documentElement || document.documentElement.dataset.fullscreen === '1';
}

function enterFullscreen(p) {
  document.documentElement.dataset.fullscreen = '1';
  p.root.classList.add('is-fullscreen');
  postShell('fullscreen');
  try {
    const r = p.root.requestFullscreen?.();
    if (r && typeof r.catch === 'function') r.catch(() => {});
  } catch { /* the shell has made the window fullscreen already */ }
  paintFullscreen(p);
}

function leaveFullscreen(p) {
  document.documentElement.dataset.fullscreen = '0';
  p.root.classList.remove('is-fullscreen');
  postShell('windowed');
  if (document.fullscreenElement) {
    try { document.exitFullscreen().catch(() => {}); } catch { /* ignored */ }
  }
  paintFullscreen(p);
}

function toggleFullscreen(p) {
  if (isFullscreen(p)) leaveFullscreen(p); else enterFullscreen(p);
}

function paintFullscreen(p) {
  const btn = $(p, 'p-fsbtn');
  const on = isFullscreen(p);
  btn.innerHTML = icon(on ? 'minimize' : 'maximize');
  btn.title = on ? '退出全屏 (F)' : '全屏 (F)';
}

function pipSupported() {
  return !!document.pictureInPictureEnabled && typeof HTMLVideoElement !== 'undefined'
    && typeof HTMLVideoElement.prototype.requestPictureInPicture === 'function';
}

function paintPip(p) {
  $(p, 'p-pip')?.classList.toggle('active', document.pictureInPictureElement === p.video);
}

async function togglePip(p) {
  if (!pipSupported()) { toast('当前环境不支持画中画', 'info'); return; }
  const v = p.video;
  try {
    if (document.pictureInPictureElement === v) { await document.exitPictureInPicture(); return; }
  } catch { return; }
  if (v.readyState < 1) { tip(p, '视频尚未就绪，暂时无法开启画中画'); return; }
  try { await v.requestPictureInPicture(); } catch { toast('无法开启画中画模式', 'error'); }
}

// ---- idle hiding -------------------------------------------------------------------------------

function canIdle(p) {
  const v = p.video;
  return !!v && !v.paused && !v.ended && !p.drawerOpen && !p.speedOpen && p.message === null && !p.scrubbing;
}

function setIdle(p, idle) {
  p.idle = idle;
  p.root.classList.toggle('idle', idle);
}

function wake(p) {
  setIdle(p, false);
  showSkip(p);
  p.later('idle', IDLE_AFTER_MS, () => { if (canIdle(p)) setIdle(p, true); });
}

// ---- progress bar ------------------------------------------------------------------------------

function ratioAt(p, e) {
  const r = $(p, 'p-progress').getBoundingClientRect();
  return r.width > 0 ? clamp((e.clientX - r.left) / r.width, 0, 1) : 0;
}

function paintScrub(p, ratio) {
  const pct = ratio * 100;
  $(p, 'p-played').style.width = pct + '%';
  $(p, 'p-thumb').style.left = pct + '%';
  const t = fmtTime(ratio * durationOf(p));
  $(p, 'p-cur').textContent = t;
  const ptip = $(p, 'p-ptip');
  ptip.textContent = t;
  ptip.style.left = clamp(pct, 5, 95) + '%';
}

function bindProgress(p, opt) {
  const bar = $(p, 'p-progress');
  const usable = () => p.mode === 'vod' && durationOf(p) > 0;
  bar.addEventListener('pointermove', (e) => {
    if (!p.isAlive() || !usable()) return;
    const ratio = ratioAt(p, e);
    $(p, 'p-hoverline').style.left = ratio * 100 + '%';
    if (p.scrubbing) { p.scrubRatio = ratio; paintScrub(p, ratio); return; }
    const ptip = $(p, 'p-ptip');
    ptip.textContent = fmtTime(ratio * durationOf(p));
    ptip.style.left = clamp(ratio * 100, 5, 95) + '%';
  }, opt);
  bar.addEventListener('pointerdown', (e) => {
    if (!p.isAlive() || e.button !== 0 || !usable()) return;
    try { bar.setPointerCapture(e.pointerId); } catch { /* ignored */ }
    p.scrubbing = true;
    bar.classList.add('scrubbing');
    p.scrubRatio = ratioAt(p, e);
    paintScrub(p, p.scrubRatio);
  }, opt);
  const end = (seek) => {
    if (!p.isAlive() || !p.scrubbing) return;
    p.scrubbing = false;
    bar.classList.remove('scrubbing');
    if (seek) {
      const t = p.scrubRatio * durationOf(p);
      seekTo(p, t);
      tip(p, '已跳转至 ' + fmtTime(t), TIP_SEEKED_MS);
    }
    paintProgress(p);
  };
  bar.addEventListener('pointerup', () => end(true), opt);
  bar.addEventListener('pointercancel', () => end(false), opt);
  bar.addEventListener('pointerleave', () => { if (p.isAlive() && !p.scrubbing) paintProgress(p); }, opt);
}

function seekBy(p, step) {
  const d = durationOf(p);
  if (p.mode !== 'vod' || !d) return;
  seekTo(p, clamp(p.video.currentTime + step, 0, d - 0.15));
  tip(p, `${step > 0 ? '快进' : '快退'} ${Math.abs(step)} 秒`);
}

// ---- episode drawer ----------------------------------------------------------------------------

function paintDrawer(p) {
  const holder = $(p, 'p-drawer');
  if (!p.drawerOpen) { holder.innerHTML = ''; return; }
  const shown = p.lines[p.drawerLine];
  const eps = shown?.episodes || [];
  const tabs = p.lines.map((l, i) =>
    `<button type="button" class="group-tab${i === p.drawerLine ? ' active' : ''}" data-line="${i}">${esc(lineName(l, i))}</button>`).join('');
  const grid = eps.length
    ? `<div class="ep-grid">${eps.map((e, i) => {
      const name = epName(e, i);
      const playing = p.drawerLine === p.line && i === p.ep;
      return `<button type="button" class="ep${playing ? ' playing' : ''}" data-ep="${i}" title="${esc(name)}">${esc(name)}</button>`;
    }).join('')}</div>`
    : '<div class="empty-mini">该线路暂无可播放的选集</div>';
  holder.innerHTML = `<aside class="ep-drawer" role="dialog" aria-label="选集">`
    + `<div class="ep-drawer-head"><h3>选集 · ${eps.length} 集</h3>`
    + `<button type="button" class="player-icon" data-act="closedrawer" aria-label="关闭选集">${icon('close')}</button></div>`
    + `<div class="ep-drawer-body"><div class="group-tabs">${tabs}</div>${grid}</div></aside>`;
  const body = holder.querySelector('.ep-drawer-body');
  const cur = holder.querySelector('.ep.playing');
  if (cur && body.scrollHeight > body.clientHeight) {
    body.scrollTop = cur.offsetTop - body.offsetTop - (body.clientHeight - cur.offsetHeight) / 2;
  }
}

function toggleDrawer(p, open = !p.drawerOpen) {
  if (p.mode !== 'vod') return;
  p.drawerOpen = open;
  if (open) p.drawerLine = p.line;
  paintDrawer(p);
  if (open) setIdle(p, false);
  else wake(p);
}

// ---- clicks and keys ---------------------------------------------------------------------------

// Areas of the stage where a click is not a click on the picture.
const CHROME = '.player-top, .player-bottom, .player-msg, .next-card, .ep-drawer, .skip-btn, .big-play';

function onAct(p, act) {
  switch (act) {
    case 'back': closePlayer(); break;
    case 'toggle': togglePlay(p); break;
    case 'next': playNext(p); break;
    case 'nextnow': goNext(p); break;
    case 'mute': toggleMute(p); break;
    case 'speedmenu': p.speedOpen = !p.speedOpen; paintSpeed(p); paintControls(p); if (!p.speedOpen) wake(p); break;
    case 'episodes': toggleDrawer(p); break;
    case 'closedrawer': toggleDrawer(p, false); break;
    case 'pip': togglePip(p); break;
    case 'fullscreen': toggleFullscreen(p); break;
    case 'fav': toggleFav(p); break;
    case 'retry': retry(p); break;
    case 'switchline': switchLine(p); break;
    case 'skip': pressSkip(p); break;
    default: break;
  }
}

function onClick(p, e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  wake(p);
  if (p.speedOpen && !t.closest('[data-speed]') && !t.closest('#p-speedbtn')) closeSpeedMenu(p);
  const speed = t.closest('[data-speed]');
  const lineTab = t.closest('[data-line]');
  const ep = t.closest('[data-ep]');
  const act = t.closest('[data-act]');
  if (speed) setSpeed(p, Number(speed.dataset.speed));
  else if (lineTab) { p.drawerLine = Number(lineTab.dataset.line); paintDrawer(p); }
  else if (ep) {
    const idx = Number(ep.dataset.ep);
    const line = p.drawerLine;
    toggleDrawer(p, false);
    if (line !== p.line || idx !== p.ep) loadEpisode(p, line, idx, { resume: false });
  } else if (act) {
    if (!act.disabled) onAct(p, act.dataset.act);
  } else if (t.closest('#p-stage') && !t.closest(CHROME)) {
    // A second click in time cancels the toggle, whether or not the browser counts the two as a
    // double click (it does not when they are apart).
    if (p.pending('click')) { p.clear('click'); return; }
    p.later('click', CLICK_DELAY_MS, () => { if (p.message === null) togglePlay(p); });
  }
}

function isTyping(el) {
  return el instanceof Element
    && (el.matches('input, textarea, select, [role="listbox"]') || el.isContentEditable);
}

function onKey(p, e) {
  if (e.defaultPrevented || e.isComposing || e.ctrlKey || e.metaKey || e.altKey) return;
  if (isTyping(e.target)) return;
  if ((e.key === ' ' || e.key === 'Enter') && e.target instanceof Element && e.target.closest('button, a')) return;
  const vod = p.mode === 'vod';
  let handled = true;
  switch (e.key) {
    case ' ': case 'k': case 'K': togglePlay(p); break;
    case 'ArrowLeft': if (vod) seekBy(p, -(e.shiftKey ? SEEK_BIG_STEP_SECS : SEEK_STEP_SECS)); break;
    case 'ArrowRight': if (vod) seekBy(p, e.shiftKey ? SEEK_BIG_STEP_SECS : SEEK_STEP_SECS); break;
    case 'ArrowUp': stepVolume(p, VOLUME_STEP); break;
    case 'ArrowDown': stepVolume(p, -VOLUME_STEP); break;
    case 'm': case 'M': toggleMute(p); break;
    case 'f': case 'F': toggleFullscreen(p); break;
    case 'p': case 'P': togglePip(p); break;
    case 'n': case 'N': if (vod) playNext(p); else handled = false; break;
    case 'c': case 'C': if (vod) toggleDrawer(p); else handled = false; break;
    case 'Escape':
      if (p.speedOpen) closeSpeedMenu(p);
      else if (p.drawerOpen) toggleDrawer(p, false);
      else if (!document.fullscreenElement) { e.preventDefault(); e.stopPropagation(); closePlayer(); return; }
      break;
    default: handled = false;
  }
  if (!handled) return;
  e.preventDefault();
  e.stopPropagation();
  wake(p);
}

function bindControls(p) {
  const opt = { signal: p.signal };
  const root = p.root;
  root.addEventListener('click', (e) => {
    if (!p.isAlive()) return;
    onClick(p, e);
    const f = document.activeElement;
    if (p.isAlive() && f instanceof HTMLElement && root.contains(f)) f.blur();
  }, opt);
  root.addEventListener('dblclick', (e) => {
    if (!p.isAlive()) return;
    const t = e.target instanceof Element ? e.target : null;
    if (!t || !t.closest('#p-stage') || t.closest(CHROME)) return;
    p.clear('click');
    toggleFullscreen(p);
  }, opt);
  for (const name of ['pointermove', 'pointerdown', 'wheel']) {
    root.addEventListener(name, () => { if (p.isAlive()) wake(p); }, { ...opt, passive: true });
  }
  document.addEventListener('keydown', (e) => { if (p.isAlive()) onKey(p, e); }, { ...opt, capture: true });
  document.addEventListener('fullscreenchange', () => {
    if (!p.isAlive()) return;
    if (!document.fullscreenElement && document.documentElement.dataset.fullscreen === '1') leaveFullscreen(p);
    paintFullscreen(p);
  }, opt);
  $(p, 'p-vol').addEventListener('input', (e) => {
    if (p.isAlive()) setVolume(p, Number(e.target.value) / 100);
  }, opt);
  bindProgress(p, opt);
}
