// The log filter: SPDLOG_LEVEL directives, with "info" when absent or unreadable.
#include "kelvo/core/logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

namespace kelvo::core {
namespace {

TEST(SetUpLogging, FilterDirectives) {
    const struct {
        const char* filter;
        spdlog::level::level_enum level;
    } rows[] = {
        {nullptr, spdlog::level::info},  {"", spdlog::level::info},       {"nonsense", spdlog::level::info},
        {"debug", spdlog::level::debug}, {"warn", spdlog::level::warn},   {"Kelvora=trace", spdlog::level::trace},
        {"off", spdlog::level::off},     {"loud,=", spdlog::level::info},
    };
    // The rows share spdlog's process-wide default logger, so each call must replace the level
    // left by the one before: after "off", the unreadable "loud,=" has to bring back info rather
    // than stay silent. The logger is therefore fetched again after each call.
    for (const auto& row : rows) {
        set_up_logging(row.filter);
        auto logger = spdlog::default_logger();
        EXPECT_EQ(logger->name(), "Kelvora");
        EXPECT_EQ(logger->level(), row.level) << (row.filter ? row.filter : "(unset)");
    }
}

} // namespace
} // namespace kelvo::core
