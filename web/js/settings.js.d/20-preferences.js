// Settings drawer, the appearance and playback tabs: themes, accents, motion and glow; playing,
// skipping, speed, volume and the preferred source.

const THEMES = [
  { id: 'midnight', prev: 'night', label: '墨夜', cap: 'MIDNIGHT · 静谧深邃' },
  { id: 'ivory', prev: 'day', label: '晨曦', cap: 'IVORY · 温润纸白' },
  { id: 'system', prev: 'auto', label: '跟随系统', cap: 'AUTO · 自动切换' },
];
const ACCENTS = [
  { id: 'gold', label: '鎏金', color: '#e8bb80' },
  { id: 'jade', label: '翡翠', color: '#5fe0c2' },
  { id: 'violet', label: '紫晶', color: '#b49cff' },
  { id: 'rose', label: '玫瑰', color: '#fb8ba0' },
  { id: 'ocean', label: '海蓝', color: '#74b9ff' },
];
const SPEEDS = [
  { value: 0.75, label: '0.75×' }, { value: 1, label: '1×' }, { value: 1.25, label: '1.25×' },
  { value: 1.5, label: '1.5×' }, { value: 2, label: '2×' },
];
const MOTIONS = [{ value: 'full', label: '电影级' }, { value: 'balanced', label: '均衡' }, { value: 'off', label: '关闭' }];

function paintAppearance() {
  const theme = state.settings.theme;
  const themes = THEMES.map((t) => {
    const on = t.id === theme;
    return `<button type="button" class="theme-card${on ? ' active' : ''}" aria-pressed="${on}" data-theme-id="${t.id}">`
      + `<span class="theme-prev ${t.prev}"></span><span class="lbl">${esc(t.label)}</span><span class="cap">${esc(t.cap)}</span></button>`;
  }).join('');
  const accent = ACCENTS.find((a) => a.id === state.settings.accent);
  const swatches = ACCENTS.map((a) => {
    const on = a.id === state.settings.accent;
    return `<button type="button" class="swatch${on ? ' active' : ''}" style="--sw:${a.color}" title="${esc(a.label)}" aria-label="${esc(a.label)}" aria-pressed="${on}" data-accent-id="${a.id}"></button>`;
  }).join('');
  return card('palette', '主题外观', `<div class="theme-cards">${themes}</div>`)
    + card('sparkles', '强调色 · ' + esc(accent ? accent.label : '鎏金'),
      `<div class="set-swatches">${swatches}</div>`
      + row('色彩点缀', '强调色会同步影响导航选中态、按钮、进度条、侧栏光晕与氛围极光。'))
    + card('monitor', '动效与氛围',
      segRow('motion', '动效强度', '「电影级」带来景深模糊、流光扫掠与弹性反馈；「关闭」让界面即时响应。', MOTIONS)
      + toggleRow('ambientGlow', '环境氛围光', '在页面背景渲染缓慢流动的极光与胶片颗粒。')
      + toggleRow('showBadges', '展示海报角标', '在海报上显示评分与更新集数角标。'));
}

function paintPlayback() {
  const s = state.settings;
  const vod = list(state.sources?.vod);
  const pref = String(s.preferredSource ?? '');
  const options = [`<option value=""${pref === '' ? ' selected' : ''}>自动（集数最多）</option>`]
    .concat(vod.map((v) => {
      const id = String(v.id ?? '');
      return `<option value="${esc(id)}"${id === pref ? ' selected' : ''}>${esc(v.name || id)}</option>`;
    })).join('');
  return card('play', '放映偏好',
    toggleRow('autoNext', '自动连播下一集', '当前一集播放结束后，自动衔接到下一集。')
    + toggleRow('autoSkipIntro', '自动跳过片头', '每集开始后经过设定时长，自动快进到正片。')
    + rangeRow('skipIntroSecs', '片头跳过时长', '自动跳过片头时快进的秒数。', { min: 30, max: 180, step: 5, unit: 'sec', disabled: s.autoSkipIntro !== true })
    + toggleRow('autoSkipOutro', '自动跳过片尾', '临近结尾时自动跳到下一集。')
    + rangeRow('skipOutroSecs', '片尾跳过时长', '距离结尾多少秒时开始跳过片尾。', { min: 10, max: 90, step: 5, unit: 'sec', disabled: s.autoSkipOutro !== true })
    + segRow('defaultSpeed', '默认倍速', '进入播放器时采用的初始播放速度。', SPEEDS))
    + card('volume', '声音记忆',
      toggleRow('rememberVolume', '记住音量', '下次打开播放器时恢复上一次的音量。')
      + rangeRow('volume', '播放音量', '拖动即时预览，关闭记忆后仅影响当前会话。', { min: 0, max: 1, step: 0.05, unit: 'pct', disabled: s.rememberVolume !== true }))
    + card('layers', '片源优先级',
      row('优先点播源', '搜索结果命中多个片源时，优先选择该线路。',
        `<select class="select" aria-label="优先点播源" data-select="preferredSource">${options}</select>`));
}
