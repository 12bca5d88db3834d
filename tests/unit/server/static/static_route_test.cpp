// The static front-end route: file lookup, the page fallback for route-like paths, the 404, and
// the embedded bytes matching the files of web/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "kelvo/test/run_async.hpp"
#include "static/asset_table.hpp"

namespace kelvo::server {
namespace {

// Binary mode keeps line endings as they are on disk, which the byte comparisons need. A file that
// can't be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What web/<name> is served as: the file itself, or the parts of web/<name>.d/ joined in name order,
// each ending in a newline.
std::string authored_file(const std::string& name) {
    const std::filesystem::path parts_dir = std::string(KELVO_SOURCE_DIR) + "/web/" + name + ".d";
    if (!std::filesystem::is_directory(parts_dir)) return read_file(std::string(KELVO_SOURCE_DIR) + "/web/" + name);
    std::vector<std::filesystem::path> parts;
    for (const auto& entry : std::filesystem::directory_iterator(parts_dir)) parts.push_back(entry.path());
    // A directory iterator promises no order, so the parts are sorted. The order is by text, not
    // by number: "10.css" would come before "2.css".
    std::sort(parts.begin(), parts.end());
    std::string joined;
    for (const auto& part : parts) {
        // The newline goes in only where the previous text lacks one: "a" followed by "b\n" gives
        // "a\nb\n", while "a\n" gets no second one.
        if (!joined.empty() && joined.back() != '\n') joined += '\n';
        joined += read_file(part.string());
    }
    return joined;
}

// The body a reply sends, whether held in `body` or streamed.
std::string body_of(const Response& res) {
    if (!res.stream) return res.body;
    // Appends each chunk to its own string, because a string_view doesn't keep the bytes alive
    // after the call.
    struct Collect final : BodyWriter {
        std::string bytes;
        asio::awaitable<bool> write(std::string_view chunk) override {
            bytes.append(chunk);
            co_return true;
        }
    };
    Collect collect;
    // The lambda captures by reference and is called on the spot. Its closure lives until the end
    // of this full expression, so the captures stay valid while run_awaitable works.
    test::run_awaitable([&]() -> asio::awaitable<int> {
        co_await res.stream(collect);
        co_return 0;
    }());
    return collect.bytes;
}

// Gives a missing header a printable value, so the tables can expect its absence like any other
// text and tell it from an empty header.
std::string header_or_none(const Response& res, std::string_view name) {
    const auto v = res.headers.get(name);
    return v ? std::string(*v) : "<none>";
}

TEST(StaticRoute, AnswersFilesPageFallbackAndNotFound) {
    // The rows below point at these strings, so they are declared first and outlive the table.
    const std::string page(*find_asset("index.html"));
    const std::string app(*find_asset("js/app.js"));
    const std::string html = "text/html; charset=utf-8", js = "text/javascript; charset=utf-8";
    struct Row {
        std::string path;
        int status;
        std::string type;
        std::string cache;
        // In a row with status 200 a null pointer asks only that the body isn't empty, as for the
        // stylesheet and the logo.
        const std::string* body; // nullptr: the 404 text
    };
    const Row rows[] = {
        {"/", 200, html, "no-cache", &page},
        {"/index.html", 200, html, "no-cache", &page},
        {"/js/app.js", 200, js, "no-cache", &app},
        {"/js\\app.js", 200, js, "no-cache", &app},
        {"/css/app.css", 200, "text/css; charset=utf-8", "no-cache", nullptr},
        {"/img/logo.svg", 200, "image/svg+xml", "no-cache", nullptr},
        // Route-like paths (no dot anywhere) are the page, whatever they name.
        {"/library/favorites", 200, html, "no-cache", &page},
        {"/img/", 200, html, "no-cache", &page},
        // A dot anywhere makes it a file name: no directory index, no walking out of the table.
        {"/a.b/c", 404, "text/plain; charset=utf-8", "<none>", nullptr},
        {"/../web/index.html", 404, "text/plain; charset=utf-8", "<none>", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const Response res = static_response(row.path);
        EXPECT_EQ(res.status, row.status);
        EXPECT_EQ(header_or_none(res, "Content-Type"), row.type);
        EXPECT_EQ(header_or_none(res, "Cache-Control"), row.cache);
        // Reads held and streamed replies alike, so the checks below don't depend on how a reply
        // delivers its bytes.
        const std::string body = body_of(res);
        if (row.status == 404)
            EXPECT_EQ(body, "404 Not Found");
        else if (row.body)
            EXPECT_EQ(body, *row.body);
        else
            EXPECT_FALSE(body.empty());
        // Compares the header with the bytes actually collected, so a streamed reply that
        // announces a wrong length fails here.
        if (row.status == 200) EXPECT_EQ(header_or_none(res, "Content-Length"), std::to_string(body.size()));
    }
}

// The extension is whatever follows the last dot, so "x.js.gz" counts as "gz" and "dir.v2/file" as
// "v2/file", both unknown. A name without a dot is taken whole, which is why "js" alone gets the
// script type. Unknown and empty extensions fall back to application/octet-stream.
TEST(StaticRoute, ContentTypeByLowerCasedLastExtension) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"a.js", "text/javascript; charset=utf-8"},
        {"a.MJS", "text/javascript; charset=utf-8"},
        {"a.Css", "text/css; charset=utf-8"},
        {"a.htm", "text/html; charset=utf-8"},
        {"a.map", "application/json; charset=utf-8"},
        {"a.json", "application/json; charset=utf-8"},
        {"A.SVG", "image/svg+xml"},
        {"a.png", "image/png"},
        {"a.jpeg", "image/jpeg"},
        {"a.JPG", "image/jpeg"},
        {"a.webp", "image/webp"},
        {"a.ico", "image/x-icon"},
        {"a.wasm", "application/wasm"},
        {"a.woff2", "font/woff2"},
        {"x.js.gz", "application/octet-stream"},
        {"js", "text/javascript; charset=utf-8"},
        {"dir.v2/file", "application/octet-stream"},
        {"a.", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [name, type] : rows) EXPECT_EQ(content_type_for(name), type) << name;
}

TEST(StaticRoute, TableIsSortedAndHoldsTheFilesOfWeb) {
    const auto table = asset_table();
    // The comparison is strict, so two entries with the same path fail as well as two in the wrong
    // order.
    for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
    for (const char* name :
         {"index.html", "css/app.css", "img/logo.svg", "js/api.js", "js/app.js", "js/store.js", "js/ui.js"}) {
        SCOPED_TRACE(name);
        const auto bytes = find_asset(name);
        // Stops the test here if the asset is missing, because the next check dereferences the
        // optional.
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, authored_file(name));
    }
    // The player libraries come from the npm install, byte for byte.
    EXPECT_EQ(find_asset("vendor/hls.min.js"),
              read_file(std::string(KELVO_SOURCE_DIR) + "/node_modules/hls.js/dist/hls.min.js"));
    // The optional is compared without being dereferenced. An asset missing from the table is
    // unequal even to the empty string that read_file gives for a missing file, so the check can't
    // pass with both absent.
    EXPECT_EQ(find_asset("vendor/mpegts.js"),
              read_file(std::string(KELVO_SOURCE_DIR) + "/node_modules/mpegts.js/dist/mpegts.js"));
}

} // namespace
} // namespace kelvo::server
