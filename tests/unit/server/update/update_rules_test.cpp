// The updater's pure rules: manifest reading, versions, the manifest address, trust, notes, names.
#include "kelvo/core/manifest.hpp"
#include "kelvo/server/update.hpp"
#include "kelvo/test/test_server.hpp"
#include "update/installer_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace kelvo::server::update;
using kelvo::core::Manifest;
using kelvo::core::read_json;

// Copies the list into plain strings, which GoogleTest can compare with a vector and print when
// they differ.
std::vector<std::string> lines_of(const kelvo::core::TextList& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.size(); ++i) out.emplace_back(list[i]);
    return out;
}

// Sets KELVO_UPDATE_URL for one scope (nullopt: unset) and restores the test's default (unset).
struct UpdateUrl {
    // An empty string and nullopt are different cases: the first leaves the variable set but
    // empty, the second removes it. setenv copies the text, so the argument needn't outlive the
    // constructor.
    explicit UpdateUrl(const std::optional<std::string>& value) {
        if (value)
            ::setenv("KELVO_UPDATE_URL", value->c_str(), 1);
        else
            ::unsetenv("KELVO_UPDATE_URL");
    }
    // Unsets the variable whatever it held before, so two of these must not be nested: the end of
    // the inner one would also undo the outer one. The environment belongs to the whole process,
    // so no other thread should be using it meanwhile.
    ~UpdateUrl() { ::unsetenv("KELVO_UPDATE_URL"); }
};

// The reader takes values as they stand: the spaces around " v2.0 " survive, and the size may go
// up to the largest 64-bit number. Unknown keys such as "extra" are skipped, and the number among
// the notes is dropped without an error.
TEST(ManifestReader, KeepsValuesAndDefaultsMissingKeys) {
    auto full = read_json<Manifest>(R"( {"version":" v2.0 ","publishedAt":"2026-01-02","mandatory":true,
        "minSupportedVersion":"1.0","notes":["a",1],"size":18446744073709551615,"sha256":"AB",
        "downloadUrl":"https://x/a.run","portableUrl":"https://x/p.AppImage","extra":{"k":null}} )");
    // The message after << is evaluated only when the assertion fails, so error() is never asked
    // of a successful result.
    ASSERT_TRUE(full) << full.error().located();
    EXPECT_EQ(full->version, " v2.0 ");
    EXPECT_EQ(full->published_at, "2026-01-02");
    EXPECT_TRUE(full->mandatory);
    EXPECT_EQ(full->min_supported_version, "1.0");
    EXPECT_EQ(lines_of(full->notes), (std::vector<std::string>{"a"}));
    EXPECT_EQ(full->size, UINT64_MAX);
    EXPECT_EQ(full->download_url, "https://x/a.run");
    EXPECT_EQ(full->portable_url, "https://x/p.AppImage");

    // The array form gives the fields in table order, the notes fifth; a "notes" deeper down is
    // no release note.
    auto listed = read_json<Manifest>(R"(["2.0","",false,"",["n1",2,"n2"],7])");
    ASSERT_TRUE(listed) << listed.error().located();
    EXPECT_EQ(lines_of(listed->notes), (std::vector<std::string>{"n1", "n2"}));
    // The array may stop early. Its six values reach as far as the size, and the remaining fields
    // keep their defaults.
    EXPECT_EQ(listed->size, 7u);
    auto nested = read_json<Manifest>(R"({"version":"2.0","x":["y"],"notes":["a"],"z":{"notes":["no"]}})");
    ASSERT_TRUE(nested) << nested.error().located();
    EXPECT_EQ(lines_of(nested->notes), (std::vector<std::string>{"a"}));

    // The version alone makes a complete manifest; without it the reader refuses, as the first row
    // of the next test shows.
    auto bare = read_json<Manifest>(R"({"version":"1.1.0"})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->mandatory);
    EXPECT_TRUE(bare->notes.empty());
    EXPECT_EQ(bare->size, 0u);
    EXPECT_EQ(bare->sha256, "");
}

