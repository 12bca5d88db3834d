// Replacing a file whole, so that a reader or a crash never sees half of it.
#pragma once

#include "kelvo/core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo::core {

// Writes `text` to `target` through a temporary file in the same folder, created exclusively with
// a fresh unpredictable name and mode 0600, flushed to disk, then renamed over the target. On any
// failure the target is left as it was and the temporary file removed; the error names the step
// and the system's reason.
//
// The temporary is named "<stem>.XXXXXX.tmp" (the target without its extension; six letters or
// digits in place of the X's), or after `temporary_template` when one is given: a path ending in
// "XXXXXX" or containing "XXXXXX" followed by a fixed tail.
Result<Unit, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view text);
Result<Unit, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view text,
                                                std::string temporary_template);

// The "<stem>." that every default temporary name of `target` begins with.
std::string atomic_temporary_prefix(const std::filesystem::path& target);

} // namespace kelvo::core
