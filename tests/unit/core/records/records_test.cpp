// Reading and writing the stored records: defaults, both input forms, the
// failure texts with their locations, number forms and key orders.
#include "kelvo/core/json_tree_read.hpp"
#include "kelvo/core/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvo::core;
using Kind = JsonReadError::Kind;

namespace {

template <class T> std::string compact(const T& v) { return json_text(v); }
template <class T> std::string sorted(const T& v) { return json_text(v, {.sorted_keys = true}); }

constexpr const char* kDefaultSettings =
    R"({"theme":"midnight","accent":"gold","motion":"full","autoNext":true,"autoSkipIntro":false,)"
    R"("skipIntroSecs":90,"autoSkipOutro":true,"skipOutroSecs":35,"defaultSpeed":1.0,"rememberVolume":true,)"
    R"("volume":0.85,"showBadges":true,"ambientGlow":true,"preferredSource":"","cacheDir":""})";

struct FailCase {
    const char* input;
    Kind kind;
    const char* path;
    const char* text; // message with position
};

template <class T> void expect_failures(const std::vector<FailCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = read_json<T>(c.input);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().path, c.path);
        EXPECT_EQ(r.error().text(), c.text);
    }
}

} // namespace

TEST(SettingsJson, EmptyFormsReadAsDefaultsAndWriteFifteenKeys) {
    for (const char* input : {"{}", "[]", " \r\n\t{ } "}) {
        SCOPED_TRACE(input);
        auto r = read_json<Settings>(input);
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(*r, Settings{});
        EXPECT_EQ(compact(*r), kDefaultSettings);
    }
}

