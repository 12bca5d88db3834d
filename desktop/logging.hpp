// Logging set-up of the shell: spdlog to standard output, level filter from SPDLOG_LEVEL.
#pragma once

namespace kelvo::desktop {

// Installs the default logger "Kelvora" on standard output (every library's spdlog calls reach
// it) and applies `filter`, a list of spdlog level directives ("debug", "warn,Kelvora=debug"),
// usually the value of SPDLOG_LEVEL. Absent, empty or unreadable directives leave "info".
void set_up_logging(const char* filter);

} // namespace kelvo::desktop
