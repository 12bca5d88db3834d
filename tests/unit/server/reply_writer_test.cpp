// The streaming reply and record writers against the tree writer they replaced: for every record
// kind, in every form (reply, sorted reply, stored file), the same bytes for hostile texts and
// awkward numbers, and the same refusal for a text that is not UTF-8.
#include <gtest/gtest.h>

#include "category/category.hpp"
#include "http/reply.hpp"
#include "http/reply_bodies.hpp"
#include "kelvo/core/feed.hpp"
#include "kelvo/core/json_write.hpp"
#include "kelvo/core/records.hpp"
#include "kelvo/server/search.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using namespace kelvo;
using OJ = nlohmann::ordered_json;
using server::Response;

// ---- The tree builders the writers replaced, kept as the reference. ----
namespace tree {

template <class J, class S> J source(const S& s) {
    J j = J::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["url"] = s.url;
    j["enabled"] = s.enabled;
    if (s.note) j["note"] = *s.note;
    return j;
}
template <class J> J config(const core::SourcesConfig& c) {
    J j = J::object();
    j["vod"] = J::array();
    for (const auto& s : c.vod) j["vod"].push_back(source<J>(s));
    j["live"] = J::array();
    for (const auto& s : c.live) j["live"].push_back(source<J>(s));
    return j;
}
template <class J> J settings(const core::Settings& s) {
    J j = J::object();
    j["theme"] = s.theme;
    j["accent"] = s.accent;
    j["motion"] = s.motion;
    j["autoNext"] = s.auto_next;
    j["autoSkipIntro"] = s.auto_skip_intro;
    j["skipIntroSecs"] = s.skip_intro_secs;
    j["autoSkipOutro"] = s.auto_skip_outro;
    j["skipOutroSecs"] = s.skip_outro_secs;
    j["defaultSpeed"] = s.default_speed;
    j["rememberVolume"] = s.remember_volume;
    j["volume"] = s.volume;
    j["showBadges"] = s.show_badges;
    j["ambientGlow"] = s.ambient_glow;
    j["preferredSource"] = s.preferred_source;
    if (!s.tmdb_key.empty()) j["tmdbKey"] = s.tmdb_key;
    j["cacheDir"] = s.cache_dir;
    return j;
}
template <class J> J watch(const core::WatchRecord& r) {
    J j = J::object();
    j["id"] = r.id;
    j["title"] = r.title;
    j["poster"] = r.poster;
    j["kind"] = r.kind;
    j["year"] = r.year;
    j["score"] = r.score;
    j["sourceId"] = r.source_id;
    j["sourceName"] = r.source_name;
    j["vodId"] = r.vod_id;
    j["groupIndex"] = r.group_index;
    j["groupName"] = r.group_name;
    j["episodeIndex"] = r.episode_index;
    j["episodeName"] = r.episode_name;
    j["position"] = r.position;
    j["duration"] = r.duration;
    j["updatedAt"] = r.updated_at;
    return j;
}
template <class J> J favorite(const core::Favorite& f) {
    J j = J::object();
    j["id"] = f.id;
    j["title"] = f.title;
    j["poster"] = f.poster;
    j["kind"] = f.kind;
    j["year"] = f.year;
    j["score"] = f.score;
    j["remarks"] = f.remarks;
    j["sourceId"] = f.source_id;
    j["sourceName"] = f.source_name;
    j["vodId"] = f.vod_id;
    j["addedAt"] = f.added_at;
    return j;
}
template <class J> J library(const core::Library& l) {
    J j = J::object();
    j["history"] = J::array();
    for (const auto& r : l.history) j["history"].push_back(watch<J>(r));
    j["favorites"] = J::array();
    for (const auto& f : l.favorites) j["favorites"].push_back(favorite<J>(f));
    return j;
}
OJ offer(const server::VodOffer& o) {
    OJ j;
    j["sourceId"] = o.source_id;
    j["sourceName"] = o.source_name;
    j["vodId"] = o.vod_id;
    j["remarks"] = o.remarks;
    j["episodes"] = o.episodes;
    j["poster"] = o.poster;
    j["year"] = o.year;
    j["score"] = o.score;
    j["kind"] = o.kind;
    j["area"] = o.area;
    j["lang"] = o.lang;
    if (!o.director.empty()) j["director"] = o.director;
    if (!o.actor.empty()) j["actor"] = o.actor;
    return j;
}
OJ result(const server::VodResult& r) {
    OJ j;
    j["key"] = r.key;
    j["title"] = r.title;
    j["year"] = r.year;
    j["kind"] = r.kind;
    j["poster"] = r.poster;
    j["score"] = r.score;
    j["remarks"] = r.remarks;
    j["area"] = r.area;
    j["lang"] = r.lang;
    j["director"] = r.director;
    j["actor"] = r.actor;
    auto& sources = j["sources"] = OJ::array();
    for (const auto& o : r.sources) sources.push_back(offer(o));
    return j;
}
OJ failure(const server::SourceFailure& f) {
    OJ j;
    j["sourceId"] = f.source_id;
    j["sourceName"] = f.source_name;
    j["error"] = f.error;
    return j;
}
OJ search(const server::SearchReply& r) {
    OJ j;
    j["query"] = r.query;
    j["tookMs"] = r.took_ms;
    j["results"] = OJ::array();
    for (const auto& x : r.results) j["results"].push_back(result(x));
    j["failures"] = OJ::array();
    for (const auto& x : r.failures) j["failures"].push_back(failure(x));
    j["sourceCount"] = r.source_count;
    if (r.person) {
        const auto& p = *r.person;
        OJ pj;
        pj["id"] = p.id;
        pj["name"] = p.name;
        pj["english"] = p.english;
        pj["poster"] = p.poster;
        pj["totalWorks"] = p.total_works;
        pj["matchedWorks"] = p.matched_works;
        j["person"] = pj;
    }
    return j;
}
OJ category(const server::CategoryReply& r) {
    OJ j;
    j["section"] = r.section;
    j["title"] = r.title;
    j["subtitle"] = r.subtitle;
    j["page"] = r.page;
    j["hasMore"] = r.has_more;
    j["total"] = r.total;
    j["results"] = OJ::array();
    for (const auto& x : r.results) j["results"].push_back(result(x));
    j["failures"] = OJ::array();
    for (const auto& x : r.failures) j["failures"].push_back(failure(x));
    j["providers"] = OJ::array();
    for (const auto& p : r.providers) {
        OJ pj;
        pj["id"] = p.id;
        pj["name"] = p.name;
        pj["typeName"] = p.type_name;
        j["providers"].push_back(pj);
    }
    j["tookMs"] = r.took_ms;
    return j;
}
OJ detail(const core::VodDetail& d) {
    OJ j = OJ::object();
    j["sourceId"] = d.source_id;
    j["sourceName"] = d.source_name;
    j["vodId"] = d.vod_id;
    j["title"] = d.title;
    j["subTitle"] = d.sub_title;
    j["kind"] = d.kind;
    j["year"] = d.year;
    j["area"] = d.area;
    j["lang"] = d.lang;
    j["remarks"] = d.remarks;
    j["poster"] = d.poster;
    j["score"] = d.score;
    j["actor"] = d.actor;
    j["director"] = d.director;
    j["content"] = d.content;
    j["updatedAt"] = d.updated_at;
    auto groups = OJ::array();
    for (const auto& g : d.groups) {
        auto episodes = OJ::array();
        for (const auto& e : g.episodes) {
            OJ ep = OJ::object();
            ep["index"] = e.index;
            ep["name"] = e.name;
            ep["url"] = e.url;
            episodes.push_back(std::move(ep));
        }
        OJ group = OJ::object();
        group["index"] = g.index;
        group["name"] = g.name;
        group["episodes"] = std::move(episodes);
        groups.push_back(std::move(group));
    }
    j["groups"] = std::move(groups);
    j["totalEpisodes"] = d.total_episodes;
    return j;
}
OJ live(const core::LiveChannelList& list) {
    auto channels = OJ::array();
    for (const auto& c : list.channels) {
        OJ j = OJ::object();
        j["id"] = c.id;
        j["sourceId"] = c.source_id;
        j["sourceName"] = c.source_name;
        j["name"] = c.name;
        j["group"] = c.group;
        j["logo"] = c.logo;
        j["url"] = c.url;
        j["tvgId"] = c.tvg_id;
        channels.push_back(std::move(j));
    }
    auto sources = OJ::array();
    for (const auto& s : list.sources) {
        OJ j = OJ::object();
        j["id"] = s.id;
        j["name"] = s.name;
        j["channels"] = s.channels;
        j["ok"] = s.ok;
        if (s.error) j["error"] = *s.error;
        sources.push_back(std::move(j));
    }
    OJ body = OJ::object();
    body["channels"] = std::move(channels);
    body["sources"] = std::move(sources);
    return body;
}
template <class J> J probe(const core::ProbeResult& r) {
    J j = J::object();
    j["ok"] = r.ok;
    j["latencyMs"] = r.latency_ms;
    j["message"] = r.message;
    if (r.sample) j["sample"] = *r.sample;
    return j;
}
OJ feed_item(const core::FeedItem& item) {
    OJ j = OJ::object();
    j["id"] = item.id;
    j["title"] = item.title;
    j["rate"] = item.rate;
    j["cover"] = item.cover;
    j["url"] = item.url;
    j["playable"] = item.playable;
    j["isNew"] = item.is_new;
    if (!item.source_id.empty()) j["sourceId"] = item.source_id;
    if (!item.vod_id.empty()) j["vodId"] = item.vod_id;
    if (!item.remarks.empty()) j["remarks"] = item.remarks;
    return j;
}
OJ feed_section(const core::FeedSection& section) {
    OJ j = OJ::object();
    j["id"] = section.id;
    j["title"] = section.title;
    j["subtitle"] = section.subtitle;
    j["kind"] = section.kind;
    j["tag"] = section.tag;
    OJ items = OJ::array();
    for (const auto& item : section.items) items.push_back(feed_item(item));
    j["items"] = std::move(items);
    j["source"] = section.source;
    return j;
}

} // namespace tree

