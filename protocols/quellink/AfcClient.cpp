#include "AfcClient.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "AfcFileDescriptor.h"
#include "DebugText.h"
#include "foundation/Text.h"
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

std::vector<std::uint8_t> littleEndianBytes(std::uint64_t value) {
    std::vector<std::uint8_t> bytes(8);
    for (std::size_t b = 0; b < 8; ++b) bytes[b] = static_cast<std::uint8_t>(value >> (8 * b));
    return bytes;
}

// Paths go as their UTF-8 bytes, with no NUL after them.
std::vector<std::uint8_t> pathBytes(const std::string& path) { return {path.begin(), path.end()}; }

// The pieces between NUL bytes, empty ones dropped, each read as UTF-8
// with what isn't replaced by U+FFFD.
std::vector<std::string> nulSeparated(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] != 0) continue;
        if (i > start) pieces.push_back(text::fromBytesLossy(bytes.subspan(start, i - start)));
        start = i + 1;
    }
    return pieces;
}

// Takes the key's value out of the list; MissingAttribute when it isn't there.
std::string required(std::map<std::string, std::string>& values, const char* key) {
    auto found = values.extract(key);
    if (!found) throw afcError(AfcError::MissingAttribute);
    return std::move(found.mapped());
}

// Decimal digits, nothing else, within range.
std::optional<std::uint64_t> digitsValue(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A count: digits with one optional leading "+".
std::uint64_t requiredUnsigned(std::map<std::string, std::string>& values, const char* key) {
    const auto text = required(values, key);
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const auto value = digitsValue(digits);
    if (!value) throw afcError(AfcError::MissingAttribute);
    return *value;
}

// A time: signed 64-bit nanoseconds, one optional leading "+" or "-".
std::int64_t requiredSigned(std::map<std::string, std::string>& values, const char* key) {
    const auto text = required(values, key);
    std::string_view digits = text;
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    const auto magnitude = digitsValue(digits);
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!magnitude || *magnitude > limit + (negative ? 1 : 0)) throw afcError(AfcError::MissingAttribute);
    if (negative) return *magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(*magnitude);
    return static_cast<std::int64_t>(*magnitude);
}

// {"a": "b", …} as the warning about unread keys shows it.
std::string debugMap(const std::map<std::string, std::string>& values) {
    std::string out = "{";
    for (const auto& [key, value] : values) {
        if (out.size() > 1) out += ", ";
        out += debugQuoted(key) + ": " + debugQuoted(value);
    }
    return out + "}";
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
    std::vector<std::uint8_t> out(head.size() + headerPayload.size() + payload.size());
    auto at = std::copy(head.begin(), head.end(), out.begin());
    at = std::copy(headerPayload.begin(), headerPayload.end(), at);
    std::copy(payload.begin(), payload.end(), at);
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
    const auto bytes = packet.serialize();
    co_await connection_.sendRawWithProgress(bytes);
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

Awaitable<std::uint64_t> AfcClient::openDescriptor(const std::string& path, std::uint64_t mode) {
    auto request = littleEndianBytes(mode);
    request.insert(request.end(), path.begin(), path.end());
    const auto answer = co_await sendOp(AfcOpcode::FileOpen, std::move(request), {});
    if (answer.headerPayload.size() < 8) {
        log::warning("Header payload fd is less than 8 bytes");
        throw QuellinkError::unexpectedResponse("AFC FileOpen response header payload too short for fd");
    }
    co_return littleEndian64(answer.headerPayload);
}

Awaitable<FileDescriptor> AfcClient::open(const std::string& path, std::uint64_t mode) {
    const auto fd = co_await openDescriptor(path, mode);
    co_return FileDescriptor::create(*this, fd, path);
}

Awaitable<AfcPacket> AfcClient::getFileInfoRaw(const std::string& path) {
    co_return co_await sendOp(AfcOpcode::GetFileInfo, pathBytes(path), {});
}

Awaitable<FileInfo> AfcClient::getFileInfo(const std::string& path) {
    const auto answer = co_await getFileInfoRaw(path);
    co_return fileInfoFrom(parseKvPayload(answer.payload));
}

std::map<std::string, std::string> AfcClient::parseKvPayload(std::span<const std::uint8_t> bytes) {
    const auto pieces = nulSeparated(bytes);
    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) values.insert_or_assign(pieces[i], pieces[i + 1]);
    return values;
}

FileInfo AfcClient::fileInfoFrom(std::map<std::string, std::string> values) {
    FileInfo info;
    info.stSize = requiredUnsigned(values, "st_size");
    info.stBlocks = requiredUnsigned(values, "st_blocks");
    info.stBirthtime = FileInfo::Time(std::chrono::nanoseconds(requiredSigned(values, "st_birthtime")));
    info.stMtime = FileInfo::Time(std::chrono::nanoseconds(requiredSigned(values, "st_mtime")));
    info.stNlink = required(values, "st_nlink");
    info.stIfmt = required(values, "st_ifmt");
    if (auto target = values.extract("st_link_target")) info.stLinkTarget = std::move(target.mapped());
    if (!values.empty()) log::warning("File info kvs not empty: " + debugMap(values));
    return info;
}

Awaitable<std::vector<std::string>> AfcClient::listDir(const std::string& path) {
    const auto answer = co_await sendOp(AfcOpcode::ReadDir, pathBytes(path), {});
    co_return nulSeparated(answer.payload);
}

Awaitable<void> AfcClient::mkDir(const std::string& path) { co_await sendOp(AfcOpcode::MakeDir, pathBytes(path), {}); }

Awaitable<void> AfcClient::remove(const std::string& path) {
    co_await sendOp(AfcOpcode::RemovePath, pathBytes(path), {});
}

Awaitable<void> AfcClient::removeAll(const std::string& path) {
    co_await sendOp(AfcOpcode::RemovePathAndContents, pathBytes(path), {});
}

Awaitable<void> AfcClient::rename(const std::string& from, const std::string& to) {
    // Both paths, each ended by a NUL.
    auto request = pathBytes(from);
    request.push_back(0);
    request.insert(request.end(), to.begin(), to.end());
    request.push_back(0);
    co_await sendOp(AfcOpcode::RenamePath, std::move(request), {});
}

Awaitable<void> AfcClient::makeLink(LinkType type, const std::string& target, const std::string& linkPath) {
    // The kind, then the target and the link's path, each ended by a NUL.
    auto request = littleEndianBytes(static_cast<std::uint64_t>(type));
    request.insert(request.end(), target.begin(), target.end());
    request.push_back(0);
    request.insert(request.end(), linkPath.begin(), linkPath.end());
    request.push_back(0);
    co_await sendOp(AfcOpcode::MakeLink, std::move(request), {});
}

Awaitable<DeviceInfo> AfcClient::getDeviceInfo() {
    const auto answer = co_await sendOp(AfcOpcode::GetDevInfo, {}, {});
    auto values = parseKvPayload(answer.payload);
    DeviceInfo info;
    info.model = required(values, "Model");
    info.totalBytes = requiredUnsigned(values, "FSTotalBytes");
    info.freeBytes = requiredUnsigned(values, "FSFreeBytes");
    info.blockSize = requiredUnsigned(values, "FSBlockSize");
    co_return info;
}

std::string AfcClient::debugText() const {
    return "AfcClient { quellink: " + connection_.debugText() + ", package_number: " + std::to_string(packageNumber_) +
           " }";
}

}  // namespace tolvane::quellink::afc
