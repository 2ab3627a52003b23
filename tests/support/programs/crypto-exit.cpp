// Uses OpenSSL in a program that links the framework, then ends the usual
// way, returning from main: it prints "cleaned up" if OpenSSL's own exit
// handler runs then, which frees its tables under any thread still standing.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>

#include "foundation/Base64.h"

namespace {
void cleanedUp() { std::puts("cleaned up"); }
}  // namespace

int main() {
    OPENSSL_atexit(cleanedUp);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest("a", 1, digest, &length, EVP_sha256(), nullptr);
    std::printf("%s\n", tolvane::base64Encode(std::vector<std::uint8_t>(digest, digest + length)).c_str());
    std::fflush(stdout);
    return 0;
}