// Texts that stress escaping and UTF-8 checking. The last ones are not UTF-8.
const std::vector<std::string> kTexts = {
    "",
    "plain ascii",
    "中文标题 · 第1集",
    "quote \" backslash \\ slash / tag </script>",
    std::string("controls \x01\x1f\x7f and nul ") + '\0' + " end",
    "\b\f\n\r\t",
    "emoji \xF0\x9F\x98\x80 and U+10FFFF \xF4\x8F\xBF\xBF",
    "bad \xFF byte",
    "cut \xE4\xB8",
    "overlong \xC0\xAF",
    "surrogate \xED\xA0\x80",
};
constexpr std::size_t kFirstBadText = 7;

const std::vector<double> kDoubles = {0.0,
                                      -0.0,
                                      0.85,
                                      1.0,
                                      0.1,
                                      1e300,
                                      5e-324,
                                      123456789.125,
                                      -2.5,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity()};
const std::vector<std::uint64_t> kCounts = {0, 1, 4294967295u, std::numeric_limits<std::uint64_t>::max()};

struct Sample {
    std::string t; // every text member
    double d;
    std::uint64_t u;
    bool b;
};

std::vector<Sample> samples() {
    std::vector<Sample> out;
    for (std::size_t i = 0; i < std::max(kTexts.size(), kDoubles.size()); ++i)
        out.push_back(
            {kTexts[i % kTexts.size()], kDoubles[i % kDoubles.size()], kCounts[i % kCounts.size()], i % 2 == 0});
    return out;
}

