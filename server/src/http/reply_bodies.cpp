// JSON writers of the detail, live channel and probe replies.
#include "http/reply_bodies.hpp"

#include <array>

namespace kelvo::core {
namespace {

// Each table pairs the members of a record with JSON keys, and a write_value overload hands record
// and table to write_record. In the default reply form the order of the rows is the order of the
// keys, so moving a row changes the bytes sent. Nested records have overloads of their own: a
// detail holds groups, and a group holds episodes. The keys are spelled out as text, so renaming a
// C++ member does not change the reply.
constexpr auto kDetailFields = std::to_array<Field<VodDetail>>({
    field<&VodDetail::source_id>("sourceId"),
    field<&VodDetail::source_name>("sourceName"),
    field<&VodDetail::vod_id>("vodId"),
    field<&VodDetail::title>("title"),
    field<&VodDetail::sub_title>("subTitle"),
    field<&VodDetail::kind>("kind"),
    field<&VodDetail::year>("year"),
    field<&VodDetail::area>("area"),
    field<&VodDetail::lang>("lang"),
    field<&VodDetail::remarks>("remarks"),
    field<&VodDetail::poster>("poster"),
    field<&VodDetail::score>("score"),
    field<&VodDetail::actor>("actor"),
    field<&VodDetail::director>("director"),
    field<&VodDetail::content>("content"),
    field<&VodDetail::updated_at>("updatedAt"),
    field<&VodDetail::groups>("groups"),
    field<&VodDetail::total_episodes>("totalEpisodes"),
});

constexpr auto kGroupFields = std::to_array<Field<PlayGroup>>({
    field<&PlayGroup::index>("index"),
    field<&PlayGroup::name>("name"),
    field<&PlayGroup::episodes>("episodes"),
});

constexpr auto kEpisodeFields = std::to_array<Field<Episode>>({
    field<&Episode::index>("index"),
    field<&Episode::name>("name"),
    field<&Episode::url>("url"),
});

// A channel record is written through its view, so both forms write the same bytes.
constexpr auto kChannelFields = std::to_array<Field<LiveChannelView>>({
    field<&LiveChannelView::id>("id"),
    field<&LiveChannelView::source_id>("sourceId"),
    field<&LiveChannelView::source_name>("sourceName"),
    field<&LiveChannelView::name>("name"),
    field<&LiveChannelView::group>("group"),
    field<&LiveChannelView::logo>("logo"),
    field<&LiveChannelView::url>("url"),
    field<&LiveChannelView::tvg_id>("tvgId"),
});

// Without an error the key is absent, not null, so a reader has to test for its presence. The
// other four keys are written for working and failed sources alike.
constexpr auto kLiveStatusFields = std::to_array<Field<LiveSourceStatus>>({
    field<&LiveSourceStatus::id>("id"),
    field<&LiveSourceStatus::name>("name"),
    field<&LiveSourceStatus::channels>("channels"),
    field<&LiveSourceStatus::ok>("ok"),
    field_if_set<&LiveSourceStatus::error>("error"),
});

constexpr auto kChannelListFields = std::to_array<Field<LiveChannelList>>({
    field<&LiveChannelList::channels>("channels"),
    field<&LiveChannelList::sources>("sources"),
});

// A probe without a sample gives just ok, latencyMs and message.
constexpr auto kProbeFields = std::to_array<Field<ProbeResult>>({
    field<&ProbeResult::ok>("ok"),
    field<&ProbeResult::latency_ms>("latencyMs"),
    field<&ProbeResult::message>("message"),
    field_if_set<&ProbeResult::sample>("sample"),
});

} // namespace

// These overloads live in kelvo::core with the types they write, so the unqualified call in
// value_reply, over in kelvo::server, finds them by argument-dependent lookup.
void write_value(JsonWriter& w, const VodDetail& d) { write_record(w, d, kDetailFields); }
void write_value(JsonWriter& w, const PlayGroup& g) { write_record(w, g, kGroupFields); }
void write_value(JsonWriter& w, const Episode& e) { write_record(w, e, kEpisodeFields); }
void write_value(JsonWriter& w, const LiveChannelList& l) { write_record(w, l, kChannelListFields); }
// Calls the view overload defined next, which is already declared in the header. A key added to
// kChannelFields therefore reaches both forms, but its member has to exist in LiveChannelView and
// be filled by view_of.
void write_value(JsonWriter& w, const LiveChannel& c) { write_value(w, view_of(c)); }
void write_value(JsonWriter& w, const LiveChannelView& c) { write_record(w, c, kChannelFields); }
void write_value(JsonWriter& w, const LiveSourceStatus& s) { write_record(w, s, kLiveStatusFields); }
void write_value(JsonWriter& w, const ProbeResult& r) { write_record(w, r, kProbeFields); }

} // namespace kelvo::core
