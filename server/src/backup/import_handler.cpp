// POST /api/import: applies the readable members of a backup document (settings,
// sources, library), each on its own, and replies with the stored state.
#include "backup/library_restore.hpp"
#include "http/handlers.hpp"
#include "http/json_body.hpp"
#include "http/reply.hpp"
#include "kelvo/core/json_tree_read.hpp"
#include "kelvo/core/records.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/server/server.hpp"
#include "settings/cache_dir_change.hpp"
#include "state/blocking.hpp"

#include "kelvo/core/clock.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace kelvo::server {
namespace {

template <class T> std::optional<T> read_member(const nlohmann::json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end()) return std::nullopt;
    auto value = core::read_json_tree<T>(*it);
    if (!value) return std::nullopt;
    return std::move(value).value();
}

// Settings and sources come in through bodies of at most 2 MiB of their own, which the store
// makes at most about 2 MiB of settings and 11 MiB of sources (short entries gain an id, a name
// and their switch). A backup member past that was not written by this program; storing it could
// make a backup too large to read back, so it is passed over like an unreadable one.
constexpr std::size_t kMaxSettingsBytes = kMaxJsonBody + 1024;
constexpr std::size_t kMaxSourcesBytes = std::size_t{12} << 20;
constexpr std::size_t kStoredEntryGrowth = 64; // a generated id, the unnamed name, "enabled":true

bool fits_the_store(const core::Settings& settings) { return core::json_text(settings).size() <= kMaxSettingsBytes; }

bool fits_the_store(const core::SourcesConfig& sources) {
    const std::size_t entries = sources.vod.size() + sources.live.size();
    return core::json_text(sources).size() + kStoredEntryGrowth * entries <= kMaxSourcesBytes;
}

// The reader keeps a node of some 150 bytes for every value: a body of 48 MiB of tiny values would
// take gigabytes. The largest backup the program writes holds about 720,000 values (sources of
// 116,000 shortest entries from one 2 MiB body, the full library, the settings); more is refused
// before parsing. Counted by the commas and openings outside strings.
constexpr std::size_t kMaxBackupValues = 1'000'000;

bool has_too_many_values(std::string_view body) {
    std::size_t values = 1;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == ',' || c == '[' || c == '{') {
            if (++values > kMaxBackupValues) return true;
        }
    }
    return false;
}

// The reader's refusals, as the page shows them: the error body with a text for the user.
Response refusal_for_page(const Response& refusal) {
    if (refusal.status == 413) return error_reply(413, "备份文件超过 48 MiB，无法导入");
    if (refusal.status == 415) return error_reply(415, "导入请求必须是 JSON 格式");
    return error_reply(refusal.status, "备份文件无法读取");
}

} // namespace

// The members of a backup that can be applied, read from the body.
struct Members {
    std::optional<core::Settings> settings;
    std::optional<core::SourcesConfig> sources;
    std::optional<core::Library> library;
};

asio::awaitable<Response> import_handler(ServerState& state, Request& request) {
    if (auto refusal = check_json_body(request, kMaxBackupBody)) co_return refusal_for_page(*refusal);
    if (co_await run_blocking(state, [&request] { return has_too_many_values(request.body); }))
        co_return error_reply(413, "备份文件中的条目过多，无法导入");
    // A backup may run to tens of megabytes: it is parsed and read on the pool, off the worker.
    auto read = co_await run_blocking(state, [&request]() -> Result<Members, std::string> {
        auto body = core::read_json<nlohmann::json>(std::string_view(request.body));
        if (!body) return err(body.error().located());
        const nlohmann::json& doc = body.value();
        Members m;
        if (!doc.is_object()) return m;
        m.settings = read_member<core::Settings>(doc, "settings");
        if (m.settings && !fits_the_store(*m.settings)) m.settings.reset();
        m.sources = read_member<core::SourcesConfig>(doc, "sources");
        if (m.sources && !fits_the_store(*m.sources)) m.sources.reset();
        m.library = read_member<core::Library>(doc, "library");
        return m;
    });
    if (!read) co_return error_reply(400, "备份文件不是有效的 JSON：" + read.error());
    Members& members = read.value();
    auto& store = *state.store;

    if (auto& settings = members.settings) {
        // The same rule as the settings route: a folder that is not an absolute
        // path never becomes the cache folder; the stored one stays.
        settings->cache_dir = normalize_cache_dir(settings->cache_dir);
        if (!settings->cache_dir.empty() && !is_absolute_cache_dir(settings->cache_dir))
            settings->cache_dir = store.settings_snapshot().cache_dir;
        co_await run_blocking(state, [&] { store.save_settings(std::move(*settings)); });
    }
    if (auto& sources = members.sources) {
        co_await run_blocking(state, [&] { store.replace_sources(std::move(*sources)); });
        clear_caches_after_import(state);
    }
    if (auto& library = members.library) {
        auto rebuilt =
            co_await run_blocking(state, [&] { return restore_library(std::move(*library), core::unix_seconds()); });
        co_await run_blocking(state, [&] { store.replace_library(std::move(rebuilt)); });
    }

    // Keys in byte order at every level.
    co_return write_json_reply(
        200,
        [&](core::JsonWriter& w) {
            w.begin_object().key("library");
            write_value(w, store.library_snapshot());
            w.key("settings");
            write_value(w, store.settings_snapshot());
            w.key("sources");
            write_value(w, store.sources_snapshot());
            w.end_object();
        },
        kSortedReplyForm);
}

} // namespace kelvo::server
