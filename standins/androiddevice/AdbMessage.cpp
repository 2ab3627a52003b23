/*
 * Converts between adb messages and their bytes: a little-endian header of six 32-bit fields, then
 * the payload. On the way in, append() collects bytes in whatever pieces they arrive and next() is
 * called until it returns nothing, with at_ marking how much of pending_ has been consumed. The
 * first fault is final: the buffer is dropped and later bytes are ignored, as message boundaries
 * can no longer be found.
 */
#include "AdbMessage.h"

#include <fmt/format.h>

#include "foundation/LittleEndian.h"

namespace tolvane::androiddevice {

namespace {

bool isKnownCommand(std::uint32_t command) {
    for (auto known : {A_CNXN, A_AUTH, A_OPEN, A_OKAY, A_WRTE, A_CLSE, A_SYNC, A_STLS})
        if (command == known) return true;
    return false;
}

}  // namespace

// A plain sum of the bytes, not a CRC: {1, 2, 255} gives 258, and no bytes give 0.
std::uint32_t payloadSum(std::span<const std::uint8_t> data) {
    std::uint32_t sum = 0;
    for (auto byte : data) sum += byte;
    return sum;
}

std::vector<std::uint8_t> encodeMessage(const AdbMessage& message, bool withChecksum) {
    std::vector<std::uint8_t> out;
    out.reserve(headerSize + message.data.size());
    appendLittleEndian(out, message.command);
    appendLittleEndian(out, message.arg0);
    appendLittleEndian(out, message.arg1);
    appendLittleEndian(out, std::uint32_t(message.data.size()));
    appendLittleEndian(out, withChecksum ? payloadSum(message.data) : std::uint32_t(0));
    // The complement of the command, which next() uses to tell a real header from stray bytes.
    appendLittleEndian(out, message.command ^ 0xffffffffu);
    out.insert(out.end(), message.data.begin(), message.data.end());
    return out;
}

std::string commandName(std::uint32_t command) {
    if (isKnownCommand(command)) {
        std::string name(4, ' ');
        // The lowest byte is the first letter: 0x4e584e43 reads 43 4e 58 4e, which is "CNXN".
        for (int i = 0; i < 4; ++i) name[i] = char((command >> (8 * i)) & 0xff);
        return name;
    }
    return fmt::format("0x{:08x}", command);
}

void AdbMessageReader::append(std::span<const std::uint8_t> bytes) {
    if (fault_ != Fault::none) return;
    // What was read is let go before the buffer grows again.
    if (at_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(at_));
        at_ = 0;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

// Nothing is returned both when more bytes are needed and after a fault; fault() tells the two
// apart.
std::optional<AdbMessage> AdbMessageReader::next() {
    if (fault_ != Fault::none || pending_.size() - at_ < headerSize) return std::nullopt;
    const std::uint8_t* h = pending_.data() + at_;
    const auto command = loadLittleEndian<std::uint32_t>(h);
    const auto length = loadLittleEndian<std::uint32_t>(h + 12);
    const auto sum = loadLittleEndian<std::uint32_t>(h + 16);
    const auto magic = loadLittleEndian<std::uint32_t>(h + 20);
    auto fail = [&](Fault fault) -> std::optional<AdbMessage> {
        fault_ = fault;
        pending_.clear();
        at_ = 0;
        return std::nullopt;
    };
    // The header is judged before its payload has arrived, so a bad or oversized one fails at once
    // instead of making the reader wait for and store its bytes.
    if (magic != (command ^ 0xffffffffu)) return fail(Fault::badMagic);
    if (!isKnownCommand(command)) return fail(Fault::unknownCommand);
    if (length > maxPayload_) return fail(Fault::tooLong);
    // Nothing is consumed yet, so the same header is read again once more bytes are appended.
    if (pending_.size() - at_ - headerSize < length) return std::nullopt;
    std::span<const std::uint8_t> payload(h + headerSize, length);
    if (checkSums_ && payloadSum(payload) != sum) return fail(Fault::badChecksum);
    AdbMessage message;
    message.command = command;
    message.arg0 = loadLittleEndian<std::uint32_t>(h + 4);
    message.arg1 = loadLittleEndian<std::uint32_t>(h + 8);
    // Copied out, because the payload span points into pending_, which the next append() may shift
    // or reallocate.
    message.data.assign(payload.begin(), payload.end());
    at_ += headerSize + length;
    return message;
}

// How many more bytes the current step needs: with 10 held, 14 to finish the 24-byte header; with
// 40 held and a payload length of 100, 124 - 40 = 84. It gives 0 once a whole message is held or
// after a fault.
std::size_t AdbMessageReader::missing() const {
    if (fault_ != Fault::none) return 0;
    const std::size_t have = pending_.size() - at_;
    if (have < headerSize) return headerSize - have;
    const auto length = loadLittleEndian<std::uint32_t>(pending_.data() + at_ + 12);
    const std::size_t whole = headerSize + length;
    return whole > have ? whole - have : 0;
}

const char* faultText(AdbMessageReader::Fault fault) {
    switch (fault) {
        case AdbMessageReader::Fault::none: return "none";
        case AdbMessageReader::Fault::badMagic: return "header magic does not match its command";
        case AdbMessageReader::Fault::tooLong: return "payload longer than the maximum";
        case AdbMessageReader::Fault::badChecksum: return "payload checksum does not match";
        case AdbMessageReader::Fault::unknownCommand: return "unknown command";
    }
    return "unknown";
}

}  // namespace tolvane::androiddevice
