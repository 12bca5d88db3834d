// The data-folder store: folder rule, first start, fallbacks and side files of
// damaged files, settings normalisation, atomic ordered writes.
#include "kelvo/core/records.hpp"
#include "kelvo/core/store.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace kelvo::core;

namespace {

// Binary mode, so comparisons see the exact bytes. A missing file reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Gives only the permission bits, or 0 when the file cannot be examined, which then differs from
// the modes the tests expect.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Sorted, because a directory iterator promises no order; lists compared with this result must be
// sorted too.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kelvo-store-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        // Two levels below root_ and not created here, so that opening the store has to make the
        // folders. root_ itself gives tests a place outside the store's folder.
        dir_ = root_ / "data" / "Kelvora";
        log_ = std::make_shared<std::ostringstream>();
        // The sink keeps a reference to the stream, not a copy, so log_ must live as long as the
        // logger is in use.
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*log_);
        previous_ = spdlog::default_logger();
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    }
    void TearDown() override {
        // The default logger is global to the process. It is put back before log_ goes away, so
        // later tests do not log into a destroyed stream.
        spdlog::set_default_logger(previous_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::shared_ptr<Store> open() { return open_store(dir_); }
    std::string log() const { return log_->str(); }

    fs::path root_, dir_;
    std::shared_ptr<std::ostringstream> log_;
    std::shared_ptr<spdlog::logger> previous_;
};

// Remembers the named variables and restores them in the destructor, which also runs when a test
// returns early from a failed ASSERT.
struct EnvGuard {
    explicit EnvGuard(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            const char* v = std::getenv(n);
            // The value is copied, since a later setenv may invalidate the pointer from getenv.
            // nullopt marks a variable that was not set, as opposed to one set to an empty string.
            saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvGuard() {
        for (auto& [n, v] : saved) v ? ::setenv(n.c_str(), v->c_str(), 1) : ::unsetenv(n.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

} // namespace

// A usable KELVO_HOME is taken exactly as given, even with a trailing space, and nothing is
// appended. If it is empty or only spaces, XDG_DATA_HOME is next, provided it is an absolute path,
// and last comes .local/share under HOME; these two get "Kelvora" appended.
TEST(DataDir, EnvironmentRule) {
    EnvGuard guard({"KELVO_HOME", "XDG_DATA_HOME", "HOME"});
    struct Case {
        const char* kelvo_home; // nullptr: unset
        const char* xdg;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"/srv/kelvo", "/xdg", "/srv/kelvo"},
        {"/srv/kelvo ", nullptr, "/srv/kelvo "},
        {"   ", "/xdg", "/xdg/Kelvora"},
        {"\xE3\x80\x80\xC2\xA0", "/xdg", "/xdg/Kelvora"},
        {"", "/xdg", "/xdg/Kelvora"},
        {nullptr, "", "/home/u/.local/share/Kelvora"},
        {nullptr, "relative/xdg", "/home/u/.local/share/Kelvora"},
        {"\xFF/bad", nullptr, "/home/u/.local/share/Kelvora"},
        {"/srv/\xF5\x90\x80", nullptr, "/home/u/.local/share/Kelvora"},
        {"/srv/\xED\xA0\x80", nullptr, "/home/u/.local/share/Kelvora"},
    };
    ::setenv("HOME", "/home/u", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kelvo_home ? c.kelvo_home : "(unset)");
        // Both variables are set or unset for every case, so nothing carries over from the case
        // before.
        c.kelvo_home ? ::setenv("KELVO_HOME", c.kelvo_home, 1) : ::unsetenv("KELVO_HOME");
        c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(find_data_dir(), fs::path(c.expected));
    }
}

TEST_F(StoreTest, FirstStartWritesOnlyTheDefaultSourceList) {
    auto store = open();
    EXPECT_EQ(store->data_dir(), dir_);
    EXPECT_EQ(mode_of(dir_), 0700u);
    // Settings and library start from their defaults in memory and get no file until something is
    // saved.
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"sources.json"});
    EXPECT_EQ(mode_of(dir_ / "sources.json"), 0600u);
    std::string text = read_file(dir_ / "sources.json");
    EXPECT_EQ(text, json_text(default_sources(), {.indented = true}));
    // The text ends with the closing brace, without a final newline.
    EXPECT_EQ(text.back(), '}');
    // A source without a note leaves the key out instead of writing an empty value.
    EXPECT_EQ(text.find("\"note\""), std::string::npos);
    auto defaults = default_sources();
    EXPECT_EQ(defaults.vod.size(), 6u);
    EXPECT_EQ(defaults.live.size(), 3u);
    EXPECT_EQ(defaults.vod.front().id, "vod-liangzi");
    EXPECT_EQ(defaults.live.front().id, "live-zbds");
    EXPECT_EQ(store->sources_snapshot(), defaults);
    EXPECT_EQ(store->settings_snapshot(), Settings{});
    EXPECT_EQ(store->library_snapshot(), Library{});

    // Deleting sources.json brings the default list back at the next start.
    store->replace_sources(SourcesConfig{});
    // An emptied list is a valid choice and survives a restart; only a missing file brings the
    // defaults back.
    EXPECT_TRUE(open()->sources_snapshot().vod.empty());
    fs::remove(dir_ / "sources.json");
    EXPECT_EQ(open()->sources_snapshot(), defaults);
}

