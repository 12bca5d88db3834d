// GTK backend: the undecorated main window, its edge resizing, the page-started move, geometry.
#include <gtk/gtk.h>

#include <spdlog/spdlog.h>

#include <cmath>
#include <memory>
#include <string>

#include "gtk_guard.hpp"
#include "gtk_handles.hpp"
#include "gtk_web_view.hpp"
#include "platform/window.hpp"

namespace kelvo::desktop::platform {
namespace {

// Width of the invisible band along the window's edges where a press resizes instead of
// reaching the page (the window has no frame of its own to grab), in logical pixels.
constexpr double kResizeBorder = 6;

// The resize edge under a point of a width x height window, if any.
std::optional<GdkWindowEdge> edge_at(double x, double y, int width, int height) {
    const bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
    const bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
        return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
        return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
        return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
        return "se-resize";
    case GDK_WINDOW_EDGE_NORTH:
        return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH:
        return "s-resize";
    case GDK_WINDOW_EDGE_WEST:
        return "w-resize";
    default:
        return "e-resize";
    }
}

class GtkMainWindow final : public Window {
  public:
    explicit GtkMainWindow(GtkWidget* window) : window_(window) {
        g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    }
    ~GtkMainWindow() override {
        web_view_.reset();
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }

  private:
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
    GdkWindowState state() const {
        GdkWindow* w = gtk_widget_get_window(window_);
        return w ? gdk_window_get_state(w) : GdkWindowState(0);
    }
    bool may_resize() const {
        return !(state() & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED));
    }

    double scale_factor_impl() const override { return gtk_widget_get_scale_factor(window_); }

    std::optional<MonitorRect> primary_monitor_impl() const override {
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(gtk_widget_get_display(window_), 0, 0);
        if (!monitor) return std::nullopt;
        GdkRectangle r;
        gdk_monitor_get_geometry(monitor, &r); // in GTK's logical pixels
        const int s = gdk_monitor_get_scale_factor(monitor);
        return MonitorRect{r.x * s, r.y * s, r.width * s, r.height * s};
    }

    void set_inner_size_impl(LogicalSize size) override {
        gtk_window_resize(gtk_window(), static_cast<int>(std::lround(size.width)),
                          static_cast<int>(std::lround(size.height)));
    }

    void set_outer_position_impl(PhysicalPosition pos) override {
        // GTK positions windows in logical pixels; its scale factors are whole numbers.
        const double s = scale_factor_impl();
        gtk_window_move(gtk_window(), static_cast<int>(std::floor(pos.x / s)), static_cast<int>(std::floor(pos.y / s)));
    }

    void minimize_impl() override { gtk_window_iconify(gtk_window()); }
    bool is_maximized_impl() const override { return gtk_window_is_maximized(gtk_window()); }
    void maximize_impl() override { gtk_window_maximize(gtk_window()); }
    void restore_impl() override { gtk_window_unmaximize(gtk_window()); }

    // The page asks for a move on its mouse-down; the move itself starts only once the pointer
    // travels with the button still held, so a click or double click on the title bar reaches
    // the page whole (a window manager that takes the pointer at once would swallow it).
    void begin_drag_impl() override {
        if (press_.held && press_.button == GDK_BUTTON_PRIMARY) press_.drag_armed = true;
    }

    void set_fullscreen_impl(bool enter) override {
        if (enter)
            gtk_window_fullscreen(gtk_window());
        else
            gtk_window_unfullscreen(gtk_window());
    }

    bool is_visible_impl() const override { return gtk_widget_get_visible(window_); }
    void show_impl() override { gtk_widget_show(window_); }

    void bring_to_front_impl() override {
        if (!gtk_widget_get_visible(window_) || (state() & GDK_WINDOW_STATE_ICONIFIED)) return;
        if (gtk_window_is_active(gtk_window())) return;
        gtk_window_present_with_time(gtk_window(), gtk_get_current_event_time());
    }

    void on_close_request_impl(std::function<void()> handler) override { close_handler_ = std::move(handler); }

    Result<Unit> create_web_view_impl(const WebViewOptions& options, WebViewHandlers handlers) override {
        auto view = GtkWebView::create(options, std::move(handlers));
        if (!view) return err(std::move(view).error());
        web_view_ = std::move(view).value();
        GtkWidget* widget = web_view_->widget();
        gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
        // Connected before WebKit's own class handlers run, so an edge press can be kept from the page.
        g_signal_connect(widget, "button-press-event", G_CALLBACK(on_press), this);
        g_signal_connect(widget, "button-release-event", G_CALLBACK(on_release), this);
        g_signal_connect(widget, "motion-notify-event", G_CALLBACK(on_motion), this);
        gtk_container_add(GTK_CONTAINER(window_), widget);
        gtk_widget_show(widget);
        return Unit{};
    }

