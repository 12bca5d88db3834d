// The verdict of a source probe (collection site or playlist), as the probe routes reply with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvo::core {

struct ProbeResult {
    bool ok = false;                   // the source answered with usable content
    std::uint64_t latency_ms = 0;      // whole milliseconds the probe took
    std::string message;               // short verdict for the page
    std::optional<std::string> sample; // one example from the content, when there is one

    friend bool operator==(const ProbeResult&, const ProbeResult&) = default;
};

} // namespace kelvo::core
