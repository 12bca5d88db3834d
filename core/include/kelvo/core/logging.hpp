// Logging set-up shared by the window program and kelvo-serve: spdlog to standard output.
#pragma once

namespace kelvo::core {

// The one logger name of both programs, so a directive such as "Kelvora=debug" means the same in each.
inline constexpr const char* kLoggerName = "Kelvora";

// Installs the default logger "Kelvora" on standard output (every library's spdlog calls reach
// it), flushed at info and above, and applies `filter`, a list of spdlog level directives
// ("debug", "warn,Kelvora=debug"), usually the value of SPDLOG_LEVEL. Absent, empty or unreadable
// directives leave "info". No log file.
void set_up_logging(const char* filter);

} // namespace kelvo::core
