// Player controls: the markup and the header, the control bar, volume and speed, fullscreen and
// picture-in-picture, idle hiding, the progress bar and the episode drawer.

const TIP_SEEKED_MS = 1200;
const IDLE_AFTER_MS = 2800;
const SILENT = 0.001;
const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3];

function speedText(s) {
  const r = round2(s);
  return (Number.isInteger(r) ? r.toFixed(1) : String(r)) + 'x';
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
