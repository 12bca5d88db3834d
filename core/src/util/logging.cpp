// Logging set-up: one colour-aware stdout logger as the default, levels from the directive text.
#include "kelvo/core/logging.hpp"

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace kelvo::core {

void set_up_logging(const char* filter) {
    auto logger = spdlog::get(kLoggerName);
    if (!logger) logger = spdlog::stdout_color_mt(kLoggerName);
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::info);
    spdlog::flush_on(spdlog::level::info);
    // Unknown level names are skipped by the loader, so unreadable text keeps "info".
    if (filter && *filter) spdlog::cfg::helpers::load_levels(filter);
}

} // namespace kelvo::core
