// The live channel list's body: sources' channels written in source order as they arrive.
#include "live/live_body.hpp"

#include "http/reply_bodies.hpp"

namespace kelvo::server {

LiveBody::LiveBody(std::size_t sources) : sources_(sources) {
    start_frame();
    turn_start_ = body_.size();
}

void LiveBody::start_frame() {
    body_.clear();
    frame_.emplace(body_, kReplyForm);
    frame_->begin_object().key("channels").begin_array();
}

void LiveBody::add(std::size_t k, const core::LiveChannelView& channel) {
    one_.clear();
    write_value(one_writer_, channel);
    if (k == turn_) {
        frame_->raw(one_);
        channels_in_body_ = true;
        return;
    }
    auto& held = sources_[k].held;
    if (!held.empty()) held += ',';
    held += one_;
}

void LiveBody::end(std::size_t k, bool keep) {
    auto& source = sources_[k];
    source.ended = true;
    if (!keep) {
        source.held = std::string();
        if (k == turn_ && body_.size() != turn_start_) {
            // The frame's writer knows whether its array holds anything: with no channel before
            // this source's, it starts again from an empty array.
            if (channels_before_turn_) {
                body_.resize(turn_start_);
            } else {
                start_frame();
            }
            channels_in_body_ = channels_before_turn_;
            cut_ = true;
        }
    }
    while (turn_ < sources_.size() && sources_[turn_].ended) {
        ++turn_;
        if (turn_ < sources_.size()) begin_turn();
    }
}

void LiveBody::begin_turn() {
    turn_start_ = body_.size();
    channels_before_turn_ = channels_in_body_;
    auto& held = sources_[turn_].held;
    if (held.empty()) return;
    // Several elements at once: raw puts the one comma before them that the array needs.
    frame_->raw(held);
    channels_in_body_ = true;
    held = std::string();
}

Response LiveBody::finish(const std::vector<core::LiveSourceStatus>& statuses) {
    frame_->end_array().key("sources");
    write_value(*frame_, statuses);
    frame_->end_object();
    // A playlist cut off after many channels leaves their room behind in the body, which the cache
    // would keep for minutes.
    if (cut_) body_.shrink_to_fit();
    const auto& failure = one_writer_.error() ? one_writer_.error() : frame_->error();
    return written_json_reply(200, std::move(body_), failure);
}

} // namespace kelvo::server
