#pragma once
// Reads fixed-width numbers and byte runs, in either byte order, from a
// buffer already in memory: for parsers of fixed-layout protocol data. A
// read that would pass the end answers nothing and leaves the position
// where it was, so a parser can try a field and fall back.
//
//   Cursor cursor(bytes);
//   auto magic = cursor.readBeU32();
//   auto name = cursor.read(16);     // a view into `bytes`
//   if (!magic || !name) return std::nullopt;
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tolvane::quellink {

class Cursor {
public:
    using View = std::span<const std::uint8_t>;

    // Borrows `data`, which must outlive the cursor and every view it hands out.
    explicit Cursor(View data, std::size_t pos = 0) : data_(data), pos_(pos) {}

    std::size_t pos() const { return pos_; }
    View data() const { return data_; }

    std::optional<std::uint8_t> readU8();

    std::optional<std::uint16_t> readBeU16();
    std::optional<std::int16_t> readBeI16();
    std::optional<std::uint32_t> readBeU32();
    std::optional<std::int32_t> readBeI32();
    std::optional<std::uint64_t> readBeU64();
    std::optional<std::int64_t> readBeI64();
    std::optional<unsigned __int128> readBeU128();
    std::optional<__int128> readBeI128();
    std::optional<float> readBeF32();

    std::optional<std::uint16_t> readLeU16();
    std::optional<std::int16_t> readLeI16();
    std::optional<std::uint32_t> readLeU32();
    std::optional<std::int32_t> readLeI32();
    std::optional<std::uint64_t> readLeU64();
    std::optional<std::int64_t> readLeI64();
    std::optional<unsigned __int128> readLeU128();
    std::optional<__int128> readLeI128();
    std::optional<float> readLeF32();

    // The next n bytes as a view; `peek` leaves the position alone.
    std::optional<View> read(std::size_t n);
    std::optional<View> peek(std::size_t n) const;

    // The next bytes copied into an array of that length.
    std::optional<std::array<std::uint8_t, 2>> take2() { return take<2>(); }
    std::optional<std::array<std::uint8_t, 3>> take3() { return take<3>(); }
    std::optional<std::array<std::uint8_t, 4>> take4() { return take<4>(); }
    std::optional<std::array<std::uint8_t, 8>> take8() { return take<8>(); }
    std::optional<std::array<std::uint8_t, 20>> take20() { return take<20>(); }
    std::optional<std::array<std::uint8_t, 32>> take32() { return take<32>(); }

    // Skips n bytes without looking at them; false (nothing moved) when
    // fewer remain.
    bool readAssertZero(std::size_t n);

    // The bytes from the position up to the absolute index `end`
    // (exclusive); nothing when `end` lies past the data (or, a caller's
    // mistake, before the position). `readTo` then moves the position to `end`.
    std::optional<View> peekTo(std::size_t end) const;
    std::optional<View> readTo(std::size_t end);

    // Every byte left; the position moves to the end (a cursor placed past
    // the end gives nothing and stays).
    View remaining();

    // A dump of the bytes within n of the position: hex, characters and
    // offsets, the byte at the position bracketed. `reveal` writes it to
    // standard output for debugging.
    std::string revealText(std::size_t n) const;
    void reveal(std::size_t n) const;

private:
    // A cursor made with its position past the end reads nothing.
    bool fits(std::size_t n) const { return pos_ <= data_.size() && n <= data_.size() - pos_; }

    template <std::size_t N>
    std::optional<std::array<std::uint8_t, N>> take() {
        if (!fits(N)) return std::nullopt;
        std::array<std::uint8_t, N> out;
        for (std::size_t i = 0; i < N; ++i) out[i] = data_[pos_ + i];
        pos_ += N;
        return out;
    }

    View data_;
    std::size_t pos_ = 0;
};

}  // namespace tolvane::quellink
