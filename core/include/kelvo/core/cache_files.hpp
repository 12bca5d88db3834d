// Names of the files the image cache keeps in its folder.
#pragma once

#include <string_view>

namespace kelvo::core {

// True for exactly 16 hexadecimal digits (either case), or those followed by ".mime".
bool is_cache_file_name(std::string_view name) noexcept;

// True for the temporary name of a cache file being written: a cache file name, ".tmp-", then one
// or more letters, digits or "-" (what an interrupted write leaves behind).
bool is_cache_temporary_name(std::string_view name) noexcept;

} // namespace kelvo::core
