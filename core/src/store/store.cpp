// Opening the store, snapshots, settings saves and the image-cache folder.
#include "stored_file.hpp"

#include "kelvo/core/records.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/core/text.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace kelvo::core {
namespace {

namespace fs = std::filesystem;
using detail::StoredFile;

// Reads one stored record; a damaged file is moved aside and nullopt returned
// (the caller takes its fallback). `absent` tells the missing case apart.
template <class T> std::optional<T> load(const fs::path& path, bool& absent) {
    StoredFile file = detail::read_stored_file(path);
    // Written on each call that gets past the read, so a caller reusing one flag must copy it
    // before the next load overwrites it.
    absent = file.state == StoredFile::State::Absent;
    if (absent) return std::nullopt;
    if (file.state == StoredFile::State::Unreadable) {
        detail::move_aside(path, file.error);
        return std::nullopt;
    }
    // A file can be read in full and still fail here, for example when its JSON is cut short; it
    // is then moved aside like one the system would not let us read.
    auto parsed = read_json<T>(file.text);
    if (!parsed) {
        detail::move_aside(path, parsed.error().located());
        return std::nullopt;
    }
    return std::move(parsed).value();
}

} // namespace

// Members are initialised in the order the class declares them, so data_dir_ has to stay declared
// ahead of the three file members built from it. The parameter data_dir is already moved from by
// then.
Store::Store(fs::path data_dir, Settings settings, SourcesConfig sources, Library library)
    : data_dir_(std::move(data_dir)), settings_(std::move(settings)), settings_file_(data_dir_ / "settings.json"),
      sources_(std::move(sources)), sources_file_(data_dir_ / "sources.json"), library_(std::move(library)),
      library_file_(data_dir_ / "library.json") {}

// The folder must exist before anything is loaded or written, and old temporaries go before this
// store starts any write of its own. Settings and library fall back to default values whether
// their file is missing or damaged; sources tell the two cases apart.
std::shared_ptr<Store> Store::open(std::optional<fs::path> given) {
    fs::path dir = given ? std::move(*given) : find_data_dir();
    detail::create_data_dir(dir);
    // Saves cut short by a kill leave their temporary files; nothing else writes those names.
    detail::remove_stale_temporaries(dir, {"settings.json", "sources.json", "library.json"});

    bool absent = false;
    Settings settings = load<Settings>(dir / "settings.json", absent).value_or(Settings{});
    auto sources = load<SourcesConfig>(dir / "sources.json", absent);
    // Taken now because loading the library below sets the flag again.
    const bool write_default_sources = absent;
    if (absent) sources = default_sources();
    Library library = load<Library>(dir / "library.json", absent).value_or(Library{});

    // A damaged sources file leaves the optional empty, so the store starts with an empty
    // configuration and the defaults are not written. value_or copies here, which keeps *sources
    // usable for the write below.
    std::shared_ptr<Store> store(
        new Store(dir, std::move(settings), sources.value_or(SourcesConfig{}), std::move(library)));
    if (write_default_sources) {
        std::uint64_t change = 0;
        {
            std::lock_guard lock(store->sources_mutex_);
            change = store->sources_file_.next_change();
        }
        store->sources_file_.write(change, json_text(*sources, {.indented = true}));
    }
    return store;
}

Settings Store::settings_snapshot() const {
    std::lock_guard lock(settings_mutex_);
    return settings_;
}

SourcesConfig Store::sources_snapshot() const {
    std::lock_guard lock(sources_mutex_);
    return sources_;
}

// Both lists are counted under one lock, so the two numbers describe the same state even while
// another thread replaces the sources.
Store::EnabledCounts Store::enabled_source_counts() const {
    const auto enabled = [](const auto& s) { return s.enabled; };
    std::lock_guard lock(sources_mutex_);
    return {static_cast<std::size_t>(std::count_if(sources_.vod.begin(), sources_.vod.end(), enabled)),
            static_cast<std::size_t>(std::count_if(sources_.live.begin(), sources_.live.end(), enabled))};
}

Library Store::library_snapshot() const {
    std::lock_guard lock(library_mutex_);
    return library_;
}

// The change number is taken in the same locked block that updates settings_, so the numbers
// follow the order of the updates in memory. The slow write runs after the lock is released, and
// the writer drops a copy that arrives late. The caller gets the normalised settings back, not
// what it passed in.
Settings Store::save_settings(Settings s) {
    s = normalize_settings(std::move(s));
    std::uint64_t change = 0;
    {
        std::lock_guard lock(settings_mutex_);
        settings_ = s;
        change = settings_file_.next_change();
    }
    settings_file_.write(change, json_text(s, {.indented = true}));
    return s;
}

// A cache_dir of nothing but white space counts as unset. The folder is only named here, not
// created.
fs::path Store::image_cache_dir() const {
    std::string dir = trimmed(settings_snapshot().cache_dir);
    if (!dir.empty()) return fs::path(dir);
    return data_dir_ / "imgcache";
}

} // namespace kelvo::core
