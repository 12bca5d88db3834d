// The on-disk image cache: key function, Referer rule and content-type rule of the image proxy.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::server::image {

// The cache file name of an image address: SipHash-1-3 (both keys zero) of the address bytes
// followed by one 0xFF byte, as 16 lower-case hex digits. Part of the folder format: entries stored
// by earlier runs are only found again with exactly this function.
std::string image_cache_key(std::string_view address);

// The Referer sent with an image fetch: the rating site's movie home page for its own image hosts,
// else the address's own origin ("scheme://host/"), else the empty text.
std::string image_referer(std::string_view address);

// The content type an image reply is stored and served with, from the upstream Content-Type value
// (empty when absent or not visible ASCII): the "image/…" media type without parameters, lower-cased,
// else "image/jpeg".
std::string image_content_type(std::string_view upstream_type);

// True when every byte of a header value is visible ASCII (32..126) or a tab.
bool is_plain_header_value(std::string_view value);

// True when HTTP allows `value` as a field value: tabs, visible ASCII and bytes 0x80-0xFF only
// (no other control byte, no DEL).
bool is_header_field_value(std::string_view value);

} // namespace kelvo::server::image