TEST(ManifestReader, RefusesMalformedManifests) {
    struct Row {
        std::string body;
        // Text that must occur somewhere in the located error. Some rows give a single word,
        // others the whole message with its position.
        std::string names;
    };
    // A column is counted from 1, and for a repeated key it is that of the key's closing quote. In
    // the "channel" row, 37 characters come before the second "channel", and its 9 characters end
    // at column 46. Unknown keys may not repeat either. In the nesting row, 26 characters come
    // before the first bracket, so column 153 is the 127th of the 130.
    const std::vector<Row> rows = {
        {R"({"notes":"x"})", "version"},
        {R"({"version":"2.0","version":"3.0"})", "duplicate field `version`"},
        {R"({"version":"2.0","size":1,"size":2})", "duplicate field `size`"},
        {R"({"version":"2.0","channel":"a","x":1,"channel":"a"})", "duplicate field `channel` at line 1 column 46"},
        {R"({"channel":[],"channel":{},"version":"2.0"})", "duplicate field `channel`"},
        {R"({"version":"2.0","publishedAt":null})", "null"},
        {R"({"version":null})", "null"},
        {R"({"version":"2.0","downloadUrl":null})", "null"},
        {R"({"version":"2.0","size":-1})", "size"},
        {R"({"version":"2.0","size":1.5})", "size"},
        {R"({"version":"2.0","size":"10"})", "size"},
        {R"({"version":"2.0","size":18446744073709551616})", "size"},
        {R"({"version":"2.0","mandatory":"yes"})", "mandatory"},
        {R"({"version":"2.0"} {})", "line 1"},
        {R"({"version":"2.0"},)", "line 1"},
        {"", "line"},
        // Inside the members, where the reader keeps nothing but the notes: the same words as ever.
        {R"({"version":["2.0"]})", "version: invalid type: sequence, expected a string at line 1 column 12"},
        {R"({"version":"2.0","x":[1,{"k":tru}]})", "x[1].k: expected ident at line 1 column 33"},
        {R"({"version":"2.0","notes":["a",]})", "notes: trailing comma at line 1 column 31"},
        {R"({"version":"2.0","notes":"a","notes":["b"]})", "duplicate field `notes` at line 1 column 36"},
        {R"({"version":"2.0","size":{"a":1}})", "size: invalid type: map, expected u64 at line 1 column 25"},
        {R"({"version":"2.0","notes":["a","\ud800"]})",
         "notes[1]: lone leading surrogate in hex escape at line 1 column 37"},
        {R"({"version":"2.0","mandatory":[true]})",
         "mandatory: invalid type: sequence, expected a boolean at line 1 column 30"},
        {R"({"version":"2.0","x":{"y":)" + std::string(130, '[') + std::string(130, ']') + "}}",
         "recursion limit exceeded at line 1 column 153"},
        {R"(["2.0","",false,"",["n"],0,"","","",1])", "trailing characters at line 1 column 37"},
        {R"(["2.0","",false,"",["n"],-1])", "[5]: invalid value: integer `-1`, expected u64 at line 1 column 27"},
        {R"(["2.0",[1,2],false])", "[1]: invalid type: sequence, expected a string at line 1 column 8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        auto read = read_json<Manifest>(row.body);
        // Must stop the test on an unexpected success, since the next line reads the error, which
        // exists only after a refusal.
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().located().find(row.names), std::string::npos) << read.error().located();
    }
}

// Both tables rest on the same idea: a version is at most four numbers, and whatever can't be read
// as a number counts as 0.
TEST(VersionRules, ParseAndCompare) {
    using V = std::vector<std::uint64_t>;
    struct Row {
        std::string text;
        V parts;
    };
    // White space is trimmed, then leading lower-case "v"s, and the rest is split at ".", "-" and
    // "+". So "1.2.3-beta.4" splits into 1, 2, 3, beta, 4; the first four are kept and "beta"
    // becomes 0. A capital "V" isn't stripped, which turns "V1" into 0. A part that overflows 64
    // bits is 0 too, and empty text gives a single 0.
    const std::vector<Row> parsed = {
        {"1.2.3-beta.4", {1, 2, 3, 0}},
        {"2.0.0+7", {2, 0, 0, 7}},
        {"V1.2", {0, 2}},
        {"vv1.2", {1, 2}},
        {"1..2", {1, 0, 2}},
        {"1.2.3.4.5", {1, 2, 3, 4}},
        {"1.", {1, 0}},
        {"", {0}},
        {"\u3000 v007.1 \n", {7, 1}},
        {"18446744073709551615.18446744073709551616", {UINT64_MAX, 0}},
        {"1.x", {1, 0}},
        {"1.+2", {1, 0, 2}},
    };
    for (const auto& row : parsed) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_version(row.text), row.parts);
    }

    struct Cmp {
        std::string a, b;
        bool newer;
    };
    // Parts are compared as numbers, so 1.10.0 is newer than 1.9.9, and missing parts count as 0,
    // so 1.1 equals 1.1.0.0. "1.1.0-beta" reads as 1, 1, 0, 0 and equals the plain release. In
    // "1.1.0.5.9" the fifth part is dropped, which leaves it equal to 1.1.0.5.
    const std::vector<Cmp> compared = {
        {"1.10.0", "1.9.9", true},      {"1.1", "1.1.0.0", false},  {"1.1.0.0", "1.1", false},
        {"1.1.0-beta", "1.1.0", false}, {"1.1.0.1", "1.1.0", true}, {"1.1.0", "1.1.0.1", false},
        {"2", "1.99.99.99", true},      {"v1.1.1", "1.1.0", true},  {"1.1.0.5.9", "1.1.0.5", false},
    };
    for (const auto& row : compared) {
        SCOPED_TRACE(row.a + " vs " + row.b);
        EXPECT_EQ(is_newer_version(row.a, row.b), row.newer);
    }
}

