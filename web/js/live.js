// Live page: the channels of every enabled live source, by group, with a text filter, group chips,
// paging of long lists, one status pill per source and the live player on a click.
import { api, imgUrl } from './api.js';
import { on } from './store.js';
import { icon, esc, txt, list, toast, encodeCard, decodeCard, firstChar, emptyState, createPage } from './ui.js';

const GROUP_PAGE = 18;
const CHANNEL_PAGE = 120;
const CHANNEL_MORE = 160;
const FILTER_DELAY_MS = 120;
const SKELETON_COUNT = 12;
const MAX_STAGGER = 14;
const ALL = '全部';
const UNGROUPED = '未分组';

const collator = new Intl.Collator('zh-CN');

const groupOf = (ch) => txt(ch?.group).trim() || UNGROUPED;

// Groups with their channel counts, most channels first, ties by name in Chinese collation.
function countGroups(channels) {
  const counts = new Map();
  for (const ch of channels) {
    const g = groupOf(ch);
    counts.set(g, (counts.get(g) || 0) + 1);
  }
  return [...counts].map(([name, count]) => ({ name, count }))
    .sort((a, b) => b.count - a.count || collator.compare(a.name, b.name));
}

function matches(ch, q) {
  if (!q) return true;
  return [ch?.name, ch?.group, ch?.sourceName, ch?.tvgId].some((f) => txt(f).toLowerCase().includes(q));
}

// ---- painting ------------------------------------------------------------------------------

function paintTotal(s) {
  if (!s.data) return s.error ? '频道暂未就绪' : '正在同步频道…';
  const n = s.data.channels.length;
  return n ? '共 ' + n + ' 个频道 · ' + s.groups.length + ' 个分组' : '暂无频道';
}

function pill(cls, label, tip) {
  return `<span class="ls${cls ? ' ' + cls : ''}" title="${esc(tip)}"><i></i>${esc(label)}</span>`;
}

function paintStatus(s) {
  if (!s.data) {
    if (s.error) return pill('bad', '直播源连接失败', s.error);
    return pill('', '正在连接直播源…', '正在连接直播源…');
  }
  if (!s.data.sources.length) return pill('', '尚未配置直播源', '尚未配置直播源');
  return s.data.sources.map((src) => {
    const ok = !!src?.ok;
    const label = (src?.name || src?.id || '直播源') + ' · ' + (ok ? (Number(src?.channels) || 0) + ' 个频道' : '暂时离线');
    return pill(ok ? 'ok' : 'bad', label, src?.error || label);
  }).join('');
}

function groupChip(name, count, active, tip) {
  return `<button type="button" class="chip${active ? ' active' : ''}" data-live-group="${esc(name)}" aria-pressed="${active}"`
    + `${tip ? ` title="${esc(name)}"` : ''}>${esc(name)}<span class="n">${count}</span></button>`;
}

function paintChips(s) {
  if (!s.data || !s.data.channels.length) return '';
  const groups = s.groups;
  let shown = groups;
  if (groups.length > GROUP_PAGE && !s.expanded) {
    shown = groups.slice(0, GROUP_PAGE);
    const active = groups.find((g) => g.name === s.active);
    if (active && !shown.includes(active)) shown = shown.concat(active);
  }
  let html = groupChip(ALL, s.data.channels.length, s.active === ALL, false)
    + shown.map((g) => groupChip(g.name, g.count, s.active === g.name, true)).join('');
  if (groups.length > GROUP_PAGE) {
    html += `<button type="button" class="chip chip-more" data-live-groups-toggle aria-expanded="${s.expanded}">`
      + (s.expanded ? `${icon('chevronLeft')}收起分组` : `还有 ${groups.length - GROUP_PAGE} 个分组${icon('chevronRight')}`)
      + '</button>';
  }
  return html;
}

function channelCard(ch, i) {
  const name = txt(ch?.name);
  const logo = ch?.logo ? `<img class="ph-img" src="${esc(imgUrl(ch.logo))}" alt="" loading="lazy" decoding="async">` : '';
  return `<button type="button" class="ch-card" data-ch="${esc(encodeCard(ch))}" aria-label="${esc('播放频道 ' + name)}"`
    + ` title="${esc('播放 ' + name)}" style="--i:${Math.min(i, MAX_STAGGER)}">`
    + `<span class="ch-logo"><span class="ch-initial">${esc(firstChar(name))}</span>${logo}</span>`
    + `<span class="ch-info"><span class="ch-name">${esc(name || '未命名频道')}</span>`
    + `<span class="ch-meta">${esc(groupOf(ch))}<span class="sep">·</span>${esc(ch?.sourceName || '直播源')}</span></span>`
    + `<span class="ch-play">${icon('play')}</span></button>`;
}

