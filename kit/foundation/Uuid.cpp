#include "foundation/Uuid.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "foundation/SecureRandom.h"

namespace tolvane {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHyphenPlace(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// A child made by fork() starts a generation of its own, so that it never
// hands out the identifiers its parent's threads have buffered.
std::atomic<unsigned> forkGeneration{0};
const bool forksCounted = [] {
    ::pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
    return true;
}();

// The system's random source, asked for many identifiers' worth at a time:
// a new identifier costs no system call of its own.
void randomIdentifierBytes(std::array<std::uint8_t, 16>& bytes) {
    struct Buffer {
        std::array<std::uint8_t, 16 * 64> bytes;
        std::size_t used = sizeof bytes;
        unsigned generation = 0;
    };
    thread_local Buffer buffer;
    const auto generation = forkGeneration.load(std::memory_order_relaxed);
    if (buffer.used + bytes.size() > buffer.bytes.size() || buffer.generation != generation) {
        secureRandomBytes(buffer.bytes);
        buffer.used = 0;
        buffer.generation = generation;
    }
    std::memcpy(bytes.data(), buffer.bytes.data() + buffer.used, bytes.size());
    buffer.used += bytes.size();
}

}  // namespace

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    randomIdentifierBytes(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t b = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenPlace(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexValue(text[i]);
        int lo = i + 1 < text.size() && !isHyphenPlace(i + 1) ? hexValue(text[i + 1]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[b++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::string() const {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes_[i] >> 4]);
        out.push_back(hex[bytes_[i] & 0xF]);
    }
    return out;
}

}  // namespace tolvane