TEST(ManifestAddress, EnvironmentRuleWithSafeSchemesOnly) {
    struct Row {
        std::optional<std::string> env;
        std::string address;
    };
    // Read from the code rather than written out, so the rows hold whatever the default address
    // is.
    const std::string fallback = default_manifest_url();
    const std::vector<Row> rows = {
        {std::nullopt, fallback},
        {"", fallback},
        {"https://updates.example.org/m.json", "https://updates.example.org/m.json"},
        {"http://127.0.0.1:9000/m.json?x=1", "http://127.0.0.1:9000/m.json?x=1"},
        {"http://localhost:9000/m.json", "http://localhost:9000/m.json"},
        {"http://[::1]:9000/m.json", "http://[::1]:9000/m.json"},
        {"  http://127.0.0.1:9000/m.json", "  http://127.0.0.1:9000/m.json"}, // used as it stands
        {"HTTPS://updates.example.org/m.json", fallback},
        {"ftp://updates.example.org/m.json", fallback},
        {"http://updates.example.org/m.json", fallback}, // plain http off this machine
        {"http://127.0.0.1.example.org/m.json", fallback},
        {"http://127.0.0.1@updates.example.org/m.json", fallback}, // the host is after the "@"
        {"http://128.0.0.1/m.json", fallback},
        {"https:///m.json", fallback},
        {"https://updates.example.org/\xFF", fallback}, // not valid UTF-8
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.env.value_or("(unset)"));
        // Has to be a named object that lives across the call below. It goes at the end of each
        // iteration, so no row sees the address of the one before.
        UpdateUrl env(row.env);
        EXPECT_EQ(update_manifest_url(), row.address);
    }
    // The default manifest lies under the allowed site, and the release page is the same prefix
    // plus "#download", so changing the prefix moves that page as well.
    EXPECT_TRUE(fallback.starts_with(allowed_site_prefix()));
    EXPECT_EQ(release_page(), allowed_site_prefix() + "#download");
}

TEST(TrustedDownloads, AllowedSiteOrTheManifestOrigin) {
    const std::string site = allowed_site_prefix();
    struct Row {
        std::optional<std::string> env;
        std::string url;
        bool trusted;
    };
    // An address passes if it starts with the allowed site or with the origin of the manifest
    // address in use. The origin is compared as text up to its slash, so another port, upper-case
    // letters or a longer host name fail. In the last row the http manifest address is itself
    // refused, so its origin never counts.
    const std::vector<Row> rows = {
        {std::nullopt, site + "downloads/Kelvora-2.0.run", true},
        {std::nullopt, site, true},
        {std::nullopt, "https://mirror.example.org/Kelvora-2.0.run", false},
        {std::nullopt, "", false},
        {"https://updates.example.org/channel/m.json", "https://updates.example.org/any/K.run", true},
        {"https://updates.example.org/channel/m.json", "https://updates.example.org.evil.test/K.run", false},
        {"https://updates.example.org/channel/m.json", "https://UPDATES.example.org/K.run", false},
        {"https://updates.example.org", "https://updates.example.org/K.run", true},
        {"http://127.0.0.1:9000/m.json", "http://127.0.0.1:9000/K.run", true},
        {"http://127.0.0.1:9000/m.json", "http://127.0.0.1:9001/K.run", false},
        {"http://127.0.0.1:9000/m.json", site + "K.run", true},
        {"  http://127.0.0.1:9000/m.json", "http://127.0.0.1:9000/K.run", false}, // origin keeps the spaces
        {"http://updates.example.org/m.json", "http://updates.example.org/K.run", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.env.value_or("(unset)") + " -> " + row.url);
        UpdateUrl env(row.env);
        EXPECT_EQ(is_trusted_download_url(row.url), row.trusted);
    }
}

