// Player input: clicks and double clicks on the picture and the controls, the keyboard, and the
// pointer moves that wake the controls.

const CLICK_DELAY_MS = 210;
const VOLUME_STEP = 0.05;
const SEEK_STEP_SECS = 5;
const SEEK_BIG_STEP_SECS = 30;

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
