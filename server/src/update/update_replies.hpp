// The replies of the update routes, written in key order (kSortedReplyForm) as they always were.
#pragma once

#include "kelvo/core/json_record.hpp"

#include <cstdint>
#include <string>

namespace kelvo::server::update {

// GET /api/update/check.
struct CheckReply {
    std::string current_version;
    std::string latest_version;
    bool has_update = false;
    bool mandatory = false;
    core::TextList notes;
    std::string published_at;
    std::uint64_t size = 0;
    std::string sha256;
    std::string download_url; // empty unless trusted
    std::string portable_url; // empty unless trusted
    bool download_available = false;
    std::string release_page;
    std::uint64_t checked_at = 0; // unix seconds
};

// POST /api/update/download: the verified installer on disk.
struct DownloadReply {
    bool ok = true;
    std::string path;
    std::string version;
    std::uint64_t size = 0;
    std::string sha256;
    bool cached = false; // an earlier download was verified and kept
};

// POST /api/update/install: the installer has started (now or by an earlier request).
struct InstallReply {
    bool installing = true;
    bool ok = true;
};

void write_value(core::JsonWriter& w, const CheckReply& reply);
void write_value(core::JsonWriter& w, const DownloadReply& reply);
void write_value(core::JsonWriter& w, const InstallReply& reply);

} // namespace kelvo::server::update
