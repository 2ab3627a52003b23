// The kernel's binary property form read back: what the pose events carry,
// and every way such bytes can be wrong.
#include <bit>

#include <gtest/gtest.h>

#include "devices/DevicePose.h"
#include "private/BinaryPropertyReader.h"

using namespace tolvane;
using namespace tolvane::priv;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds property bytes word by word, as the tables below spell them.
struct PropertyBytes {
    Bytes bytes;
    PropertyBytes& word(std::uint32_t w) {
        for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(w >> (8 * i)));
        return *this;
    }
    PropertyBytes& text(std::string_view s, bool nul) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        if (nul) bytes.push_back(0);
        while (bytes.size() % 4) bytes.push_back(0);
        return *this;
    }
    PropertyBytes& symbol(std::string_view s) { return word(0x08000000 | std::uint32_t(s.size() + 1)).text(s, true); }
    PropertyBytes& string(std::string_view s, bool last = false) {
        return word(0x09000000 | std::uint32_t(s.size()) | (last ? 0x80000000 : 0)).text(s, false);
    }
};

PropertyBytes signedProperties() { return PropertyBytes().word(0xD3); }

}  // namespace

TEST(BinaryPropertyReader, ReadsThePoseEventsTheDevicesWrite) {
    auto hinge = readBinaryProperties(PoseEvent::hinge(93.5));
    ASSERT_TRUE(hinge.value) << hinge.error;
    EXPECT_EQ(*hinge.value, XpcValue::dictionary({{"source", XpcValue::string("hinge-slider-control")},
                                                  {"type", XpcValue::string("range")},
                                                  {"value", XpcValue::uint64(std::bit_cast<std::uint64_t>(93.5))}}));
    auto turned = readBinaryProperties(PoseEvent::orientation("landscape-left"));
    ASSERT_TRUE(turned.value) << turned.error;
    EXPECT_EQ((*turned.value)["source"], XpcValue::string("orientation-picker-control"));
    EXPECT_EQ((*turned.value)["value"], XpcValue::string("landscape-left"));
}

TEST(BinaryPropertyReader, NumbersKeepTheirBitsAndNestedDictionariesRead) {
    auto bytes = signedProperties()
                     .word(0x01000002)
                     .symbol("n")
                     .word(0x04000000 | 16)
                     .word(0xFFFF1234)
                     .word(0xFFFFFFFF)
                     .symbol("inner")
                     .word(0x81000001)
                     .symbol("s")
                     .string("", true)
                     .bytes;
    auto read = readBinaryProperties(bytes);
    ASSERT_TRUE(read.value) << read.error;
    EXPECT_EQ((*read.value)["n"], XpcValue::uint64(0x1234));
    EXPECT_EQ((*read.value)["inner"], XpcValue::dictionary({{"s", XpcValue::string("")}}));
}

TEST(BinaryPropertyReader, MalformedBytesSayWhy) {
    Bytes deep = signedProperties().bytes;
    for (std::size_t i = 0; i <= maxBinaryPropertyDepth; ++i) deep = PropertyBytes{deep}.word(0x01000001).symbol("d").bytes;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* why;
    };
    const Case cases[] = {
        {"nothing", {}, "truncated"},
        {"another signature", PropertyBytes().word(0xD4).word(0x09000000).bytes, "signature 0x000000D4"},
        {"signature alone", signedProperties().bytes, "truncated"},
        {"string cut", signedProperties().word(0x09000008).word(0x61616161).bytes, "truncated"},
        {"count beyond the bytes", signedProperties().word(0x01FFFFFF).symbol("k").bytes, "truncated"},
        {"key not a symbol", signedProperties().word(0x01000001).string("k").string("v").bytes, "a key that is not a symbol"},
        {"symbol without NUL", signedProperties().word(0x01000001).word(0x08000001).text("k", false).string("v").bytes,
         "a symbol without its NUL"},
        {"symbol with a NUL inside", signedProperties().word(0x01000001).word(0x08000003).text("a\0b", false).string("v").bytes,
         "a symbol that is not text"},
        {"duplicate key", signedProperties().word(0x01000002).symbol("k").string("a").symbol("k").string("b").bytes,
         "duplicate key \"k\""},
        {"bare symbol", signedProperties().symbol("k").bytes, "a symbol outside a dictionary's key"},
        {"unknown type", signedProperties().word(0x0B000001).word(1).bytes, "unknown type 0x0B"},
        {"number of 0 bits", signedProperties().word(0x04000000).word(0).word(0).bytes, "a number of 0 bits"},
        {"number of 65 bits", signedProperties().word(0x04000041).word(0).word(0).bytes, "a number of 65 bits"},
        {"number cut", signedProperties().word(0x04000040).word(0).bytes, "truncated"},
        {"bad UTF-8", signedProperties().word(0x09000001).word(0xFF).bytes, "a string that is not UTF-8"},
        {"bytes after", signedProperties().string("v").word(0).bytes, "4 bytes after the object"},
        {"too deep", deep, "nested deeper than 32"},
    };
    for (auto& c : cases) {
        auto read = readBinaryProperties(c.bytes);
        EXPECT_FALSE(read.value) << c.name;
        EXPECT_EQ(read.error, c.why) << c.name;
    }
}
