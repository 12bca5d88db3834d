// Key of the detail cache for one item of one video source.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::server {

// The source id and the item id joined by "|", the source id preceded by its
// length: ids that themselves hold "|" ("a|b" + "c" and "a" + "b|c") never
// share a key.
inline std::string detail_cache_key(std::string_view source_id, std::string_view item_id) {
    std::string key = std::to_string(source_id.size());
    key += ':';
    key += source_id;
    key += '|';
    key += item_id;
    return key;
}

} // namespace kelvo::server
