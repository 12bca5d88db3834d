// Player resume and saving: landing on the stored place, the watch-history record and its saves,
// and the favourite toggle.

const SAVE_EVERY_MS = 4000;
const NEAR_END_SECS = 3;
// A resume seek waits until the engine holds the target and this much after it: mpegts.js cannot
// seek into an MPEG-TS file it has not loaded yet, and the element clamps such a seek to what it has.
const RESUME_MARGIN_SECS = 1;
// Seeks a resume may take once the target is reachable; a seek that still lands elsewhere after
// these is left where it is.
const RESUME_MAX_SEEKS = 3;
const TIP_RESUMED_MS = 1800;
// Indexes and time stamps go to the server as non-negative integers; its reader refuses others.
const uint = (v) => { const n = Math.floor(Number(v)); return Number.isFinite(n) && n > 0 ? n : 0; };

// ---- resume ------------------------------------------------------------------------------------

// The stored place of the episode about to load: the history entry of this work, line and episode.
function historyPosition(p) {
  const id = libraryId(p.detail);
  const h = (Array.isArray(state.history) ? state.history : []).find((r) =>
    r && r.id === id && r.groupIndex === p.line && r.episodeIndex === p.ep);
  const pos = Number(h?.position);
  return Number.isFinite(pos) && pos > 0 ? pos : 0;
}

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
  // Already there, also without a seek of ours: hls.js starts at the place it was given, and on a
  // slow machine it can have taken the element there before the metadata event is handled.
  if (Math.abs(v.currentTime - r.target) <= NEAR_END_SECS) {
    p.landing = null;
    if (!r.quiet) tip(p, '已定位到上次观看的位置', TIP_RESUMED_MS);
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

// ---- saving ------------------------------------------------------------------------------------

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

// ---- the favourite -----------------------------------------------------------------------------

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
