// The replies of the cache tab's routes: the folder's statistics and what clearing, opening and
// choosing a folder report.
#pragma once

#include "kelvo/core/json_record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kelvo::server {

// GET /api/cache, in declaration order; inside the clearing reply, in key order with it.
struct CacheInfo {
    std::string dir;
    std::string default_dir;
    bool custom = false; // the settings name a folder of their own
    bool exists = false;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// The replies below are written in key order (kSortedReplyForm), as they always were.

// POST /api/cache/clear.
struct CacheClearReply {
    CacheInfo info;
    std::uint64_t removed = 0;
};

// POST /api/cache/open.
struct CacheOpenReply {
    std::string dir;
    bool ok = true;
};

// POST /api/cache/pick: the folder chosen, null when the chooser gave none.
struct CachePickReply {
    std::optional<std::string> dir;
};

void write_value(core::JsonWriter& w, const CacheInfo& info);
void write_value(core::JsonWriter& w, const CacheClearReply& reply);
void write_value(core::JsonWriter& w, const CacheOpenReply& reply);
void write_value(core::JsonWriter& w, const CachePickReply& reply);

} // namespace kelvo::server
