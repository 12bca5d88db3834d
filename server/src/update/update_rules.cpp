// The updater's fixed addresses, the manifest address rule, version rules, trust and installer names.
#include "kelvo/server/update.hpp"

#include "kelvo/core/text.hpp"
#include "kelvo/core/utf8.hpp"
#include "kelvo/product.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>

namespace kelvo::server::update {
namespace {

bool is_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// The host of an absolute address, lower-case, without user info, port or brackets.
std::string host_of(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? std::string{} : core::lower_ascii(authority.substr(1, close - 1));
    }
    return core::lower_ascii(authority.substr(0, authority.find(':')));
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8 written as four decimal parts.
    std::size_t parts = 0;
    std::string_view rest = host;
    while (true) {
        const auto dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (!is_digits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return parts == 4;
}

} // namespace

std::string allowed_site_prefix() { return std::string(kAllowedSitePrefix); }
std::string default_manifest_url() { return allowed_site_prefix() + "downloads/latest.json"; }
std::string release_page() { return allowed_site_prefix() + "#download"; }

bool is_safe_update_address(std::string_view url) {
    if (url.starts_with("https://")) return !host_of(url).empty();
    if (url.starts_with("http://")) return is_loopback_host(host_of(url));
    return false;
}

std::string update_manifest_url() {
    const char* raw = std::getenv("KELVO_UPDATE_URL");
    if (raw == nullptr) return default_manifest_url();
    const std::string_view value(raw);
    const bool usable = core::is_valid_utf8(value) && core::trim_white_space(value).starts_with("http") &&
                        is_safe_update_address(core::trim_white_space(value));
    if (usable) return std::string(value);
    if (!core::is_blank(value)) {
        spdlog::warn("KELVO_UPDATE_URL ignored: only an https address, or http to this machine, is used for updates");
    }
    return default_manifest_url();
}

std::vector<std::uint64_t> parse_version(std::string_view text) {
    std::string_view rest = core::trim_white_space(text);
    while (rest.starts_with('v')) rest.remove_prefix(1);
    std::vector<std::uint64_t> parts;
    while (parts.size() < 4) {
        const auto cut = rest.find_first_of(".-+");
        const std::string_view piece = rest.substr(0, cut);
        std::uint64_t value = 0;
        if (is_digits(piece)) {
            for (char c : piece) {
                const auto digit = static_cast<std::uint64_t>(c - '0');
                if (value > (UINT64_MAX - digit) / 10) {
                    value = 0;
                    break;
                }
                value = value * 10 + digit;
            }
        }
        parts.push_back(value);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return parts;
}

bool is_newer_version(std::string_view a, std::string_view b) {
    auto pa = parse_version(a);
    auto pb = parse_version(b);
    pa.resize(4, 0);
    pb.resize(4, 0);
    return pa > pb;
}

bool is_trusted_download_url(std::string_view u) {
    if (!is_safe_update_address(u)) return false;
    if (u.starts_with(kAllowedSitePrefix)) return true;
    const std::string manifest = update_manifest_url();
    const auto scheme_end = manifest.find("://");
    if (scheme_end == std::string::npos) return false;
    const auto slash = manifest.find('/', scheme_end + 3);
    const std::string prefix = manifest.substr(0, slash) + "/";
    return u.starts_with(prefix);
}

bool is_valid_installer_name(std::string_view name) {
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> installer_file_name(std::string_view download_url) {
    std::string_view address = download_url.substr(0, download_url.find('?'));
    const auto slash = address.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? address : address.substr(slash + 1);
    const std::string lower = core::lower_ascii(name);
    const bool installer_kind = lower.ends_with(".run") || lower.ends_with(".appimage");
    if (!installer_kind || name.size() > 120 || !is_valid_installer_name(name)) return std::nullopt;
    return std::string(name);
}

PendingInstallerAccess lock_pending_installer() {
    static std::mutex mutex;
    static std::optional<std::filesystem::path> slot; // empty when the program starts
    return PendingInstallerAccess{std::unique_lock(mutex), slot};
}

} // namespace kelvo::server::update
