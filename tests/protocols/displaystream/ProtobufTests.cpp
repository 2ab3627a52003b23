// The negotiation blobs' field codec: the byte forms of keys, varints and
// byte fields, and a decoder that stops at the first thing it cannot read.
#include <gtest/gtest.h>

#include "HexBytes.h"
#include "protocols/displaystream/Protobuf.h"

namespace tolvane::quellink::displaystream::protobuf {
namespace {

using testing::hexBytes;
using testing::hexText;

TEST(ProtobufEncoder, WritesKeysAndValuesInTheirShortestForms) {
    struct Case {
        std::function<void(Encoder&)> write;
        const char* bytes;
    };
    const Case cases[] = {
        {[](Encoder& e) { e.uintField(1, 300); }, "08 ac 02"},
        {[](Encoder& e) { e.uintField(1, 0); }, "08 00"},
        {[](Encoder& e) { e.bytesField(9, {}); }, "4a 00"},
        {[](Encoder& e) { e.uintField(16, 0); }, "80 01 00"},
        {[](Encoder& e) { e.uintField(18, 1); }, "90 01 01"},
        {[](Encoder& e) { e.stringField(3, "FLS"); }, "1a 03 46 4c 53"},
        {[](Encoder& e) { e.uintField(13, ~std::uint64_t{0}); }, "68 ff ff ff ff ff ff ff ff ff 01"},
    };
    for (const auto& c : cases) {
        Encoder encoder;
        c.write(encoder);
        EXPECT_EQ(hexText(encoder.bytes()), hexText(hexBytes(c.bytes)));
    }
}

// What the decoder yields for bytes, field by field, up to its first none.
std::string fieldsOf(std::span<const std::uint8_t> bytes) {
    Decoder decoder(bytes);
    std::string out;
    while (auto field = decoder.nextField()) {
        if (!out.empty()) out += ", ";
        out += std::to_string(field->number) + "=";
        out += field->isVarint ? std::to_string(field->varint) : "[" + hexText(field->bytes) + "]";
    }
    return out;
}

TEST(ProtobufDecoder, ReadsUntilTheEndOrTheFirstFieldItCannotRead) {
    struct Case {
        const char* bytes;
        const char* fields;
    };
    const Case cases[] = {
        {"", ""},
        {"08 ac 02 12 02 aa bb", "1=300, 2=[AA BB]"},
        // A byte field that ends exactly at the end is returned; one a byte
        // beyond it is not.
        {"12 02 aa bb", "2=[AA BB]"},
        {"08 01 12 03 aa bb", "1=1"},
        // A key cut off by the end of the data.
        {"08 01 80", "1=1"},
        // Fixed-width fields are skipped in the middle and end the message
        // at its end.
        {"08 01 0d 01 02 03 04 10 02", "1=1, 2=2"},
        {"08 01 09 01 02 03 04 05 06 07 08 10 02", "1=1, 2=2"},
        {"08 01 0d 01 02 03 04", "1=1"},
        {"08 01 09 01 02 03 04 05 06 07 08", "1=1"},
        // Group wire types end the reading.
        {"08 01 0b 10 02", "1=1"},
        {"08 01 0f", "1=1"},
        // A length beyond what 64 bits can add.
        {"08 01 12 ff ff ff ff ff ff ff ff ff 01", "1=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(fieldsOf(hexBytes(c.bytes)), c.fields) << c.bytes;
}

TEST(ProtobufDecoder, ReadsTenByteVarintsUpToBit63) {
    struct Case {
        const char* bytes;
        std::optional<std::uint64_t> value;
        std::size_t position;
    };
    const Case cases[] = {
        {"ff ff ff ff ff ff ff ff ff 01", ~std::uint64_t{0}, 10},
        {"80 80 80 80 80 80 80 80 80 01", std::uint64_t{1} << 63, 10},
        {"80 80 80 80 80 80 80 80 80 81", std::nullopt, 10},
        {"ac 02", 300, 2},
        // Cut off after a byte with its top bit set: the bytes stay taken.
        {"ac", std::nullopt, 1},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto bytes = hexBytes(c.bytes);
        Decoder decoder(bytes);
        EXPECT_EQ(decoder.readVarint(), c.value) << c.bytes;
        EXPECT_EQ(decoder.position(), c.position) << c.bytes;
    }
}

}  // namespace
}  // namespace tolvane::quellink::displaystream::protobuf
