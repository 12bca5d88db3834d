// Category browsing of GET /api/category: its reply body and its entry point.
#pragma once

#include "kelvo/server/http_types.hpp"
#include "kelvo/server/result_types.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::server {

struct ServerState;

// The reply of GET /api/category and the value kept in the category cache.
struct CategoryReply {
    std::string section;
    std::string title;
    std::string subtitle;
    std::uint32_t page = 1;
    bool has_more = false;
    std::uint64_t total = 0;
    std::vector<VodResult> results;
    std::vector<SourceFailure> failures;
    std::vector<CategoryProvider> providers;
    std::uint64_t took_ms = 0;
};

void write_value(core::JsonWriter& w, const CategoryReply& reply);

// The whole category request: 200 with a CategoryReply, or 400 "未知的分类分区".
asio::awaitable<Response> run_category(ServerState& state, const QueryMap& query);

// The kind a listing item looks like from its type text and remarks:
// "anime", "variety", "doc", "movie", "tv" or "other".
std::string_view guess_kind(std::string_view type_text, std::string_view remarks);

} // namespace kelvo::server
