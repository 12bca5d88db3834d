// Image cache key, Referer rule and content-type rule of the image proxy.
#include "image/image_cache.hpp"

#include "common/url_parts.hpp"
#include "kelvo/core/siphash.hpp"
#include "kelvo/core/text.hpp"

#include <cstdio>

namespace kelvo::server::image {
namespace {

// The rating site's image hosts and main domain, and the page its images expect as Referer.
constexpr std::string_view kRatingImageDomain = "doubanio.com";
constexpr std::string_view kRatingMainDomain = "douban.com";
constexpr std::string_view kRatingMovieHome = "https://movie.douban.com/";

} // namespace

// The result is a fixed-width name: "%016llx" pads with zeros, so a hash of 0x1f becomes
// 000000000000001f. The buffer's 17 bytes are those 16 digits plus the terminator.
std::string image_cache_key(std::string_view address) {
    std::string bytes(address);
    bytes.push_back(static_cast<char>(0xFF));
    std::uint64_t h = core::siphash13(bytes);
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::string image_referer(std::string_view address) {
    // This is a substring search over the whole address, so a subdomain such as img1.doubanio.com
    // matches without being listed.
    if (address.find(kRatingImageDomain) != std::string_view::npos ||
        address.find(kRatingMainDomain) != std::string_view::npos) {
        return std::string(kRatingMovieHome);
    }
    auto origin = origin_referer(address);
    return origin ? *origin : std::string();
}

bool is_plain_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 32 || c > 126)) return false;
    }
    return true;
}

bool is_header_field_value(std::string_view value) {
    // The byte is read as unsigned so that 0x80-0xFF compare above 127 and pass; as signed values
    // they would be negative and fail the c < 32 test.
    for (unsigned char c : value) {
        if (c != '\t' && (c < 32 || c == 127)) return false;
    }
    return true;
}

std::string image_content_type(std::string_view upstream_type) {
    // A value that fails the check is replaced by the empty text, which then lacks the image/
    // prefix and ends as image/jpeg.
    std::string lower = core::lower_ascii(is_plain_header_value(upstream_type) ? upstream_type : "");
    if (lower.rfind("image/", 0) != 0) return "image/jpeg";
    std::string_view type = lower;
    // Without a ';' find gives npos and the whole text stays. "Image/PNG ; q=1" is by now
    // "image/png ; q=1", is cut to "image/png " and trimmed to "image/png".
    type = type.substr(0, type.find(';'));
    return std::string(core::trim_space_tab(type));
}

} // namespace kelvo::server::image
