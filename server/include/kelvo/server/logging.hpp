// Logging set-up shared by the shell and kelvo-serve: spdlog to standard output.
#pragma once

namespace kelvo::server {

// Level "info" unless SPDLOG_LEVEL says otherwise (spdlog's own syntax, e.g. "debug" or
// "warn,kelvo=debug"). No log file.
void init_logging();

} // namespace kelvo::server
