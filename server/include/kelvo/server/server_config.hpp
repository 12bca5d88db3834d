// What the embedded server is started with.
#pragma once

#include <filesystem>
#include <optional>

namespace kelvo::server {

struct ServerConfig {
    std::optional<std::filesystem::path> data_dir; // absent: the store's own rule (KELVO_HOME, ...)
};

} // namespace kelvo::server