core::WatchRecord watch_of(const Sample& s) {
    return {s.t, s.t + "t", s.t, s.t, "2024", "8.0", s.t, s.t, s.t, s.u, s.t, s.u / 3, s.t, s.d, -s.d, s.u};
}
core::Favorite favorite_of(const Sample& s) { return {s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.u}; }
core::Library library_of(const Sample& s) { return {{watch_of(s), watch_of(s)}, {favorite_of(s)}}; }
core::Settings settings_of(const Sample& s) {
    core::Settings v;
    v.theme = s.t;
    v.default_speed = s.d;
    v.volume = -s.d;
    v.skip_intro_secs = static_cast<std::uint32_t>(s.u);
    v.auto_next = s.b;
    v.tmdb_key = s.b ? s.t : "";
    v.cache_dir = s.t;
    return v;
}
core::SourcesConfig sources_of(const Sample& s) {
    core::SourcesConfig c;
    c.vod.push_back({s.t, s.t, s.t, s.b, s.b ? std::optional<std::string>(s.t) : std::nullopt});
    c.live.push_back({"l", s.t, "u", !s.b, s.b ? std::nullopt : std::optional<std::string>(s.t)});
    return c;
}
server::VodResult result_of(const Sample& s) {
    server::VodResult r{s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, {}, 0};
    server::VodOffer o;
    o.source_id = o.source_name = o.vod_id = o.remarks = o.poster = o.year = o.score = o.kind = o.area = o.lang = s.t;
    o.title = o.blurb = "not written";
    o.episodes = s.u;
    o.director = s.b ? s.t : "";
    o.actor = s.b ? "" : s.t;
    r.sources.push_back(o);
    server::VodOffer plain;
    plain.vod_id = "c";
    plain.director = "d";
    plain.actor = "e";
    r.sources.push_back(plain);
    return r;
}
server::SearchReply search_of(const Sample& s) {
    server::SearchReply r{s.t, s.u, {result_of(s)}, {{s.t, s.t, s.t}}, 3, std::nullopt};
    if (s.b) r.person = server::PersonMatch{s.t, s.t, s.t, s.t, s.u, 2};
    return r;
}
server::CategoryReply category_of(const Sample& s) {
    return {s.t, s.t, s.t, static_cast<std::uint32_t>(s.u), s.b, s.u, {result_of(s)}, {}, {{s.t, s.t, s.t}}, 7};
}
core::VodDetail detail_of(const Sample& s) {
    core::VodDetail d{s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t, {}, s.u};
    d.groups.push_back({0, s.t, {{1, s.t, s.t}, {2, "b", "https://x/2"}}});
    return d;
}
core::LiveChannelList live_of(const Sample& s) {
    core::LiveChannelList l;
    l.channels.push_back({s.t, s.t, s.t, s.t, s.t, s.t, s.t, s.t});
    l.sources.push_back({s.t, s.t, s.u, s.b, s.b ? std::nullopt : std::optional<std::string>(s.t)});
    return l;
}
core::ProbeResult probe_of(const Sample& s) {
    return {s.b, s.u, s.t, s.b ? std::optional<std::string>(s.t) : std::nullopt};
}
core::FeedSection feed_of(const Sample& s) {
    core::FeedItem a{s.t, s.t, s.t, s.t, s.t, s.b, !s.b, "", "", ""};
    core::FeedItem b{"i", "t", "", "", "", false, false, s.t, s.t, s.t};
    return {s.t, s.t, s.t, s.t, s.t, {a, b}, "cms"};
}

