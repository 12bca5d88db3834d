// The stored records as nlohmann trees, read back from their written text.
#include "kelvo/core/records.hpp"

namespace kelvo::core {
namespace {

// Builds nlohmann trees from records by writing each record as JSON text and parsing that text
// again. A tree therefore follows the written form, and lacks the fields the writers skip when
// unset, at the cost of a full write and parse per call. J picks the tree type, and parse runs
// with its default settings, so text it can't parse would throw.
template <class J, class T> J tree_of(const T& value) { return J::parse(json_text(value)); }

} // namespace

nlohmann::ordered_json to_ordered_json(const Settings& s) { return tree_of<nlohmann::ordered_json>(s); }
nlohmann::ordered_json to_ordered_json(const VodSource& s) { return tree_of<nlohmann::ordered_json>(s); }
nlohmann::ordered_json to_ordered_json(const LiveSource& s) { return tree_of<nlohmann::ordered_json>(s); }
nlohmann::ordered_json to_ordered_json(const SourcesConfig& s) { return tree_of<nlohmann::ordered_json>(s); }
nlohmann::ordered_json to_ordered_json(const WatchRecord& r) { return tree_of<nlohmann::ordered_json>(r); }
nlohmann::ordered_json to_ordered_json(const Favorite& f) { return tree_of<nlohmann::ordered_json>(f); }
nlohmann::ordered_json to_ordered_json(const Library& l) { return tree_of<nlohmann::ordered_json>(l); }
nlohmann::ordered_json to_ordered_json(const std::vector<WatchRecord>& history) {
    return tree_of<nlohmann::ordered_json>(history);
}
nlohmann::ordered_json to_ordered_json(const std::vector<Favorite>& favorites) {
    return tree_of<nlohmann::ordered_json>(favorites);
}
// Unlike ordered_json, which keeps the keys in the order they were written, the plain json type
// holds them sorted by name.
nlohmann::json to_json_tree(const Settings& s) { return tree_of<nlohmann::json>(s); }
nlohmann::json to_json_tree(const SourcesConfig& s) { return tree_of<nlohmann::json>(s); }
nlohmann::json to_json_tree(const Library& l) { return tree_of<nlohmann::json>(l); }

} // namespace kelvo::core
