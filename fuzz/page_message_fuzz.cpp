// Fuzz target: any text the page posts must parse without a fault; a message never shows the
// window, and open-external only ever carries an address under the allowed-site prefix.
#include "page_message.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto event = kelvo::desktop::parse_page_message(text)) {
        if (std::holds_alternative<kelvo::desktop::Show>(*event)) std::abort();
        if (auto* open = std::get_if<kelvo::desktop::OpenExternal>(&*event)) {
            if (!open->url.starts_with(kelvo::desktop::allowed_site_prefix())) std::abort();
        }
    }
    return 0;
}
