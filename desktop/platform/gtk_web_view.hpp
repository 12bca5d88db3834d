// GTK backend: the one WebKitGTK web view with the shell's settings, page bridge and handlers.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gtk_handles.hpp"
#include "platform/window.hpp"

namespace kelvo::desktop::platform {

class GtkWebView {
  public:
    GtkWebView(const GtkWebView&) = delete;
    GtkWebView& operator=(const GtkWebView&) = delete;
    ~GtkWebView(); // destroys the widget (the web process ends with it)

    // Builds the web view (not yet in a container) and starts loading options.url.
    static Result<std::unique_ptr<GtkWebView>> create(const WebViewOptions& options, WebViewHandlers handlers);

    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }

    // Window::flush_page, reload_page and show_page_failure for this web view.
    void flush(std::chrono::milliseconds limit, std::function<void()> done);
    void reload();
    void show_failure(std::string_view html);

  private:
    GtkWebView() = default;
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

    WebViewHandlers handlers_;
    std::string start_url_;
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitUserContentManager> content_;
    GObjectPtr<WebKitWebView> view_;
};

} // namespace kelvo::desktop::platform
