// GET and PUT /api/settings called directly: normalisation, the cacheDir rules and the cache-folder move.
#include "../http/handler_harness.hpp"

#include "http/reply.hpp"

namespace {
using namespace kelvo;
using test::read_file;
using test::write_file;

// Calls the settings GET and PUT handlers on a harness with its own data folder and checks the
// reply, the stored value and the files on disk together. A PUT is normalised and its cacheDir
// checked; if that names another folder, the cache files move there, and a refusal at either step
// leaves the stored settings as they were. This text is the exact reply for untouched settings,
// key order included, so replies are compared as text. An empty tmdbKey does not appear in it.
const std::string kDefaults =
    R"({"theme":"midnight","accent":"gold","motion":"full","autoNext":true,"autoSkipIntro":false,)"
    R"("skipIntroSecs":90,"autoSkipOutro":true,"skipOutroSecs":35,"defaultSpeed":1.0,"rememberVolume":true,)"
    R"("volume":0.85,"showBadges":true,"ambientGlow":true,"preferredSource":"","cacheDir":""})";

std::string with_cache_dir(const std::string& dir) {
    auto body = kDefaults;
    // 13 is the length of the empty cacheDir member: ten for the quoted name, one for the colon,
    // two for the empty quotes. The path goes in unescaped, so it must hold no quote or backslash.
    body.replace(body.find(R"("cacheDir":"")"), 13, R"("cacheDir":")" + dir + "\"");
    return body;
}

class SettingsHandlers : public ::testing::Test {
  protected:
    test::HandlerHarness h;
    test::fs::path imgcache() const { return h.data_dir() / "imgcache"; }
    server::Response put(const std::string& body) { return h.json(server::save_settings_handler, "PUT", body); }
};

TEST_F(SettingsHandlers, GetAndPutReplyWithTheStoredNormalisedValue) {
    auto got = h.get(server::settings_handler);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(got.body, kDefaults);

    // An unknown theme falls back to midnight, a volume of 3 is cut to 1.0 and an intro of 0
    // seconds becomes the default 90, while the valid accent is kept.
    auto saved = put(R"({"theme":"bogus","accent":"jade","volume":3,"skipIntroSecs":0,"tmdbKey":"k1"})");
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(
        saved.body,
        R"({"theme":"midnight","accent":"jade","motion":"full","autoNext":true,"autoSkipIntro":false,)"
        R"("skipIntroSecs":90,"autoSkipOutro":true,"skipOutroSecs":35,"defaultSpeed":1.0,"rememberVolume":true,)"
        R"("volume":1.0,"showBadges":true,"ambientGlow":true,"preferredSource":"","tmdbKey":"k1","cacheDir":""})");
    EXPECT_EQ(h.get(server::settings_handler).body, saved.body);

    // Absent keys take their defaults, not the stored values.
    EXPECT_EQ(put("{}").body, kDefaults);
}

TEST_F(SettingsHandlers, CacheDirThatIsNotAbsoluteIsRefusedAndNothingChanges) {
    // Ivory is stored first, so a refused PUT that let its theme through would show up in the
    // comparison.
    ASSERT_EQ(put(R"({"theme":"ivory"})").status, 200);
    const std::string stored = h.get(server::settings_handler).body;
    // The texts are read twice, by C++ and then by the JSON parser: four backslashes here end as
    // one in the path. The quoted entry becomes a bare cache after trimming, which is still
    // relative. The NUL travels as a JSON escape, so it does not end the C string early.
    for (const char* dir :
         {"cache", "\\\\cache", "D:cache", "C:\\\\cache", " \\\" cache\\\" ", "/tmp/kelvo\\u0000/etc"}) {
        SCOPED_TRACE(dir);
        auto reply = put(std::string(R"({"theme":"system","cacheDir":")") + dir + "\"}");
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, R"({"error":"缓存目录必须是绝对路径"})");
        EXPECT_EQ(h.get(server::settings_handler).body, stored);
    }
}

TEST_F(SettingsHandlers, ChangingTheFolderMovesCacheFilesAndBack) {
    write_file(imgcache() / "00112233aabbccdd", "png bytes");
    write_file(imgcache() / "00112233aabbccdd.mime", "image/png");
    write_file(imgcache() / "keep.txt", "not a cache file");
    // The parent folder does not exist either, so the move has to create both levels.
    const auto custom = h.root() / "elsewhere" / "img";

    // Quoted and padded: stored as the bare path, and that path is the new folder.
    auto reply = put(R"({"cacheDir":" \")" + custom.string() + R"(\" "})");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, with_cache_dir(custom.string()));
    EXPECT_EQ(h.store().image_cache_dir(), custom);
    EXPECT_EQ(read_file(custom / "00112233aabbccdd"), "png bytes");
    EXPECT_EQ(read_file(custom / "00112233aabbccdd.mime"), "image/png");
    EXPECT_FALSE(test::fs::exists(imgcache() / "00112233aabbccdd"));
    EXPECT_TRUE(test::fs::exists(imgcache() / "keep.txt"));

    // A file of the same name already in the target folder is never overwritten.
    write_file(imgcache() / "ffffffffffffffff", "already there");
    // Written to both folders after the first move, so the clash happens on the way back.
    write_file(custom / "ffffffffffffffff", "custom copy");

    // Back to empty: the files return to imgcache of the data folder.
    reply = put("{}");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kDefaults);
    EXPECT_EQ(read_file(imgcache() / "00112233aabbccdd"), "png bytes");
    EXPECT_EQ(read_file(imgcache() / "ffffffffffffffff"), "already there");
    EXPECT_EQ(read_file(custom / "ffffffffffffffff"), "custom copy");
}

TEST_F(SettingsHandlers, SameFolderCreatesNothing) {
    // The default folder named explicitly, with a trailing separator: the same folder.
    auto reply = put(R"({"cacheDir":")" + imgcache().string() + "//\"}");
    ASSERT_EQ(reply.status, 200);
    // A move would have created the folder, so its absence shows that none was tried. The path is
    // still stored as typed, slashes included.
    EXPECT_FALSE(test::fs::exists(imgcache()));
    EXPECT_EQ(reply.body, with_cache_dir(imgcache().string() + "//"));
}

TEST_F(SettingsHandlers, FolderThatCannotBeCreatedIsRefusedAndNothingIsSaved) {
    // A folder cannot be made below a plain file, whatever the user's rights.
    write_file(h.root() / "a-file", "x");
    auto reply = put(R"({"theme":"ivory","cacheDir":")" + (h.root() / "a-file" / "img").string() + "\"}");
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(reply.body.starts_with(R"({"error":"无法创建缓存目录: )")) << reply.body;
    // The text compared with includes the closing quote and brace, so a longer body must carry a
    // reason after the prefix.
    EXPECT_GT(reply.body.size(), std::string(R"({"error":"无法创建缓存目录: "})").size());
    EXPECT_EQ(h.get(server::settings_handler).body, kDefaults);
}

TEST_F(SettingsHandlers, SettingsFileHoldsTheSave) {
    ASSERT_EQ(put(R"({"accent":"rose"})").status, 200);
    // Asks again after a reopen, so the accent has to outlast the store that took the PUT.
    h.reopen();
    EXPECT_NE(h.get(server::settings_handler).body.find(R"("accent":"rose")"), std::string::npos);
}

} // namespace