const RELOAD = (cls) => `<button type="button" class="btn ${cls}" data-live-reload>${icon('refresh')}重新加载</button>`;

function paintBody(s) {
  if (!s.data && !s.error) {
    const one = '<div class="ch-card ch-skel" aria-hidden="true"><span class="ch-logo skeleton"></span><span class="ch-info">'
      + '<span class="skeleton skel-line"></span><span class="skeleton skel-line short"></span></span></div>';
    return `<div class="ch-grid" aria-hidden="true">${one.repeat(SKELETON_COUNT)}</div>`;
  }
  if (!s.data) {
    return emptyState({ icon: 'wifiOff', title: '直播频道加载失败', text: s.error || '请稍后再试，或检查本地服务是否正常运行。',
      actions: RELOAD('btn-ghost') });
  }
  const { channels, sources } = s.data;
  if (!channels.length && !sources.length) {
    return emptyState({ icon: 'tv', title: '还没有添加直播源',
      text: '在设置里添加 M3U / M3U8 直播源地址，回到这里就能按分组收看频道。',
      actions: `<div class="live-empty-actions"><button type="button" class="btn btn-primary" data-live-settings>${icon('plus')}去添加直播源</button>`
        + RELOAD('btn-ghost') + '</div>' });
  }
  if (!channels.length) {
    return emptyState({ icon: 'radio', title: '暂时没有可用的直播频道',
      text: '已配置的直播源暂时没有返回频道，可以稍后刷新，或检查直播源地址是否有效。',
      actions: `<div class="live-empty-actions">${RELOAD('btn-primary')}`
        + `<button type="button" class="btn btn-ghost" data-live-settings>${icon('sliders')}管理直播源</button></div>` });
  }
  const q = s.query.trim().toLowerCase();
  const shown = channels.filter((ch) => (s.active === ALL || groupOf(ch) === s.active) && matches(ch, q));
  if (!shown.length) {
    return emptyState({ icon: 'search', title: '没有找到匹配的频道', text: '换个关键词试试，或切回「全部」分组看看其他频道。',
      actions: `<button type="button" class="btn btn-ghost" data-live-clear>${icon('close')}清除筛选</button>` });
  }
  const cards = shown.slice(0, s.limit).map(channelCard).join('');
  const rest = shown.length - s.limit;
  const more = rest > 0
    ? `<div class="live-more"><button type="button" class="btn btn-ghost" data-live-more>${icon('chevronRight')}显示更多频道（还有 ${rest} 个）</button></div>`
    : '';
  return `<div class="ch-grid">${cards}</div>${more}`;
}

// ---- the page ------------------------------------------------------------------------------

