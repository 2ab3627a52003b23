#include <gtest/gtest.h>

#include <limits>

#include "HexBytes.h"
#include "protocols/dtx/DtxMessage.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::dtx {
namespace {

using testing::concatBytes;
using testing::hexBytes;
using testing::hexText;

std::vector<std::uint8_t> le32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

QuellinkError failureOf(const std::vector<std::uint8_t>& bytes) {
    try {
        Aux::fromBytes(bytes);
    } catch (const QuellinkError& e) {
        return e;
    }
    ADD_FAILURE() << "no failure for " << hexText(bytes);
    return QuellinkError(QuellinkError::Kind::InternalError);
}

TEST(DtxMessage, AMethodCallIsLaidOutFieldByField) {
    Message call;
    call.messageHeader.identifier = 7;
    call.messageHeader.channel = 5;
    call.messageHeader.expectsReply = true;
    call.payloadHeader.msgType = 2;
    call.data = PropertyList("runningProcesses");
    auto archived = archive(PropertyList("runningProcesses"));

    auto bytes = call.serialize();
    auto expected = concatBytes({hexBytes("79 5B 3D 1F, 20 00 00 00, 00 00, 01 00"), le32(16 + archived.size()),
                                 hexBytes("07 00 00 00, 00 00 00 00, 05 00 00 00, 01 00 00 00"),
                                 hexBytes("02 00 00 00, 00 00 00 00"), le32(archived.size()), hexBytes("00 00 00 00"),
                                 archived});
    EXPECT_EQ(hexText(bytes), hexText(expected));
    EXPECT_EQ(unarchive(std::span(bytes).subspan(48)), PropertyList("runningProcesses"));
}

TEST(DtxMessage, AnEmptyMessageIsExactlyTheTwoHeaders) {
    Message empty;
    auto bytes = empty.serialize();
    ASSERT_EQ(bytes.size(), 48u);
    auto header = MessageHeader::parse(std::span<const std::uint8_t, 32>(bytes.data(), 32));
    auto payload = PayloadHeader::parse(std::span<const std::uint8_t, 16>(bytes.data() + 32, 16));
    EXPECT_EQ(header.length, 16u);
    EXPECT_EQ(payload.auxLength, 0u);
    EXPECT_EQ(payload.totalLength, 0u);
}

TEST(DtxMessage, SerialisationFillsTheLengthsAndKeepsEveryOtherField) {
    Message message;
    message.messageHeader = {0xDEADBEEF, 99, 3, 4, 12345, 9, 2, -4, false};
    message.payloadHeader = {3, 1, 2, 3, 777, 888, 0x55};
    message.aux = Aux{{AuxValue::u32(1)}, {}};
    auto bytes = message.serialize();
    auto header = MessageHeader::parse(std::span<const std::uint8_t, 32>(bytes.data(), 32));
    auto payload = PayloadHeader::parse(std::span<const std::uint8_t, 16>(bytes.data() + 32, 16));
    auto auxSize = message.aux->serialize().size();
    EXPECT_EQ(header, (MessageHeader{0xDEADBEEF, 99, 3, 4, std::uint32_t(16 + auxSize), 9, 2, -4, false}));
    EXPECT_EQ(payload, (PayloadHeader{3, 1, 2, 3, std::uint32_t(auxSize), std::uint32_t(auxSize), 0x55}));
    EXPECT_EQ(bytes.size(), 48 + auxSize);
}

TEST(DtxMessage, ExpectsReplyIsTrueOnlyForTheWordOne) {
    for (std::uint32_t word : {0u, 1u, 2u, 0x101u}) {
        auto bytes = concatBytes({std::vector<std::uint8_t>(28, 0), le32(word)});
        auto header = MessageHeader::parse(std::span<const std::uint8_t, 32>(bytes.data(), 32));
        EXPECT_EQ(header.expectsReply, word == 1) << word;
    }
}

TEST(DtxAux, ArgumentListsSerialiseToTheirWireForm) {
    struct Case {
        const char* name;
        std::vector<AuxValue> values;
        const char* body;
    };
    std::vector<Case> cases = {
        {"u32 and array", {AuxValue::u32(1), AuxValue::array({0xAA, 0xBB, 0xCC})},
         "0A 00 00 00, 03 00 00 00, 01 00 00 00, 0A 00 00 00, 02 00 00 00, 03 00 00 00, AA BB CC"},
        {"null alone", {AuxValue::null()}, "0A 00 00 00"},
        {"method args of i64 -1", {AuxValue::dtxMethodArgs({AuxValue::i64(-1)})},
         "0A 00 00 00, F0 00 00 00, 00 00 00 00, 10 00 00 00 00 00 00 00, 0A 00 00 00, 06 00 00 00, "
         "FF FF FF FF FF FF FF FF"},
        {"string and double", {AuxValue::string("ab"), AuxValue::real(1.0)},
         "0A 00 00 00, 01 00 00 00, 02 00 00 00, 61 62, 0A 00 00 00, 09 00 00 00, 00 00 00 00 00 00 F0 3F"},
        // Dictionaries do not nest: the inner one is written empty.
        {"nested dictionary",
         {AuxValue::primitiveDictionary(
             {{AuxValue::string("k"), {AuxValue::primitiveDictionary({{AuxValue::u32(5), {AuxValue::u32(6)}}})}}})},
         "0A 00 00 00, F0 00 00 00, 00 00 00 00, 1D 00 00 00 00 00 00 00, 0A 00 00 00, 01 00 00 00, 01 00 00 00, "
         "6B, F0 00 00 00, 00 00 00 00, 00 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        auto body = hexBytes(c.body);
        auto expected = concatBytes({hexBytes("F0 01 00 00, 00 00 00 00"), le32(body.size()), hexBytes("00 00 00 00"), body});
        EXPECT_EQ(hexText(Aux{c.values, {}}.serialize()), hexText(expected)) << c.name;
    }
}

TEST(DtxAux, WritePrimitiveValueWritesNothingForNull) {
    ByteString out;
    writePrimitiveValue(AuxValue::null(), out);
    EXPECT_TRUE(out.empty());
    writePrimitiveValue(AuxValue::primitiveDictionary({{AuxValue::u32(1), {AuxValue::u32(2)}}}), out);
    EXPECT_EQ(hexText(out), hexText(hexBytes("F0 00 00 00, 00 00 00 00, 00 00 00 00 00 00 00 00")));
}

TEST(DtxAux, ReadsWhatItWrites) {
    std::vector<AuxValue> values = {AuxValue::string("com.apple.x"), AuxValue::array({1, 2, 3}), AuxValue::u32(42),
                                    AuxValue::i64(-9), AuxValue::real(2.5)};
    // A list as written begins with the byte F0 (of 0x1F0), so it reads in
    // the bare-dictionary form: each marker is a Null key, dropped, and the
    // header reads as zeros.
    auto parsed = Aux::fromBytes(Aux{values, {}}.serialize());
    EXPECT_EQ(parsed.values, values);
    EXPECT_EQ(parsed.header, AuxHeader{});
}

TEST(DtxAux, OnlyU32AndI64HoldWholeNumbers) {
    struct Case {
        AuxValue value;
        std::optional<std::int64_t> number;
    };
    // A U32 at its top stays positive; a parsed U32 reads as it was sent.
    const std::vector<Case> cases = {
        {AuxValue::u32(0xFFFFFFFFu), 4294967295LL},
        {AuxValue::i64(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
        {Aux::fromBytes(Aux{{AuxValue::u32(0x80000000u)}, {}}.serialize()).values.at(0), 2147483648LL},
        {AuxValue::real(3.0), std::nullopt},
        {AuxValue::string("7"), std::nullopt},
        {AuxValue::array(archive(PropertyList(std::int64_t{7}))), std::nullopt},
        {AuxValue::null(), std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(c.value.wholeNumber(), c.number) << c.value.debugText();
}

TEST(DtxAux, ParsesTheEdgesOfReceivedLists) {
    EXPECT_TRUE(Aux::fromBytes({}).values.empty());
    // A header alone, and a header with a few trailing bytes, hold no values.
    for (std::size_t size = 16; size < 20; ++size) {
        auto parsed = Aux::fromBytes(std::vector<std::uint8_t>(size, 0));
        EXPECT_TRUE(parsed.values.empty()) << size;
    }
    auto header = hexBytes("00 00 00 00, 00 00 00 00, 00 00 00 00, 00 00 00 00");
    EXPECT_EQ(Aux::fromBytes(concatBytes({header, hexBytes("0A 00 00 00, 03 00 00 00 2A 00 00 00")})).values,
              std::vector<AuxValue>{AuxValue::u32(42)});
    // Only the low byte selects the kind: 0x10A is a Null, while the word 10
    // itself is the skipped empty-key marker.
    EXPECT_EQ(Aux::fromBytes(concatBytes({header, hexBytes("0A 01 00 00, 0A 00 00 00")})).values,
              std::vector<AuxValue>{AuxValue::null()});
    // A received dictionary is skipped whole; the values after it are read.
    EXPECT_EQ(Aux::fromBytes(concatBytes({header, hexBytes("F0 00 00 00, 00 00 00 00, 04 00 00 00 00 00 00 00, "
                                                           "03 00 00 00, 03 00 00 00 07 00 00 00")}))
                  .values,
              std::vector<AuxValue>{AuxValue::u32(7)});
}

TEST(DtxAux, ABareDictionaryYieldsItsValuesAndDropsItsKeys) {
    auto bytes = hexBytes("F0 00 00 00, 00 00 00 00, 1A 00 00 00 00 00 00 00, "
                          "0A 00 00 00, 03 00 00 00 05 00 00 00, 0A 00 00 00, 01 00 00 00 02 00 00 00 68 69");
    auto parsed = Aux::fromBytes(bytes);
    EXPECT_EQ(parsed.values, (std::vector<AuxValue>{AuxValue::u32(5), AuxValue::string("hi")}));
    EXPECT_EQ(parsed.header, AuxHeader{});
}

TEST(DtxAux, RefusesMalformedListsWithTheirErrors) {
    auto header = std::vector<std::uint8_t>(16, 0);
    auto eof = QuellinkError::socket(IoError(IoError::Kind::UnexpectedEof)).debugText();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string debug;
        std::string display;
    };
    std::vector<Case> cases = {
        {"ten bytes", std::vector<std::uint8_t>(10, 1), "NotEnoughBytes(10, 16)", "not enough bytes, expected 16, got 10"},
        {"string past the end", concatBytes({header, hexBytes("01 00 00 00, 09 00 00 00, 61 62")}), eof,
         "device socket io failed"},
        {"unknown type", concatBytes({header, hexBytes("05 00 00 00")}), "Dvt(UnknownAuxValueType(5))",
         "Unknown aux value type: 5"},
        {"invalid utf-8", concatBytes({header, hexBytes("01 00 00 00, 02 00 00 00, C3 28")}), "",
         "can't convert bytes to utf8"},
        {"dictionary header cut", concatBytes({header, hexBytes("F0 00 00 00, 00 00 00 00, 01 00")}), eof,
         "device socket io failed"},
        {"dictionary past the end", concatBytes({header, hexBytes("F0 00 00 00, 00 00 00 00, 08 00 00 00 00 00 00 00")}),
         "NotEnoughBytes(32, 40)", "not enough bytes, expected 40, got 32"},
        {"huge dictionary length",
         concatBytes({header, hexBytes("F0 00 00 00, 00 00 00 00, FF FF FF FF FF FF FF FF")}), "", "not enough bytes"},
        {"bare dictionary too short", hexBytes("F0 00 00 00 00"), "NotEnoughBytes(5, 16)", ""},
        {"bare dictionary past the end", hexBytes("F0 00 00 00, 00 00 00 00, 20 00 00 00 00 00 00 00"),
         "NotEnoughBytes(16, 48)", ""},
        {"bare dictionary of a bad value",
         hexBytes("F0 00 00 00, 00 00 00 00, 08 00 00 00 00 00 00 00, 0A 00 00 00, F0 00 00 00"),
         "Dvt(UnknownAuxValueType(240))", ""},
    };
    for (const auto& c : cases) {
        auto error = failureOf(c.bytes);
        if (!c.debug.empty()) {
            EXPECT_EQ(error.debugText(), c.debug) << c.name;
        }
        EXPECT_NE(std::string(error.what()).find(c.display), std::string::npos) << c.name << ": " << error.what();
    }
}

TEST(DtxAux, ParsePrimitiveMovesToTheEndWhereBytesRunOut) {
    auto bytes = hexBytes("03 00");
    Cursor cursor(bytes);
    EXPECT_THROW(Aux::parsePrimitive(cursor), QuellinkError);
    EXPECT_EQ(cursor.pos(), 2u);
    auto value = hexBytes("06 00 00 00, FE FF FF FF FF FF FF FF, 99");
    Cursor reading(value);
    EXPECT_EQ(Aux::parsePrimitive(reading), AuxValue::i64(-2));
    EXPECT_EQ(reading.pos(), 12u);
}

TEST(DtxMessage, RawRepliesAnswerOnTheDevicesChannel) {
    auto reply = Message::buildRawReply(3, 11, 0, {});
    EXPECT_EQ(hexText(reply), hexText(hexBytes("79 5B 3D 1F, 20 00 00 00, 00 00, 01 00, 10 00 00 00, 0B 00 00 00, "
                                               "01 00 00 00, FD FF FF FF, 00 00 00 00, "
                                               "00 00 00 00, 00 00 00 00, 00 00 00 00, 00 00 00 00")));
    auto odd = Message::buildRawReply(3, 11, 1, hexBytes("AB CD"));
    ASSERT_EQ(odd.size(), 50u);
    auto header = MessageHeader::parse(std::span<const std::uint8_t, 32>(odd.data(), 32));
    auto payload = PayloadHeader::parse(std::span<const std::uint8_t, 16>(odd.data() + 32, 16));
    EXPECT_EQ(header.channel, 3);
    EXPECT_EQ(header.conversationIndex, 2u);
    EXPECT_EQ(header.length, 18u);
    EXPECT_EQ(payload.msgType, 3);
    EXPECT_EQ(payload.totalLength, 2u);
}

TEST(DtxMessage, DebugRenderingShowsValuesAndLeavesRawDataOut) {
    EXPECT_EQ(AuxValue::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}).debugText(),
              "Array(len=12, first_bytes=[0, 1, 2, 3, 4, 5, 6, 7, 8, 9])");
    Message message;
    message.aux = Aux{{AuxValue::string("x"), AuxValue::u32(3)}, {}};
    message.data = PropertyList("sel");
    message.rawData = ByteString{0xEE, 0xEE};
    auto text = message.debugText();
    EXPECT_NE(text.find("String(x), U32(3)"), std::string::npos) << text;
    EXPECT_NE(text.find("sel"), std::string::npos) << text;
    // Text that XML cannot carry still renders.
    message.data = PropertyList(std::string("a\x01b"));
    EXPECT_NO_THROW(message.debugText());
    EXPECT_EQ(text.find("238"), std::string::npos) << text;
}

}  // namespace
}  // namespace tolvane::quellink::dtx
