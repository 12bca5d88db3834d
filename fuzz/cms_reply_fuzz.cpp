// Fuzz target: a collection-site reply read lean (only what the readers use) gives every reader
// the same items, classes and failures as the reply read whole.
#include "kelvo/core/cms.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace kelvo::core;

template <class T> std::string failure_of(const kelvo::Result<T, CmsError>& r) {
    return r.ok() ? std::string() : r.error().display();
}

template <class T> void same(const kelvo::Result<T, CmsError>& kept, const kelvo::Result<T, CmsError>& whole) {
    if (kept.ok() != whole.ok() || failure_of(kept) != failure_of(whole)) std::abort();
    if (kept.ok() && !(kept.value() == whole.value())) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto whole = read_json_reply(body);
    auto kept = read_site_reply(std::string(body));
    if (whole.ok() != kept.ok()) std::abort();
    if (!whole.ok()) {
        if (kept.error().display() != whole.error().display()) std::abort();
        return 0;
    }
    same(parse_vod_list(*kept), parse_vod_list(*whole));
    same(read_search_reply(*kept), read_search_reply(*whole));
    same(parse_class_list(*kept), parse_class_list(*whole));
    return 0;
}
