#pragma once
// The messages of the adb transport: a 24-byte header of six little-endian
// words (command, two arguments, the payload's length, the payload's byte
// sum and the command's complement) and the payload. The reader is fed the
// bytes as they arrive, so a peer's stream may be cut anywhere.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::androiddevice {

inline constexpr std::uint32_t commandWord(const char (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) | std::uint32_t(std::uint8_t(name[1])) << 8 |
           std::uint32_t(std::uint8_t(name[2])) << 16 | std::uint32_t(std::uint8_t(name[3])) << 24;
}

inline constexpr std::uint32_t A_CNXN = commandWord("CNXN");
inline constexpr std::uint32_t A_AUTH = commandWord("AUTH");
inline constexpr std::uint32_t A_OPEN = commandWord("OPEN");
inline constexpr std::uint32_t A_OKAY = commandWord("OKAY");
inline constexpr std::uint32_t A_WRTE = commandWord("WRTE");
inline constexpr std::uint32_t A_CLSE = commandWord("CLSE");
inline constexpr std::uint32_t A_SYNC = commandWord("SYNC");
inline constexpr std::uint32_t A_STLS = commandWord("STLS");

// The protocol version that lets both sides leave the payload sum out, and
// the first one.
inline constexpr std::uint32_t versionSkipChecksum = 0x01000001;
inline constexpr std::uint32_t versionMin = 0x01000000;
// The largest payload this side takes and sends.
inline constexpr std::uint32_t maxPayload = 1024 * 1024;
// AUTH's first argument: what its payload is.
inline constexpr std::uint32_t authToken = 1;
inline constexpr std::uint32_t authSignature = 2;
inline constexpr std::uint32_t authPublicKey = 3;

inline constexpr std::size_t headerSize = 24;

struct AdbMessage {
    std::uint32_t command = 0;
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
    std::vector<std::uint8_t> data;
    bool operator==(const AdbMessage&) const = default;

    std::string_view text() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
};

std::uint32_t payloadSum(std::span<const std::uint8_t> data);
// The message's bytes; the sum is written only for peers of the first
// protocol version, which check it.
std::vector<std::uint8_t> encodeMessage(const AdbMessage& message, bool withChecksum);
// The four letters of a command word, or its hexadecimal form when it is
// not one of the known commands (for logs).
std::string commandName(std::uint32_t command);

class AdbMessageReader {
public:
    // Why a stream was given up: the peer broke the framing, and nothing it
    // sends after this can be read.
    enum class Fault { none, badMagic, tooLong, badChecksum, unknownCommand };

    // `checkSums`: whether payload sums are verified (peers below
    // versionSkipChecksum); it can change between messages.
    void setCheckSums(bool check) { checkSums_ = check; }
    void setMaxPayload(std::uint32_t limit) { maxPayload_ = limit; }

    // Takes the bytes as they arrive.
    void append(std::span<const std::uint8_t> bytes);
    // The next whole message, or none while more bytes are wanted or after a
    // fault; once faulted, nothing more is read.
    std::optional<AdbMessage> next();
    Fault fault() const { return fault_; }
    // Bytes still wanted before the next message is whole (0 after a fault).
    std::size_t missing() const;

private:
    std::vector<std::uint8_t> pending_;
    std::size_t at_ = 0;  // where the next message starts in pending_
    bool checkSums_ = true;
    std::uint32_t maxPayload_ = maxPayload;
    Fault fault_ = Fault::none;
};

const char* faultText(AdbMessageReader::Fault fault);

}  // namespace tolvane::androiddevice