void expect_same(const Response& tree_reply, const Response& written, const std::string& what) {
    EXPECT_EQ(written.status, tree_reply.status) << what;
    EXPECT_EQ(written.body, tree_reply.body) << what;
    EXPECT_EQ(written.headers.get("Content-Type"), tree_reply.headers.get("Content-Type")) << what;
}

// The old reply path: the ordered tree dumped strictly by json_reply.
template <class J> Response old_reply(const J& doc) { return server::json_reply(200, doc); }

TEST(ReplyWriter, EveryReplyRecordWritesWhatTheTreeWriterWrote) {
    for (const auto& s : samples()) {
        const std::string what = "text " +
                                 nlohmann::json(s.t).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
                                 " number " + std::to_string(s.d);
        expect_same(old_reply(tree::search(search_of(s))), server::value_reply(200, search_of(s)), "search " + what);
        expect_same(old_reply(tree::category(category_of(s))), server::value_reply(200, category_of(s)),
                    "category " + what);
        expect_same(old_reply(tree::detail(detail_of(s))), server::value_reply(200, detail_of(s)), "detail " + what);
        expect_same(old_reply(tree::live(live_of(s))), server::value_reply(200, live_of(s)), "live " + what);
        expect_same(old_reply(tree::probe<OJ>(probe_of(s))), server::value_reply(200, probe_of(s)), "probe " + what);
        expect_same(old_reply(tree::feed_section(feed_of(s))), server::value_reply(200, feed_of(s)), "feed " + what);
        expect_same(old_reply(tree::library<OJ>(library_of(s))), server::value_reply(200, library_of(s)),
                    "library " + what);
        expect_same(old_reply(tree::settings<OJ>(settings_of(s))), server::value_reply(200, settings_of(s)),
                    "settings " + what);
        expect_same(old_reply(tree::config<OJ>(sources_of(s))), server::value_reply(200, sources_of(s)),
                    "sources " + what);
    }
}

