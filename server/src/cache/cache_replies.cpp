// JSON forms of the cache tab's replies.
#include "cache/cache_replies.hpp"

#include <array>

namespace kelvo::server {
namespace {

// Turns the cache tab's four reply structs into JSON objects: a constant table per struct ties
// each member to its key, and the matching write_value overload passes value and table to
// core::write_record.
constexpr auto kInfoFields = std::to_array<core::Field<CacheInfo>>({
    core::field<&CacheInfo::dir>("dir"),
    core::field<&CacheInfo::default_dir>("defaultDir"),
    core::field<&CacheInfo::custom>("custom"),
    core::field<&CacheInfo::exists>("exists"),
    core::field<&CacheInfo::files>("files"),
    core::field<&CacheInfo::bytes>("bytes"),
});

// `info` is a whole CacheInfo, so its keys sit one level down, beside `removed`.
constexpr auto kClearFields = std::to_array<core::Field<CacheClearReply>>({
    core::field<&CacheClearReply::info>("info"),
    core::field<&CacheClearReply::removed>("removed"),
});

constexpr auto kOpenFields = std::to_array<core::Field<CacheOpenReply>>({
    core::field<&CacheOpenReply::dir>("dir"),
    core::field<&CacheOpenReply::ok>("ok"),
});

// `dir` is an optional, which lets the reply tell no choice from a chosen path.
constexpr auto kPickFields = std::to_array<core::Field<CachePickReply>>({
    core::field<&CachePickReply::dir>("dir"),
});

} // namespace

// Overloads in the structs' own namespace are found by argument-dependent lookup.
void write_value(core::JsonWriter& w, const CacheInfo& info) { core::write_record(w, info, kInfoFields); }
void write_value(core::JsonWriter& w, const CacheClearReply& reply) { core::write_record(w, reply, kClearFields); }
void write_value(core::JsonWriter& w, const CacheOpenReply& reply) { core::write_record(w, reply, kOpenFields); }
void write_value(core::JsonWriter& w, const CachePickReply& reply) { core::write_record(w, reply, kPickFields); }

} // namespace kelvo::server
