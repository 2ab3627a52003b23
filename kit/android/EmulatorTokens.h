#pragma once
// Access to an emulator's gRPC service that takes signed tokens: a fresh
// P-256 key per stream, its public half published as a JWK file in the
// emulator's keys folder, a wait until the emulator lists the key as loaded,
// and one ES256 token for the one method the stream calls. The private key
// stays in memory and is never written or logged.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/Clock.h"

namespace tolvane {

// Standard base64 with "+" as "-", "/" as "_" and no "=".
std::string base64URL(std::span<const std::uint8_t> bytes);

class EmulatorJWT {
public:
    // Makes the key, its id ("tolvane-" and a lower-case UUID) and the file
    // name in `keys`; no I/O.
    explicit EmulatorJWT(std::filesystem::path keys);
    ~EmulatorJWT();
    EmulatorJWT(const EmulatorJWT&) = delete;
    EmulatorJWT& operator=(const EmulatorJWT&) = delete;

    const std::string& id() const { return id_; }
    const std::filesystem::path& file() const { return file_; }

    // The public key as a JWK object: kty, crv, alg, use, key_ops, kid, x, y.
    nlohmann::json jwk() const;

    // Writes {"keys":[jwk]} to file() atomically (mode 0600), then waits until
    // `active` lists the key, checking every 50 ms for `within` seconds on the
    // shared clock. On time-out the file is removed and the wait fails with
    // "The emulator didn't take Tolvane's key"; a cancelled wait throws
    // CancellationError and leaves the file. Write errors pass through.
    void install(const std::filesystem::path& active, double within) const;
    // Whether the active-keys file lists id(): {"keys":[{"kid":…},…]}.
    bool isActive(const std::filesystem::path& active) const;
    // A compact JWS: header {"alg":"ES256","kid":id}, claims with "iss"
    // "android-studio", "aud" [audience], "iat" (whole seconds of `at`,
    // minus 60) and "exp" (iat + 3600), and the raw 64-byte r||s signature.
    std::string token(const std::string& audience, Clock::WallTime at) const;
    // Deletes file(); every error is ignored.
    void remove() const noexcept;

    // The public point, uncompressed (0x04, X, Y): for checking signatures.
    std::vector<std::uint8_t> publicPoint() const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
    std::string id_;
    std::filesystem::path file_;
};

}  // namespace tolvane
