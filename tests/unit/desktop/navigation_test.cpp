// The navigation rule: only the local origin (whole) and about: pages.
#include "navigation.hpp"

#include <gtest/gtest.h>

namespace kelvo::desktop {
namespace {

TEST(IsNavigationAllowed, Table) {
    constexpr std::string_view origin = "http://127.0.0.1:17808";
    const struct {
        const char* url;
        bool allowed;
    } rows[] = {
        {"http://127.0.0.1:17808", true},
        {"http://127.0.0.1:17808/", true},
        {"http://127.0.0.1:17808/#/search?wd=x", true},
        {"http://127.0.0.1:17808?x=1", true},
        {"http://127.0.0.1:17808#top", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"about", false},
        {"about/blank", false},
        {"http://127.0.0.1:17809/", false},
        {"http://127.0.0.1:1780/", false},
        {"http://127.0.0.1:178080/", false},
        {"http://127.0.0.1:17808@evil.example/", false},
        {"http://127.0.0.1:17808.evil.example/", false},
        {"http://user@127.0.0.1:17808/", false},
        {"http://localhost:17808/", false},
        {"https://127.0.0.1:17808/", false},
        {"HTTP://127.0.0.1:17808/", false},
        {"https://example.com/", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_navigation_allowed(row.url, origin), row.allowed) << row.url;
    }
}

} // namespace
} // namespace kelvo::desktop