TEST_F(StoreTest, ValidButEmptyFilesAreUsedAsTheyAre) {
    fs::create_directories(dir_);
    // An empty array is accepted like an empty object, unknown keys such as "x" are ignored, and
    // whitespace around the value is allowed.
    for (const char* text : {"{}", "[]", " \n{\"vod\":[],\"x\":1}\r\n"}) {
        SCOPED_TRACE(text);
        write_file(dir_ / "sources.json", text);
        write_file(dir_ / "settings.json", text);
        auto store = open();
        EXPECT_EQ(store->sources_snapshot(), SourcesConfig{});
        EXPECT_EQ(store->settings_snapshot(), Settings{});
        // Opening must not rewrite a readable file, so even odd spacing stays byte for byte.
        EXPECT_EQ(read_file(dir_ / "sources.json"), text);
    }
    write_file(dir_ / "settings.json", R"({"theme":"purple"})");
    // Loading does not normalise: "purple" is kept as read, although saving the same value turns
    // it into "midnight".
    EXPECT_EQ(open()->settings_snapshot().theme, "purple");
}

TEST_F(StoreTest, DamagedFilesAreMovedAsideBeforeTheFallbackTakesOver) {
    struct Case {
        const char* file;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"sources.json", R"({"vod":[{"id":"a","name":"n"}]})"},
        {"sources.json", "\xEF\xBB\xBF{}"},
        {"settings.json", R"({"theme":"ivory"}x)"},
        {"settings.json", R"({"skipIntroSecs":1.5})"},
        {"library.json", R"({"history":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.text);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // A valid, empty source list goes in first, so the default list stays out of the settings
        // and library cases. In the sources cases the next line overwrites it.
        write_file(dir_ / "sources.json", "{}");
        write_file(dir_ / c.file, c.text);
        // Taken before the store opens, as the lower bound for the time in the side file's name.
        auto before =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        auto store = open();
        EXPECT_EQ(store->sources_snapshot(), SourcesConfig{}); // both lists empty, not the default list
        EXPECT_EQ(store->settings_snapshot(), Settings{});
        EXPECT_EQ(store->library_snapshot(), Library{});
        // The damaged file is moved, not copied, and the fallback is not written in its place.
        EXPECT_FALSE(fs::exists(dir_ / c.file));
        std::string aside;
        for (const auto& name : names_in(dir_)) {
            if (name.rfind(std::string(c.file) + ".bad-", 0) == 0) aside = name;
        }
        ASSERT_FALSE(aside.empty());
        // ".bad-" has 5 characters, so for "sources.json", 12 long, the number starts at position
        // 17. It is compared in whole seconds.
        EXPECT_GE(std::stoll(aside.substr(std::string(c.file).size() + 5)), before);
        // The side file keeps the damaged text unchanged, so its contents can still be recovered
        // by hand.
        EXPECT_EQ(read_file(dir_ / aside), c.text);
        EXPECT_NE(log().find("cannot be read"), std::string::npos);
    }
}

