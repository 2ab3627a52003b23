#include "Cursor.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace tolvane::quellink {

namespace {

// The next `N` bytes as an unsigned number in the given order.
template <class T>
T cursorLoad(const std::uint8_t* bytes, bool bigEndian) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        T byte = bigEndian ? bytes[i] : bytes[sizeof(T) - 1 - i];
        value = static_cast<T>((value << 8) | byte);
    }
    return value;
}

}  // namespace

std::optional<std::uint8_t> Cursor::readU8() {
    if (!fits(1)) return std::nullopt;
    return data_[pos_++];
}

#define TOLVANE_CURSOR_READER(name, type, unsignedType, bigEndian)                                 \
    std::optional<type> Cursor::name() {                                                         \
        if (!fits(sizeof(type))) return std::nullopt;                                            \
        auto bits = cursorLoad<unsignedType>(data_.data() + pos_, bigEndian);                    \
        pos_ += sizeof(type);                                                                    \
        type value;                                                                              \
        std::memcpy(&value, &bits, sizeof value);                                                \
        return value;                                                                            \
    }

TOLVANE_CURSOR_READER(readBeU16, std::uint16_t, std::uint16_t, true)
TOLVANE_CURSOR_READER(readBeI16, std::int16_t, std::uint16_t, true)
TOLVANE_CURSOR_READER(readBeU32, std::uint32_t, std::uint32_t, true)
TOLVANE_CURSOR_READER(readBeI32, std::int32_t, std::uint32_t, true)
TOLVANE_CURSOR_READER(readBeU64, std::uint64_t, std::uint64_t, true)
TOLVANE_CURSOR_READER(readBeI64, std::int64_t, std::uint64_t, true)
TOLVANE_CURSOR_READER(readBeU128, unsigned __int128, unsigned __int128, true)
TOLVANE_CURSOR_READER(readBeI128, __int128, unsigned __int128, true)
TOLVANE_CURSOR_READER(readBeF32, float, std::uint32_t, true)
TOLVANE_CURSOR_READER(readLeU16, std::uint16_t, std::uint16_t, false)
TOLVANE_CURSOR_READER(readLeI16, std::int16_t, std::uint16_t, false)
TOLVANE_CURSOR_READER(readLeU32, std::uint32_t, std::uint32_t, false)
TOLVANE_CURSOR_READER(readLeI32, std::int32_t, std::uint32_t, false)
TOLVANE_CURSOR_READER(readLeU64, std::uint64_t, std::uint64_t, false)
TOLVANE_CURSOR_READER(readLeI64, std::int64_t, std::uint64_t, false)
TOLVANE_CURSOR_READER(readLeU128, unsigned __int128, unsigned __int128, false)
TOLVANE_CURSOR_READER(readLeI128, __int128, unsigned __int128, false)
TOLVANE_CURSOR_READER(readLeF32, float, std::uint32_t, false)

#undef TOLVANE_CURSOR_READER

std::optional<Cursor::View> Cursor::peek(std::size_t n) const {
    if (!fits(n)) return std::nullopt;
    return data_.subspan(pos_, n);
}

std::optional<Cursor::View> Cursor::read(std::size_t n) {
    auto out = peek(n);
    if (out) pos_ += n;
    return out;
}

bool Cursor::readAssertZero(std::size_t n) {
    if (!fits(n)) return false;
    pos_ += n;
    return true;
}

std::optional<Cursor::View> Cursor::peekTo(std::size_t end) const {
    // An end before the position is the caller's mistake; it reads nothing.
    if (end > data_.size() || end < pos_) return std::nullopt;
    return data_.subspan(pos_, end - pos_);
}

std::optional<Cursor::View> Cursor::readTo(std::size_t end) {
    auto out = peekTo(end);
    if (out) pos_ = end;
    return out;
}

Cursor::View Cursor::remaining() {
    if (pos_ > data_.size()) return {};
    auto out = data_.subspan(pos_);
    pos_ = data_.size();
    return out;
}

std::string Cursor::revealText(std::size_t n) const {
    if (pos_ > data_.size()) return "Cursor is past end of buffer\n";
    std::size_t start = n > pos_ ? 0 : pos_ - n;
    std::size_t end = std::min(data_.size(), pos_ + n + 1);
    std::string hex = "Hex:    ", ascii = "Ascii:  ", offsets = "Offset: ";
    for (std::size_t i = start; i < end; ++i) {
        auto byte = data_[i];
        char shown = byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
        if (i == pos_) {
            hex += fmt::format("[{:02X}] ", byte);
            ascii += fmt::format("[{}]  ", shown);
            offsets += "[0] ";
        } else {
            hex += fmt::format("{:02X} ", byte);
            ascii += fmt::format("{}   ", shown);
            auto offset = static_cast<long long>(i) - static_cast<long long>(pos_);
            offsets += fmt::format("{:<3} ", offset);
        }
    }
    return fmt::format("Reveal around pos {} ({} bytes):\n", pos_, n) + hex + "\n" + ascii + "\n" + offsets + "\n";
}

void Cursor::reveal(std::size_t n) const {
    auto text = revealText(n);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace tolvane::quellink
