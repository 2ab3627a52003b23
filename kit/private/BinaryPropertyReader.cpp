/*
 * Turns a serialised property object into one XpcValue in a single pass, or into the reason it was
 * refused. Each readBinaryProperties call makes its own PropertyParser: read() checks the
 * signature, then object() descends through the value, with symbol() reading the keys. All bytes
 * are taken through word() and padded(), which share one offset and check it against the end
 * before moving it. The first failure ends the whole parse, so no partial value comes back.
 */
#include "private/BinaryPropertyReader.h"

#include <fmt/format.h>

#include "foundation/LittleEndian.h"
#include "foundation/Text.h"

namespace tolvane::priv {

namespace {

constexpr std::uint32_t signature = 0x000000D3;
// Leaves out the top bit, so the mark on a collection's last object doesn't disturb its type:
// 0x81000002 reads as a dictionary of 2 entries. The count alone decides where a collection ends.
constexpr std::uint32_t typeMask = 0x7F000000;
constexpr std::uint32_t lengthMask = 0x00FFFFFF;
constexpr std::uint32_t dictionaryType = 0x01000000;
constexpr std::uint32_t numberType = 0x04000000;
constexpr std::uint32_t symbolType = 0x08000000;
constexpr std::uint32_t stringType = 0x09000000;

class PropertyParser {
public:
    explicit PropertyParser(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    BinaryProperties read() {
        BinaryProperties out;
        std::uint32_t first = 0;
        if (!word(first)) {
            out.error = error_;
            return out;
        }
        if (first != signature) {
            out.error = fmt::format("signature 0x{:08X}", first);
            return out;
        }
        out.value = object(0);
        // The object has to fill the input exactly. The value is dropped when bytes are left over,
        // so value and error are never both set.
        if (out.value && at_ != bytes_.size()) {
            out.value.reset();
            error_ = fmt::format("{} bytes after the object", bytes_.size() - at_);
        }
        out.error = error_;
        return out;
    }

private:
    std::optional<XpcValue> object(std::size_t depth) {
        std::uint32_t header = 0;
        if (!word(header)) return std::nullopt;
        std::uint32_t length = header & lengthMask;
        switch (header & typeMask) {
        case dictionaryType: {
            // The outermost dictionary has depth 0, so 32 levels pass and the 33rd fails, which
            // bounds the recursion.
            if (depth >= maxBinaryPropertyDepth) return fail(fmt::format("nested deeper than {}", maxBinaryPropertyDepth));
            // An entry takes at least two header words.
            if (length > (bytes_.size() - at_) / 8) return fail("truncated");
            XpcValue::Dictionary entries;
            for (std::uint32_t i = 0; i < length; ++i) {
                auto key = symbol();
                if (!key) return std::nullopt;
                for (auto& entry : entries)
                    if (entry.first == *key) return fail(fmt::format("duplicate key \"{}\"", *key));
                auto value = object(depth + 1);
                if (!value) return std::nullopt;
                entries.emplace_back(std::move(*key), std::move(*value));
            }
            return XpcValue::dictionary(std::move(entries));
        }
        case numberType: {
            if (length == 0 || length > 64) return fail(fmt::format("a number of {} bits", length));
            // A number's length counts bits, but its payload takes 8 bytes whatever the width.
            auto raw = padded(8);
            if (!raw) return std::nullopt;
            std::uint64_t v = loadLittleEndian<std::uint64_t>(raw->data());
            // Keeps the low bits the width names: at 8 bits a payload of 0x1FF gives 0xFF. Width
            // 64 is left alone, because shifting a 64-bit value by 64 is undefined.
            if (length < 64) v &= (std::uint64_t(1) << length) - 1;
            return XpcValue::uint64(v);
        }
        case stringType: {
            // Unlike a symbol's, a string's length covers the text alone; no NUL is expected or
            // removed.
            auto raw = padded(length);
            if (!raw) return std::nullopt;
            std::string s(raw->begin(), raw->end());
            if (!text::isValidUTF8(s)) return fail("a string that is not UTF-8");
            return XpcValue::string(std::move(s));
        }
        case symbolType: return fail("a symbol outside a dictionary's key");
        default: return fail(fmt::format("unknown type 0x{:02X}", (header & typeMask) >> 24));
        }
    }

    std::optional<std::string> symbol() {
        std::uint32_t header = 0;
        if (!word(header)) return std::nullopt;
        if ((header & typeMask) != symbolType) return fail("a key that is not a symbol");
        std::uint32_t length = header & lengthMask;
        auto raw = padded(length);
        if (!raw) return std::nullopt;
        if (raw->empty() || raw->back() != 0) return fail("a symbol without its NUL");
        // The length counts the NUL: a symbol of length 5 takes 8 bytes with its padding and gives
        // four characters.
        std::string s(raw->begin(), raw->end() - 1);
        if (s.find('\0') != std::string::npos || !text::isValidUTF8(s)) return fail("a symbol that is not text");
        return s;
    }

    // `n` bytes, then the padding to a multiple of four.
    std::optional<std::span<const std::uint8_t>> padded(std::size_t n) {
        // Rounds up, so 5 bytes take 8 and 0 take none. The offset passes the padding, while the
        // span returned covers only the n bytes and points into the input.
        std::size_t whole = (n + 3) / 4 * 4;
        if (whole > bytes_.size() - at_) return fail("truncated");
        auto out = bytes_.subspan(at_, n);
        at_ += whole;
        return out;
    }

    bool word(std::uint32_t& w) {
        if (bytes_.size() - at_ < 4) {
            fail("truncated");
            return false;
        }
        w = loadLittleEndian<std::uint32_t>(bytes_.data() + at_);
        at_ += 4;
        return true;
    }

    // Keeps the first reason; the nullopt it returns converts to whichever optional the calling
    // method returns.
    std::nullopt_t fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return std::nullopt;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    std::string error_;
};

}  // namespace

BinaryProperties readBinaryProperties(std::span<const std::uint8_t> bytes) { return PropertyParser(bytes).read(); }

}  // namespace tolvane::priv
