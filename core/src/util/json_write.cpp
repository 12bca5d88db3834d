// Compact and indented JSON text of the stored and reply forms.
#include "kelvo/core/json_write.hpp"

namespace kelvo::core {
namespace {

// nlohmann writes floats with its own locale-independent shortest round-trip
// conversion and appends ".0" to whole values, which is the form we need.
template <class J> std::string dump(const J& doc, int indent) {
    return doc.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

} // namespace

std::string dump_compact(const nlohmann::ordered_json& doc) { return dump(doc, -1); }
std::string dump_compact(const nlohmann::json& doc) { return dump(doc, -1); }
std::string dump_indented(const nlohmann::ordered_json& doc) { return dump(doc, 2); }
std::string dump_indented(const nlohmann::json& doc) { return dump(doc, 2); }

} // namespace kelvo::core
