#include "Http2Frame.h"

#include <fmt/format.h>

#include "foundation/BigEndian.h"
#include "foundation/Text.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::xpc::http2 {

namespace {

void appendFrameHeader(std::vector<std::uint8_t>& out, std::size_t length, std::uint8_t type, std::uint8_t flags,
                  std::uint32_t streamId) {
    // The low 24 bits of the length.
    out.push_back(static_cast<std::uint8_t>(length >> 16));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(type);
    out.push_back(flags);
    appendBigEndian<std::uint32_t>(out, streamId);
}

[[noreturn]] void refuseFrame(XpcErrorKind kind, std::uint64_t number = 0, std::string text = {}) {
    throw QuellinkError::xpc(XpcError{kind, number, std::move(text)});
}

}  // namespace

std::vector<std::uint8_t> SettingsFrame::serialize() const {
    std::vector<std::uint8_t> out;
    out.reserve(frameHeaderSize + 6 * settings.size());
    appendFrameHeader(out, 6 * settings.size(), frameType::settings, flags, streamId);
    for (const auto& setting : settings) {
        appendBigEndian<std::uint16_t>(out, static_cast<std::uint16_t>(setting.id));
        appendBigEndian<std::uint32_t>(out, setting.value);
    }
    return out;
}

std::vector<std::uint8_t> WindowUpdateFrame::serialize() const {
    std::vector<std::uint8_t> out;
    out.reserve(frameHeaderSize + 4);
    appendFrameHeader(out, 4, frameType::windowUpdate, 0, streamId);
    appendBigEndian<std::uint32_t>(out, increment);
    return out;
}

std::vector<std::uint8_t> HeadersFrame::serialize() const {
    std::vector<std::uint8_t> out;
    out.reserve(frameHeaderSize);
    appendFrameHeader(out, 0, frameType::headers, frameFlag::endHeaders, streamId);
    return out;
}

void DataFrame::serializeInto(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> payload,
                              std::uint32_t streamId, bool endStream) {
    appendFrameHeader(out, payload.size(), frameType::data, endStream ? frameFlag::endStream : 0, streamId);
    out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<std::uint8_t> DataFrame::serialize() const {
    std::vector<std::uint8_t> out;
    out.reserve(frameHeaderSize + payload.size());
    serializeInto(out, payload, streamId, endStream);
    return out;
}

std::optional<Frame::Parsed> Frame::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < frameHeaderSize) return std::nullopt;
    const std::size_t length = std::size_t{bytes[0]} << 16 | std::size_t{bytes[1]} << 8 | bytes[2];
    const std::uint8_t type = bytes[3];
    const std::uint8_t flags = bytes[4];
    const std::uint32_t streamId = loadBigEndian<std::uint32_t>(bytes.data() + 5);
    // Refused before its bytes are gathered, so a peer can't make us hold
    // a frame far beyond the size we take.
    if (length > maxReadFramePayload)
        throw QuellinkError::unexpectedResponse(fmt::format("HTTP/2 frame of {} bytes is too large", length));
    if (bytes.size() < frameHeaderSize + length) return std::nullopt;
    if (type > frameType::windowUpdate || type == 2 || type == 5 || type == 6) refuseFrame(XpcErrorKind::UnknownFrame, type);

    const auto payload = bytes.subspan(frameHeaderSize, length);
    Parsed parsed{Frame{}, frameHeaderSize + length};
    switch (type) {
        case frameType::data:
            parsed.frame.value = DataFrame(std::vector<std::uint8_t>(payload.begin(), payload.end()), streamId,
                                           (flags & frameFlag::endStream) != 0);
            break;
        case frameType::headers: parsed.frame.value = HeadersFrame(streamId); break;
        case frameType::rstStream: parsed.frame.value = RstStreamFrame{streamId}; break;
        case frameType::settings: {
            SettingsFrame frame({}, streamId, flags);
            for (std::size_t at = 0; at + 6 <= payload.size(); at += 6) {
                const auto id = loadBigEndian<std::uint16_t>(payload.data() + at);
                const auto value = loadBigEndian<std::uint32_t>(payload.data() + at + 2);
                if (id != 3 && id != 4) refuseFrame(XpcErrorKind::UnknownHttpSetting, id);
                frame.settings.push_back(Setting{static_cast<Setting::Id>(id), value});
            }
            parsed.frame.value = std::move(frame);
            break;
        }
        case frameType::goAway:
            refuseFrame(XpcErrorKind::HttpGoAway, 0, payload.size() < 8 ? std::string("<MISSING>") : text::fromBytesLossy(payload.subspan(8)));
        case frameType::windowUpdate:
            if (length != 4) throw QuellinkError::unexpectedResponse("HTTP/2 window update frame body was not 4 bytes");
            parsed.frame.value = WindowUpdateFrame(loadBigEndian<std::uint32_t>(payload.data()), streamId);
            break;
    }
    return parsed;
}

}  // namespace tolvane::quellink::xpc::http2
