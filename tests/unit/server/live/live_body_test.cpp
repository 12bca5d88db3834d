// The live channel list's body written as the sources' channels arrive: in whatever order the
// channels and ends of the sources come, it holds the bytes of the channel list of the sources kept.
#include "http/reply_bodies.hpp"
#include "live/live_body.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace kelvo;

// Texts that the writer escapes or must pass through as they are.
core::LiveChannel channel(std::size_t source, int i) {
    const std::string s = std::to_string(source), n = std::to_string(i);
    return {"s" + s + ":" + n,
            "s" + s,
            "源 \"" + s + "\"",
            "频道\t" + n,
            "组\\" + s,
            i % 2 ? "https://l/" + n : "",
            "http://t/" + s + "/" + n,
            i % 3 ? "" : "tvg" + n};
}

struct Script {
    std::vector<int> channels; // per source
    std::vector<bool> keep;    // per source: false drops it at its end
};

core::LiveSourceStatus status_of(const Script& script, std::size_t k) {
    const std::string s = std::to_string(k);
    if (!script.keep[k]) return {"s" + s, "源 " + s, 0, false, "读取失败: cut"};
    return {"s" + s, "源 " + s, static_cast<std::uint64_t>(script.channels[k]), true, std::nullopt};
}

// One event of a source: its next channel, or (after the last) its end.
struct Event {
    std::size_t source;
};

// Calls `check` with every interleaving of the sources' events, each source's in its own order.
void for_each_order(const Script& script, const std::function<void(const std::vector<Event>&)>& check) {
    std::vector<int> left;
    for (int n : script.channels) left.push_back(n + 1);
    std::vector<Event> order;
    std::function<void()> step = [&] {
        bool any = false;
        for (std::size_t k = 0; k < left.size(); ++k) {
            if (left[k] == 0) continue;
            any = true;
            --left[k];
            order.push_back({k});
            step();
            order.pop_back();
            ++left[k];
        }
        if (!any) check(order);
    };
    step();
}

TEST(LiveBody, EveryOrderOfArrivalWritesTheChannelListOfTheKeptSources) {
    const std::vector<std::vector<int>> shapes = {{2, 1, 2}, {1, 0, 1, 1}, {3}, {0, 2}};
    for (const auto& shape : shapes) {
        for (unsigned kept = 0; kept < (1u << shape.size()); ++kept) {
            Script script{shape, {}};
            for (std::size_t k = 0; k < shape.size(); ++k) script.keep.push_back((kept >> k) & 1u);

            core::LiveChannelList expected;
            for (std::size_t k = 0; k < shape.size(); ++k) {
                for (int i = 0; script.keep[k] && i < shape[k]; ++i) expected.channels.push_back(channel(k, i));
                expected.sources.push_back(status_of(script, k));
            }
            const std::string want = core::json_text(expected, server::kReplyForm);

            for_each_order(script, [&](const std::vector<Event>& events) {
                server::LiveBody body(shape.size());
                std::vector<int> next(shape.size(), 0);
                std::string trace;
                for (const auto& e : events) {
                    trace += std::to_string(e.source);
                    if (next[e.source] < shape[e.source]) {
                        const auto c = channel(e.source, next[e.source]++);
                        body.add(e.source, core::view_of(c));
                    } else {
                        body.end(e.source, script.keep[e.source]);
                    }
                }
                auto reply = body.finish(expected.sources);
                ASSERT_EQ(reply.status, 200) << trace;
                ASSERT_EQ(reply.body, want) << "events by source " << trace << ", kept " << kept;
                EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
            });
        }
    }
}

} // namespace
