#include "protocols/usbmux/UsbmuxFrame.h"

#include <algorithm>
#include <string>

#include "foundation/LittleEndian.h"
#include "foundation/TolvaneError.h"

namespace tolvane::Usbmux {

Header decodeHeader(const std::uint8_t* bytes) {
    return {loadLittleEndian<std::uint32_t>(bytes), loadLittleEndian<std::uint32_t>(bytes + 4),
            loadLittleEndian<std::uint32_t>(bytes + 8), loadLittleEndian<std::uint32_t>(bytes + 12)};
}

std::vector<std::uint8_t> encodeMessage(const PlistDictionary& payload, std::uint32_t tag, std::uint32_t version,
                                        std::uint32_t messageType) {
    const std::string xml = PropertyList(payload).xml();
    if (xml.size() >= lengthLimit - headerSize) throw TolvaneError("usbmuxd: message too long");
    std::vector<std::uint8_t> out;
    out.reserve(headerSize + xml.size());
    appendLittleEndian<std::uint32_t>(out, static_cast<std::uint32_t>(headerSize + xml.size()));
    appendLittleEndian<std::uint32_t>(out, version);
    appendLittleEndian<std::uint32_t>(out, messageType);
    appendLittleEndian<std::uint32_t>(out, tag);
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
            const std::uint32_t length = decodeHeader(header_.data()).length;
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
