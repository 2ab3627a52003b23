#include "AfcClient.h"

#include <fmt/format.h>

#include "AfcFileDescriptor.h"
#include "DebugText.h"
#include "IoError.h"
#include "Log.h"
#include "ServiceErrors.h"

namespace tolvane::quellink::afc {

namespace {

constexpr const char* afcOpcodeNames[] = {
    nullptr,       "Status",       "Data",       "ReadDir",     "ReadFile",      "WriteFile",     "WritePart",
    "Truncate",    "RemovePath",   "MakeDir",    "GetFileInfo", "GetDevInfo",    "WriteFileAtom", "FileOpen",
    "FileOpenRes", "Read",         "Write",      "FileSeek",    "FileTell",      "FileTellRes",   "FileClose",
    "FileSetSize", "GetConInfo",   "SetConOptions", "RenamePath", "SetFsBs",     "SetSocketBs",   "FileLock",
    "MakeLink",    "GetFileHash",  "SetFileTime",
};

std::uint64_t littleEndian64(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t b = 0; b < 8; ++b) value |= static_cast<std::uint64_t>(bytes[b]) << (8 * b);
    return value;
}

ReadWrite& streamOf(Quellink& connection) {
    if (!connection.socket()) throw QuellinkError(QuellinkError::Kind::NoEstablishedConnection);
    return *connection.socket();
}

AfcError statusError(std::uint64_t code) {
    if ((code >= 2 && code <= 23) || (code >= 30 && code <= 36))
        if (auto known = afcErrorFromCode(static_cast<std::uint32_t>(code))) return *known;
    return AfcError::UnknownError;
}

}  // namespace

std::string afcOpcodeName(std::uint64_t operation) {
    if (operation == static_cast<std::uint64_t>(AfcOpcode::RemovePathAndContents)) return "RemovePathAndContents";
    if (operation < std::size(afcOpcodeNames) && afcOpcodeNames[operation]) return afcOpcodeNames[operation];
    return std::to_string(operation);
}

std::vector<std::uint8_t> AfcPacket::serialize() const {
    const auto head = header.serialize();
    std::vector<std::uint8_t> out;
    out.reserve(head.size() + headerPayload.size() + payload.size());
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), headerPayload.begin(), headerPayload.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::string debugText(const AfcPacketHeader& header) {
    return fmt::format("AfcPacketHeader {{ magic: {}, entire_len: {}, header_payload_len: {}, packet_num: {}, "
                       "operation: {} }}",
                       header.magic, header.entireLen, header.headerPayloadLen, header.packetNum,
                       afcOpcodeName(header.operation));
}

std::string AfcPacket::debugText() const {
    return "AfcPacket { header: " + afc::debugText(header) + ", header_payload: " + debugBytes(headerPayload) +
           ", payload: " + debugBytes(payload) + " }";
}

Awaitable<void> AfcClient::send(const AfcPacket& packet) {
    auto& stream = streamOf(connection_);
    const auto bytes = packet.serialize();
    try {
        co_await writeAll(stream, bytes);
        co_await stream.flush();
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
}

Awaitable<AfcPacket> AfcClient::read() {
    auto& stream = streamOf(connection_);
    AfcPacket packet;
    std::array<std::uint8_t, AfcPacketHeader::size> raw{};
    try {
        co_await readExact(stream, raw);
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
    auto& header = packet.header;
    header.magic = littleEndian64(std::span(raw).subspan(0, 8));
    header.entireLen = littleEndian64(std::span(raw).subspan(8, 8));
    header.headerPayloadLen = littleEndian64(std::span(raw).subspan(16, 8));
    header.packetNum = littleEndian64(std::span(raw).subspan(24, 8));
    header.operation = littleEndian64(std::span(raw).subspan(32, 8));
    if (header.operation < 1 || header.operation > 30) throw afcError(AfcError::UnknownOpcode);
    if (header.magic != AfcPacketHeader::magicValue) throw afcError(AfcError::InvalidMagic);
    log::debug("afc header: " + afc::debugText(header));
    // The lengths come from the device: checked against each other and
    // capped before anything is read for them.
    if (header.headerPayloadLen < AfcPacketHeader::size || header.entireLen < header.headerPayloadLen)
        throw QuellinkError::unexpectedResponse("AFC packet lengths are inconsistent");
    const auto headerData = header.headerPayloadLen - AfcPacketHeader::size;
    const auto payloadLength = header.entireLen - header.headerPayloadLen;
    if (headerData > maxHeaderPayload || payloadLength > maxPayload)
        throw QuellinkError::unexpectedResponse(
            fmt::format("AFC packet of {} header and {} payload bytes is over the limit", headerData, payloadLength));
    try {
        packet.headerPayload = co_await readFrameBody(stream, static_cast<std::size_t>(headerData));
        if (payloadLength) packet.payload = co_await readFrameBody(stream, static_cast<std::size_t>(payloadLength));
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
    log::debug("Recv afc: " + packet.debugText());
    if (header.operation == static_cast<std::uint64_t>(AfcOpcode::Status)) {
        if (packet.headerPayload.size() < 8) {
            log::error("AFC returned error opcode, but not a code");
            throw QuellinkError::unexpectedResponse("AFC error status response too short for error code");
        }
        const auto code = littleEndian64(packet.headerPayload);
        if (code != 0) throw afcError(statusError(code));
    }
    co_return packet;
}

Awaitable<AfcPacket> AfcClient::sendOp(AfcOpcode operation, std::vector<std::uint8_t> headerPayload,
                                       std::vector<std::uint8_t> payload) {
    AfcPacket packet;
    packet.header = AfcPacketHeader::forPacket(static_cast<std::uint64_t>(operation), packageNumber_++,
                                               headerPayload.size(), payload.size());
    packet.headerPayload = std::move(headerPayload);
    packet.payload = std::move(payload);
    co_await send(packet);
    co_return co_await read();
}

Awaitable<FileDescriptor> AfcClient::open(const std::string& path, std::uint64_t mode) {
    std::vector<std::uint8_t> request(8);
    for (std::size_t b = 0; b < 8; ++b) request[b] = static_cast<std::uint8_t>(mode >> (8 * b));
    request.insert(request.end(), path.begin(), path.end());
    const auto answer = co_await sendOp(AfcOpcode::FileOpen, std::move(request), {});
    if (answer.headerPayload.size() < 8) {
        log::warning("Header payload fd is less than 8 bytes");
        throw QuellinkError::unexpectedResponse("AFC FileOpen response header payload too short for fd");
    }
    co_return FileDescriptor::create(*this, littleEndian64(answer.headerPayload), path);
}

std::string AfcClient::debugText() const {
    return "AfcClient { quellink: " + connection_.debugText() + ", package_number: " + std::to_string(packageNumber_) +
           " }";
}

}  // namespace tolvane::quellink::afc
