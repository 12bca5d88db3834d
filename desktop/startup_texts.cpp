// The shell's start-up addresses and the texts of its three fatal failures.
#include "startup_texts.hpp"

namespace kelvo::desktop {

std::string local_origin(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string page_address(std::uint16_t port) { return local_origin(port) + "/"; }

// Inside this body page_address is the parameter, which hides the function above.
std::string ready_line(std::string_view page_address) { return "Kelvora 本地服务已就绪: " + std::string(page_address); }

// The error text is copied, so the result outlives the view passed in.
FatalText server_start_failed(std::string_view error) {
    return {"Kelvora 启动失败",
            "无法启动本地影视服务：" + std::string(error) + "\n请检查是否有安全软件拦截了 127.0.0.1 端口。"};
}

FatalText window_create_failed(std::string_view error) {
    return {"Kelvora 启动失败", "无法创建应用窗口：" + std::string(error)};
}

FatalText web_view_create_failed(std::string_view error) {
    return {"Kelvora 无法启动界面",
            "创建 WebKitGTK 界面失败：" + std::string(error) + "\n请确认系统已安装 WebKitGTK Runtime。"};
}

// Server and web view messages hold a line break themselves, so their output spans two lines.
std::string fatal_line(const FatalText& text) { return text.title + ": " + text.message + "\n"; }

} // namespace kelvo::desktop
