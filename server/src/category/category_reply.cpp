// JSON form of the category reply.
#include "category/category.hpp"

#include <array>

namespace kelvo::server {
namespace {

// Gives the category reply its JSON keys, camel case where the member has an underscore, as in
// `has_more` to "hasMore".
constexpr auto kCategoryFields = std::to_array<core::Field<CategoryReply>>({
    core::field<&CategoryReply::section>("section"),
    core::field<&CategoryReply::title>("title"),
    core::field<&CategoryReply::subtitle>("subtitle"),
    core::field<&CategoryReply::page>("page"),
    core::field<&CategoryReply::has_more>("hasMore"),
    core::field<&CategoryReply::total>("total"),
    core::field<&CategoryReply::results>("results"),
    core::field<&CategoryReply::failures>("failures"),
    core::field<&CategoryReply::providers>("providers"),
    core::field<&CategoryReply::took_ms>("tookMs"),
});

} // namespace

// run_category caches the finished body, so a cache hit repeats the "tookMs" of the request that
// built it.
void write_value(core::JsonWriter& w, const CategoryReply& r) { core::write_record(w, r, kCategoryFields); }

} // namespace kelvo::server
