// Page messages: both forms, trimming, malformed JSON and the open-external prefix rule.
#include "page_message.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace kelvo::desktop {
namespace {

struct Row {
    std::string text;
    std::optional<ShellEvent> expected;
};

std::string upper_host(std::string url) {
    for (auto i = std::string("https://").size(); i < url.size() && url[i] != '/'; ++i) {
        url[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(url[i])));
    }
    return url;
}

std::string open_external(const std::string& url_json) {
    return R"({"action":"open-external","url":)" + url_json + "}";
}

TEST(ParsePageMessage, Table) {
    const std::string site = std::string(allowed_site_prefix());
    const std::string page = site + "download?v=1.2#latest";
    const Row rows[] = {
        // plain form, every action text
        {"min", Minimize{}},
        {"minimize", Minimize{}},
        {"max", ToggleMaximize{}},
        {"maximize", ToggleMaximize{}},
        {"toggle-max", ToggleMaximize{}},
        {"drag", DragWindow{}},
        {"drag_window", DragWindow{}},
        {"fullscreen", SetFullscreen{true}},
        {"windowed", SetFullscreen{false}},
        {"unfullscreen", SetFullscreen{false}},
        {"exit-fullscreen", SetFullscreen{false}},
        {"close", Close{}},
        // trimming of Unicode white space, both ends
        {" min\n", Minimize{}},
        {"\t\u3000close\u00a0\u2029", Close{}},
        {"", std::nullopt},
        {" \n\u3000", std::nullopt},
        // exact, case-sensitive matches
        {"Min", std::nullopt},
        {"minimise", std::nullopt},
        {"min close", std::nullopt},
        {"show", std::nullopt},
        {"open-external", std::nullopt},
        // JSON form
        {R"({"type":"window","action":"max"})", ToggleMaximize{}},
        {"\n  {\"action\":\"fullscreen\",\"extra\":[1,2]}  ", SetFullscreen{true}},
        {R"({"action":" max"})", std::nullopt},
        {R"({"action":1})", std::nullopt},
        {R"({"act":"max"})", std::nullopt},
        {R"({"action":"max")", std::nullopt},
        {R"({"action":"max"} trailing)", std::nullopt},
        {"{", std::nullopt},
        {R"(["max"])", std::nullopt},
        // open-external: JSON only, url a string inside the allowed prefix, passed on exactly
        {open_external('"' + page + '"'), OpenExternal{page}},
        {open_external('"' + site + '"'), OpenExternal{site}},
        {R"({"action":"open-external"})", std::nullopt},
        {open_external("7"), std::nullopt},
        {open_external('"' + site.substr(0, site.size() - 1) + '"'), std::nullopt},
        {open_external('"' + upper_host(page) + '"'), std::nullopt},
        {open_external("\"http://" + site.substr(8) + '"'), std::nullopt},
        {open_external("\"https://evil.example/" + site + '"'), std::nullopt},
        {open_external(R"("file:///etc/passwd")"), std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parse_page_message(row.text), row.expected) << "message: " << row.text;
    }
}

TEST(ParsePageMessage, AllowedPrefixIsHttpsHostSlash) {
    const std::string_view prefix = allowed_site_prefix();
    ASSERT_TRUE(prefix.starts_with("https://"));
    EXPECT_GT(prefix.size(), std::string_view("https:///").size());
    EXPECT_EQ(prefix.find('/', 8), prefix.size() - 1); // the host is followed by the one "/"
}

} // namespace
} // namespace kelvo::desktop
