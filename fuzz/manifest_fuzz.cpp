// Fuzz target: an update manifest from the network never faults its reader or the rules applied
// to what it holds (versions, notes, installer names, trusted addresses).
#include "kelvo/core/manifest.hpp"
#include "kelvo/server/update.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace update = kelvo::server::update;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = kelvo::core::read_json<kelvo::core::Manifest>(text);
    const auto parts = update::parse_version(text);
    if (parts.empty() || parts.size() > 4) std::abort();
    if (!manifest) return 0;
    if (update::is_newer_version(manifest->version, manifest->version)) std::abort();
    const auto lines = update::notes_to_lines(manifest->notes);
    if (manifest->notes.is_string()) {
        for (const auto& line : lines)
            if (line.empty()) std::abort();
    }
    if (auto name = update::installer_file_name(manifest->download_url)) {
        if (name->empty() || name->size() > 120 || !update::is_valid_installer_name(*name)) std::abort();
    }
    (void)update::is_trusted_download_url(manifest->download_url);
    return 0;
}
