// The user's library records: watch history entries, favourites and the document holding both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::core {

// One history entry: the last point reached in one work.
struct WatchRecord {
    std::string id;
    std::string title;
    std::string poster;
    std::string kind;
    std::string year;
    std::string score;
    std::string source_id;           // sourceId
    std::string source_name;         // sourceName
    std::string vod_id;              // vodId
    std::uint64_t group_index = 0;   // groupIndex
    std::string group_name;          // groupName
    std::uint64_t episode_index = 0; // episodeIndex
    std::string episode_name;        // episodeName
    double position = 0.0;
    double duration = 0.0;
    std::uint64_t updated_at = 0; // updatedAt, seconds since 1970

    friend bool operator==(const WatchRecord&, const WatchRecord&) = default;
};

// One favourite work.
struct Favorite {
    std::string id;
    std::string title;
    std::string poster;
    std::string kind;
    std::string year;
    std::string score;
    std::string remarks;
    std::string source_id;      // sourceId
    std::string source_name;    // sourceName
    std::string vod_id;         // vodId
    std::uint64_t added_at = 0; // addedAt, seconds since 1970

    friend bool operator==(const Favorite&, const Favorite&) = default;
};

// The document of library.json. Both lists newest first.
struct Library {
    std::vector<WatchRecord> history;
    std::vector<Favorite> favorites;

    friend bool operator==(const Library&, const Library&) = default;
};

// Limits applied when an entry is added (never when reading or removing).
inline constexpr std::size_t kHistoryLimit = 120;
inline constexpr std::size_t kFavoritesLimit = 500;
// The longest a text of an added entry is kept, measured as it is written in JSON (escapes
// included, quotes not). With the list limits this bounds the library's part of a backup, so
// that every backup the program writes can be read back (see the import's body limit).
inline constexpr std::size_t kEntryTextBytes = 4096;

// Cuts each text of the entry to its longest start, on a character boundary, whose written form
// fits kEntryTextBytes. Shorter texts stay as they are.
void cap_entry_texts(WatchRecord& entry);
void cap_entry_texts(Favorite& entry);

} // namespace kelvo::core
