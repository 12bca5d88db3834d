// The image-cache folder: reading and writing entries, statistics and clearing. Blocking calls:
// run them on the server's blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace kelvo::server {

struct CacheEntry {
    std::string bytes;
    std::string type;
};

// A cached image: its file (not empty) and the type from its sidecar, "image/jpeg" when the
// sidecar is missing or unreadable. nullopt when there is no usable image file.
std::optional<CacheEntry> read_cache_entry(const std::filesystem::path& folder, const std::string& key);

// Stores an image: the folder is created when missing, then the sidecar and then the image are
// each written to a temporary name and renamed into place, so a reader never sees a torn image.
// Failures are ignored (the next request fetches again).
void write_cache_entry(const std::filesystem::path& folder, const std::string& key, const std::string& bytes,
                       const std::string& type);

struct CacheCount {
    bool exists = false;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Counts the regular files of `folder` whose names are cache file names or temporaries of
// interrupted writes (they take room in the folder all the same).
CacheCount count_cache_files(const std::filesystem::path& folder);

// Removes the cache files of `folder` and the temporaries of interrupted writes; returns how many
// were removed. Other files stay.
std::uint64_t remove_cache_files(const std::filesystem::path& folder);

// Removes the temporaries that writes cut short by the end of the process left in `folder`. Run at
// start-up, before any write of this process.
void remove_cache_temporaries(const std::filesystem::path& folder);

// Creates `folder` with its missing parents. The folder itself, when this creates it, is given
// mode 0700 whatever the umask; parents get the usual mode. An existing folder is left as it is.
std::error_code create_cache_folder(const std::filesystem::path& folder);

} // namespace kelvo::server
