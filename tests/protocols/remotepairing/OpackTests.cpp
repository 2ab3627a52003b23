#include <gtest/gtest.h>

#include "HexBytes.h"
#include "protocols/remotepairing/Opack.h"

namespace tolvane::quellink::remotepairing::opack {
namespace {

using testing::hexBytes;

struct Decoded {
    PropertyList value;
    std::size_t position = 0;
    std::vector<PropertyList> table;
};

Decoded decode(const std::vector<std::uint8_t>& bytes) {
    Decoded out;
    out.value = opackToPlistInner(bytes, out.position, out.table);
    return out;
}

std::string failureOf(const std::vector<std::uint8_t>& bytes) {
    try {
        decode(bytes);
    } catch (const OpackError& e) {
        return e.what();
    }
    return "(decoded)";
}

TEST(Opack, DecodesEachTagFamily) {
    struct Case {
        const char* hex;
        PropertyList expected;
        std::size_t tableSize;
    };
    const Case cases[] = {
        {"01", true, 0},
        {"02", false, 0},
        {"0D", 5, 0},  // small integers are not entered
        {"2F", 39, 0},
        {"30 05", 5, 1},
        {"31 34 12", 0x1234, 1},
        {"32 2C 01 00 00", 300, 1},
        {"33 01 00 00 00 00 00 00 80", static_cast<std::uint64_t>(0x8000000000000001ull), 1},
        {"35 3F 80 00 00", 1.0, 1},
        {"36 3F B9 99 99 99 99 99 9A", 0.1, 1},
        {"41 61", "a", 1},
        {"61 03 61 62 63", "abc", 1},
        {"62 01 00 7A", "z", 1},
        {"72 01 02", PropertyList::Data{1, 2}, 1},
        {"91 01 FF", PropertyList::Data{0xFF}, 1},
        {"D0", PropertyList::Array{}, 0},
        {"DF 03", PropertyList::Array{}, 0},
        {"E0", PlistDictionary{}, 0},
        {"EF 03", PlistDictionary{}, 0},
        {"D3 41 61 41 61 A0", PropertyList::Array{"a", "a", "a"}, 1},
        {"DF 01 02 03", PropertyList::Array{true, false}, 0},
        // Keys are entered too, and a key may be a back-reference.
        {"E2 41 6B 09 A0 0A", PlistDictionary{{"k", 2}}, 1},
        // A repeated key keeps its first place and takes the later value.
        {"E3 41 61 08 41 62 09 A0 0A", PlistDictionary{{"a", 2}, {"b", 1}}, 2},
    };
    for (const auto& c : cases) {
        auto bytes = hexBytes(c.hex);
        auto decoded = decode(bytes);
        EXPECT_EQ(decoded.value, c.expected) << c.hex;
        EXPECT_EQ(decoded.position, bytes.size()) << c.hex;
        EXPECT_EQ(decoded.table.size(), c.tableSize) << c.hex;
    }
}

TEST(Opack, RefusesWithTheFixedTexts) {
    struct Case {
        const char* hex;
        const char* text;
    };
    const Case cases[] = {
        {"", "unexpected EOF while reading OPACK tag"},
        {"30", "unexpected EOF while reading OPACK tag"},
        {"31 01", "unexpected EOF while reading 2 bytes"},
        {"32 01 02", "unexpected EOF while reading 4 bytes"},
        {"36 00", "unexpected EOF while reading 8 bytes"},
        {"61", "unexpected EOF while reading OPACK tag"},
        {"43 61", "unexpected EOF while reading 3 bytes"},
        {"94 FF FF FF FF FF FF FF 7F", "unexpected EOF while reading 9223372036854775807 bytes"},
        {"C1", "unexpected EOF while reading OPACK tag"},
        {"C2 00", "unexpected EOF while reading 2 bytes"},
        {"DF 01", "unexpected EOF while reading OPACK tag"},
        {"D1 03", "unexpected OPACK terminator"},
        {"03", "unexpected OPACK terminator"},
        {"34", "unsupported OPACK tag: 0x34"},
        {"00", "unsupported OPACK tag: 0x00"},
        {"F0", "unsupported OPACK tag: 0xf0"},
        {"42 C3 28", "invalid UTF-8 string in OPACK payload: invalid utf-8 sequence"},
        {"A0", "OPACK back-reference 0 out of range, only 0 objects seen"},
        {"D4 41 61 41 61 A0 A1", "OPACK back-reference 1 out of range, only 1 objects seen"},
        {"E1 09 01", "dictionary key is not a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(hexBytes(c.hex)), c.text) << c.hex;
}

TEST(Opack, BoundsNestingAndWhatBackReferencesCopy) {
    std::vector<std::uint8_t> deep(maxDepth, 0xD1);
    deep.push_back(0x01);
    EXPECT_NO_THROW(decode(deep));
    deep.insert(deep.begin(), 0xD1);
    EXPECT_EQ(failureOf(deep), "OPACK nesting deeper than 64 levels");

    // 255 bytes of data, then an open array of references to it: each
    // copies the data again.
    std::vector<std::uint8_t> growing{0xD2, 0x91, 0xFF};
    growing.insert(growing.end(), 255, 0x55);
    growing.push_back(0xDF);
    growing.insert(growing.end(), maxCopiedBytes / 256 + 1, 0xA0);
    growing.push_back(0x03);
    EXPECT_EQ(failureOf(growing), "OPACK back-references copy more than 16777216 bytes");
}

TEST(Opack, EncodesInTheWritersForms) {
    struct Case {
        PropertyList value;
        const char* hex;
    };
    const Case cases[] = {
        {true, "01"},
        {false, "02"},
        {39, "2F"},
        {40, "30 28"},
        {256, "32 00 01 00 00"},
        {300, "32 2C 01 00 00"},
        {static_cast<std::uint64_t>(1) << 32, "33 00 00 00 00 01 00 00 00"},
        {-1, "08"},
        {1.0, "35 3F 80 00 00"},
        {0.1, "36 3F B9 99 99 99 99 99 9A"},
        {"a", "41 61"},
        {PropertyList::Data{0x11, 0x22}, "72 11 22"},
        {PropertyList::Array{1, "b"}, "D2 09 41 62"},
        {PlistDictionary{{"z", 1}, {"a", 2}}, "E2 41 7A 09 41 61 0A"},
        // Dates and UIDs have no form: their entries are left out.
        {PlistDictionary{{"d", PlistDate{}}, {"u", PlistUid{1}}, {"k", true}}, "E1 41 6B 01"},
    };
    for (const auto& c : cases) EXPECT_EQ(plistToOpack(c.value), hexBytes(c.hex)) << c.hex;
}

TEST(Opack, PicksTheSizeFormsAtTheirBoundaries) {
    auto encodedText = [](std::size_t length) { return plistToOpack(PropertyList(std::string(length, 'x'))); };
    EXPECT_EQ(encodedText(32)[0], 0x60);
    EXPECT_EQ(encodedText(33)[0], 0x61);
    EXPECT_EQ(encodedText(33)[1], 0x21);
    EXPECT_EQ(encodedText(256)[0], 0x62);
    EXPECT_EQ(plistToOpack(PropertyList(PropertyList::Data(32, 0)))[0], 0x90);
    EXPECT_EQ(plistToOpack(PropertyList(PropertyList::Data(70000, 0)))[0], 0x93);

    PlistDictionary fourteen;
    PlistDictionary fifteen;
    for (int i = 0; i < 15; ++i) {
        if (i < 14) fourteen.set("k" + std::to_string(i), i);
        fifteen.set("k" + std::to_string(i), i);
    }
    auto small = plistToOpack(PropertyList(fourteen));
    auto open = plistToOpack(PropertyList(fifteen));
    EXPECT_EQ(small.front(), 0xEE);
    EXPECT_NE(small.back(), 0x03);
    EXPECT_EQ(open.front(), 0xEF);
    EXPECT_EQ(open.back(), 0x03);

    // Both forms read back as the same dictionaries, in order.
    EXPECT_EQ(decode(small).value, PropertyList(fourteen));
    EXPECT_EQ(decode(open).value, PropertyList(fifteen));
}

TEST(Opack, TheHostsInfoDictionaryRoundTrips) {
    PlistDictionary info{{"altIRK", PropertyList::Data(16, 0xA5)},
                         {"btAddr", "11:22:33:44:55:66"},
                         {"mac", PropertyList::Data{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
                         {"remotepairing_serial_number", "AAAAAAAAAAAA"},
                         {"accountID", "6f1c9a0e-8a3b-3c1d-9e2f-0a1b2c3d4e5f"},
                         {"model", "computer-model"},
                         {"name", "Tolvane"}};
    auto bytes = plistToOpack(PropertyList(info));
    EXPECT_EQ(bytes.front(), 0xE7);
    auto decoded = decode(bytes);
    EXPECT_EQ(decoded.value, PropertyList(info));
    EXPECT_EQ(decoded.position, bytes.size());
}

}  // namespace
}  // namespace tolvane::quellink::remotepairing::opack