    bool has_web_view_impl() const override { return web_view_ != nullptr; }
    void focus_web_view_impl() override {
        if (web_view_) gtk_widget_grab_focus(web_view_->widget());
    }
    void close_web_view_impl() override {
        if (web_view_) g_signal_handlers_disconnect_by_data(web_view_->widget(), this);
        web_view_.reset();
    }
    void flush_page_impl(std::chrono::milliseconds limit, std::function<void()> done) override {
        if (web_view_)
            web_view_->flush(limit, std::move(done));
        else
            Poster{}.post(std::move(done));
    }
    void reload_page_impl() override {
        if (web_view_) web_view_->reload();
    }
    void show_page_failure_impl(std::string_view html) override {
        if (web_view_) web_view_->show_failure(html);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkMainWindow*>(data);
        guarded("window close request", [&] {
            if (self->close_handler_) self->close_handler_();
        });
        return TRUE; // the shell closes the web view and ends the loop itself
    }

    static gboolean on_press(GtkWidget* widget, GdkEventButton* e, gpointer data) {
        auto* self = static_cast<GtkMainWindow*>(data);
        if (e->type != GDK_BUTTON_PRESS) return FALSE; // double and triple clicks go to the page
        if (e->button == GDK_BUTTON_PRIMARY && self->may_resize()) {
            if (auto edge = edge_at(e->x, e->y, gtk_widget_get_allocated_width(widget),
                                    gtk_widget_get_allocated_height(widget))) {
                gtk_window_begin_resize_drag(self->gtk_window(), *edge, e->button, static_cast<int>(e->x_root),
                                             static_cast<int>(e->y_root), e->time);
                return TRUE;
            }
        }
        self->press_ = {true, false, e->button, e->x, e->y, e->x_root, e->y_root};
        return FALSE;
    }

    static gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer data) {
        auto* self = static_cast<GtkMainWindow*>(data);
        if (e->button == self->press_.button) self->press_.held = self->press_.drag_armed = false;
        return FALSE;
    }

    static gboolean on_motion(GtkWidget* widget, GdkEventMotion* e, gpointer data) {
        auto* self = static_cast<GtkMainWindow*>(data);
        Press& p = self->press_;
        if (p.held && p.drag_armed &&
            gtk_drag_check_threshold(widget, static_cast<int>(p.x), static_cast<int>(p.y), static_cast<int>(e->x),
                                     static_cast<int>(e->y))) {
            p.held = p.drag_armed = false;
            gtk_window_begin_move_drag(self->gtk_window(), static_cast<int>(p.button), static_cast<int>(p.x_root),
                                       static_cast<int>(p.y_root), e->time);
            return TRUE;
        }
        if (!p.held) self->update_edge_cursor(widget, e->x, e->y);
        return FALSE;
    }

    // Shows a resize cursor along the edges; elsewhere the page's own cursor is left alone.
    void update_edge_cursor(GtkWidget* widget, double x, double y) {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk) return;
        std::optional<GdkWindowEdge> edge;
        if (may_resize()) {
            edge = edge_at(x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
        }
        if (edge == cursor_edge_) return;
        cursor_edge_ = edge;
        if (edge) {
            GObjectPtr<GdkCursor> cursor(gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name(*edge)));
            gdk_window_set_cursor(gdk, cursor.get());
        } else {
            gdk_window_set_cursor(gdk, nullptr);
        }
    }

    struct Press {
        bool held = false;
        bool drag_armed = false;
        guint button = 0;
        double x = 0, y = 0, x_root = 0, y_root = 0;
    };

    GtkWidget* window_;
    std::unique_ptr<GtkWebView> web_view_;
    std::function<void()> close_handler_;
    Press press_;
    std::optional<GdkWindowEdge> cursor_edge_;
};

// The icon as a pixbuf; nullptr when the bytes do not make a square RGBA image.
GdkPixbuf* icon_pixbuf(std::span<const std::uint8_t> rgba, int size) {
    if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return nullptr;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

} // namespace

Result<std::unique_ptr<Window>> EventLoop::create_window(const WindowOptions& options) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!widget) return err(std::string("gtk_window_new failed"));
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_decorated(window, FALSE); // the page draws its own title bar
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_set_default_size(window, options.width, options.height);
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The theme's own window colour (light grey, or dark grey with prefer-dark) must never show
    // around or before the page.
    const auto& bg = options.background;
    const std::string css = "window { background-color: rgba(" + std::to_string(bg.r) + "," + std::to_string(bg.g) +
                            "," + std::to_string(bg.b) + "," + std::to_string(bg.a / 255.0) + "); }";
    GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    if (gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    if (GdkPixbuf* icon = icon_pixbuf(options.icon_rgba, options.icon_size)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    } else {
        spdlog::warn("window icon rejected; the window has none");
    }
    // Not realized here: GTK then takes the size and place set before the first show as the
    // window's own (realizing early left the web view at the creation size on first map).
    return std::unique_ptr<Window>(std::make_unique<GtkMainWindow>(widget));
}

} // namespace kelvo::desktop::platform
