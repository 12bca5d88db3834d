// One collection-site keyword search under a time limit, and its items as merge cards.
#pragma once

#include "kelvo/core/cms.hpp"
#include "kelvo/server/merge.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::server {

using SiteItems = Result<std::vector<core::VodItem>, core::CmsError>;

// search_vod_source under `limit` (already scaled) from its start; running out gives the reply error "请求超时".
// The result is wrapped in optional only so that many can be gathered; it is always set.
boost::asio::awaitable<std::optional<SiteItems>> search_one_source(core::HttpClient client, core::VodSource source,
                                                                   std::string keyword, std::uint32_t page,
                                                                   std::chrono::milliseconds limit);

std::vector<MergeCard> cards_of(const std::vector<core::VodItem>& items, const core::VodSource& source);

// The merge input of one site's outcome; a failure becomes its display text.
SourceResult outcome_of(const core::VodSource& source, SiteItems items);

} // namespace kelvo::server
