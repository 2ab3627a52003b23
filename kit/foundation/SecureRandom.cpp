#include "foundation/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tolvane {

void secureRandomBytes(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "secure random source");
        }
        filled += static_cast<std::size_t>(n);
    }
}

std::string secureRandomHex(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    secureRandomBytes(bytes);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (const auto b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return text;
}

}  // namespace tolvane
