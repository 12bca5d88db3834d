// Compact JSON text of a tree.
#include "kelvo/core/json_write.hpp"

namespace kelvo::core {

// nlohmann writes floats with its own locale-independent shortest round-trip conversion and
// appends ".0" to whole values, which is the form we need.
std::string dump_compact(const nlohmann::json& doc) {
    return doc.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

} // namespace kelvo::core
