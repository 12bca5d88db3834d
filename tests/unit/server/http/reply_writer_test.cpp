// The reply and record writers against golden texts: every record kind in each form it is
// written in (a compact reply with members in declaration or in key order, an indented stored
// file), with hostile texts and awkward numbers. A reply refuses a text that is not UTF-8 with
// the message the replies have always given; a stored file repairs it.
#include <gtest/gtest.h>

#include "cache/cache_replies.hpp"
#include "category/category.hpp"
#include "http/reply.hpp"
#include "http/reply_bodies.hpp"
#include "kelvo/core/feed.hpp"
#include "kelvo/core/records.hpp"
#include "search/search.hpp"
#include "update/update_replies.hpp"

#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kelvo;
using server::Response;

// Texts that stress escaping: quotes, backslashes, a closing script tag, every kind of control
// byte (NUL, the short escapes, DEL which stays as it is), CJK, a four-byte character and the
// last scalar value.
const std::vector<std::string> kTexts = {
    "plain ascii",
    "中文标题 · 第1集",
    "quote \" backslash \\ slash / tag </script>",
    std::string("controls \x01\x1f\x7f and nul ") + '\0' + " end",
    "\b\f\n\r\t",
    "emoji \xF0\x9F\x98\x80 and U+10FFFF \xF4\x8F\xBF\xBF",
};
// Texts that are not UTF-8: a reply refuses them, a stored file repairs them.
const std::vector<std::string> kBadTexts = {
    "bad \xFF byte",
    "cut \xE4\xB8",
    "overlong \xC0\xAF",
    "surrogate \xED\xA0\x80",
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

// Hands out the texts in turn, each round with its number after the first, so that no two
// members of a record hold the same text.
class Texts {
  public:
    explicit Texts(const std::vector<std::string>& pool = kTexts) : pool_(pool) {}
    std::string operator()() {
        const std::size_t k = next_++;
        std::string text = pool_[k % pool_.size()];
        if (k >= pool_.size()) text += " #" + std::to_string(k / pool_.size());
        return text;
    }

  private:
    const std::vector<std::string>& pool_;
    std::size_t next_ = 0;
};

core::SourcesConfig sources_sample(Texts t) {
    core::SourcesConfig c;
    c.vod.push_back({t(), t(), t(), true, t()});
    c.vod.push_back({t(), t(), t(), false, std::nullopt});
    c.live.push_back({t(), t(), t(), false, t()});
    return c;
}

core::Settings settings_sample(Texts t) {
    core::Settings s;
    s.theme = t();
    s.accent = t();
    s.motion = t();
    s.auto_next = false;
    s.auto_skip_intro = true;
    s.skip_intro_secs = 4294967295u;
    s.auto_skip_outro = false;
    s.skip_outro_secs = 0;
    s.default_speed = 5e-324;
    s.remember_volume = false;
    s.volume = -0.0;
    s.show_badges = false;
    s.ambient_glow = true;
    s.preferred_source = t();
    s.tmdb_key = t();
    s.cache_dir = t();
    return s;
}

core::WatchRecord watch_sample(Texts& t, double position, double duration, std::uint64_t count) {
    return {t(), t(), t(), t(), t(), t(), t(), t(), t(), count, t(), count / 3, t(), position, duration, count};
}

// A watch record that carries nothing but its numbers.
core::WatchRecord watch_numbers(double position, double duration, std::uint64_t count) {
    core::WatchRecord r;
    r.group_index = count;
    r.episode_index = count / 3;
    r.position = position;
    r.duration = duration;
    r.updated_at = count;
    return r;
}

// The watch records carry the awkward numbers: zeros of both signs, fractions that have no
// short binary form, the extremes of the range, a whole value with a fraction part, and values
// that are not finite.
core::Library library_sample(Texts t) {
    core::Library l;
    l.history.push_back(watch_sample(t, 0.0, -0.0, 0));
    l.history.push_back(watch_sample(t, 0.85, 1.0, 1));
    l.history.push_back(watch_numbers(0.1, 1e300, 4294967295u));
    l.history.push_back(watch_numbers(5e-324, 123456789.125, kMaxCount));
    l.history.push_back(watch_numbers(-2.5, kNaN, 7));
    l.history.push_back(watch_numbers(kInf, -kInf, 8));
    l.favorites.push_back({t(), t(), t(), t(), t(), t(), t(), t(), t(), t(), kMaxCount});
    l.favorites.push_back({t(), t(), t(), t(), t(), t(), t(), t(), t(), t(), 0});
    return l;
}

server::VodOffer offer_sample(Texts& t, bool credits) {
    server::VodOffer o;
    o.source_id = t();
    o.source_name = t();
    o.vod_id = t();
    o.title = "not written";
    o.sub_title = "not written";
    o.remarks = t();
    o.poster = t();
    o.year = t();
    o.score = t();
    o.kind = t();
    o.area = t();
    o.lang = t();
    o.updated_at = "not written";
    o.blurb = "not written";
    o.episodes = credits ? kMaxCount : 0;
    o.group_count = 9;
    if (credits) {
        o.director = t();
        o.actor = t();
    }
    return o;
}

server::VodResult result_sample(Texts& t) {
    server::VodResult r{t(), t(), t(), t(), t(), t(), t(), t(), t(), t(), t(), {}, 99};
    r.sources.push_back(offer_sample(t, true));
    r.sources.push_back(offer_sample(t, false));
    return r;
}

server::SearchReply search_sample(Texts t) {
    server::SearchReply r{t(), 1234, {}, {}, 3, std::nullopt};
    r.results.push_back(result_sample(t));
    r.failures.push_back({t(), t(), t()});
    r.person = server::PersonMatch{t(), t(), t(), t(), kMaxCount, 2};
    return r;
}

server::CategoryReply category_sample(Texts t) {
    server::CategoryReply r{t(), t(), t(), 4294967295u, true, kMaxCount, {}, {}, {}, 7};
    r.results.push_back(result_sample(t));
    r.failures.push_back({t(), t(), t()});
    r.providers.push_back({t(), t(), t()});
    return r;
}

core::VodDetail detail_sample(Texts t) {
    core::VodDetail d{t(), t(), t(), t(), t(), t(), t(), t(), t(), t(), t(), t(), t(), t(), t(), t(), {}, 2};
    d.groups.push_back({0, t(), {{1, t(), t()}, {2, t(), "https://x/2"}}});
    d.groups.push_back({1, t(), {{1, t(), t()}}});
    return d;
}

core::LiveChannelList live_sample(Texts t) {
    core::LiveChannelList l;
    l.channels.push_back({t(), t(), t(), t(), t(), t(), t(), t()});
    l.channels.push_back({t(), t(), t(), t(), t(), t(), t(), t()});
    l.sources.push_back({t(), t(), 2, true, std::nullopt});
    l.sources.push_back({t(), t(), 0, false, t()});
    return l;
}

core::ProbeResult probe_sample(Texts t) { return {true, kMaxCount, t(), t()}; }

core::FeedSection feed_sample(Texts t) {
    core::FeedItem rating{t(), t(), t(), t(), t(), true, false, "", "", ""};
    core::FeedItem fallback{t(), t(), "", "", "", false, true, t(), t(), t()};
    return {t(), t(), t(), t(), t(), {rating, fallback}, "cms"};
}

server::CacheInfo cache_info_sample(Texts t) { return {t(), t(), true, true, 4294967295u, kMaxCount}; }

server::update::CheckReply update_check_sample(Texts t) {
    server::update::CheckReply r;
    r.current_version = "1.4.0";
    r.latest_version = t();
    r.has_update = true;
    for (int i = 0; i < 3; ++i) r.notes.push_back(t());
    r.published_at = t();
    r.size = kMaxCount;
    r.sha256 = t();
    r.download_url = t();
    r.download_available = true;
    r.release_page = t();
    r.checked_at = 1700000000;
    return r;
}

server::update::DownloadReply download_sample(Texts t) {
    server::update::DownloadReply r;
    r.path = t();
    r.version = t();
    r.size = kMaxCount;
    r.sha256 = t();
    return r;
}

const std::string kGoldenDir = std::string(KELVO_SOURCE_DIR) + "/tests/unit/server/http/golden/";

std::string read_golden(const std::string& name) {
    std::ifstream in(kGoldenDir + name, std::ios::binary);
    EXPECT_TRUE(in) << "no golden file " << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// replies.txt: one reply body a line, after its name and a space.
const std::map<std::string, std::string>& golden_replies() {
    static const auto replies = [] {
        std::map<std::string, std::string> out;
        std::istringstream lines(read_golden("replies.txt"));
        for (std::string line; std::getline(lines, line);) {
            const auto space = line.find(' ');
            out.emplace(line.substr(0, space), line.substr(space + 1));
        }
        return out;
    }();
    return replies;
}

void expect_golden_reply(const std::string& name, const Response& reply, int status = 200) {
    SCOPED_TRACE(name);
    const auto golden = golden_replies().find(name);
    ASSERT_NE(golden, golden_replies().end()) << "no golden reply " << name;
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.headers.get("Content-Type"), status == 200 ? "application/json" : "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, golden->second);
}

template <class T> Response reply(const T& value) { return server::value_reply(200, value); }
template <class T> Response sorted_reply(const T& value) {
    return server::value_reply(200, value, server::kSortedReplyForm);
}

TEST(ReplyWriter, EveryReplyRecordWritesItsGoldenText) {
    const std::pair<std::string, Response> rows[] = {
        {"search", reply(search_sample(Texts()))},
        {"search.bare", reply(server::SearchReply{})},
        {"category", reply(category_sample(Texts()))},
        {"detail", reply(detail_sample(Texts()))},
        {"live", reply(live_sample(Texts()))},
        {"probe", reply(probe_sample(Texts()))},
        {"probe.bare", reply(core::ProbeResult{})},
        {"feed", reply(feed_sample(Texts()))},
        {"library", reply(library_sample(Texts()))},
        {"settings", reply(settings_sample(Texts()))},
        {"settings.bare", reply(core::Settings{})},
        {"sources", reply(sources_sample(Texts()))},
        {"cache.info", reply(cache_info_sample(Texts()))},
        {"cache.info.bare", reply(server::CacheInfo{})},
    };
    for (const auto& [name, written] : rows) expect_golden_reply(name, written);
}

TEST(ReplyWriter, SortedRepliesWriteTheirGoldenText) {
    const std::pair<std::string, Response> rows[] = {
        {"library.sorted", sorted_reply(library_sample(Texts()))},
        {"settings.sorted", sorted_reply(settings_sample(Texts()))},
        {"sources.sorted", sorted_reply(sources_sample(Texts()))},
        {"probe.sorted", sorted_reply(probe_sample(Texts()))},
        {"cache.clear", sorted_reply(server::CacheClearReply{cache_info_sample(Texts()), kMaxCount})},
        {"cache.open", sorted_reply(server::CacheOpenReply{Texts()()})},
        {"cache.pick", sorted_reply(server::CachePickReply{Texts()()})},
        {"cache.pick.none", sorted_reply(server::CachePickReply{})},
        {"update.check", sorted_reply(update_check_sample(Texts()))},
        {"update.check.bare", sorted_reply(server::update::CheckReply{})},
        {"update.download", sorted_reply(download_sample(Texts()))},
        {"update.install", sorted_reply(server::update::InstallReply{})},
    };
    for (const auto& [name, written] : rows) expect_golden_reply(name, written);
}

TEST(ReplyWriter, StoredFilesWriteTheirGoldenTextAndRepairTextsThatAreNotUtf8) {
    const core::JsonWriterOptions stored{.indented = true};
    const std::pair<std::string, std::string> rows[] = {
        {"library.stored.json", core::json_text(library_sample(Texts()), stored)},
        {"library.empty.stored.json", core::json_text(core::Library{}, stored)},
        {"settings.stored.json", core::json_text(settings_sample(Texts()), stored)},
        {"sources.stored.json", core::json_text(sources_sample(Texts()), stored)},
        {"settings.repaired.stored.json", core::json_text(settings_sample(Texts(kBadTexts)), stored)},
        {"sources.repaired.stored.json", core::json_text(sources_sample(Texts(kBadTexts)), stored)},
    };
    for (const auto& [name, written] : rows) EXPECT_EQ(written, read_golden(name)) << name;
}

TEST(ReplyWriter, ATextThatIsNotUtf8FailsTheReplyWithItsGoldenMessage) {
    for (std::size_t i = 0; i < kBadTexts.size(); ++i) {
        const std::vector<std::string> bad{kBadTexts[i]};
        expect_golden_reply("live.refused." + std::to_string(i), reply(live_sample(Texts(bad))), 500);
        expect_golden_reply("settings.sorted.refused." + std::to_string(i), sorted_reply(settings_sample(Texts(bad))),
                            500);
    }
    const server::update::DownloadReply download{true, "/tmp/\xFF/x.run", "1", 1, "ab", true};
    expect_golden_reply("update.download.refused", sorted_reply(download), 500);
}

} // namespace