TEST(ReplyWriter, SortedRepliesWriteWhatTheSortedTreeWrote) {
    for (const auto& s : samples()) {
        const auto sorted = [](const auto& v) { return server::value_reply(200, v, server::kSortedReplyForm); };
        expect_same(server::json_tree_reply(200, tree::library<nlohmann::json>(library_of(s))), sorted(library_of(s)),
                    "library");
        expect_same(server::json_tree_reply(200, tree::settings<nlohmann::json>(settings_of(s))),
                    sorted(settings_of(s)), "settings");
        expect_same(server::json_tree_reply(200, tree::config<nlohmann::json>(sources_of(s))), sorted(sources_of(s)),
                    "sources");
        expect_same(server::json_tree_reply(200, tree::probe<nlohmann::json>(probe_of(s))), sorted(probe_of(s)),
                    "probe");
    }
}

TEST(ReplyWriter, StoredFilesAreWrittenAsTheIndentedTreeWasWritten) {
    // The stored form repairs a text that is not UTF-8 instead of failing, as the tree writer did.
    for (const auto& s : samples()) {
        const core::JsonWriterOptions stored{.indented = true};
        EXPECT_EQ(core::json_text(library_of(s), stored), core::dump_indented(tree::library<OJ>(library_of(s))));
        EXPECT_EQ(core::json_text(settings_of(s), stored), core::dump_indented(tree::settings<OJ>(settings_of(s))));
        EXPECT_EQ(core::json_text(sources_of(s), stored), core::dump_indented(tree::config<OJ>(sources_of(s))));
        EXPECT_EQ(core::json_text(core::Library{}, stored), core::dump_indented(tree::library<OJ>(core::Library{})));
    }
}

TEST(ReplyWriter, ATextThatIsNotUtf8FailsTheReplyWithTheTreeWritersMessage) {
    for (std::size_t i = kFirstBadText; i < kTexts.size(); ++i) {
        const Sample s{kTexts[i], 1.0, 1, true};
        const auto written = server::value_reply(200, live_of(s));
        EXPECT_EQ(written.status, 500) << i;
        EXPECT_EQ(written.body, old_reply(tree::live(live_of(s))).body) << i;
        EXPECT_NE(written.body.find("type_error.316"), std::string::npos) << written.body;
    }
}

} // namespace
