// The library that a backup restores, built in memory so that library.json is written once.
#pragma once

#include "kelvo/core/library.hpp"

#include <cstdint>

namespace kelvo::server {

// The library a backup's lists give: entries keep the backup's order; an empty
// id is filled as a saved history entry or an added favourite would fill it;
// of entries that share an id only the first stays (favourites included, which
// one-by-one toggling would drop in pairs); the history keeps its first 120
// entries and the favourites their first 500; every `updatedAt` and `addedAt`
// becomes `now` (seconds since 1970).
core::Library restore_library(core::Library backup, std::uint64_t now);

} // namespace kelvo::server
