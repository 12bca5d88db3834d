// Logging set-up shared by the shell and kelvo-serve: spdlog to standard output.
#include "kelvo/server/logging.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace kelvo::server {

void init_logging() {
    auto logger = spdlog::stdout_logger_mt("kelvo");
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::info);
    spdlog::flush_on(spdlog::level::info);
    spdlog::cfg::load_env_levels(); // SPDLOG_LEVEL
}

} // namespace kelvo::server
