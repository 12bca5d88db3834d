// Reading the home feed's query: which sections, and which of them are forced.
#include "home/home_feed.hpp"

namespace kelvo::server {

HomeRequest read_home_request(const QueryMap& query) {
    HomeRequest req;
    auto section = query.find("section");
    if (section != query.end() && core::find_feed_section(section->second) != nullptr) {
        req.ids.push_back(section->second);
    } else {
        for (const auto& spec : core::feed_section_table()) req.ids.emplace_back(spec.key);
    }
    if (auto refresh = query.find("refresh"); refresh != query.end()) {
        const std::string& v = refresh->second;
        req.refresh_all = v == "1" || v == "true" || v == "all";
        req.refresh_hot = v == "hot";
    }
    return req;
}

} // namespace kelvo::server
