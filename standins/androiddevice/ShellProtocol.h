#pragma once
// The framing of the shell service's second version: each packet is one
// byte naming its kind, a little-endian 32-bit length and that many bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tolvane::androiddevice {

enum class ShellPacket : std::uint8_t { stdinData = 0, stdoutData = 1, stderrData = 2, exitStatus = 3, closeStdin = 4, windowSize = 5 };

std::vector<std::uint8_t> shellPacket(ShellPacket id, std::string_view bytes);

// Cuts packets out of the bytes fed to it, however they arrive.
class ShellPacketReader {
public:
    struct Packet {
        ShellPacket id;
        std::vector<std::uint8_t> data;
    };
    void append(std::span<const std::uint8_t> bytes) { pending_.insert(pending_.end(), bytes.begin(), bytes.end()); }
    std::optional<Packet> next();

private:
    std::vector<std::uint8_t> pending_;
};

}  // namespace tolvane::androiddevice