TEST(ReleaseNotes, TextsBecomeLines) {
    struct Row {
        std::string json;
        std::vector<std::string> lines;
    };
    // One string is split into lines; leading spaces and markers are removed and blank lines
    // dropped. Only the start of a line is stripped, so "**bold**" becomes "bold**". An array is
    // treated differently: its strings are kept unchanged, even empty ones, and other elements are
    // skipped. Notes of any other JSON type give an empty list and don't spoil the manifest.
    const std::vector<Row> rows = {
        {R"("- fixed playback\r\n\n• new dialog\n**bold**")", {"fixed playback", "new dialog", "bold**"}},
        {R"(" *-• mixed markers \n  \n\t- ")", {"mixed markers"}},
        {R"("one")", {"one"}},
        {R"(["first", "", 3, " spaced ", null, ["x"], {"k":"y"}])", {"first", "", " spaced "}},
        {R"("one\u000Atwo")", {"one", "two"}},
        {R"({"a":"b"})", {}},
        {R"({"a":"b","a":["c"]})", {}}, // keys inside the notes may repeat
        {"null", {}},
        {"true", {}},
        {"42", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        auto read = read_json<Manifest>(R"({"version":"2.0","notes":)" + row.json + "}");
        ASSERT_TRUE(read) << read.error().located();
        EXPECT_EQ(lines_of(read->notes), row.lines);
    }
}

TEST(InstallerName, FromTheDownloadAddress) {
    // 116 letters plus ".run" make 120 bytes, the longest name accepted; one more letter is
    // refused.
    const std::string long_stem(116, 'a');
    struct Row {
        std::string url;
        std::optional<std::string> name;
    };
    // The name is the last path segment in front of the "?", so the slash inside "token=abc/def"
    // plays no part. The extension matches in either case and is kept as written. A "#" isn't cut
    // off, so "k.run#frag" fails on its ending. Percent signs and non-ASCII bytes are refused, not
    // decoded.
    const std::vector<Row> rows = {
        {"https://h/d/Kelvora-2.0.run", "Kelvora-2.0.run"},
        {"https://h/d/Setup.RUN?token=abc/def", "Setup.RUN"},
        {"https://h/d/Kelvora_2.0-x86_64.AppImage", "Kelvora_2.0-x86_64.AppImage"},
        {"https://h/d/k.appimage", "k.appimage"},
        {"https://h/download.php?id=3", std::nullopt},
        {"https://h/d/setup.exe", std::nullopt},
        {"https://h/d/setup.run.sig", std::nullopt},
        {"https://h/d/", std::nullopt},
        {"https://h/d/Kelvora%202.run", std::nullopt},
        {"https://h/d/K\xC3\xA9.run", std::nullopt},
        {"https://h/d/k.run#frag", std::nullopt},
        {"https://h/d/" + long_stem + ".run", long_stem + ".run"}, // 120 bytes
        {"https://h/d/" + long_stem + "a.run", std::nullopt},      // 121 bytes
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(installer_file_name(row.url), row.name);
    }
    // An empty name passes this check, so a true result doesn't mean that there is a name.
    EXPECT_TRUE(is_valid_installer_name(""));
    EXPECT_FALSE(is_valid_installer_name("a b.run"));
}

// Only the updater's own part files go: regular files named after an installer plus ".part".
// A symbolic link of that name stays (its target too), and so does a folder.
TEST(StalePartFiles, RemovesOnlyTheUpdatersOwn) {
    namespace fs = std::filesystem;
    kelvo::test::TempDir home;
    const fs::path updates = home.path() / "updates";
    // Holds the targets of the links, outside the folder to be cleaned, so that a removal that
    // followed a link would show here.
    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directories(updates);
    fs::create_directories(elsewhere / "kept");
    auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };
    // The first three are an installer name plus ".part", with the extension in either case, and
    // must go. The others stay: "A.run" is a complete installer, "x.part" has no installer
    // extension before ".part", and "A.run.part.1" doesn't end in ".part".
    for (const char* name : {"A.run.part", "b-2.0.AppImage.part", "C.RUN.part", "A.run", "x.part", "A.run.part.1"})
        touch(updates / name);
    touch(elsewhere / "target.run");
    // The names of both links and of the folder below would qualify for removal, so only the kind
    // of entry can save them.
    fs::create_symlink(elsewhere / "target.run", updates / "Link.run.part");
    fs::create_directory_symlink(elsewhere / "kept", updates / "Dir.run.part");
    fs::create_directory(updates / "Folder.run.part");

    remove_stale_part_files(updates);

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(updates)) left.push_back(entry.path().filename().string());
    // The iterator gives no fixed order. Sorting compares bytes, which puts upper-case names
    // before "x.part" in the expected list.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"A.run", "A.run.part.1", "Dir.run.part", "Folder.run.part",
                                              "Link.run.part", "x.part"}));
    EXPECT_TRUE(fs::exists(elsewhere / "target.run"));
    EXPECT_TRUE(fs::exists(elsewhere / "kept"));
    remove_stale_part_files(home.path() / "missing"); // no folder: nothing to do
}

} // namespace
