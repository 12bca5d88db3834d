// Loaded by player_site.py into the program's own page (index.html and its modules, from the
// server under test) for the desktop smoke test; reports through page messages with the action
// "probe", which the shell logs at debug level and otherwise ignores. The page's query says what
// to do:
//   probe=save&vod=N  plays the 20 s HLS fixture as video N through the program's player and
//                     reports the playing time ("time") on every time update, and "ready" once it
//                     is past 5.5 s and at least 2 s past the last save the player made: a close
//                     from then on keeps the place only if the close itself stores it. "video"
//                     and "state" reports say how far the element got, for failure messages.
//   probe=route       reports the route the page starts on ("route"); on #/home it then moves to
//                     #/library as a click on the nav would, and says so ("moved").
const q = new URLSearchParams(location.search);
const report = (check, value) => window.ipc.postMessage(JSON.stringify({ action: 'probe', check, value: String(value) }));

if (q.get('probe') === 'save') {
  const vod = q.get('vod') || '1';
  const { openPlayer } = await import('/js/player.js');
  const { on } = await import('/js/store.js');
  let saved = -1;
  on('library:changed', (s) => {
    const last = s?.history?.[0];
    if (last && last.vodId === vod) saved = last.position;
  });
  openPlayer({
    detail: {
      title: '关窗保存 ' + vod, sourceId: 'desk', sourceName: '桌面测试', vodId: vod,
      groups: [{ name: 'line', episodes: [{ name: 'ep', url: location.origin + '/media/long/index.m3u8' }] }],
    },
    groupIndex: 0, episodeIndex: 0, resume: false,
  });
  const video = document.getElementById('p-video');
  // For a failure message: how far the video got, and every 5 s where the element stands.
  for (const name of ['loadedmetadata', 'canplay', 'playing', 'waiting', 'stalled', 'error']) {
    video.addEventListener(name, () => report('video', name + ' at ' + video.currentTime.toFixed(2)));
  }
  setInterval(() => {
    const b = video.buffered;
    const ranges = Array.from({ length: b.length }, (_, i) => b.start(i).toFixed(1) + '-' + b.end(i).toFixed(1));
    report('state', `t=${video.currentTime.toFixed(2)} rs=${video.readyState} ns=${video.networkState} paused=${video.paused} buf=${ranges.join(',')} msg=${document.getElementById('p-msg')?.textContent || ''}`);
  }, 5000);
  let ready = false;
  video.addEventListener('timeupdate', () => {
    const t = video.currentTime;
    report('time', t.toFixed(2));
    if (!ready && t > 5.5 && saved >= 0 && t - saved >= 2) {
      ready = true;
      report('ready', t.toFixed(2));
    }
  });
} else if (q.get('probe') === 'route') {
  report('route', location.hash);
  if (location.hash === '#/home') {
    location.hash = '#/library';
    report('moved', location.hash);
  }
}
