// Fuzz target: stored files and request bodies read as records never fault, and whatever reads
// back writes out in a form that reads back to the same record.
#include "kelvo/core/records.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class T> void round_trip(std::string_view text) {
    auto first = kelvo::core::read_json<T>(text);
    if (!first) return;
    auto again = kelvo::core::read_json<T>(kelvo::core::json_text(*first));
    if (!again || !(*again == *first)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<kelvo::core::Settings>(text);
    round_trip<kelvo::core::SourcesConfig>(text);
    round_trip<kelvo::core::Library>(text);
    return 0;
}
