// Starting the verified installer as a process of its own, and ending this program after it.
#pragma once

#include "kelvo/core/result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::server::update {

// The arguments the installer is started with, after its own path.
inline const std::vector<std::string> kInstallerArguments = {"/S", "--update"};

// Makes `installer` executable by its owner (0700) and starts it with kInstallerArguments in a
// session of its own: standard input and output on /dev/null, standard error shared, no other
// descriptor of this process, every signal at its default. The child is not waited for (it is
// reaped in the background). Fails with the system's description.
Result<Unit> start_installer(const std::filesystem::path& installer);

// Ends the process with exit code 0 after the exit delay (1.2 s), from a thread of its own.
void exit_after_delay();

} // namespace kelvo::server::update
