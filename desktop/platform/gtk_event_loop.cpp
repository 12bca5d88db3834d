// GTK backend: the main loop, the posting door onto it, the start-up error box, the URI opener.
#include <gtk/gtk.h>

#include <spdlog/spdlog.h>

#include <string>

#include "gtk_guard.hpp"
#include "gtk_handles.hpp"
#include "platform/window.hpp"

namespace kelvo::desktop::platform {
namespace {

gboolean run_posted(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    guarded("posted task", [&] { (*task)(); });
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// gtk_init_check once per process; later calls report the first outcome. Widgets are dark,
// and so is the page's prefers-color-scheme (its "system" theme).
bool open_display() {
    static const bool opened = [] {
        if (!gtk_init_check(nullptr, nullptr)) return false;
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
        return true;
    }();
    return opened;
}

} // namespace

void Poster::post(std::function<void()> task) const {
    // An idle source on the default context is queued even when posted from the main thread,
    // so a web-view callback never runs window operations inside itself; equal priorities
    // dispatch in the order attached.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), delete_posted);
}

EventLoop::~EventLoop() = default;

Result<std::unique_ptr<EventLoop>> EventLoop::create() {
    if (!open_display()) {
        const char* display = g_getenv("DISPLAY");
        return err(std::string("cannot open display") + (display ? std::string(" ") + display : std::string()));
    }
    return std::unique_ptr<EventLoop>(new EventLoop());
}

int EventLoop::run() {
    gtk_main();
    return exit_code_;
}

void EventLoop::quit(int exit_code) {
    exit_code_ = exit_code;
    gtk_main_quit();
}

void show_error_dialog(std::string_view title, std::string_view message) {
    if (!open_display()) return;
    const std::string text(message);
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

void open_uri(std::string_view uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, &error)) {
        spdlog::warn("could not open {}: {}", uri, error ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

} // namespace kelvo::desktop::platform
