#include "MirrorControl.h"

#include <fmt/format.h>

#include "foundation/BigEndian.h"

namespace tolvane::androiddevice::mirrorcontrol {

namespace {

// The first byte of a control message.
enum Type : std::uint8_t {
    key = 0,
    text = 1,
    touch = 2,
    scroll = 3,
    backOrScreenOn = 4,
    expandNotifications = 5,
    expandSettings = 6,
    collapsePanels = 7,
    getClipboard = 8,
    setClipboard = 9,
    displayPower = 10,
    rotate = 11,
    hidCreate = 12,
    hidInput = 13,
    hidDestroy = 14,
    keyboardSettings = 15,
    startApp = 16,
    resetVideo = 17,
};

// A position: x, y, then the size of the frame they were measured in.
constexpr std::size_t positionSize = 12;

// The big-endian number at `at`, which the caller has checked is there.
template <std::unsigned_integral T>
T number(std::span<const std::uint8_t> bytes, std::size_t at) {
    return loadBigEndian<T>(bytes.data() + at);
}

// A length the message gives at `at`: none until it has come.
template <std::unsigned_integral T>
std::optional<std::size_t> lengthField(std::span<const std::uint8_t> bytes, std::size_t at) {
    if (bytes.size() < at + sizeof(T)) return std::nullopt;
    return number<T>(bytes, at);
}

std::string textAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return {bytes.begin() + std::ptrdiff_t(at), bytes.end()};
}

// The message in `bytes`, exactly its length.
Message decode(std::span<const std::uint8_t> bytes) {
    auto int32 = [&](std::size_t at) { return std::int32_t(number<std::uint32_t>(bytes, at)); };
    auto uint16 = [&](std::size_t at) { return number<std::uint16_t>(bytes, at); };
    switch (bytes[0]) {
        case key:
            // Action, code, then the repeat count, unused, and meta state.
            return Key{bytes[1], int32(2), int32(10)};
        case text:
            return Text{textAt(bytes, 5)};
        case touch: {
            // Action, pointer, position, then pressure and buttons, unused.
            const auto pointer = number<std::uint64_t>(bytes, 2);
            return Touch{bytes[1], pointer, int32(10), int32(14), uint16(18), uint16(20)};
        }
        case scroll: {
            // Position, the horizontal and vertical amounts, then buttons, unused.
            const auto horizontal = std::int16_t(uint16(13)), vertical = std::int16_t(uint16(15));
            return Scroll{int32(1), int32(5), uint16(9), uint16(11), horizontal, vertical};
        }
        case backOrScreenOn:
            return BackOrScreenOn{bytes[1]};
        case getClipboard:
            return GetClipboard{};
        case setClipboard:
            // Sequence, paste, the text.
            return SetClipboard{number<std::uint64_t>(bytes, 1), bytes[9] != 0, textAt(bytes, 14)};
        case rotate:
            return Rotate{};
        case keyboardSettings:
            return KeyboardSettings{};
        case startApp:
            return StartApp{textAt(bytes, 2)};
        case resetVideo:
            return ResetVideo{};
        case expandNotifications:
            return ExpandNotifications{};
        case expandSettings:
            return ExpandSettings{};
        case collapsePanels:
            return CollapsePanels{};
        default:
            return Ignored{bytes[0]};
    }
}

}  // namespace

void Reader::append(std::span<const std::uint8_t> bytes) {
    if (!fault_.empty()) return;
    // What was read is let go before the buffer grows again.
    if (at_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(at_));
        at_ = 0;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

std::optional<Message> Reader::next() {
    if (!fault_.empty() || at_ == pending_.size()) return std::nullopt;
    const std::span<const std::uint8_t> bytes(pending_.data() + at_, pending_.size() - at_);
    const auto whole = length(bytes);
    if (!fault_.empty()) {
        pending_.clear();
        at_ = 0;
    }
    if (!whole || *whole > bytes.size()) return std::nullopt;
    auto message = decode(bytes.first(*whole));
    at_ += *whole;
    consumed_ += *whole;
    return message;
}

std::optional<std::size_t> Reader::length(std::span<const std::uint8_t> bytes) {
    // A text after its length at `at`; one too long is refused before it comes.
    auto textEnd = [&](std::size_t at) -> std::optional<std::size_t> {
        const auto n = lengthField<std::uint32_t>(bytes, at);
        if (!n) return std::nullopt;
        if (*n > longestText) {
            fault_ = fmt::format("Text of {} bytes refused", *n);
            return std::nullopt;
        }
        return at + 4 + *n;
    };
    switch (bytes[0]) {
        case key:
            return 1 + 1 + 4 + 4 + 4;
        case text:
            return textEnd(1);
        case touch:
            return 1 + 1 + 8 + positionSize + 2 + 4 + 4;
        case scroll:
            return 1 + positionSize + 2 + 2 + 4;
        case backOrScreenOn:
        case getClipboard:
        case displayPower:
            return 2;
        case expandNotifications:
        case expandSettings:
        case collapsePanels:
        case rotate:
        case keyboardSettings:
        case resetVideo:
            return 1;
        case setClipboard:
            return textEnd(1 + 8 + 1);
        case hidCreate: {
            // Id, vendor and product, the name after its length, the report
            // descriptor after its own.
            const auto name = lengthField<std::uint8_t>(bytes, 7);
            if (!name) return std::nullopt;
            const auto descriptor = lengthField<std::uint16_t>(bytes, 8 + *name);
            if (!descriptor) return std::nullopt;
            return 8 + *name + 2 + *descriptor;
        }
        case hidInput: {
            // Id, then the report after its length.
            const auto report = lengthField<std::uint16_t>(bytes, 3);
            if (!report) return std::nullopt;
            return 5 + *report;
        }
        case hidDestroy:  // its id
            return 3;
        case startApp: {
            const auto name = lengthField<std::uint8_t>(bytes, 1);
            if (!name) return std::nullopt;
            return 2 + *name;
        }
        default:
            fault_ = fmt::format("Unknown control message type: {}", int(bytes[0]));
            return std::nullopt;
    }
}

}  // namespace tolvane::androiddevice::mirrorcontrol
