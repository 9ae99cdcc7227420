// Feeds arbitrary reply bytes to the address lookup's reading: the strict conversion and the
// search for the bracketed address. What comes out must be a part of what went in.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/BytesToText.h"
#include "web/Net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto text = web::BytesToText(bytes);
    if (!text) {
        if (size == 0 || static_cast<unsigned char>(bytes.back()) < 0x80) {
            std::abort();  // only a lone lead byte at the end may fail
        }
        return 0;
    }
    const std::string address = web::PublicAddressFrom(*text);
    if (!address.empty() && text->find("[" + address + "]") == std::string::npos) {
        std::abort();
    }
    return 0;
}
