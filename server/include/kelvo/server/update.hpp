// The updater: manifest address and reading, version rules, trusted addresses, installer names.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/core/http_client.hpp"
#include "kelvo/core/manifest.hpp"
#include "kelvo/core/result.hpp"
#include "kelvo/product.hpp"

namespace kelvo::server::update {

// The version this program compares against (the status and export replies carry the same).
inline constexpr std::string_view kProgramVersion = kAppVersion;

// "https://" + the maker's web host + "/".
std::string allowed_site_prefix();
// The allowed-site prefix + "downloads/latest.json".
std::string default_manifest_url();
// The official download page: the allowed-site prefix + "#download".
std::string release_page();

// True for an address that the updater may talk to: "https://" with a host, or "http://" to a
// loopback host (localhost, 127.x.x.x, [::1]); anything else could be read or altered on the way.
bool is_safe_update_address(std::string_view url);

// KELVO_UPDATE_URL as it stands when it is valid UTF-8 and, trimmed, begins with "http" and is a
// safe update address; otherwise the default manifest address (a refused value is logged).
// Read afresh at every call.
std::string update_manifest_url();

// The manifest from the manifest address (a fresh request each time), or the user-facing text
// of the failure.
boost::asio::awaitable<Result<core::Manifest>> fetch_manifest(const core::HttpClient& http);

// At most four parts; a part that is empty, not all decimal digits or beyond 64 bits counts 0.
std::vector<std::uint64_t> parse_version(std::string_view text);
// a strictly newer than b, comparing four parts (missing ones 0).
bool is_newer_version(std::string_view a, std::string_view b);

// u begins with the allowed-site prefix or with the origin of the manifest address in force
// followed by "/", and is itself a safe update address.
bool is_trusted_download_url(std::string_view u);

// Every character an ASCII letter, digit, "-", "." or "_" (an empty name passes).
bool is_valid_installer_name(std::string_view name);
// The installer's file name from its download address: the last "/" piece before any "?".
// Accepted when it ends in ".run" or ".AppImage" (any case), is at most 120 bytes and every
// character is allowed; nothing otherwise.
std::optional<std::string> installer_file_name(std::string_view download_url);

// Removes the part files that downloads cut short by the end of an earlier run left in the updates
// folder: regular files named after an installer with ".part" added. Symbolic links and every
// other file stay; a folder that does not exist is nothing to clean.
void remove_stale_part_files(const std::filesystem::path& updates_folder);

// The path of the last installer that passed verification in this run of the program, behind
// its lock. Hold the access only while reading or writing the slot.
struct PendingInstallerAccess {
    std::unique_lock<std::mutex> lock;
    std::optional<std::filesystem::path>& slot;
};
PendingInstallerAccess lock_pending_installer();

} // namespace kelvo::server::update