export function renderLive(view) {
  // Every load takes the page's next number; a reply of an older one is dropped.
  const page = createPage();
  const s = {
    data: null, groups: [], loading: true, refreshing: false, error: '', query: '', active: ALL,
    expanded: false, limit: CHANNEL_PAGE, launching: false,
  };

  view.innerHTML = '<div class="view-in live-view">'
    + '<header class="live-head"><div class="live-head-copy"><span class="eyebrow">LIVE NOW · 实时频道</span>'
    + '<h1 class="h-display">此刻，<span class="serif-i">正在发生</span></h1>'
    + '<p class="sub">来自已启用直播源的频道，按分组整齐呈现。点一下，即刻抵达现场。</p></div>'
    + '<div class="live-meta"><span class="live-total"></span>'
    + `<button type="button" class="btn btn-sm btn-ghost live-refresh" data-live-refresh></button>`
    + `<button type="button" class="icon-btn" data-live-settings aria-label="管理直播源" title="管理直播源">${icon('sliders')}</button>`
    + '</div></header>'
    + '<div class="live-status" aria-live="polite"></div>'
    + '<div class="live-toolbar"><label class="search-mini">' + icon('search')
    + '<input type="text" class="live-filter" placeholder="搜索频道、分组或直播源…" aria-label="搜索直播频道" autocomplete="off" spellcheck="false">'
    + '</label><div class="group-chips" role="group" aria-label="频道分组"></div></div>'
    + '<div class="live-body"></div></div>';
  const root = view.firstElementChild;
  const $ = (sel) => root.querySelector(sel);
  const total = $('.live-total'); const refresh = $('.live-refresh'); const status = $('.live-status');
  const input = $('.live-filter'); const chips = $('.group-chips'); const body = $('.live-body');

  const paint = {
    refresh() {
      refresh.disabled = s.loading || s.refreshing;
      refresh.innerHTML = icon('refresh') + (s.refreshing ? '刷新中…' : '刷新频道');
    },
    status() { status.innerHTML = paintStatus(s); },
    total() { total.textContent = paintTotal(s); },
    chips() { chips.innerHTML = paintChips(s); },
    body() { body.innerHTML = paintBody(s); },
    all() { for (const k of ['refresh', 'status', 'total', 'chips', 'body']) paint[k](); },
  };
  // The filter repaints once typing pauses.
  const repaintBody = () => page.later('filter', FILTER_DELAY_MS, paint.body);
  const cancelRepaint = () => page.clear('filter');

  async function load({ force = false, initial = false } = {}) {
    if (force && s.refreshing) return;
    const seq = page.next();
    if (initial) { s.loading = true; s.error = ''; }
    if (force) s.refreshing = true;
    paint.refresh();
    if (initial) { paint.status(); paint.total(); paint.body(); }
    try {
      const reply = await api.live(force);
      if (!page.isCurrent(seq)) return;
      s.data = { channels: list(reply?.channels), sources: list(reply?.sources) };
      s.groups = countGroups(s.data.channels);
      Object.assign(s, { loading: false, refreshing: false, error: '', limit: CHANNEL_PAGE, expanded: false });
      if (s.active !== ALL && !s.groups.some((g) => g.name === s.active)) s.active = ALL;
      paint.all();
    } catch (e) {
      if (!page.isCurrent(seq)) return;
      s.loading = false;
      s.refreshing = false;
      const m = (e && e.message) || '无法获取直播频道';
      if (!s.data) {
        s.error = m;
        paint.all();
      } else {
        toast('刷新频道失败：' + m, 'error');
        paint.refresh();
        paint.status();
      }
    }
  }

  const forcedLoad = () => load({ force: true, initial: !s.data });

  function openSettings() {
    import('./settings.js').then((m) => m.openSettings('sources', 'live')).catch(() => toast('无法打开设置', 'error'));
  }

  async function play(card) {
    if (s.launching) return;
    const ch = decodeCard(card.dataset.ch);
    if (!ch || typeof ch !== 'object') return;
    if (!ch.url) { toast('该频道暂未提供直播地址', 'error'); return; }
    s.launching = true;
    card.classList.add('is-loading');
    try {
      const player = await import('./player.js');
      if (page.isAlive()) await player.openLivePlayer(ch);
    } catch (e) {
      if (page.isAlive()) toast((e && e.message) || '无法打开直播播放器', 'error');
    } finally {
      s.launching = false;
      card.classList.remove('is-loading');
    }
  }

  function onClick(e) {
    const t = e.target;
    if (!(t instanceof Element) || !page.isAlive()) return;
    const el = t.closest('[data-ch], [data-live-group], [data-live-groups-toggle], [data-live-refresh], [data-live-reload], '
      + '[data-live-settings], [data-live-clear], [data-live-more]');
    if (!el || !root.contains(el)) return;
    const d = el.dataset;
    if ('ch' in d) {
      play(el);
    } else if ('liveGroup' in d) {
      s.active = d.liveGroup;
      s.limit = CHANNEL_PAGE;
      paint.chips();
      paint.body();
    } else if ('liveGroupsToggle' in d) {
      s.expanded = !s.expanded;
      paint.chips();
    } else if ('liveRefresh' in d || 'liveReload' in d) {
      forcedLoad();
    } else if ('liveSettings' in d) {
      openSettings();
    } else if ('liveClear' in d) {
      cancelRepaint();
      Object.assign(s, { query: '', active: ALL, limit: CHANNEL_PAGE, expanded: false });
      input.value = '';
      paint.chips();
      paint.body();
    } else if ('liveMore' in d) {
      s.limit += CHANNEL_MORE;
      paint.body();
    }
  }

  function onInput() {
    s.query = input.value;
    s.limit = CHANNEL_PAGE;
    repaintBody();
  }

  // Escape belongs to the field: it empties it and leaves, and the page-wide handlers never see it.
  function onKey(e) {
    if (e.key !== 'Escape') return;
    e.stopPropagation();
    e.preventDefault();
    if (input.value) {
      cancelRepaint();
      input.value = '';
      s.query = '';
      s.limit = CHANNEL_PAGE;
      paint.body();
    }
    input.blur();
  }

  root.addEventListener('click', onClick, { signal: page.signal });
  input.addEventListener('input', onInput, { signal: page.signal });
  input.addEventListener('keydown', onKey, { signal: page.signal });
  const off = on('sources:changed', () => load());

  paint.all();
  load({ initial: true });

  return () => {
    page.dispose();
    off();
  };
}
