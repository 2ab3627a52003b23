/*
 * Converts values and frames to bytes and back. On the way out, encodeInto walks a value
 * recursively, writing a tag before each item and collecting descriptors in a separate list that
 * the bytes refer to by index. On the way in, FrameReader::feed gathers bytes and descriptors in
 * whatever pieces they arrive, and next() cuts off one complete frame at a time and has a Decoder
 * rebuild its value. Both directions apply the same nesting and frame size limits. Encoding
 * reports a breach by throwing, decoding by an error text, and a FrameReader that has failed stays
 * failed.
 */
#include "private/DeviceWire.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/LittleEndian.h"
#include "foundation/Text.h"

namespace tolvane::priv::wire {

namespace {

// Frame header after the length: kind, message id, reply-to id.
constexpr std::size_t headerBytes = 1 + 8 + 8;

// The byte in front of each encoded value. encodeInto and Decoder::value both switch on these
// kinds, so a new one needs a case in each.
enum Tag : std::uint8_t {
    tagNull = 0x00,
    tagBool = 0x01,
    tagInt64 = 0x02,
    tagUint64 = 0x03,
    tagDouble = 0x04,
    tagString = 0x05,
    tagData = 0x06,
    tagArray = 0x07,
    tagDictionary = 0x08,
    tagFd = 0x09,
};

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) { appendLittleEndian(out, v); }
void putU64(std::vector<std::uint8_t>& out, std::uint64_t v) { appendLittleEndian(out, v); }

// Serves byte lengths and element counts alike. An oversized string or data value is refused here,
// before its bytes are copied, and not only once the frame is finished.
void putLength(std::vector<std::uint8_t>& out, std::size_t n) {
    if (n > maxFrameBytes) throw std::length_error(fmt::format("a value of {} bytes is over the frame limit", n));
    putU32(out, static_cast<std::uint32_t>(n));
}

// A u32 length, then the bytes.
void putSized(std::vector<std::uint8_t>& out, const void* bytes, std::size_t n) {
    putLength(out, n);
    auto* p = static_cast<const std::uint8_t*>(bytes);
    out.insert(out.end(), p, p + n);
}

// Appends the value and, for a collection, its members by recursion. When it throws
// std::length_error, out and fds are left holding a partial result that mustn't be sent.
void encodeInto(std::vector<std::uint8_t>& out, const XpcValue& value, std::vector<int>& fds, std::size_t depth) {
    using Type = XpcValue::Type;
    switch (value.type()) {
    case Type::null: out.push_back(tagNull); return;
    case Type::boolean:
        out.push_back(tagBool);
        out.push_back(*value.asBool() ? 1 : 0);
        return;
    case Type::int64:
        out.push_back(tagInt64);
        putU64(out, static_cast<std::uint64_t>(*value.asInt64()));
        return;
    case Type::uint64:
        out.push_back(tagUint64);
        putU64(out, *value.asUint64());
        return;
    case Type::real:
        out.push_back(tagDouble);
        // The bit pattern travels as an integer, so the double comes back exactly, with no
        // rounding through text.
        putU64(out, std::bit_cast<std::uint64_t>(*value.asDouble()));
        return;
    case Type::string:
        out.push_back(tagString);
        putSized(out, value.asString()->data(), value.asString()->size());
        return;
    case Type::data:
        out.push_back(tagData);
        putSized(out, value.asData()->data(), value.asData()->size());
        return;
    case Type::fd:
        if (fds.size() >= maxFdsPerFrame)
            throw std::length_error(fmt::format("more than {} descriptors in one frame", maxFdsPerFrame));
        out.push_back(tagFd);
        // The index is the list's size before the push: the first descriptor is written as 0, the
        // next as 1. A receiver must therefore get them in the same order.
        putU32(out, static_cast<std::uint32_t>(fds.size()));
        // Only the number is noted, with no share in its ownership. The value, or another holder,
        // has to keep the descriptor open until the frame is sent.
        fds.push_back(value.asFd()->get());
        return;
    case Type::array:
    case Type::dictionary:
        // Depth counts the enclosing collections, starting from 0. The decoder uses the same
        // bound, so nesting that passes here isn't refused there.
        if (depth >= maxValueDepth)
            throw std::length_error(fmt::format("values nested deeper than {}", maxValueDepth));
        if (auto* items = value.asArray()) {
            out.push_back(tagArray);
            putLength(out, items->size());
            for (auto& item : *items) encodeInto(out, item, fds, depth + 1);
        } else {
            auto& entries = *value.asDictionary();
            out.push_back(tagDictionary);
            putLength(out, entries.size());
            for (auto& [key, item] : entries) {
                putSized(out, key.data(), key.size());
                encodeInto(out, item, fds, depth + 1);
            }
        }
        return;
    }
}

// Reads one value out of a span; the first fault stops it and says why.
class Decoder {
public:
    Decoder(std::span<const std::uint8_t> bytes, std::span<const SharedFd> fds) : bytes_(bytes), fds_(fds) {}

