// The data-folder store: settings, source lists and library held in memory and
// kept in settings.json, sources.json and library.json.
#pragma once

#include "kelvo/core/library.hpp"
#include "kelvo/core/settings.hpp"
#include "kelvo/core/sources.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelvo::core {

// The data folder when none is given: KELVO_HOME when set and not blank (used
// untrimmed), else $XDG_DATA_HOME/Kelvora, else ~/.local/share/Kelvora, else ./Kelvora.
std::filesystem::path find_data_dir();

// Outcome of `Store::toggle_favorite`.
struct ToggleOutcome {
    bool added = false;
    Library library;
};

// Orders the writes of one stored file. Each change takes a number under the
// lock that guards its in-memory value; the write then runs under this
// object's own mutex and is skipped when a newer change has already reached
// the disk, so an older copy never lands after a newer one, and the
// in-memory lock is never held across the disk work.
class OrderedFileWriter {
  public:
    explicit OrderedFileWriter(std::filesystem::path target) : target_(std::move(target)) {}
    // Called under the value's lock: the number of the change being made.
    std::uint64_t next_change() noexcept { return ++changes_; }
    // Writes `text` unless a later change has been written already; logs a failure.
    void write(std::uint64_t change, const std::string& text);
    const std::filesystem::path& target() const noexcept { return target_; }

  private:
    std::filesystem::path target_;
    std::uint64_t changes_ = 0; // guarded by the value's lock
    std::mutex write_mutex_;
    std::uint64_t written_ = 0; // guarded by write_mutex_
};

// Shared by every handler for the life of the server; never copied.
//
// Every operation is safe from any thread. The operations that change a value
// write its file (temporary file, fsync, rename) before they return and may
// block on the disk for a few milliseconds: server handlers call them on the
// blocking pool, not on a worker thread. No operation reports a failure: a
// failed write is logged and the new value stays in memory.
class Store {
  public:
    // Finds (or takes) the data folder, creates it 0700, reads the three files.
    // A file that exists but cannot be read as its record is moved aside as
    // "<name>.bad-<unix seconds>" and its fallback used. Never fails.
    static std::shared_ptr<Store> open(std::optional<std::filesystem::path> data_dir = std::nullopt);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::filesystem::path& data_dir() const noexcept { return data_dir_; }

    Settings settings_snapshot() const;
    SourcesConfig sources_snapshot() const;
    // How many video and live sources are enabled, without copying the lists.
    struct EnabledCounts {
        std::size_t vod = 0;
        std::size_t live = 0;
    };
    EnabledCounts enabled_source_counts() const;
    Library library_snapshot() const;

    // Normalises (`normalize_settings`), stores, writes settings.json; returns the stored value.
    Settings save_settings(Settings s);
    // cacheDir trimmed when not blank, else <data_dir>/imgcache. Does not create it.
    std::filesystem::path image_cache_dir() const;

    // Cleans both lists (addresses, names, notes, unique ids across both lists),
    // stores them, writes sources.json; returns the cleaned lists.
    SourcesConfig replace_sources(SourcesConfig incoming);

    // The library operations; each returns a copy of the library after the change.
    Library clear_history();
    Library remove_history(const std::string& id);
    Library upsert_history(WatchRecord entry);
    Library clear_favorites();
    Library remove_favorite(const std::string& id);
    ToggleOutcome toggle_favorite(Favorite fav);
    // Makes `restored` the whole library and writes library.json once (backup import).
    Library replace_library(Library restored);

  private:
    Store(std::filesystem::path data_dir, Settings settings, SourcesConfig sources, Library library);
    template <class Change> Library change_library(Change&& change);

    const std::filesystem::path data_dir_;

    mutable std::mutex settings_mutex_;
    Settings settings_;
    OrderedFileWriter settings_file_;

    mutable std::mutex sources_mutex_;
    SourcesConfig sources_;
    OrderedFileWriter sources_file_;

    mutable std::mutex library_mutex_;
    Library library_;
    OrderedFileWriter library_file_;
};

// Same as Store::open.
inline std::shared_ptr<Store> open_store(std::optional<std::filesystem::path> data_dir = std::nullopt) {
    return Store::open(std::move(data_dir));
}

} // namespace kelvo::core