TEST_F(StoreTest, StartUpRemovesOnlyItsOwnStaleTemporaryFiles) {
    fs::create_directories(dir_);
    write_file(dir_ / "sources.json", "{}");
    const fs::path outside = root_ / "precious.txt";
    write_file(outside, "keep me");
    // Left by saves that were killed half-way: removed.
    const std::vector<std::string> stale = {"library.Ab12Z9.tmp", "settings.xxxxxx.tmp", "sources.000000.tmp"};
    // Everything else stays, however close its name comes.
    const std::vector<std::string> foreign = {"library.json.tmp",        "notes.Ab12Z9.tmp",   "library.Ab12.tmp",
                                              "library.Ab12Z9.tmp.keep", "library.Ab-2Z9.tmp", "Library.Ab12Z9.tmp"};
    for (const auto& name : stale) write_file(dir_ / name, "{\"history\":[");
    for (const auto& name : foreign) write_file(dir_ / name, "foreign");
    // These two names fit the pattern exactly, so only their type keeps them: a folder and a
    // symbolic link are not regular files.
    fs::create_directory(dir_ / "library.dir123.tmp");
    fs::create_symlink(outside, dir_ / "library.link12.tmp");

    auto store = open();
    std::vector<std::string> expected = foreign;
    expected.insert(expected.end(), {"library.dir123.tmp", "library.link12.tmp", "sources.json"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir_), expected);
    // The link's target must be untouched as well, not only the link.
    EXPECT_EQ(read_file(outside), "keep me");
    EXPECT_EQ(read_file(dir_ / "notes.Ab12Z9.tmp"), "foreign");
}

