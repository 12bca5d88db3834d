// Helpers of the updater tests: SHA-256 of test bytes, whole files, and a manifest offering an installer.
#pragma once

#include "kelvo/test/fixture_server.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace kelvo::test {

inline std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    static constexpr char k[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) hex += {k[digest[i] >> 4], k[digest[i] & 15]};
    return hex;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Serves `installer` as /dl/<name> on `site` (with `reply`'s other settings) and returns a
// manifest of version 2.0.0 offering it with its size and digest.
inline nlohmann::json offer_installer(FixtureServer& site, const std::string& name, const std::string& installer,
                                      FixtureReply reply = {}) {
    reply.body = installer;
    site.route("/dl/" + name, reply);
    return nlohmann::json{{"version", "2.0.0"},
                          {"size", installer.size()},
                          {"sha256", sha256_hex(installer)},
                          {"downloadUrl", site.url("/dl/" + name)}};
}

} // namespace kelvo::test
