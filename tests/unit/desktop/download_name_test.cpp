// Download destinations: the suggested name, numbered when taken, never outside the folder.
#include "download_name.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kelvo::desktop {
namespace {

TEST(UniqueDownloadPath, Table) {
    const std::filesystem::path dir = "/home/u/Downloads";
    const struct {
        const char* suggested;
        std::set<std::string> taken; // file names already in the folder
        const char* expected;
    } rows[] = {
        {"kelvora-backup-20260101-120000.json", {}, "kelvora-backup-20260101-120000.json"},
        {"kelvora-backup-1.json", {"kelvora-backup-1.json"}, "kelvora-backup-1 (1).json"},
        {"b.json", {"b.json", "b (1).json", "b (2).json"}, "b (3).json"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
        {"README", {"README"}, "README (1)"},
        {".profile", {".profile"}, ".profile (1)"},
        {"../../.bashrc", {}, ".bashrc"},
        {"a/b\\c.json", {}, "c.json"},
        {"", {}, "download"},
        {"..", {"download"}, "download (1)"},
    };
    for (const auto& row : rows) {
        const auto path = unique_download_path(dir, row.suggested, [&](const std::filesystem::path& p) {
            EXPECT_EQ(p.parent_path(), dir) << row.suggested;
            return row.taken.count(p.filename().string()) > 0;
        });
        EXPECT_EQ(path, dir / row.expected) << row.suggested;
    }
}

} // namespace
} // namespace kelvo::desktop