TEST_F(StoreTest, SaveSettingsNormalises) {
    // Plain function pointers are enough, because the lambdas capture nothing. One changes a
    // default Settings, the other checks what the store made of it.
    struct Case {
        void (*change)(Settings&);
        void (*expect)(const Settings&);
    };
    auto store = open();
    // Out-of-range values are treated differently by field. A speed outside 0.25 to 3.0 falls back
    // to 1.0, with both ends still allowed, while a volume is moved to the nearer end of 0 to 1:
    // 1.5 becomes 1.0 and -0.2 becomes 0.0.
    const std::vector<Case> cases = {
        {[](Settings& s) {
             // Zero is not kept as "no skipping"; it is replaced by 90 for the intro and 35 for
             // the outro.
             s.skip_intro_secs = 0;
             s.skip_outro_secs = 0;
         },
         [](const Settings& s) {
             EXPECT_EQ(s.skip_intro_secs, 90u);
             EXPECT_EQ(s.skip_outro_secs, 35u);
         }},
        {[](Settings& s) {
             // Anything above 600 is cut to 600. The second value does not fit a signed 32-bit
             // integer, so a detour through one would show.
             s.skip_intro_secs = 601;
             s.skip_outro_secs = 4000000000u;
         },
         [](const Settings& s) {
             EXPECT_EQ(s.skip_intro_secs, 600u);
             EXPECT_EQ(s.skip_outro_secs, 600u);
         }},
        {[](Settings& s) { s.default_speed = 0.2; }, [](const Settings& s) { EXPECT_EQ(s.default_speed, 1.0); }},
        {[](Settings& s) { s.default_speed = 3.5; }, [](const Settings& s) { EXPECT_EQ(s.default_speed, 1.0); }},
        {[](Settings& s) { s.default_speed = 3.0; }, [](const Settings& s) { EXPECT_EQ(s.default_speed, 3.0); }},
        {[](Settings& s) { s.default_speed = 0.25; }, [](const Settings& s) { EXPECT_EQ(s.default_speed, 0.25); }},
        {[](Settings& s) { s.volume = 1.5; }, [](const Settings& s) { EXPECT_EQ(s.volume, 1.0); }},
        {[](Settings& s) { s.volume = -0.2; }, [](const Settings& s) { EXPECT_EQ(s.volume, 0.0); }},
        {[](Settings& s) {
             s.accent = "Gold";
             // A theme outside the known ones becomes "midnight", and the unknown motion value
             // becomes "full".
             s.theme = "purple";
             s.motion = "Off";
         },
         [](const Settings& s) {
             EXPECT_EQ(s.accent, "gold");
             EXPECT_EQ(s.theme, "midnight");
             EXPECT_EQ(s.motion, "full");
         }},
        {[](Settings& s) {
             s.accent = "ocean";
             s.theme = "system";
             s.motion = "balanced";
         },
         [](const Settings& s) {
             EXPECT_EQ(s.accent, "ocean");
             EXPECT_EQ(s.theme, "system");
             EXPECT_EQ(s.motion, "balanced");
         }},
        {[](Settings& s) { s.cache_dir = " \"/srv/img\" "; },
         [](const Settings& s) { EXPECT_EQ(s.cache_dir, "/srv/img"); }},
        {[](Settings& s) {
             // Outer spaces are kept in these two fields; of the text fields checked here, only
             // the cache folder loses its spaces and quotes.
             s.preferred_source = " a ";
             s.tmdb_key = " k ";
         },
         [](const Settings& s) {
             EXPECT_EQ(s.preferred_source, " a ");
             EXPECT_EQ(s.tmdb_key, " k ");
         }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // Starts from defaults each time, although the store is shared, so no case sees the change
        // made by another.
        Settings s;
        cases[i].change(s);
        Settings saved = store->save_settings(s);
        cases[i].expect(saved);
        // The returned value, the snapshot, the file and a freshly opened store must all agree, so
        // normalising has to happen before the value is stored and written.
        EXPECT_EQ(store->settings_snapshot(), saved);
        EXPECT_EQ(read_file(dir_ / "settings.json"), json_text(saved, {.indented = true}));
        EXPECT_EQ(open()->settings_snapshot(), saved);
    }
    EXPECT_EQ(mode_of(dir_ / "settings.json"), 0600u);
}

TEST_F(StoreTest, ImageCacheDir) {
    auto store = open();
    struct Case {
        const char* cache_dir;
        fs::path expected;
    };
    // A blank setting means "imgcache" inside the data folder. A relative path is returned as it
    // is and not joined to the data folder.
    for (const Case& c : {Case{"", dir_ / "imgcache"}, Case{"   ", dir_ / "imgcache"}, Case{"/srv/img", "/srv/img"},
                          Case{"rel/img", "rel/img"}}) {
        Settings s;
        s.cache_dir = c.cache_dir;
        store->save_settings(s);
        EXPECT_EQ(store->image_cache_dir(), c.expected) << c.cache_dir;
    }
}

TEST_F(StoreTest, FailedWriteKeepsTheTargetAndTheNewValueInMemory) {
    auto store = open();
    Settings first;
    first.theme = "ivory";
    first.tmdb_key = "SECRET-KEY";
    store->save_settings(first);
    // The bytes of the last good save, for checking at the end that the moved file was never
    // touched.
    const std::string on_disk = read_file(dir_ / "settings.json");

    // A non-empty folder in the target's place makes the rename fail, even for root.
    fs::rename(dir_ / "settings.json", root_ / "kept.json");
    // create_directories makes "settings.json" itself a folder, with "blocker" inside to keep it
    // from being empty.
    fs::create_directories(dir_ / "settings.json" / "blocker");
    Settings second = first;
    second.theme = "system";
    // A failed write does not undo the change: the caller and the snapshot both get the new value,
    // and the failure appears only in the log.
    EXPECT_EQ(store->save_settings(second).theme, "system");
    EXPECT_EQ(store->settings_snapshot().theme, "system");
    EXPECT_TRUE(fs::is_directory(dir_ / "settings.json" / "blocker"));
    for (const auto& name : names_in(dir_)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    EXPECT_NE(log().find("could not write " + (dir_ / "settings.json").string()), std::string::npos) << log();
    // The log names the file but must not quote its contents, which include the key.
    EXPECT_EQ(log().find("SECRET-KEY"), std::string::npos);

    fs::remove_all(dir_ / "settings.json");
    fs::rename(root_ / "kept.json", dir_ / "settings.json");
    EXPECT_EQ(read_file(dir_ / "settings.json"), on_disk);
    // The failed change lived only in memory, so a new start falls back to "ivory", the last value
    // that reached the disk.
    EXPECT_EQ(open()->settings_snapshot().theme, "ivory");
}

TEST_F(StoreTest, ReplaceSourcesCleansEntries) {
    auto store = open();
    SourcesConfig in;
    // Order matters here: the first "a" keeps its id and the later one has to get a new one. The
    // entries between them are there to be dropped for their addresses.
    in.vod = {
        {"a", "A", " \"https://a.example/api\" ", true, std::nullopt},
        {"caps", "C", "HTTPS://c.example", true, std::nullopt},
        {"ftp", "F", "ftp://f.example", true, std::nullopt},
        {"empty", "E", "", true, std::nullopt},
        {"space", "S", "\" https://s.example", true, std::nullopt},
        {"a", "   ", "http://dup.example", false, "   "},
        {"  b  ", "B", "http://b.example", true, " note "},
    };
    in.live = {
        {"b", "", "https://l.example/x.m3u", true, std::nullopt},
        {"l", "L", "https://l.example/y.m3u", true, ""},
    };
    SourcesConfig out = store->replace_sources(in);
    ASSERT_EQ(out.vod.size(), 3u);
    EXPECT_EQ(out.vod[0], (VodSource{"a", "A", "https://a.example/api", true, std::nullopt}));
    // The second "a" is kept, not dropped as a duplicate: its blank name gets a placeholder, its
    // blank note is removed, and it stays disabled.
    EXPECT_EQ(out.vod[1].name, "未命名点播源");
    EXPECT_EQ(out.vod[1].url, "http://dup.example");
    EXPECT_FALSE(out.vod[1].enabled);
    EXPECT_FALSE(out.vod[1].note.has_value());
    EXPECT_EQ(out.vod[1].id.rfind("vod-", 0), 0u);
    EXPECT_GT(out.vod[1].id.size(), 10u);
    // The search starts at position 4, just past "vod-", so the rest of the id must be digits
    // only.
    EXPECT_EQ(out.vod[1].id.find_first_not_of("0123456789", 4), std::string::npos);
    EXPECT_EQ(out.vod[2], (VodSource{"b", "B", "http://b.example", true, "note"}));
    ASSERT_EQ(out.live.size(), 2u);
    // The live source "b" loses its id because a vod source already has it after trimming: ids are
    // unique across both lists, not within each one.
    EXPECT_EQ(out.live[0].id.rfind("live-", 0), 0u);
    EXPECT_EQ(out.live[0].name, "未命名直播源");
    EXPECT_EQ(out.live[1], (LiveSource{"l", "L", "https://l.example/y.m3u", true, std::nullopt}));
    EXPECT_EQ(store->sources_snapshot(), out);
    EXPECT_EQ(open()->sources_snapshot(), out);
    EXPECT_EQ(read_file(dir_ / "sources.json").find("\"note\": \"\""), std::string::npos);

    // Every lost entry: two empty lists, written and kept at the next start.
    SourcesConfig none;
    none.vod = {{"x", "X", "gopher://x", true, std::nullopt}};
    EXPECT_EQ(store->replace_sources(none), SourcesConfig{});
    // Compared byte for byte: two spaces of indent, empty arrays on one line and no final newline.
    EXPECT_EQ(read_file(dir_ / "sources.json"), "{\n  \"vod\": [],\n  \"live\": []\n}");
    EXPECT_EQ(open()->sources_snapshot(), SourcesConfig{});
}

TEST_F(StoreTest, GeneratedIdsAreUniqueEvenWithinOneClockStep) {
    auto store = open();
    SourcesConfig in;
    for (int i = 0; i < 200; ++i) in.vod.push_back({"", "n", "https://x.example", true, std::nullopt});
    // The first "same" keeps its id and the other 199 need new ones. Together with the 200 empty
    // vod ids that makes 399 ids generated in one call, far more than distinct clock readings can
    // be relied on for.
    for (int i = 0; i < 200; ++i) in.live.push_back({"same", "n", "https://x.example", true, std::nullopt});
    SourcesConfig out = store->replace_sources(in);
    std::set<std::string> ids;
    for (const auto& s : out.vod) ids.insert(s.id);
    for (const auto& s : out.live) ids.insert(s.id);
    // A set drops repeats, so 400 means no id occurs twice in or across the lists.
    EXPECT_EQ(ids.size(), 400u);
    EXPECT_EQ(out.live[0].id, "same");

    struct Case {
        std::uint64_t nanos;
        std::unordered_set<std::string> used;
        const char* expected;
    };
    // The number counts up from the given one until the id is free: with 5 and 6 taken, 5 gives
    // "vod-7". "live-7" does not block it, since the prefix is part of the id, and a taken "vod-1"
    // does not matter when "vod-0" is free.
    for (const auto& c :
         {Case{5, {}, "vod-5"}, Case{5, {"vod-5", "vod-6", "live-7"}, "vod-7"}, Case{0, {"vod-1"}, "vod-0"}}) {
        EXPECT_EQ(unique_source_id("vod", c.nanos, c.used), c.expected);
    }
}
