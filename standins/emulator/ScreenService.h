#pragma once
// The stand-in emulator's gRPC controller service on 127.0.0.1, served with
// grpc++ for the virtual phone: its status, its screen (one screenshot, or a
// stream that sends it at once and again whenever it changes) as PNG,
// RGBA8888 or RGB888, the touches, keys and mouse presses it feeds the phone,
// and server reflection.
// It checks what the real emulator checks, before any call is looked for
// (a call without it is refused whatever method it names): a bearer token,
// or ES256 tokens signed by a key whose JWK file lies in the keys folder
// and whose audience names the method called; the ids of the keys it has
// loaded are listed in the active-keys file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::androiddevice {
class PhoneDevice;
}

namespace tolvane::emulator {

struct ScreenServiceAuth {
    // "Bearer <token>" is required.
    std::optional<std::string> token;
    // Tokens signed by the keys of the JWK files in `keys` are required; the
    // loaded keys' ids are written to `active` as {"keys":[{"kid":…},…]}.
    std::optional<std::filesystem::path> keys;
    std::optional<std::filesystem::path> active;
};

// What the controller's status tells of the emulator.
struct EmulatorFacts {
    std::string version = "35.2.10.0";
    // Its hardware configuration (hardware-qemu.ini).
    std::map<std::string, std::string> hardware;
    int cpuCores = 4;
    std::int64_t ramBytes = std::int64_t(2048) << 20;
};

// Whether `signature` (r and s, 32 bytes each) is a P-256 ECDSA signature
// with SHA-256 over `text` by the key of the uncompressed point (04, X, Y).
bool es256SignatureHolds(std::span<const std::uint8_t> point, std::string_view text,
                         std::span<const std::uint8_t> signature);

class ScreenService {
public:
    // Serves on 127.0.0.1:port (0: a port the system picks). Throws
    // std::runtime_error when the port cannot be bound.
    ScreenService(androiddevice::PhoneDevice& phone, std::uint16_t port, ScreenServiceAuth auth,
                  EmulatorFacts facts = {});
    ~ScreenService();  // stop()
    ScreenService(const ScreenService&) = delete;
    ScreenService& operator=(const ScreenService&) = delete;

    std::uint16_t port() const;
    // Ends every stream and the server; safe more than once.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::emulator
