#include "appledevice/DeviceIdentity.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace tolvane::appledevice {

std::string newUuidText() {
    std::array<std::uint8_t, 16> b{};
    RAND_bytes(b.data(), int(b.size()));
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40);
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80);
    return fmt::format(
        "{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:"
        "02X}",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace tolvane::appledevice
