// The live channel list's reply body, written while the sources' playlists are still arriving.
#pragma once

#include "http/reply.hpp"
#include "kelvo/core/live.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::server {

// The channels stand in the order of the sources, but all sources are read at once. The first
// source not yet ended writes its channels straight into the body; each later one holds its own
// until every source before it has ended, and then hands them over. So the body is the only whole
// copy of the channels a gathering makes: no channel list, no playlist text, no second body.
// One gathering's own: used from one thread.
class LiveBody {
  public:
    explicit LiveBody(std::size_t sources);
    LiveBody(const LiveBody&) = delete;
    LiveBody& operator=(const LiveBody&) = delete;

    // A channel of source `k` (its place among the sources).
    void add(std::size_t k, const core::LiveChannelView& channel);
    // Source `k` has ended. Without `keep` its channels are dropped (a playlist cut off half-way).
    void end(std::size_t k, bool keep);
    // Once every source has ended: the reply with `channels` then `sources`, exactly the bytes of a
    // LiveChannelList of the kept channels, or the writer's failure reply.
    Response finish(const std::vector<core::LiveSourceStatus>& statuses);

  private:
    struct Source {
        std::string held; // written channels joined by commas, while not its turn yet
        bool ended = false;
    };
    void start_frame();
    void begin_turn();

    std::string body_;
    std::optional<core::JsonWriter> frame_; // the object and the array around the channels
    // Where the channels of the source whose turn it is begin, to drop them again.
    std::size_t turn_start_ = 0;
    bool channels_before_turn_ = false;
    bool channels_in_body_ = false;
    bool cut_ = false; // channels were dropped from the body
    std::size_t turn_ = 0;
    std::vector<Source> sources_;
    std::string one_; // one channel's JSON
    core::JsonWriter one_writer_{one_, kReplyForm};
};

} // namespace kelvo::server
