#include "foundation/SHA1Digest.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace tolvane {

namespace {

std::string lowerHex(const unsigned char* bytes, unsigned length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

}  // namespace

struct SHA1Digest::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

SHA1Digest::SHA1Digest() : context_(std::make_unique<Context>()) {
    if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 is not available");
}

SHA1Digest::~SHA1Digest() = default;

void SHA1Digest::update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

std::string SHA1Digest::finishHex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(context_->md, digest.data(), &length);
    return lowerHex(digest.data(), length);
}

std::string sha1Hex(std::string_view bytes) {
    SHA1Digest digest;
    digest.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return digest.finishHex();
}

}  // namespace tolvane
