// Starting outside programs (the folder opener, the folder chooser) with an argv, never a shell.
#pragma once

#include "kelvo/core/result.hpp"

#include <string>
#include <vector>

namespace kelvo::server {

// Starts argv[0] (looked up on PATH) without waiting for it; the child is reaped in the background.
// Standard input is /dev/null and no descriptor beyond 0-2 is inherited. Fails with the system's
// description of the error.
Result<Unit> spawn_detached(const std::vector<std::string>& argv);

// Runs argv[0] (looked up on PATH) to its end with empty standard input and returns what it wrote
// to standard output (standard error is read and dropped). Fails with the system's description.
Result<std::string> run_capturing_output(const std::vector<std::string>& argv);

} // namespace kelvo::server
