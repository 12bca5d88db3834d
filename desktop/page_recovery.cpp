// What the shell does when the page's web process dies, and the notice when it stops reloading.
#include "page_recovery.hpp"

namespace kelvo::desktop {

PageRecovery::Step PageRecovery::on_process_ended(Clock::time_point now) {
    if (gave_up_) return Step::Nothing;
    if (last_reload_ && now - *last_reload_ < kSettledAfter) {
        if (++quick_deaths_ >= kMaxQuickReloads) {
            gave_up_ = true;
            return Step::ShowFailure;
        }
    } else {
        quick_deaths_ = 0;
    }
    last_reload_ = now;
    return Step::Reload;
}

std::string_view page_failure_html() {
    // No outside text goes in: a fixed document. window.ipc is the page bridge of every document.
    return R"HTML(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>Kelvora · 澄川剧坊</title>
<style>
html, body { height: 100%; margin: 0; }
body { display: flex; align-items: center; justify-content: center; background: #08090d; color: #f2ede4;
  font: 15px/1.6 "PingFang SC", "Noto Sans CJK SC", sans-serif; -webkit-user-select: none; user-select: none; }
main { max-width: 460px; padding: 24px; text-align: center; }
h1 { margin: 0 0 10px; font-size: 20px; font-weight: 700; }
p { margin: 0 0 24px; color: #a7a196; }
button { font: inherit; font-weight: 650; color: #14100a; background: #e9b873; border: 0; border-radius: 999px;
  padding: 9px 24px; cursor: pointer; }
</style></head>
<body><main>
<h1>界面无法继续显示</h1>
<p>Kelvora 的界面进程接连意外退出，已停止自动重新加载。请关闭窗口后重新打开 Kelvora。</p>
<button type="button" onclick="window.ipc &amp;&amp; window.ipc.postMessage('close')">关闭窗口</button>
</main></body></html>
)HTML";
}

} // namespace kelvo::desktop
