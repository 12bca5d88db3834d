// Player engines: a source started on hls.js, mpegts.js or the video element, their error rules,
// the live reconnects and the repair of a stalled hls.js playback.

const MUTE_LIFT_MS = 30;
const HLS_RETRY_STEP_MS = 900;
const MAX_NET_RETRIES = 2;
const MAX_MEDIA_RETRIES = 2;
const MAX_LIVE_RETRIES = 4;
const LIVE_RETRY_STEP_MS = 700;
const LIVE_RETRY_MAX_MS = 4000;
// A wait that has not moved for this long although hls.js has received the fragment it waits for is
// the media pipeline's fault, not the network's; the player then repairs it itself, at most this
// many times.
const STALL_MS = 6000;
// ...and that fragment has been in for at least this long without the picture moving.
const STALL_FED_MS = 3000;
const MAX_STALL_FIXES = 2;
const TIP_PLAY_BLOCKED_MS = 2200;

// The engine for an outside address (before it is turned into a proxy address).
export function detectType(address) {
  const a = txt(address).toLowerCase();
  if (a.includes('m3u8')) return 'hls';
  if (a.includes('.flv')) return 'flv';
  if (/\.ts(\?|$)/.test(a)) return 'ts';
  return 'native';
}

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

// The engines are classic scripts that define a global each. The page does not load them: about
// 900 KB evaluated before the application module would hold back the first page by that long, for
// a player that most starts never open. A source fetches its engine the first time it needs it.
const ENGINES = {
  hls: { src: '/vendor/hls.min.js', loaded: () => !!window.Hls },
  flv: { src: '/vendor/mpegts.js', loaded: () => !!window.mpegts },
  ts: { src: '/vendor/mpegts.js', loaded: () => !!window.mpegts },
};
const engineLoads = new Map();

// Settles once the script has run, or failed to load: then its global stays unset, the start
// reports the engine as unsupported, and a retry asks for the script again.
function loadEngine(src) {
  let loading = engineLoads.get(src);
  if (!loading) {
    loading = new Promise((settle) => {
      const s = document.createElement('script');
      s.src = src;
      s.onload = () => settle();
      s.onerror = () => { engineLoads.delete(src); s.remove(); settle(); };
      document.head.appendChild(s);
    });
    engineLoads.set(src, loading);
  }
  return loading;
}

function startSource(p, address, live) {
  teardown(p);
  const token = p.next();
  p.source = { address, live };
  p.manifestParsed = false;
  const v = p.video;
  v.defaultPlaybackRate = p.speed;
  v.playbackRate = p.speed;
  const kind = detectType(address);
  const engine = ENGINES[kind];
  if (engine && !engine.loaded()) {
    loadEngine(engine.src).then(() => { if (p.isCurrent(token)) startEngine(p, token, kind, address, live); });
    return;
  }
  startEngine(p, token, kind, address, live);
}

function startEngine(p, token, kind, address, live) {
  const v = p.video;
  const url = streamUrl(address);
  const current = () => p.isCurrent(token);
  const liftMute = () => p.later('mute', MUTE_LIFT_MS, () => { if (current()) p.mute = false; });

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
