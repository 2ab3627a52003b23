#include "protocols/usbmux/UsbmuxFrame.h"

#include <algorithm>
#include <string>

#include "foundation/TolvaneError.h"

namespace tolvane::Usbmux {

namespace {

void putLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t littleEndian(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

std::vector<std::uint8_t> encodeMessage(const PlistDictionary& payload, std::uint32_t tag) {
    const std::string xml = PropertyList(payload).xml();
    if (xml.size() >= lengthLimit - headerSize) throw TolvaneError("usbmuxd: message too long");
    std::vector<std::uint8_t> out;
    out.reserve(headerSize + xml.size());
    putLittleEndian(out, static_cast<std::uint32_t>(headerSize + xml.size()));
    putLittleEndian(out, protocolVersion);
    putLittleEndian(out, plistMessageType);
    putLittleEndian(out, tag);
    out.insert(out.end(), xml.begin(), xml.end());
    return out;
}

std::size_t FrameReader::missing() const {
    if (failure_) return 0;
    if (!length_) return headerSize - header_.size();
    return *length_ - headerSize - payload_.size();
}

std::vector<PlistDictionary> FrameReader::feed(std::span<const std::uint8_t> bytes) {
    if (failure_) std::rethrow_exception(failure_);
    std::vector<PlistDictionary> messages;
    try {
        cut(bytes, messages);
    } catch (...) {
        failure_ = std::current_exception();
        if (messages.empty()) throw;
    }
    return messages;
}

void FrameReader::cut(std::span<const std::uint8_t> bytes, std::vector<PlistDictionary>& messages) {
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), missing());
        if (!length_) {
            header_.insert(header_.end(), bytes.begin(), bytes.begin() + take);
            bytes = bytes.subspan(take);
            if (header_.size() < headerSize) break;
            // Version, message type and tag are not looked at.
            const std::uint32_t length = littleEndian(header_.data());
            if (length < headerSize || length >= lengthLimit)
                throw TolvaneError("usbmuxd: bad frame length " + std::to_string(length));
            length_ = length;
            payload_.reserve(length - headerSize);
        } else {
            payload_.insert(payload_.end(), bytes.begin(), bytes.begin() + take);
            bytes = bytes.subspan(take);
        }
        if (length_ && missing() == 0) {
            PropertyList value = PropertyList::read(payload_);
            header_.clear();
            payload_.clear();
            length_.reset();
            PlistDictionary* dict = value.dictionary();
            if (!dict) throw TolvaneError("usbmuxd: malformed reply");
            messages.push_back(std::move(*dict));
        }
    }
}

}  // namespace tolvane::Usbmux