    // Reads the value at the current offset, calling itself for members. An empty result means
    // error_ is set, and the offset then stays wherever reading stopped.
    std::optional<XpcValue> value(std::size_t depth) {
        std::uint8_t tag = 0;
        if (!byte(tag)) return std::nullopt;
        switch (tag) {
        case tagNull: return XpcValue();
        case tagBool: {
            std::uint8_t b = 0;
            if (!byte(b)) return std::nullopt;
            // Only 0 and 1 are accepted, so each bool has a single encoding.
            if (b > 1) return fail(fmt::format("bool byte {}", b));
            return XpcValue::boolean(b == 1);
        }
        case tagInt64: {
            std::uint64_t v = 0;
            if (!u64(v)) return std::nullopt;
            return XpcValue::int64(static_cast<std::int64_t>(v));
        }
        case tagUint64: {
            std::uint64_t v = 0;
            if (!u64(v)) return std::nullopt;
            return XpcValue::uint64(v);
        }
        case tagDouble: {
            std::uint64_t v = 0;
            if (!u64(v)) return std::nullopt;
            return XpcValue::real(std::bit_cast<double>(v));
        }
        case tagString: {
            std::string s;
            if (!text(s)) return std::nullopt;
            return XpcValue::string(std::move(s));
        }
        case tagData: {
            std::span<const std::uint8_t> d;
            if (!sized(d)) return std::nullopt;
            return XpcValue::data(XpcValue::Data(d.begin(), d.end()));
        }
        case tagFd: {
            std::uint32_t index = 0;
            if (!u32(index)) return std::nullopt;
            if (index >= fds_.size())
                return fail(fmt::format("fd index {} with {} descriptors", index, fds_.size()));
            // Indices may come in any order or repeat, so the maximum is kept instead of a count.
            highestFd_ = std::max<std::size_t>(highestFd_, index + 1);
            return XpcValue::fd(fds_[index]);
        }
        case tagArray:
        case tagDictionary: {
            if (depth >= maxValueDepth) return fail(fmt::format("nested deeper than {}", maxValueDepth));
            std::uint32_t count = 0;
            if (!u32(count)) return std::nullopt;
            // Each element takes at least one byte, each entry at least five:
            // a count beyond what is left is cut off, and reserves nothing.
            std::size_t least = tag == tagArray ? 1 : 5;
            // With 9 bytes left a dictionary may claim one entry but not two, since 9 / 5 is 1.
            // Dividing what is left also avoids a product of count and size that could overflow.
            if (count > left() / least) return fail("truncated");
            if (tag == tagArray) {
                XpcValue::Array items;
                items.reserve(count);
                for (std::uint32_t i = 0; i < count; ++i) {
                    auto item = value(depth + 1);
                    if (!item) return std::nullopt;
                    items.push_back(std::move(*item));
                }
                return XpcValue::array(std::move(items));
            }
            XpcValue::Dictionary entries;
            entries.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                std::string key;
                if (!text(key)) return std::nullopt;
                // Checked before the value is decoded, so a repeated key fails at once and neither
                // entry silently wins.
                for (auto& entry : entries)
                    if (entry.first == key) return fail(fmt::format("duplicate key \"{}\"", key));
                auto item = value(depth + 1);
                if (!item) return std::nullopt;
                entries.emplace_back(std::move(key), std::move(*item));
            }
            return XpcValue::dictionary(std::move(entries));
        }
        default: return fail(fmt::format("unknown tag 0x{:02X}", tag));
        }
    }

