// GTK backend: builds the WebKitGTK web view (settings, storage, page bridge, policy, downloads),
// asks the page to save before the window closes, and loads it again when its process dies.
#include "gtk_web_view.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "download_name.hpp"
#include "gl_renderer.hpp"
#include "gtk_guard.hpp"

namespace kelvo::desktop::platform {
namespace {

// The page bridge: a read-only, frozen window.ipc whose postMessage hands its argument to the
// "ipc" script message handler. Runs before any page script, in the top frame only.
constexpr const char* kBridgeScript = R"JS((function () {
  var handler = window.webkit.messageHandlers.ipc;
  var ipc = Object.freeze({ postMessage: function (s) { handler.postMessage(s); } });
  Object.defineProperty(window, "ipc", { value: ipc, writable: false, configurable: false, enumerable: false });
})();)JS";

// WebKitGTK's helper processes inherit every descriptor that is not close-on-exec. A helper
// that kept the server's listening socket after the program ended made an immediate restart
// find its port taken and come up on another origin, without the page's stored settings. The
// server now opens its sockets close-on-exec; this sweep still covers anything else opened
// before the web view (the helpers start with it) without the flag.
void close_descriptors_on_exec() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        if (fd <= 2) continue;
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// The GL renderer's name, from a context of the default EGL display (the one WebKitGTK's web
// process draws with); empty when there is no GL at all.
std::string gl_renderer() {
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return {};
    std::string renderer;
    const EGLint config_wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, config_wanted, &config, 1, &configs) &&
        configs == 1) {
        EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_wanted);
        if (context != EGL_NO_CONTEXT) {
            if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
                if (const auto* name = glGetString(GL_RENDERER)) renderer = reinterpret_cast<const char*>(name);
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display, context);
        }
    }
    eglTerminate(display);
    return renderer;
}

// Compositing with GL is WebKitGTK's default, and right where a GPU draws it. Where GL is drawn in
// software (no GPU driver, many virtual machines) it costs more than it gives. Measured in this
// window under Xvfb on llvmpipe, without it: the search page with 240 results idles at 8.7 frames
// a second instead of 2.6, the settings drawer shows in 0.12 s instead of 0.8 s, the window's
// processes hold 286 MiB instead of 785 MiB on home and 313 MiB instead of 1.27 GiB after five
// pages, home content comes after 1.1 s instead of 6.4 s on a first start, and a 30-minute HLS
// playback keeps real time in 217-270 MiB instead of 378-430 MiB. So GL compositing stays on only
// where the renderer is a GPU's.
void choose_acceleration(WebKitSettings* settings) {
    const std::string renderer = gl_renderer();
    if (!is_software_gl_renderer(renderer)) {
        spdlog::info("GL renderer {}: the web view composites with GL", renderer);
        return;
    }
    spdlog::info("GL renderer {}: drawn in software, so the web view composites without GL",
                 renderer.empty() ? "(none)" : renderer);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// WebKit keeps what a page has finished with (the script heap's garbage and compiled code, style
// and glyph caches, decoded images) until its memory-pressure watch says the page process holds too
// much, and by default that is a large share of the machine's memory: after a search of 240
// results, the overlays and four more pages, the web process held 100 MiB more than on the home page
// it came back to, and kept it. With the watch set above an idle page (about 55 MiB of its own
// memory here) and below what those pages leave behind, it gives back the caches above 80 MiB and
// collects garbage too above 100 MiB: measured in this window under Xvfb, the window's processes
// then end 6-14% above home idle instead of 31-33%, at no cost to the idle frame rate or the
// overlays, and a five-minute HLS playback keeps real time at the same peak. It never ends the
// process. Where a page holds more than that for real (a large screen, a playing video), a release
// every few seconds costs little: releasing every second cost 0.02x of the frame rate and 20 ms of
// the drawer's opening.
WebKitWebContext* web_context_with_memory_watch(WebKitWebsiteDataManager* data) {
    constexpr unsigned kMemoryLimitMiB = 200;
    WebKitMemoryPressureSettings* watch = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(watch, kMemoryLimitMiB);
    webkit_memory_pressure_settings_set_strict_threshold(watch, 0.5);
    webkit_memory_pressure_settings_set_conservative_threshold(watch, 0.4);
    webkit_memory_pressure_settings_set_kill_threshold(watch, 0);
    webkit_memory_pressure_settings_set_poll_interval(watch, 5);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", watch, nullptr));
    webkit_memory_pressure_settings_free(watch);
    return context;
}

std::filesystem::path downloads_folder() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

gboolean decide_destination(WebKitDownload* download, const gchar* suggested) {
    const auto folder = downloads_folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto path = unique_download_path(folder, suggested ? suggested : "", [](const std::filesystem::path& p) {
        std::error_code e;
        return std::filesystem::exists(std::filesystem::symlink_status(p, e));
    });
    // Never overwrite: if the name was taken meanwhile the download fails and says so below.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, path.c_str());
    spdlog::info("saving download to {}", path.string());
    return TRUE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    gboolean decided = FALSE;
    if (guarded("choosing a download's destination", false, [&] {
            decided = decide_destination(download, suggested);
            return true;
        })) {
        return decided;
    }
    // Without a destination of ours the download is cancelled, never saved where WebKit likes.
    webkit_download_cancel(download);
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
    const char* dest = webkit_download_get_destination(download);
    spdlog::warn("download to {} failed: {}", dest ? dest : "(no destination)", error ? error->message : "unknown");
}

void on_download_finished(WebKitDownload* download, gpointer) {
    const char* dest = webkit_download_get_destination(download);
    spdlog::info("download saved: {}", dest ? dest : "");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE; // no default context menu; the page's own contextmenu handlers still run
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr; // new windows are refused; outside links go through "open-external"
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        webkit_permission_request_allow(request);
        return TRUE;
    }
    return FALSE; // every other kind keeps WebKitGTK's own default
}

