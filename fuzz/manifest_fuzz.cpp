// Fuzz target: an update manifest from the network never faults its reader or the rules applied
// to what it holds (versions, note lines, installer names, trusted addresses).
#include "kelvo/core/json_record.hpp"
#include "kelvo/core/manifest.hpp"
#include "kelvo/server/update.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace update = kelvo::server::update;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = kelvo::core::read_json<kelvo::core::Manifest>(text);
    const auto lines = kelvo::core::notes_to_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].empty()) std::abort();
    const auto parts = update::parse_version(text);
    if (parts.empty() || parts.size() > 4) std::abort();
    if (!manifest) return 0;
    if (update::is_newer_version(manifest->version, manifest->version)) std::abort();
    // Every note goes out in the check reply, whose writer refuses a text that is not UTF-8.
    std::string reply;
    kelvo::core::JsonWriter w(reply, {.indented = false, .sorted_keys = false, .repair_utf8 = false});
    write_value(w, manifest->notes);
    if (w.error()) std::abort();
    if (auto name = update::installer_file_name(manifest->download_url)) {
        if (name->empty() || name->size() > 120 || !update::is_valid_installer_name(*name)) std::abort();
    }
    (void)update::is_trusted_download_url(manifest->download_url);
    return 0;
}