    std::size_t used() const { return at_; }
    std::size_t fdsUsed() const { return highestFd_; }
    const std::string& error() const { return error_; }

private:
    std::size_t left() const { return bytes_.size() - at_; }

    bool failed(std::string why) {
        // The first reason stays, as it names the fault that stopped the reading.
        if (error_.empty()) error_ = std::move(why);
        return false;
    }
    std::nullopt_t fail(std::string why) {
        failed(std::move(why));
        return std::nullopt;
    }

    bool byte(std::uint8_t& b) {
        if (left() < 1) return failed("truncated");
        b = bytes_[at_++];
        return true;
    }
    template <class T>
    bool little(T& v) {
        // Nothing is consumed on failure. The comparison also keeps the offset within the input,
        // which left() relies on for its subtraction.
        if (left() < sizeof(T)) return failed("truncated");
        v = loadLittleEndian<T>(bytes_.data() + at_);
        at_ += sizeof(T);
        return true;
    }
    bool u32(std::uint32_t& v) { return little(v); }
    bool u64(std::uint64_t& v) { return little(v); }
    // The span handed out points into the input and is usable only while that lives; callers here
    // copy it straight away.
    bool sized(std::span<const std::uint8_t>& out) {
        std::uint32_t n = 0;
        if (!u32(n)) return false;
        if (n > left()) return failed("truncated");
        out = bytes_.subspan(at_, n);
        at_ += n;
        return true;
    }
    bool text(std::string& out) {
        std::span<const std::uint8_t> raw;
        if (!sized(raw)) return false;
        out.assign(raw.begin(), raw.end());
        // Before :: only namespaces and types are looked up, so text here means the namespace
        // although this method has the same name.
        if (!text::isValidUTF8(out)) return failed("a string that is not UTF-8");
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::span<const SharedFd> fds_;
    std::size_t at_ = 0;
    // One past the highest descriptor index seen, or 0 when there was none: indices 0 and 2 give
    // 3.
    std::size_t highestFd_ = 0;
    std::string error_;
};

}  // namespace

// The bare value, without a frame header or a check of the total size. Indices carry on from what
// fds already holds, so pass an empty list for numbering that starts at 0.
std::vector<std::uint8_t> encodeValue(const XpcValue& value, std::vector<int>& fds) {
    std::vector<std::uint8_t> out;
    encodeInto(out, value, fds, 0);
    return out;
}

std::vector<std::uint8_t> encodeFrame(const Frame& frame, std::vector<int>& fds) {
    std::vector<std::uint8_t> out;
    out.reserve(64);
    putU32(out, 0);  // the length, known at the end
    out.push_back(static_cast<std::uint8_t>(frame.kind));
    putU64(out, frame.id);
    putU64(out, frame.replyTo);
    encodeInto(out, frame.value, fds, 0);
    // The length leaves out its own four bytes. A frame holding null has 17 header bytes and one
    // tag, so it says 18 and takes 22 bytes in all.
    std::size_t length = out.size() - 4;
    if (length > maxFrameBytes)
        throw std::length_error(fmt::format("a frame of {} bytes is over the limit of {}", length, maxFrameBytes));
    storeLittleEndian(out.data(), static_cast<std::uint32_t>(length));
    return out;
}

// Bytes after the value aren't an error here, unlike in FrameReader::next; the caller can tell
// from used where the value ended.
DecodedValue decodeValue(std::span<const std::uint8_t> bytes, std::span<const SharedFd> fds) {
    Decoder decoder(bytes, fds);
    DecodedValue decoded;
    decoded.value = decoder.value(0);
    decoded.used = decoder.used();
    decoded.error = decoder.error();
    return decoded;
}

