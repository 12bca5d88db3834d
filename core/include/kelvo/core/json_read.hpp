// Failures of reading a typed record from JSON text or from a JSON tree.
#pragma once

#include <cstddef>
#include <string>

namespace kelvo::core {

// One failed read. The message texts follow the reader's fixed forms
// ("missing field `url`", "duplicate field `theme`", "invalid type: null,
// expected a boolean", ...); read from text they end with the position.
struct JsonReadError {
    enum class Kind {
        Syntax, // not well-formed JSON, trailing characters, an array form with too many values
        Data,   // well-formed JSON that does not fit the record
    };
    Kind kind = Kind::Data;
    // Where the failure was raised, from the top down: keys joined by ".", list
    // positions as "[i]" (vod[1].enabled). Empty at the top of the document.
    std::string path;
    // The reader's message, without position.
    std::string message;
    // 1-based line and the column (bytes into that line) at which the reader
    // stood; 0 when read from a JSON tree.
    std::size_t line = 0;
    std::size_t column = 0;

    // The message, followed by " at line L column C" when read from text.
    std::string text() const;
    // text(), preceded by the path and ": " when the path is not empty.
    std::string located() const;
};

} // namespace kelvo::core
