#include "protocols/remotepairing/Opack.h"

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "foundation/Text.h"

namespace tolvane::quellink::remotepairing::opack {

namespace {

using Input = std::span<const std::uint8_t>;

void putLittle(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putBig(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Texts and data share five forms: inline up to 32 bytes, then 1-, 2-, 4-
// and 8-byte lengths.
void putSized(std::vector<std::uint8_t>& out, std::uint8_t inlineBase, std::uint8_t firstSized,
              std::span<const std::uint8_t> bytes) {
    auto n = static_cast<std::uint64_t>(bytes.size());
    if (n <= 32) {
        out.push_back(static_cast<std::uint8_t>(inlineBase + n));
    } else if (n <= 0xFF) {
        out.push_back(firstSized);
        putLittle(out, n, 1);
    } else if (n <= 0xFFFF) {
        out.push_back(firstSized + 1);
        putLittle(out, n, 2);
    } else if (n <= 0xFFFFFFFFull) {
        out.push_back(firstSized + 2);
        putLittle(out, n, 4);
    } else {
        out.push_back(firstSized + 3);
        putLittle(out, n, 8);
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool encodable(const PropertyList& value) {
    return value.kind() != PropertyList::Kind::date && value.kind() != PropertyList::Kind::uid;
}

void encode(const PropertyList& value, std::vector<std::uint8_t>& out) {
    switch (value.kind()) {
        case PropertyList::Kind::array: {
            std::size_t n = 0;
            for (const auto& element : *value.array()) n += encodable(element) ? 1 : 0;
            out.push_back(n < 15 ? static_cast<std::uint8_t>(0xD0 + n) : 0xDF);
            for (const auto& element : *value.array())
                if (encodable(element)) encode(element, out);
            if (n >= 15) out.push_back(0x03);
            break;
        }
        case PropertyList::Kind::dictionary: {
            std::size_t n = 0;
            for (const auto& [key, element] : *value.dictionary()) n += encodable(element) ? 1 : 0;
            out.push_back(n < 15 ? static_cast<std::uint8_t>(0xE0 + n) : 0xEF);
            for (const auto& [key, element] : *value.dictionary()) {
                if (!encodable(element)) continue;
                putSized(out, 0x40, 0x61, bytesOf(key));
                encode(element, out);
            }
            if (n >= 15) out.push_back(0x03);
            break;
        }
        case PropertyList::Kind::boolean: out.push_back(*value.boolean() ? 0x01 : 0x02); break;
        case PropertyList::Kind::data: putSized(out, 0x70, 0x91, *value.data()); break;
        case PropertyList::Kind::string: putSized(out, 0x40, 0x61, bytesOf(*value.string())); break;
        case PropertyList::Kind::real: {
            double r = *value.real();
            auto narrow = static_cast<float>(r);
            if (static_cast<double>(narrow) == r) {
                out.push_back(0x35);
                putBig(out, std::bit_cast<std::uint32_t>(narrow), 4);
            } else {
                out.push_back(0x36);
                putBig(out, std::bit_cast<std::uint64_t>(r), 8);
            }
            break;
        }
        case PropertyList::Kind::integer: {
            const auto& integer = *value.integer();
            std::uint64_t v = integer.isNegative() ? 0 : integer.bits();
            if (v < 40) {
                out.push_back(static_cast<std::uint8_t>(0x08 + v));
            } else if (v <= 0xFF) {
                out.push_back(0x30);
                putLittle(out, v, 1);
            } else if (v <= 0xFFFFFFFFull) {
                out.push_back(0x32);
                putLittle(out, v, 4);
            } else {
                out.push_back(0x33);
                putLittle(out, v, 8);
            }
            break;
        }
        case PropertyList::Kind::date:
        case PropertyList::Kind::uid: break;
    }
}

[[noreturn]] void fail(std::string text) { throw OpackError(std::move(text)); }

std::string hex(std::uint8_t tag) { return fmt::format("0x{:02x}", tag); }

struct Reader {
    Input input;
    std::size_t& position;
    std::vector<PropertyList>& table;
    // Bytes that back-references have copied so far: each copies a whole
    // text or data value, so a small payload could otherwise grow without
    // limit.
    std::size_t copied = 0;

    std::size_t left() const { return input.size() - position; }

    std::uint8_t readU8() {
        if (position >= input.size()) fail("unexpected EOF while reading OPACK tag");
        return input[position++];
    }

    std::uint64_t readExact(std::size_t n) {
        if (left() < n) fail(fmt::format("unexpected EOF while reading {} bytes", n));
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < n; ++i) value |= static_cast<std::uint64_t>(input[position + i]) << (8 * i);
        position += n;
        return value;
    }

    std::uint64_t readLength(int bytes) { return bytes == 1 ? readU8() : readExact(static_cast<std::size_t>(bytes)); }

    struct Family {
        const char* name;
        std::uint8_t base;
        std::uint8_t firstSized;
    };

    std::uint64_t readSizedLen(std::uint8_t tag, const Family& family) {
        if (tag >= family.base && tag < family.firstSized) return tag - family.base;
        switch (tag - family.firstSized) {
            case 0: return readLength(1);
            case 1: return readLength(2);
            case 2: return readLength(4);
            case 3: return readLength(8);
            default: fail(fmt::format("unsupported OPACK {} tag: {}", family.name, hex(tag)));
        }
    }

    std::span<const std::uint8_t> take(std::uint8_t tag, const Family& family) {
        auto length = readSizedLen(tag, family);
        // Compared with what is left before anything is copied, so a huge
        // declared length allocates nothing.
        if (length > left()) fail(fmt::format("unexpected EOF while reading {} bytes", length));
        auto bytes = input.subspan(position, static_cast<std::size_t>(length));
        position += static_cast<std::size_t>(length);
        return bytes;
    }

    PropertyList remember(PropertyList value) {
        for (const auto& entry : table)
            if (entry == value) return value;
        table.push_back(value);
        return value;
    }

    PropertyList lookup(std::uint64_t index) {
        if (index >= table.size())
            fail(fmt::format("OPACK back-reference {} out of range, only {} objects seen", index, table.size()));
        const auto& entry = table[static_cast<std::size_t>(index)];
        std::size_t size = 1;
        if (entry.string()) size += entry.string()->size();
        if (entry.data()) size += entry.data()->size();
        copied += size;
        if (copied > maxCopiedBytes)
            fail(fmt::format("OPACK back-references copy more than {} bytes", maxCopiedBytes));
        return entry;
    }

    PropertyList parseStringValue(std::uint8_t tag) {
        auto bytes = take(tag, {"string", 0x40, 0x61});
        std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!text::isValidUTF8(text)) fail("invalid UTF-8 string in OPACK payload: invalid utf-8 sequence");
        return remember(PropertyList(std::move(text)));
    }

    PropertyList parseDataValue(std::uint8_t tag) {
        auto bytes = take(tag, {"data", 0x70, 0x91});
        return remember(PropertyList(PropertyList::Data(bytes.begin(), bytes.end())));
    }

    bool atTerminator() {
        if (position < input.size() && input[position] == 0x03) {
            ++position;
            return true;
        }
        return false;
    }

    PropertyList parseArray(std::uint8_t tag, int depth) {
        PropertyList::Array elements;
        if (tag == 0xDF) {
            while (!atTerminator()) elements.push_back(value(depth + 1));
        } else {
            for (int i = 0; i < tag - 0xD0; ++i) elements.push_back(value(depth + 1));
        }
        return PropertyList(std::move(elements));
    }

    std::string readDictionaryKey(int depth) {
        auto key = value(depth + 1);
        if (!key.string()) fail("dictionary key is not a string");
        return *key.string();
    }

    PropertyList parseDictionary(std::uint8_t tag, int depth) {
        PlistDictionary entries;
        auto entry = [&] {
            auto key = readDictionaryKey(depth);
            entries.set(std::move(key), value(depth + 1));
        };
        if (tag == 0xEF) {
            while (!atTerminator()) entry();
        } else {
            for (int i = 0; i < tag - 0xE0; ++i) entry();
        }
        return PropertyList(std::move(entries));
    }

    PropertyList value(int depth) {
        if (depth > maxDepth) fail(fmt::format("OPACK nesting deeper than {} levels", maxDepth));
        auto tag = readU8();
        if (tag == 0x01) return PropertyList(true);
        if (tag == 0x02) return PropertyList(false);
        if (tag == 0x03) fail("unexpected OPACK terminator");
        if (tag >= 0x08 && tag <= 0x2F) return PropertyList(static_cast<std::uint64_t>(tag - 0x08));
        if (tag == 0x30) return remember(PropertyList(static_cast<std::uint64_t>(readU8())));
        if (tag == 0x31) return remember(PropertyList(readExact(2)));
        if (tag == 0x32) return remember(PropertyList(readExact(4)));
        if (tag == 0x33) return remember(PropertyList(readExact(8)));
        if (tag == 0x35) {
            auto bits = static_cast<std::uint32_t>(readExact(4));
            return remember(PropertyList(static_cast<double>(std::bit_cast<float>(__builtin_bswap32(bits)))));
        }
        if (tag == 0x36) return remember(PropertyList(std::bit_cast<double>(__builtin_bswap64(readExact(8)))));
        if (tag >= 0x40 && tag <= 0x64) return parseStringValue(tag);
        if (tag >= 0x70 && tag <= 0x94) return parseDataValue(tag);
        if (tag >= 0xA0 && tag <= 0xC0) return lookup(tag - 0xA0);
        if (tag == 0xC1) return lookup(readU8());
        if (tag == 0xC2) return lookup(readExact(2));
        if (tag == 0xC3) return lookup(readExact(4));
        if (tag == 0xC4) return lookup(readExact(8));
        if (tag >= 0xD0 && tag <= 0xDF) return parseArray(tag, depth);
        if (tag >= 0xE0 && tag <= 0xEF) return parseDictionary(tag, depth);
        fail("unsupported OPACK tag: " + hex(tag));
    }
};

}  // namespace

std::vector<std::uint8_t> plistToOpack(const PropertyList& value) {
    std::vector<std::uint8_t> out;
    encode(value, out);
    return out;
}

PropertyList opackToPlistInner(std::span<const std::uint8_t> input, std::size_t& position,
                               std::vector<PropertyList>& table) {
    Reader reader{input, position, table};
    return reader.value(0);
}

}  // namespace tolvane::quellink::remotepairing::opack