void FrameReader::feed(std::span<const std::uint8_t> bytes, std::vector<SharedFd> fds) {
    // Once a frame was malformed there is no telling where the next one starts, so later input is
    // dropped.
    if (error_) return;
    // Drop what earlier frames used before the buffer grows again.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        // Waiting until at least half is used keeps the copying low: with 100 bytes held and 60
        // used, only 40 move down.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    for (auto& fd : fds) fds_.push_back(std::move(fd));
    // The frame being read and the one after it may have brought theirs;
    // more are descriptors no frame names, which would stay open for good.
    if (fds_.size() > 2 * maxFdsPerFrame) {
        error_ = fmt::format("{} descriptors held, more than two frames may bring", fds_.size());
        fds_.clear();
    }
}

// Gives the next complete frame. An empty result means either that more bytes are needed or that
// error_ is set. One feed can complete several frames, so call it until it gives none.
std::optional<Frame> FrameReader::next() {
    if (error_) return std::nullopt;
    std::size_t held = buffer_.size() - start_;
    if (held < 4) return std::nullopt;
    const std::uint8_t* p = buffer_.data() + start_;
    std::uint32_t length = loadLittleEndian<std::uint32_t>(p);
    // Judged from the length alone, before the rest arrives, so an excessive length can't make the
    // buffer grow while waiting for it.
    if (length > maxFrameBytes) {
        error_ = fmt::format("a frame of {} bytes is over the limit of {}", length, maxFrameBytes);
        return std::nullopt;
    }
    // The least is 18 bytes: the header's 17 and the tag of a value. This also keeps the body's
    // size below from wrapping around.
    if (length < headerBytes + 1) {
        error_ = fmt::format("a frame of {} bytes is too short", length);
        return std::nullopt;
    }
    // Nothing has been consumed yet, so the next call starts over at the same length. sendFrame
    // sends descriptors with a frame's first bytes, so they are held by the time the last bytes
    // come.
    if (held < 4 + std::size_t(length)) return std::nullopt;

    Frame frame;
    std::uint8_t kind = p[4];
    // Takes hello as the lowest kind and error as the highest; a kind numbered outside them would
    // be refused here.
    if (kind < std::uint8_t(FrameKind::hello) || kind > std::uint8_t(FrameKind::error)) {
        error_ = fmt::format("unknown kind {}", kind);
        return std::nullopt;
    }
    frame.kind = static_cast<FrameKind>(kind);
    // Counted from p, the length is at 0, the kind at 4, the id at 5, the reply-to id at 13 and
    // the value at 21.
    frame.id = loadLittleEndian<std::uint64_t>(p + 5);
    frame.replyTo = loadLittleEndian<std::uint64_t>(p + 13);

    std::span<const std::uint8_t> body(p + 4 + headerBytes, length - headerBytes);
    // Descriptors of the following frame may be held already. The cap keeps this frame from naming
    // more than one frame may carry.
    std::span<const SharedFd> fds(fds_.data(), std::min(fds_.size(), maxFdsPerFrame));
    Decoder decoder(body, fds);
    auto value = decoder.value(0);
    if (!value) {
        error_ = decoder.error();
        return std::nullopt;
    }
    // The value has to fill the frame exactly, or the length and the content disagree.
    if (decoder.used() != body.size()) {
        error_ = fmt::format("{} bytes after the value", body.size() - decoder.used());
        return std::nullopt;
    }
    frame.value = std::move(*value);
    // Makes the next frame's index 0 the first descriptor left. This has to follow the decoding,
    // because the decoder's span points into fds_; the frame's value holds its own SharedFd
    // copies.
    fds_.erase(fds_.begin(), fds_.begin() + static_cast<std::ptrdiff_t>(decoder.fdsUsed()));
    // The bytes stay in the buffer until a later feed drops them; only the start moves, and only
    // for a frame that decoded fully.
    start_ += 4 + length;
    return frame;
}

}  // namespace tolvane::priv::wire
