// Rendering of a failed record read.
#include "kelvo/core/json_read.hpp"

namespace kelvo::core {

std::string JsonReadError::text() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string JsonReadError::located() const {
    if (path.empty()) return text();
    return path + ": " + text();
}

} // namespace kelvo::core
