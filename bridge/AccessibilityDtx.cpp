#include "AccessibilityDtx.h"

#include <array>
#include <cstdio>

#include "KeyedArchiveReader.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::bridge::dtx {

namespace wire = quellink::dtx;

namespace {

std::uint32_t leU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Compression names sit in bits 12 to 19 of the flags.
constexpr std::uint32_t compressionBits = 0xFF000;
constexpr std::uint8_t compressedKind = 7;

}  // namespace

quellink::IoError invalid(const std::string& text) { return quellink::IoError(quellink::IoError::Kind::InvalidData, text); }

std::optional<std::string> Frame::selector() const {
    if (kind != callKind || payload.empty()) return std::nullopt;
    try {
        keyed::Archive archive = keyed::Archive::parse(payload);
        auto text = keyed::Obj::string(archive, &archive.rootObject());
        if (!text) return std::nullopt;
        return std::string(*text);
    } catch (const keyed::ArchiveError&) {
        return std::nullopt;
    }
}

quellink::Awaitable<Frame> readFrame(quellink::ReadWrite& reader, std::size_t limit) {
    Bytes body;
    wire::MessageHeader header;
    for (;;) {
        std::array<std::uint8_t, wire::messageHeaderSize> raw;
        co_await quellink::readExact(reader, raw);
        header = wire::MessageHeader::parse(raw);
        if (header.magic != wire::messageMagic) {
            char text[40];
            std::snprintf(text, sizeof text, "bad DTX magic 0x%x", header.magic);
            throw invalid(text);
        }
        // Bytes of a longer header are skipped, a little at a time.
        for (std::uint64_t extra = header.headerLen > 32 ? header.headerLen - 32 : 0; extra > 0;) {
            std::array<std::uint8_t, 256> skipped;
            const auto now = static_cast<std::size_t>(std::min<std::uint64_t>(extra, skipped.size()));
            co_await quellink::readExact(reader, std::span<std::uint8_t>(skipped.data(), now));
            extra -= now;
        }
        if (header.fragmentCount >= 2 && header.fragmentId == 0) {
            if (header.length > limit)
                throw invalid("DTX message of " + std::to_string(header.length) + " bytes is over the " +
                              std::to_string(limit) + " byte limit");
            // A hint only: what arrives is checked fragment by fragment.
            body.reserve(std::min<std::size_t>(header.length, 1 << 20));
            continue;
        }
        if (body.size() + header.length > limit)
            throw invalid("DTX message over the " + std::to_string(limit) + " byte limit");
        const std::size_t old = body.size();
        body.resize(old + header.length);
        co_await quellink::readExact(reader, std::span<std::uint8_t>(body.data() + old, header.length));
        if (static_cast<std::uint16_t>(header.fragmentId + 1) < header.fragmentCount) continue;
        break;
    }
    if (body.size() < wire::payloadHeaderSize) throw invalid("short DTX payload");
    const std::uint32_t flags = leU32(body.data());
    const std::uint32_t auxLength = leU32(body.data() + 4);
    const std::uint32_t totalLow = leU32(body.data() + 8);
    const std::uint32_t totalHigh = leU32(body.data() + 12);
    const auto kind = static_cast<std::uint8_t>(flags & 0xFF);
    if (kind == compressedKind || (flags & compressionBits) != 0)
        throw invalid("compressed DTX payload (compression was not offered)");
    if (auxLength > totalLow || totalHigh != 0 || wire::payloadHeaderSize + std::size_t(totalLow) > body.size())
        throw invalid("DTX payload lengths don't add up");
    Frame frame;
    const auto* start = body.data() + wire::payloadHeaderSize;
    frame.aux.assign(start, start + auxLength);
    frame.payload.assign(start + auxLength, start + totalLow);
    frame.identifier = header.identifier;
    frame.conversation = header.conversationIndex;
    frame.channel = header.conversationIndex % 2 == 1
                        ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(header.channel))
                        : header.channel;
    frame.expectsReply = header.expectsReply;
    frame.kind = kind;
    co_return frame;
}

Bytes call(std::uint32_t identifier, const std::string& selector, const std::vector<AuxValue>& arguments,
           bool expectsReply) {
    wire::Message message;
    message.messageHeader.identifier = identifier;
    message.messageHeader.expectsReply = expectsReply;
    message.payloadHeader.msgType = callKind;
    if (!arguments.empty()) message.aux = wire::Aux{arguments, {}};
    message.data = PropertyList(selector);
    return message.serialize();
}

Bytes reply(const Frame& frame, const std::optional<PropertyList>& value) {
    Bytes payload;
    if (value) {
        try {
            payload = wire::archive(*value);
        } catch (const std::exception&) {
            payload.clear();
        }
    }
    return wire::Message::buildRawReply(frame.channel, frame.identifier, frame.conversation, payload);
}

}  // namespace tolvane::bridge::dtx
