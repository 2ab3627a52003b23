// The structured negotiation blob: its stock video offer byte for byte,
// encoding and decoding as inverses, and decoding that keeps what it could
// read when the data is cut off or malformed.
#include <gtest/gtest.h>

#include "HexBytes.h"
#include "protocols/displaystream/NegotiationBlob.h"
#include "protocols/displaystream/Offers.h"
#include "protocols/displaystream/Protobuf.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::displaystream::negotiation {
namespace {

using testing::hexBytes;
using testing::hexText;

const std::string featureText = "FLS;VRAE:0;SW:1;";

std::string featureHex() { return hexText(std::vector<std::uint8_t>(featureText.begin(), featureText.end())); }

std::span<const std::uint8_t> topField(std::span<const std::uint8_t> bytes, std::uint32_t number) {
    protobuf::Decoder decoder(bytes);
    while (auto field = decoder.nextField())
        if (field->number == number && !field->isVarint) return field->bytes;
    return {};
}

TEST(NegotiationBlob, TheStockVideoOfferEncodesAsTheNegotiationFixes) {
    MediaNegotiationBlob offer = MediaNegotiationBlob::videoOffer(1);
    ASSERT_TRUE(offer.header);
    EXPECT_GT(offer.header->field1, std::uint64_t{2208988800} << 32) << "the current NTP time";
    EXPECT_FALSE(offer.numbers);
    std::vector<std::uint8_t> bytes = offer.encode();
    EXPECT_EQ(hexText(topField(bytes, 3)), hexText(hexBytes("08 00 12 10 " + featureHex())));
    std::string group =
        "08 03"
        " 12 12 08 01 10 64 18 00 20 00 28 00 30 00 38 00 40 00 50 00"
        " 1a 1d 08 00 10 00 18 00 20 01 28 00 30 80 9b ee 02 38 00 40 00 48 00 60 00 68 00 70 00 78 00"
        " 22 18 08 01 12 14 08 64 12 10 " +
        featureHex();
    EXPECT_EQ(hexBytes(group).size(), 79u);
    // Field 7 comes last, behind its key and length.
    std::vector<std::uint8_t> tail(bytes.end() - 81, bytes.end());
    EXPECT_EQ(hexText(tail), hexText(hexBytes("3a 4f " + group)));
}

MediaNegotiationBlob everything() {
    MediaNegotiationBlob blob;
    blob.header = NegotiationHeader{0xfedcba9876543210ULL, "header text", 3, 4, 5, 0xffffffffu};
    blob.numbers = NegotiationNumbers{1, 2, 3, 4, 5};
    blob.features = NegotiationFeatures{9, {0xaa, 0xbb}};
    StreamGroup group;
    group.field1 = 7;
    StreamGroupPayload payload;
    for (std::uint32_t i = 0; i < 8; ++i) payload.fields[i] = i * 1000;
    payload.field9 = {1, 2};
    payload.field10 = 10;
    group.payloads = {payload, StreamGroupPayload{}};
    StreamGroupStream stream;
    for (std::uint32_t i = 0; i < 9; ++i) stream.fields[i] = i + 1;
    stream.field10 = {0x10};
    stream.field11 = {0x11, 0x11};
    stream.tail[3] = 15;
    group.streams = {stream};
    group.features = StreamGroupFeatures{5, {EncodeDecodeFeatures{100, {0x61}}, EncodeDecodeFeatures{123, {}}}};
    blob.streamGroups = {group, StreamGroup{}};
    return blob;
}

TEST(NegotiationBlob, DecodingTheEncodingGivesTheModelBack) {
    const MediaNegotiationBlob models[] = {everything(), MediaNegotiationBlob::videoOffer(0xffffffffu),
                                           MediaNegotiationBlob{}};
    for (const auto& model : models) {
        EXPECT_EQ(MediaNegotiationBlob::decode(model.encode()), model);
        EXPECT_EQ(MediaNegotiationBlob::fromNegotiatorOffer(model.toNegotiatorOffer()), model);
    }
}

TEST(NegotiationBlob, DecodingKeepsWhatItCouldRead) {
    // Nothing at all, and the screen offer's blob, which holds none of the
    // model's top-level fields in their wire types.
    EXPECT_EQ(MediaNegotiationBlob::decode({}), MediaNegotiationBlob{});
    EXPECT_EQ(MediaNegotiationBlob::decode(buildScreenMediaBlob(1, 2)), MediaNegotiationBlob{});

    // Cut off in the middle of the last group: the fields before it stay.
    MediaNegotiationBlob model = everything();
    std::vector<std::uint8_t> bytes = model.encode();
    bytes.resize(bytes.size() - 1);
    MediaNegotiationBlob cut = model;
    cut.streamGroups.pop_back();
    EXPECT_EQ(MediaNegotiationBlob::decode(bytes), cut);

    // Malformed data inside the header ends the header only; the numbers
    // after it are read.
    protobuf::Encoder header;
    header.uintField(1, 5);
    std::vector<std::uint8_t> inner = header.bytes();
    inner.push_back(0x18);  // field 3's key with no value
    protobuf::Encoder top;
    top.bytesField(1, inner);
    top.uintField(2, 9);  // the numbers as a varint: skipped
    protobuf::Encoder numbers;
    numbers.uintField(2, 0x1'0000'0002ULL);  // low 32 bits kept
    top.bytesField(2, numbers.bytes());
    top.bytesField(3, {});  // present though empty
    MediaNegotiationBlob read = MediaNegotiationBlob::decode(top.bytes());
    ASSERT_TRUE(read.header);
    EXPECT_EQ(*read.header, (NegotiationHeader{5, "", 0, 0, 0, 0}));
    ASSERT_TRUE(read.numbers);
    EXPECT_EQ(*read.numbers, (NegotiationNumbers{0, 2, 0, 0, 0}));
    EXPECT_EQ(read.features, NegotiationFeatures{});
}

TEST(NegotiationBlob, AHeaderTextThatIsNoUtf8GetsReplacementCharacters) {
    protobuf::Encoder header;
    header.bytesField(2, hexBytes("61 ff 62 c3"));
    protobuf::Encoder top;
    top.bytesField(1, header.bytes());
    MediaNegotiationBlob read = MediaNegotiationBlob::decode(top.bytes());
    ASSERT_TRUE(read.header);
    EXPECT_EQ(read.header->field2, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(NegotiationBlob, AnswersAreReadWithoutInflatingAndBadOnesRefused) {
    MediaNegotiationBlob model = everything();
    PlistDictionary answer;
    answer.set("avcMediaStreamNegotiatorMediaBlob", PropertyList(model.encode()));
    EXPECT_EQ(parseAnswerMediaBlob(PropertyList(answer).binary()), model);

    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string debug;
    };
    const Case cases[] = {
        {PropertyList(PlistDictionary{}).binary(), R"(CoreDevice(MissingField("avcMediaStreamNegotiatorMediaBlob")))"},
        {hexBytes("00 01"), R"(CoreDevice(Negotiation("answer plist decode: )"},
    };
    for (const auto& c : cases) {
        try {
            parseAnswerMediaBlob(c.bytes);
            ADD_FAILURE() << "no failure";
        } catch (const QuellinkError& error) {
            EXPECT_EQ(error.debugText().rfind(c.debug, 0), 0u) << error.debugText();
        }
    }
    try {
        MediaNegotiationBlob::fromNegotiatorOffer(hexBytes("01 02 03"));
        ADD_FAILURE() << "no failure";
    } catch (const QuellinkError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("media negotiation blob error: zlib decompress: ", 0), 0u)
            << error.what();
    }
}

}  // namespace
}  // namespace tolvane::quellink::displaystream::negotiation
