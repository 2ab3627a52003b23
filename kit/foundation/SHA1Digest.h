#pragma once
// SHA-1 through OpenSSL, as 40 lower-case hexadecimal digits: for checksums
// that other programs publish (SDK archives, licence records), never for
// anything secret.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tolvane {

std::string sha1Hex(std::string_view bytes);

// The digest of bytes fed piece by piece.
class SHA1Digest {
public:
    SHA1Digest();
    ~SHA1Digest();
    SHA1Digest(const SHA1Digest&) = delete;
    SHA1Digest& operator=(const SHA1Digest&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything fed so far; the object is spent afterwards.
    std::string finishHex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace tolvane