TEST(SettingsJson, GivenKeysReplaceDefaultsOnly) {
    struct Case {
        const char* input;
        Settings expected;
    };
    Settings half;
    half.volume = 0.5;
    Settings speed;
    speed.default_speed = 2.0;
    Settings pair;
    pair.theme = "a";
    pair.accent = "b";
    Settings skip;
    skip.skip_intro_secs = 120;
    const std::vector<Case> cases = {
        {R"({"volume":0.5})", half},
        {R"({"defaultSpeed":2})", speed},
        {R"(["a","b"])", pair},
        {R"({"skipIntroSecs":120})", skip},
        {R"({"Theme":"ivory","other":{"x":[1,{"y":null}]}})", Settings{}},
        {R"({"volume":-5})",
         [] {
             Settings s;
             s.volume = -5.0;
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = read_json<Settings>(c.input);
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(*r, c.expected);
    }
    EXPECT_NE(compact(speed).find(R"("defaultSpeed":2.0,)"), std::string::npos);
}

TEST(SettingsJson, RefusalsNameTheValueAndTheExpectedType) {
    expect_failures<Settings>({
        {R"({"skipIntroSecs":120.0})", Kind::Data, "skipIntroSecs",
         "invalid type: floating point `120.0`, expected u32 at line 1 column 22"},
        {R"({"skipIntroSecs":1.2e2})", Kind::Data, "skipIntroSecs",
         "invalid type: floating point `120.0`, expected u32 at line 1 column 22"},
        {R"({"skipIntroSecs":-1})", Kind::Data, "skipIntroSecs",
         "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        {R"({"skipIntroSecs":4294967296})", Kind::Data, "skipIntroSecs",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {R"({"skipIntroSecs":-0})", Kind::Data, "skipIntroSecs",
         "invalid type: floating point `-0.0`, expected u32 at line 1 column 19"},
        {R"({"cacheDir":null})", Kind::Data, "cacheDir", "invalid type: null, expected a string at line 1 column 16"},
        {R"({"autoNext":"true"})", Kind::Data, "autoNext",
         R"(invalid type: string "true", expected a boolean at line 1 column 18)"},
        {"{\n  \"volume\": \"x\"\n}", Kind::Data, "volume",
         R"(invalid type: string "x", expected f64 at line 2 column 15)"},
        {R"({"theme":"a","theme":"b"})", Kind::Data, "", "duplicate field `theme` at line 1 column 20"},
        {R"("midnight")", Kind::Data, "",
         R"(invalid type: string "midnight", expected struct Settings at line 1 column 10)"},
        {"null", Kind::Data, "", "invalid type: null, expected struct Settings at line 1 column 4"},
        {R"([1])", Kind::Data, "[0]", "invalid type: integer `1`, expected a string at line 1 column 2"},
        {R"(["a","b","c",true,false,1,true,2,1.0,true,1.0,true,true,"","","",0])", Kind::Syntax, "",
         "trailing characters at line 1 column 66"},
        {R"({"theme":"a"} x)", Kind::Syntax, "", "trailing characters at line 1 column 15"},
        {"\xEF\xBB\xBF{}", Kind::Syntax, "", "expected value at line 1 column 1"},
        {R"({"theme":"a",)", Kind::Syntax, "", "EOF while parsing an object at line 1 column 13"},
        {R"({"theme":"a",})", Kind::Syntax, "", "trailing comma at line 1 column 14"},
        {R"({"theme":"a)", Kind::Syntax, "theme", "EOF while parsing a string at line 1 column 11"},
        {R"({"volume":01})", Kind::Syntax, "volume", "invalid number at line 1 column 12"},
    });
}

TEST(SettingsJson, TmdbKeyIsWrittenOnlyWhenNotEmpty) {
    Settings s;
    s.tmdb_key = "k";
    std::string out = compact(s);
    EXPECT_NE(out.find(R"("preferredSource":"","tmdbKey":"k","cacheDir":"")"), std::string::npos) << out;
    EXPECT_EQ(sorted(Settings{}).find("tmdbKey"), std::string::npos);
    EXPECT_EQ(
        sorted(s),
        R"({"accent":"gold","ambientGlow":true,"autoNext":true,"autoSkipIntro":false,"autoSkipOutro":true,)"
        R"("cacheDir":"","defaultSpeed":1.0,"motion":"full","preferredSource":"","rememberVolume":true,)"
        R"("showBadges":true,"skipIntroSecs":90,"skipOutroSecs":35,"theme":"midnight","tmdbKey":"k","volume":0.85})");
}

TEST(SettingsJson, TreeReadHasNoPositionAndCountsTooManyValues) {
    auto too_long = read_json_tree<Settings>(
        nlohmann::json::array({"a", "b", "c", true, false, 1, true, 2, 1.0, true, 1.0, true, true, "", "", "", 0}));
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error().kind, Kind::Data);
    EXPECT_EQ(too_long.error().text(), "invalid length 17, expected fewer elements in array");
    auto bad = read_json_tree<Settings>(nlohmann::json{{"volume", "x"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().located(), R"(volume: invalid type: string "x", expected f64)");
    auto ok = read_json_tree<Settings>(nlohmann::json{{"skipIntroSecs", 7}, {"defaultSpeed", 2}});
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->skip_intro_secs, 7u);
    EXPECT_EQ(ok->default_speed, 2.0);
}

// A body read as a plain tree (the backup import) must give its members the verdicts that
// the same text gets when it is read as the record directly.
TEST(SettingsJson, TreeOfABodyKeepsNumberKinds) {
    struct Case {
        const char* body;
        const char* expected; // "" when the member reads
    };
    const std::vector<Case> cases = {
        {R"({"skipIntroSecs":-0})", "skipIntroSecs: invalid type: floating point `-0.0`, expected u32"},
        {R"({"skipIntroSecs":12.0})", "skipIntroSecs: invalid type: floating point `12.0`, expected u32"},
        {R"({"skipIntroSecs":-3})", "skipIntroSecs: invalid value: integer `-3`, expected u32"},
        {R"({"skipIntroSecs":18446744073709551616})",
         "skipIntroSecs: invalid type: floating point `1.8446744073709552e+19`, expected u32"},
        {R"({"skipIntroSecs":7,"defaultSpeed":-0,"theme":"a","theme":"b"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto tree = read_json<nlohmann::json>(c.body);
        ASSERT_TRUE(tree.ok()) << tree.error().text();
        auto settings = read_json_tree<Settings>(*tree);
        if (*c.expected == '\0') {
            ASSERT_TRUE(settings.ok()) << settings.error().located();
            EXPECT_EQ(settings->skip_intro_secs, 7u);
            EXPECT_EQ(settings->theme, "b"); // of a repeated key in a plain tree the last counts
            continue;
        }
        ASSERT_FALSE(settings.ok());
        EXPECT_EQ(settings.error().located(), c.expected);
    }
}

TEST(SourcesJson, EntryFormsAndDefaults) {
    struct Case {
        const char* input;
        VodSource expected;
        const char* written;
    };
    const std::vector<Case> cases = {
        {R"({"id":"a","name":"n","url":"u"})",
         {"a", "n", "u", true, std::nullopt},
         R"({"id":"a","name":"n","url":"u","enabled":true})"},
        {R"({"url":"u","note":null,"name":"n","id":"a","x":[1]})",
         {"a", "n", "u", true, std::nullopt},
         R"({"id":"a","name":"n","url":"u","enabled":true})"},
        {R"({"id":"a","name":"n","url":"u","note":""})",
         {"a", "n", "u", true, ""},
         R"({"id":"a","name":"n","url":"u","enabled":true,"note":""})"},
        {R"(["a","n","u"])", {"a", "n", "u", true, std::nullopt}, R"({"id":"a","name":"n","url":"u","enabled":true})"},
        {R"(["a","n","u",false,"r"])",
         {"a", "n", "u", false, "r"},
         R"({"id":"a","name":"n","url":"u","enabled":false,"note":"r"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = read_json<VodSource>(c.input);
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(*r, c.expected);
        EXPECT_EQ(compact(*r), c.written);
    }
}

TEST(SourcesJson, RefusalsAreLocatedAtTheEntry) {
    expect_failures<SourcesConfig>({
        {R"({"vod":[{"id":"a","name":"n","url":"u"},{"id":"b","url":"u"}]})", Kind::Data, "vod[1]",
         "missing field `name` at line 1 column 60"},
        {R"({"vod":[{"name":"n"}]})", Kind::Data, "vod[0]", "missing field `id` at line 1 column 20"},
        {R"({"vod":[["a","n"]]})", Kind::Data, "vod[0]",
         "invalid length 2, expected struct VodSource with 5 elements at line 1 column 17"},
        {R"({"live":[["a"]]})", Kind::Data, "live[0]",
         "invalid length 1, expected struct LiveSource with 5 elements at line 1 column 14"},
        {R"({"vod":[["a","n","u",true,null,1]]})", Kind::Syntax, "vod[0]", "trailing characters at line 1 column 32"},
        {R"({"vod":[{"id":"a","name":"n","url":"u","enabled":1}]})", Kind::Data, "vod[0].enabled",
         "invalid type: integer `1`, expected a boolean at line 1 column 50"},
        {R"({"vod":[],"live":null})", Kind::Data, "live",
         "invalid type: null, expected a sequence at line 1 column 21"},
        {R"({"vod":[5]})", Kind::Data, "vod[0]",
         "invalid type: integer `5`, expected struct VodSource at line 1 column 9"},
        {R"({"vod":[],"vod":[]})", Kind::Data, "", "duplicate field `vod` at line 1 column 15"},
        {R"({"vod":[{"id":"a","id":"b","name":"n","url":"u"}]})", Kind::Data, "vod[0]",
         "duplicate field `id` at line 1 column 22"},
        {R"([[],[],[]])", Kind::Syntax, "", "trailing characters at line 1 column 8"},
    });
}

TEST(SourcesJson, ConfigFormsAndKeyOrders) {
    for (const char* input : {"{}", "[]", R"({"other":{"a":[]}})"}) {
        auto r = read_json<SourcesConfig>(input);
        ASSERT_TRUE(r.ok()) << input;
        EXPECT_EQ(*r, SourcesConfig{});
        EXPECT_EQ(compact(*r), R"({"vod":[],"live":[]})");
    }
    SourcesConfig c;
    c.vod.push_back({"v", "n", "u", true, "r"});
    c.live.push_back({"l", "m", "w", false, std::nullopt});
    EXPECT_EQ(compact(c), R"({"vod":[{"id":"v","name":"n","url":"u","enabled":true,"note":"r"}],)"
                          R"("live":[{"id":"l","name":"m","url":"w","enabled":false}]})");
    EXPECT_EQ(sorted(c), R"({"live":[{"enabled":false,"id":"l","name":"m","url":"w"}],)"
                         R"("vod":[{"enabled":true,"id":"v","name":"n","note":"r","url":"u"}]})");
    auto back = read_json_tree<SourcesConfig>(nlohmann::json::parse(sorted(c)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c);
    auto arr = read_json<SourcesConfig>(R"([[["v","n","u",true,"r"]]])");
    ASSERT_TRUE(arr.ok());
    EXPECT_EQ(arr->vod, c.vod);
    EXPECT_TRUE(arr->live.empty());
}

TEST(LibraryJson, DefaultsAndNumberForms) {
    auto r = read_json<WatchRecord>("{}");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, WatchRecord{});
    EXPECT_EQ(compact(*r), R"({"id":"","title":"","poster":"","kind":"","year":"","score":"","sourceId":"",)"
                           R"("sourceName":"","vodId":"","groupIndex":0,"groupName":"","episodeIndex":0,)"
                           R"("episodeName":"","position":0.0,"duration":0.0,"updatedAt":0})");
    auto f = read_json<Favorite>(R"(["i","t"])");
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->id, "i");
    EXPECT_EQ(f->title, "t");
    EXPECT_EQ(compact(*f), R"({"id":"i","title":"t","poster":"","kind":"","year":"","score":"","remarks":"",)"
                           R"("sourceId":"","sourceName":"","vodId":"","addedAt":0})");
    auto p = read_json<WatchRecord>(R"({"position":12,"duration":1e3,"updatedAt":18446744073709551615,"x":[{}]})");
    ASSERT_TRUE(p.ok()) << p.error().text();
    EXPECT_EQ(p->updated_at, 18446744073709551615u);
    std::string out = compact(*p);
    EXPECT_NE(out.find(R"("position":12.0,"duration":1000.0,"updatedAt":18446744073709551615})"), std::string::npos)
        << out;
}

TEST(LibraryJson, Refusals) {
    expect_failures<WatchRecord>({
        {R"({"id":"a","id":"b"})", Kind::Data, "", "duplicate field `id` at line 1 column 14"},
        {R"({"updatedAt":12.0})", Kind::Data, "updatedAt",
         "invalid type: floating point `12.0`, expected u64 at line 1 column 17"},
        {R"({"updatedAt":-5})", Kind::Data, "updatedAt",
         "invalid value: integer `-5`, expected u64 at line 1 column 15"},
        {R"({"updatedAt":18446744073709551616})", Kind::Data, "updatedAt",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 33"},
        {R"({"groupIndex":1e2})", Kind::Data, "groupIndex",
         "invalid type: floating point `100.0`, expected usize at line 1 column 17"},
        {R"({"title":null})", Kind::Data, "title", "invalid type: null, expected a string at line 1 column 13"},
        {R"({"title":7})", Kind::Data, "title", "invalid type: integer `7`, expected a string at line 1 column 10"},
        {R"(["","","","","","","","","",0,"",0,"",0,0,0,0])", Kind::Syntax, "",
         "trailing characters at line 1 column 45"},
        {"true", Kind::Data, "", "invalid type: boolean `true`, expected struct WatchRecord at line 1 column 4"},
    });
    expect_failures<Favorite>({
        {R"(["","","","","","","","","","",0,0])", Kind::Syntax, "", "trailing characters at line 1 column 34"},
    });
    expect_failures<Library>({
        {R"({"history":null})", Kind::Data, "history", "invalid type: null, expected a sequence at line 1 column 15"},
        {R"({"favorites":[{},{"addedAt":"x"}]})", Kind::Data, "favorites[1].addedAt",
         R"(invalid type: string "x", expected u64 at line 1 column 31)"},
        {R"([[],[],[]])", Kind::Syntax, "", "trailing characters at line 1 column 8"},
    });
    auto long_tree = read_json_tree<Favorite>(nlohmann::json::array({"", "", "", "", "", "", "", "", "", "", 0, 0}));
    ASSERT_FALSE(long_tree.ok());
    EXPECT_EQ(long_tree.error().text(), "invalid length 12, expected fewer elements in array");
}

TEST(LibraryJson, KeyOrdersOfTheWrittenForms) {
    Library l;
    l.history.push_back(WatchRecord{});
    l.favorites.push_back(Favorite{});
    std::string tree = sorted(l);
    EXPECT_EQ(tree, R"({"favorites":[{"addedAt":0,"id":"","kind":"","poster":"","remarks":"","score":"","sourceId":"",)"
                    R"("sourceName":"","title":"","vodId":"","year":""}],"history":[{"duration":0.0,"episodeIndex":0,)"
                    R"("episodeName":"","groupIndex":0,"groupName":"","id":"","kind":"","position":0.0,"poster":"",)"
                    R"("score":"","sourceId":"","sourceName":"","title":"","updatedAt":0,"vodId":"","year":""}]})");
    EXPECT_EQ(compact(l).rfind(R"({"history":[{"id":"")", 0), 0u);
    EXPECT_EQ(compact(Library{}), R"({"history":[],"favorites":[]})");
    EXPECT_EQ(json_text(Library{}, {.indented = true}), "{\n  \"history\": [],\n  \"favorites\": []\n}");
}

TEST(JsonText, StringsRoundTripWithMinimalEscapes) {
    auto r = read_json<WatchRecord>(R"({"title":"a\"b\\c\/d\u00e9\ud83d\ude00\b\f\n\r\t\u0001\u007f 澄川"})");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->title, "a\"b\\c/d\xC3\xA9\xF0\x9F\x98\x80\b\f\n\r\t\x01\x7F 澄川");
    std::string out = compact(*r);
    EXPECT_NE(out.find(R"("title":"a\"b\\c/dé😀\b\f\n\r\t\u0001)"
                       "\x7F"
                       R"( 澄川")"),
              std::string::npos)
        << out;
    expect_failures<WatchRecord>({
        {"{\"title\":\"\xC3\"}", Kind::Syntax, "title", "invalid unicode code point at line 1 column 11"},
        {R"({"title":"\ud800"})", Kind::Syntax, "title", "lone leading surrogate in hex escape at line 1 column 16"},
        {R"({"title":"\q"})", Kind::Syntax, "title", "invalid escape at line 1 column 12"},
        {"{\"title\":\"a\tb\"}", Kind::Syntax, "title",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
    });
    // Ill-formed UTF-8 is refused at the byte where reading stops: after a byte that begins no
    // sequence or a byte that does not continue it, after the whole sequence when only its value
    // is wrong (overlong, a surrogate, past U+10FFFF), and at the end of a text that cuts it.
    struct Bad {
        std::string bytes;
        bool closed; // the string and the object end after the bytes
        const char* text;
    };
    const Bad bad[] = {
        {"\xFF", true, "invalid unicode code point at line 1 column 11"},
        {"\x80", true, "invalid unicode code point at line 1 column 11"},
        {"\xC0\xAF", true, "invalid unicode code point at line 1 column 11"},
        {"\xF5\x80\x80\x80", true, "invalid unicode code point at line 1 column 11"},
        {"\xE4\x41\x41", true, "invalid unicode code point at line 1 column 11"},
        {"\xF1\x80\x41\x41", true, "invalid unicode code point at line 1 column 12"},
        {"\xF1\x80\x80\x41", true, "invalid unicode code point at line 1 column 13"},
        {"\xE0\x9F\xBF", true, "invalid unicode code point at line 1 column 13"},
        {"\xED\xA0\x80", true, "invalid unicode code point at line 1 column 13"},
        {"\xF0\x8F\xBF\xBF", true, "invalid unicode code point at line 1 column 14"},
        {"\xF4\x90\x80\x80", true, "invalid unicode code point at line 1 column 14"},
        {"\xE4\xB8", true, "invalid unicode code point at line 1 column 12"},
        {"\xE4\xB8", false, "EOF while parsing a string at line 1 column 12"},
        {"\xF4\x8F\xBF", false, "EOF while parsing a string at line 1 column 13"},
    };
    for (const auto& b : bad) {
        const std::string input = "{\"title\":\"" + b.bytes + (b.closed ? "\"}" : "");
        auto refused = read_json<WatchRecord>(input);
        ASSERT_FALSE(refused.ok()) << input;
        EXPECT_EQ(refused.error().text(), b.text) << input;
    }
    std::string deep(200, '[');
    auto d = read_json<Library>(deep);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message, "recursion limit exceeded");
}