// The page's side of a close: window.kelvoraFlush() resolves once what it must keep is stored.
// A page without it (another page, the failure notice) has nothing to wait for.
constexpr const char* kFlushScript = "return typeof window.kelvoraFlush === 'function' ? window.kelvoraFlush() : null;";

// One close-time flush, ended by the page's answer or by the time limit, whichever comes first.
// Shared by the script call's callback and the timer; each holds a reference until it has run.
struct PageFlush {
    std::function<void()> done;
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    guint timer = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool finished = false;

    long long elapsed_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    }

    void finish() {
        if (finished) return;
        finished = true;
        if (timer) g_source_remove(std::exchange(timer, 0u));
        g_cancellable_cancel(cancellable.get());
        // Later, so the web view is never released inside one of its own callbacks.
        Poster{}.post(std::move(done));
    }
};
using FlushRef = std::shared_ptr<PageFlush>;

void on_flushed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FlushRef> ref(static_cast<FlushRef*>(data));
    guarded("page flush answer", [&] {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        PageFlush& flush = **ref;
        if (!flush.finished) {
            if (error)
                spdlog::warn("the page could not be asked to save before closing: {}", error->message);
            else
                spdlog::info("the page finished saving before closing, in {} ms", flush.elapsed_ms());
            flush.finish();
        }
        g_clear_error(&error);
    });
}

gboolean on_flush_time_up(gpointer data) {
    PageFlush& flush = **static_cast<FlushRef*>(data);
    guarded("page flush limit", [&] {
        flush.timer = 0; // this source ends by returning G_SOURCE_REMOVE
        if (!flush.finished) spdlog::warn("the page did not finish saving within {} ms; closing", flush.elapsed_ms());
        flush.finish();
    });
    return G_SOURCE_REMOVE;
}

void release_flush(gpointer data) { delete static_cast<FlushRef*>(data); }

} // namespace

Result<std::unique_ptr<GtkWebView>> GtkWebView::create(const WebViewOptions& options, WebViewHandlers handlers) {
    std::unique_ptr<GtkWebView> self(new GtkWebView());
    self->handlers_ = std::move(handlers);
    self->start_url_ = options.url;
    close_descriptors_on_exec();

    std::error_code ec;
    const auto data_dir = options.storage_dir / "data";
    const auto cache_dir = options.storage_dir / "cache";
    std::filesystem::create_directories(data_dir, ec);
    if (!ec) std::filesystem::create_directories(cache_dir, ec);
    if (ec) spdlog::warn("browser storage folder {}: {}", options.storage_dir.string(), ec.message());

    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    if (!data) return err(std::string("无法创建浏览器数据存储"));
    self->context_.reset(web_context_with_memory_watch(data.get()));
    if (!self->context_) return err(std::string("无法创建 WebKitWebContext"));
    webkit_web_context_set_cache_model(self->context_.get(), WEBKIT_CACHE_MODEL_WEB_BROWSER);
    g_signal_connect(self->context_.get(), "download-started", G_CALLBACK(on_download_started), nullptr);

    self->content_.reset(webkit_user_content_manager_new());
    if (!webkit_user_content_manager_register_script_message_handler(self->content_.get(), "ipc")) {
        return err(std::string("无法注册页面消息通道"));
    }
    g_signal_connect(self->content_.get(), "script-message-received::ipc", G_CALLBACK(on_script_message), self.get());
    WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(self->content_.get(), bridge);
    webkit_user_script_unref(bridge);

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    WebKitSettings* s = settings.get();
    webkit_settings_set_enable_javascript(s, TRUE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
    webkit_settings_set_enable_mediasource(s, TRUE);
    webkit_settings_set_enable_fullscreen(s, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    choose_acceleration(s);

    // The setting above lifts the gesture rule, but WebKit's own autoplay policy still allows only
    // muted playback by default: the player starts with sound, as a click on a title asks for.
    GObjectPtr<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->context_.get(), "user-content-manager",
                                     self->content_.get(), "settings", s, "website-policies", policies.get(), nullptr));
    if (!view) return err(std::string("无法创建 WebKitWebView"));
    self->view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));

    const GdkRGBA background{options.background.r / 255.0, options.background.g / 255.0, options.background.b / 255.0,
                             options.background.a / 255.0};
    webkit_web_view_set_background_color(view, &background);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), self.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);

    webkit_web_view_load_uri(view, options.url.c_str());
    return self;
}

