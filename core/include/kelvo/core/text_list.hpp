// A list of many short texts in one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::core {

// Each text costs its bytes and a 4-byte end offset instead of a std::string of its own (32 bytes
// before its first character), so a list of a million one-character texts from outside stays near
// the size it had as JSON. Holds at most 4 GiB of text in all.
class TextList {
  public:
    // Makes room for `count` more texts of `bytes` bytes together.
    void reserve(std::size_t count, std::size_t bytes) {
        ends_.reserve(ends_.size() + count);
        bytes_.reserve(bytes_.size() + bytes);
    }

    void push_back(std::string_view text) {
        if (text.size() > kMaxBytes - bytes_.size()) throw std::length_error("TextList holds at most 4 GiB");
        bytes_.append(text);
        ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    }

    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    // The bytes of all texts together.
    std::size_t text_bytes() const noexcept { return bytes_.size(); }

    std::string_view operator[](std::size_t i) const noexcept {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }

  private:
    static constexpr std::size_t kMaxBytes = std::numeric_limits<std::uint32_t>::max();

    std::string bytes_;
    std::vector<std::uint32_t> ends_; // where each text ends in bytes_
};

} // namespace kelvo::core
