// The library routes called directly: read, clear, save, remove and toggle, with their reply bodies.
#include "../http/handler_harness.hpp"

#include "kelvo/core/records.hpp"

#include <nlohmann/json.hpp>

namespace {
using namespace kelvo;
using server::Response;

// GoogleTest builds a new fixture object for each test, so every test has its own harness.
// Handlers are called without route matching, which is why the helpers fill in what a match would
// supply.
class LibraryHandlers : public ::testing::Test {
  protected:
    test::HandlerHarness h;

    Response del(test::Handler handler, std::string id = {}) {
        auto request = test::HandlerHarness::make_request("DELETE");
        // The id goes in as already decoded text. Without one the key stays absent, as the clear
        // routes are called.
        if (!id.empty()) request.params["id"] = std::move(id);
        return h.call(handler, std::move(request));
    }
    Response save(const std::string& body) { return h.json(server::save_history_handler, "POST", body); }
    Response toggle(const std::string& body) { return h.json(server::toggle_favorite_handler, "POST", body); }
    static nlohmann::json parse(const Response& r) { return nlohmann::json::parse(r.body); }
};

TEST_F(LibraryHandlers, EmptyLibraryBodies) {
    struct Row {
        test::Handler handler;
        const char* body;
    };
    for (const auto& row : {Row{server::library_handler, R"({"history":[],"favorites":[]})"},
                            Row{server::history_handler, "[]"}, Row{server::favorites_handler, "[]"}}) {
        auto reply = h.get(row.handler);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
        EXPECT_EQ(reply.body, row.body);
    }
}

TEST_F(LibraryHandlers, SaveStampsTheServerTimeAndFillsTheId) {
    // Whole seconds taken before the save give the lower bound; the five seconds above it leave
    // room for a slow run. The client's updatedAt of 5 would fail the lower bound.
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    auto reply = save(R"({"sourceId":"s1","vodId":"42","position":12.5,"updatedAt":5})");
    ASSERT_EQ(reply.status, 200);
    auto body = parse(reply);
    ASSERT_EQ(body["history"].size(), 1u);
    const auto stamp = body["history"][0]["updatedAt"].get<std::uint64_t>();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, before + 5);
    // Comparing text pins the key order and number format, which a parsed tree would hide. The id
    // is sourceId and vodId joined by a colon, "s1:42", and absent fields appear with defaults,
    // such as 0.0 for duration.
    EXPECT_EQ(reply.body,
              R"({"history":[{"id":"s1:42","title":"","poster":"","kind":"","year":"","score":"","sourceId":"s1",)"
              R"("sourceName":"","vodId":"42","groupIndex":0,"groupName":"","episodeIndex":0,"episodeName":"",)"
              R"("position":12.5,"duration":0.0,"updatedAt":)" +
                  std::to_string(stamp) + R"(}],"favorites":[]})");

    // Wrong kinds of value are the body reader's 422, and change nothing.
    EXPECT_EQ(save(R"({"groupIndex":-1})").status, 422);
    EXPECT_EQ(save(R"({"year":2020})").status, 422);
    // Still the one entry from the first save, so neither refused body added anything.
    EXPECT_EQ(parse(h.get(server::library_handler))["history"].size(), 1u);
}

TEST_F(LibraryHandlers, RemoveAndClearTouchOnlyTheirList) {
    ASSERT_EQ(save(R"({"id":"s1:42"})").status, 200);
    ASSERT_EQ(save(R"({"id":"other"})").status, 200);
    ASSERT_EQ(toggle(R"({"id":"f1","title":"T"})").status, 200);

    // The reply to a removal is the library as it stands afterwards, so no second read is needed.
    auto removed = parse(del(server::remove_history_handler, "s1:42"));
    ASSERT_EQ(removed["history"].size(), 1u);
    EXPECT_EQ(removed["history"][0]["id"], "other");
    // An unknown id leaves the list as it was, and the reply is still a library body.
    EXPECT_EQ(parse(del(server::remove_favorite_handler, "no-such-id"))["favorites"].size(), 1u);

    auto cleared = del(server::clear_history_handler);
    EXPECT_EQ(cleared.status, 200);
    EXPECT_TRUE(cleared.body.starts_with(R"({"history":[],"favorites":[{"id":"f1",)")) << cleared.body;
    EXPECT_EQ(h.get(server::history_handler).body, "[]");
    // Reads the stored file itself, which shows that the clearing reached the disk and not just
    // the store's memory.
    EXPECT_EQ(nlohmann::json::parse(test::read_file(h.data_dir() / "library.json"))["history"].size(), 0u);

    auto once = del(server::clear_favorites_handler);
    EXPECT_EQ(once.body, R"({"history":[],"favorites":[]})");
    // Clearing an already empty list gives the same body again.
    EXPECT_EQ(del(server::clear_favorites_handler).body, once.body);
}

TEST_F(LibraryHandlers, ToggleReplyIsASortedTreeAndTogglesBack) {
    auto added = toggle(R"({"title":"X"})");
    ASSERT_EQ(added.status, 200);
    // Here "favorites" precedes "history", the reverse of the library route's order. The text is
    // checked in two parts because the addedAt value between them depends on the clock.
    EXPECT_TRUE(added.body.starts_with(R"({"added":true,"library":{"favorites":[{"addedAt":)")) << added.body;
    EXPECT_NE(added.body.find(R"("id":"title:X","kind":"","poster":"","remarks":"","score":"","sourceId":"",)"
                              R"("sourceName":"","title":"X","vodId":"","year":""}],"history":[]}})"),
              std::string::npos)
        << added.body;

    // The second toggle finds the entry by the id derived from the title, "title:X"; the addedAt
    // sent with it plays no part in the match.
    auto removed = toggle(R"({"title":"X","addedAt":9})");
    EXPECT_EQ(removed.body, R"({"added":false,"library":{"favorites":[],"history":[]}})");
}

TEST_F(LibraryHandlers, ReadRoutesNeverTrimALongStoredList) {
    nlohmann::ordered_json doc = {{"history", nlohmann::ordered_json::array()},
                                  {"favorites", nlohmann::ordered_json::array()}};
    for (int i = 0; i < 150; ++i) doc["history"].push_back({{"id", "h" + std::to_string(i)}});
    test::write_file(h.data_dir() / "library.json", doc.dump());
    // The file was written behind the store's back, so the store must be opened again to load it.
    h.reopen();
    EXPECT_EQ(parse(h.get(server::history_handler)).size(), 150u);
    EXPECT_EQ(parse(h.get(server::library_handler))["history"].size(), 150u);
}

} // namespace
