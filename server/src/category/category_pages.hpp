// The two listing requests of category browsing: one class page, and a latest page of one kind.
#pragma once

#include "kelvo/core/cms.hpp"
#include "kelvo/server/time_scale.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kelvo::server {

using PageItems = Result<std::vector<core::VodItem>, core::CmsError>;

// Class `type_id`'s page of the site (ac=videolist, t, pg) under 7 s times `scale`; refusals read
// as a search's. Wrapped in optional so that many can be gathered; always set.
boost::asio::awaitable<std::optional<PageItems>> fetch_category_page(core::HttpClient client, core::VodSource site,
                                                                     std::string type_id, std::uint32_t page,
                                                                     TimeScale scale);

// The site's plain listing page under 6.5 s times `scale`, keeping the items whose guessed kind
// is `kind`.
boost::asio::awaitable<std::optional<PageItems>> fetch_latest_of_kind(core::HttpClient client, core::VodSource site,
                                                                      std::string kind, std::uint32_t page,
                                                                      TimeScale scale);

} // namespace kelvo::server
