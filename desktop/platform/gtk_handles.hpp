// RAII owners for GLib/GObject handles of the GTK backend (never included outside platform/gtk_*).
#pragma once

#include <glib-object.h>

#include <utility>

namespace kelvo::desktop::platform {

// Owns one reference of a GObject; no copies, moves hand the reference over.
template <class T> class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a *_new() result or an explicit g_object_ref).
    explicit GObjectPtr(T* owned) : p_(owned) {}
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& o) noexcept {
        if (this != &o) reset(std::exchange(o.p_, nullptr));
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset(T* owned = nullptr) {
        if (p_) g_object_unref(p_);
        p_ = owned;
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// Owns a g_malloc'd string.
class GCharPtr {
  public:
    explicit GCharPtr(gchar* owned) : p_(owned) {}
    GCharPtr(const GCharPtr&) = delete;
    GCharPtr& operator=(const GCharPtr&) = delete;
    ~GCharPtr() { g_free(p_); }
    const gchar* get() const { return p_; }

  private:
    gchar* p_;
};

} // namespace kelvo::desktop::platform
