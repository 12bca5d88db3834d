import { launch, BASE } from './support.js';
const b = await launch();
const demo = `
import { vodCard, skeletonRow, icon, esc } from '/js/ui.js';
export async function renderHome(view) {
  const titles = ['流浪地球 2','封神第一部','繁花','漫长的季节','奥本海默','沙丘 2','三体','狂飙','热辣滚烫','周处除三害','年会不能停','坠落的审判'];
  const cards = titles.map((t,i)=>vodCard({vodId:String(i),source:'a',title:t,year:'2024',kind:i%2?'tv':'movie',remark:i%3?'更新至 12 集':'HD 国语',score:(7+i%3)+'.'+i, episodes:i%2?30:0, sources:[1,2,3].slice(0,1+i%3)},{index:i,variant:'row'})).join('');
  view.innerHTML = '<div class="view-in">'
   + '<div class="section"><div class="section-head"><div class="section-titles"><span class="eyebrow">Tonight · 今晚</span><h2 class="section-title"><span class="idx">01</span>院线热议</h2><p class="section-sub">豆瓣热门电影，实时同步</p></div><div class="section-actions"><a class="pill-more" href="#/category?section=hot-movie">更多'+icon('chevronRight')+'</a></div></div><div class="row-wrap"><div class="row">'+cards+'</div></div></div>'
   + '<div class="section"><div class="section-head"><div class="section-titles"><h2 class="section-title"><span class="idx">02</span>全民热播</h2></div></div>'+skeletonRow(8)+'</div>'
   + '<div class="section"><div class="chips"><button class="chip active"><span class="dot"></span>全部<span class="n">128</span></button><button class="chip"><span class="dot"></span>电影<span class="n">64</span></button><button class="chip"><span class="dot"></span>剧集</button><button class="chip chip-more">'+icon('plus')+'更多</button></div></div>'
   + '<div class="section" style="display:flex;gap:12px;flex-wrap:wrap;align-items:center"><button class="btn btn-primary">'+icon('play')+'立即播放</button><button class="btn btn-ghost">'+icon('heart')+'收藏</button><button class="btn btn-danger btn-sm">'+icon('trash')+'清空</button><button class="switch on"></button><button class="switch"></button><div class="seg"><button class="active">全部</button><button>电影</button><button>剧集</button></div><input class="input" placeholder="输入片源地址"><span class="spinner"></span><div class="warn-bar" style="margin:0">'+icon('alert')+'<div><b>2 个片源</b>暂时无法访问，结果可能不完整。</div></div></div>'
   + '</div>';
  return () => {};
}`;
async function shot(theme, name, fn, { ipc = false, width = 1440, height = 900 } = {}) {
  const ctx = await b.newContext({ viewport: { width, height } });
  if (ipc) await ctx.addInitScript(() => { window.ipc = { postMessage() {} }; });
  await ctx.addInitScript((t) => localStorage.setItem('kelvo.settings.v1', JSON.stringify({ theme: t, accent: 'gold' })), theme);
  const page = await ctx.newPage();
  await page.route(`${BASE}/js/home.js`, (r) => r.fulfill({ contentType: 'text/javascript', body: demo }));
  await page.goto(`${BASE}/#/home`);
  await page.waitForTimeout(1500);
  if (fn) await fn(page);
  await page.screenshot({ path: `/tmp/shots/${name}-${theme}.png` });
  await ctx.close();
}
for (const theme of ['midnight', 'ivory']) {
  await shot(theme, 'home', null, { ipc: true });
  await shot(theme, 'palette', async (p) => { await p.keyboard.press('Control+k'); await p.keyboard.type('liv'); await p.waitForTimeout(900); });
  await shot(theme, 'error', async (p) => { await p.evaluate(() => { location.hash = '#/live'; }); await p.waitForTimeout(1200); });
  await shot(theme, 'narrow', async (p) => { await p.hover('.card >> nth=1'); await p.waitForTimeout(800); }, { width: 620, height: 800 });
}
await b.close();
