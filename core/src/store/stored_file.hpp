// Reading, moving aside and replacing the store's files.
#pragma once

#include "kelvo/core/result.hpp"

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvo::core::detail {

struct StoredFile {
    enum class State { Absent, Read, Unreadable };
    State state = State::Absent;
    std::string text;  // Read: the whole file
    std::string error; // Unreadable: why
};

// Only a file that does not exist is Absent; any other failure is Unreadable.
StoredFile read_stored_file(const std::filesystem::path& path);

// Moves a file that could not be read as its record to "<name>.bad-<unix seconds>"
// (a numbered variant when that exists), so that the next save cannot destroy
// it, and logs a warning.
void move_aside(const std::filesystem::path& path, std::string_view why);

// Removes the temporary files that writes of `names` (file names in `dir`) left behind when the
// process was killed half-way: regular files named as `write_file_atomically` names them
// ("<stem>.XXXXXX.tmp"), nothing else. Failures are logged and otherwise ignored.
void remove_stale_temporaries(const std::filesystem::path& dir, std::initializer_list<std::string_view> names);

// Creates `dir` (mode 0700) and its missing parents; an existing folder is left as it is.
void create_data_dir(const std::filesystem::path& dir);

} // namespace kelvo::core::detail
