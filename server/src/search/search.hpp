// The aggregated search of GET /api/search: its reply body and its entry point.
#pragma once

#include "kelvo/server/http_types.hpp"
#include "kelvo/server/result_types.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::server {

struct ServerState;

// The person a search keyword names, as the reply shows it.
struct PersonMatch {
    std::string id;
    std::string name;
    std::string english;
    std::string poster;
    std::uint64_t total_works = 0;
    std::uint64_t matched_works = 0;
};

// The reply of GET /api/search and the value kept in the search cache.
struct SearchReply {
    std::string query;
    std::uint64_t took_ms = 0;
    std::vector<VodResult> results;
    std::vector<SourceFailure> failures;
    std::uint64_t source_count = 0;
    std::optional<PersonMatch> person; // left out of the JSON when absent
};

void write_value(core::JsonWriter& w, const PersonMatch& person);
void write_value(core::JsonWriter& w, const SearchReply& reply);

// The whole search: 200 with a SearchReply, or 400 "缺少搜索关键词 wd".
asio::awaitable<Response> run_search(ServerState& state, const QueryMap& query);

// "pg" read as an unsigned 32-bit decimal (one leading "+" allowed), clamped to 1..max_page;
// anything else gives 1.
std::uint32_t read_page(const QueryMap& query, std::uint32_t max_page);

} // namespace kelvo::server
