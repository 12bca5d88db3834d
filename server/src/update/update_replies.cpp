// JSON forms of the update routes' replies.
#include "update/update_replies.hpp"

#include <array>

namespace kelvo::server::update {
namespace {

constexpr auto kCheckFields = std::to_array<core::Field<CheckReply>>({
    core::field<&CheckReply::current_version>("currentVersion"),
    core::field<&CheckReply::latest_version>("latestVersion"),
    core::field<&CheckReply::has_update>("hasUpdate"),
    core::field<&CheckReply::mandatory>("mandatory"),
    core::field<&CheckReply::notes>("notes"),
    core::field<&CheckReply::published_at>("publishedAt"),
    core::field<&CheckReply::size>("size"),
    core::field<&CheckReply::sha256>("sha256"),
    core::field<&CheckReply::download_url>("downloadUrl"),
    core::field<&CheckReply::portable_url>("portableUrl"),
    core::field<&CheckReply::download_available>("downloadAvailable"),
    core::field<&CheckReply::release_page>("releasePage"),
    core::field<&CheckReply::checked_at>("checkedAt"),
});

constexpr auto kDownloadFields = std::to_array<core::Field<DownloadReply>>({
    core::field<&DownloadReply::ok>("ok"),
    core::field<&DownloadReply::path>("path"),
    core::field<&DownloadReply::version>("version"),
    core::field<&DownloadReply::size>("size"),
    core::field<&DownloadReply::sha256>("sha256"),
    core::field<&DownloadReply::cached>("cached"),
});

constexpr auto kInstallFields = std::to_array<core::Field<InstallReply>>({
    core::field<&InstallReply::installing>("installing"),
    core::field<&InstallReply::ok>("ok"),
});

} // namespace

void write_value(core::JsonWriter& w, const CheckReply& reply) {
    // A manifest may bring a million notes: room for them is made once (each note's quotes and
    // comma beside its bytes), so the reply never holds twice its size while it grows.
    const std::size_t texts = reply.current_version.size() + reply.latest_version.size() + reply.published_at.size() +
                              reply.sha256.size() + reply.download_url.size() + reply.portable_url.size() +
                              reply.release_page.size();
    w.reserve(texts + reply.notes.text_bytes() + 3 * reply.notes.size() + 512);
    core::write_record(w, reply, kCheckFields);
}
void write_value(core::JsonWriter& w, const DownloadReply& reply) { core::write_record(w, reply, kDownloadFields); }
void write_value(core::JsonWriter& w, const InstallReply& reply) { core::write_record(w, reply, kInstallFields); }

} // namespace kelvo::server::update
