// Player episodes and channels: loading one, retry, switching lines, the next episode, skipping
// intro and outro, the end and its next-episode card, play and pause.

const NEXT_COUNTDOWN_SECS = 5;
const SKIP_MAX_SECS = 600;
const SKIP_SHOW_MS = 4200;
const TIP_ENDED_MS = 2200;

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

// ---- skipping, the end, play and pause ---------------------------------------------------------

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