GtkWebView::~GtkWebView() {
    if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
    if (view_) {
        g_signal_handlers_disconnect_by_data(view_.get(), this);
        gtk_widget_destroy(GTK_WIDGET(view_.get()));
    }
}

void GtkWebView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    guarded("page message", [&] {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // Only texts are page messages; anything else the page posts is dropped.
        if (!value || !jsc_value_is_string(value) || !self->handlers_.page_message) return;
        GCharPtr text(jsc_value_to_string(value));
        self->handlers_.page_message(text.get() ? text.get() : "");
    });
}

gboolean GtkWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    gboolean handled = FALSE;
    if (guarded("navigation decision", false, [&] {
            handled = self->decide_policy(decision, type);
            return true;
        })) {
        return handled;
    }
    webkit_policy_decision_ignore(decision); // a navigation whose check failed is refused
    return TRUE;
}

gboolean GtkWebView::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        // WebKitGTK asks about a <a download> link as about a navigation (other engines start
        // the download without asking), and the page saves its backup that way from a blob it
        // made itself. A blob of an allowed origin is therefore always saved, never shown.
        if (uri && handlers_.navigation && std::string_view(uri).starts_with("blob:") &&
            handlers_.navigation(std::string_view(uri).substr(5))) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        const bool allowed = uri && (!handlers_.navigation || handlers_.navigation(uri));
        if (allowed) {
            webkit_policy_decision_use(decision);
        } else {
            spdlog::debug("navigation to {} cancelled", uri ? uri : "(none)");
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE; // responses: WebKitGTK shows what it can and downloads the rest
    }
}

void GtkWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    guarded("page load report", [&] {
        if (event == WEBKIT_LOAD_FINISHED && self->handlers_.load_finished) self->handlers_.load_finished();
    });
}

void GtkWebView::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    guarded("web process end report", [&] {
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->handlers_.process_ended) return;
        self->handlers_.process_ended(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                                         : "crashed");
    });
}

void GtkWebView::flush(std::chrono::milliseconds limit, std::function<void()> done) {
    auto flush = std::make_shared<PageFlush>();
    flush->done = std::move(done);
    // The limit is armed first: even a call that answers at once finds it there to cancel.
    flush->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()), on_flush_time_up,
                                      new FlushRef(flush), release_flush);
    webkit_web_view_call_async_javascript_function(view_.get(), kFlushScript, -1, nullptr, nullptr, nullptr,
                                                   flush->cancellable.get(), on_flushed, new FlushRef(flush));
}

void GtkWebView::reload() {
    // The history's current entry follows the page's route changes (hash and replaceState); the
    // view's own address reads empty once its web process is gone.
    WebKitBackForwardListItem* item =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_.get()));
    const char* shown = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
    if (!shown || !*shown) shown = webkit_web_view_get_uri(view_.get());
    const bool allowed = shown && *shown && (!handlers_.navigation || handlers_.navigation(shown));
    const std::string url = allowed ? std::string(shown) : start_url_;
    spdlog::info("loading {} again", url);
    webkit_web_view_load_uri(view_.get(), url.c_str());
}

void GtkWebView::show_failure(std::string_view html) {
    webkit_web_view_load_alternate_html(view_.get(), std::string(html).c_str(), start_url_.c_str(), nullptr);
}

} // namespace kelvo::desktop::platform
