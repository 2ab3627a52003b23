// The screen stream's offers: the media blobs and the call info byte for
// byte as the negotiation fixes them, the offer property list around them,
// and taking the blob back out.
#include <gtest/gtest.h>

#include <algorithm>

#include "HexBytes.h"
#include "protocols/displaystream/Offers.h"
#include "protocols/displaystream/Protobuf.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::displaystream::negotiation {
namespace {

using testing::hexBytes;
using testing::hexText;

bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The top-level fields of a message as (number, byte count of the value).
std::vector<std::pair<std::uint32_t, std::size_t>> layout(std::span<const std::uint8_t> bytes) {
    std::vector<std::pair<std::uint32_t, std::size_t>> out;
    protobuf::Decoder decoder(bytes);
    while (auto field = decoder.nextField()) out.emplace_back(field->number, field->isVarint ? 0 : field->bytes.size());
    return out;
}

std::span<const std::uint8_t> fieldBytes(std::span<const std::uint8_t> bytes, std::uint32_t number) {
    protobuf::Decoder decoder(bytes);
    while (auto field = decoder.nextField())
        if (field->number == number && !field->isVarint) return field->bytes;
    return {};
}

constexpr std::uint64_t ntpTopBit = 0x8000000000000001ULL;

TEST(ScreenMediaBlob, HasTheFixedLayoutAndSizes) {
    Bytes blob = buildScreenMediaBlob(1u << 28, ntpTopBit);
    EXPECT_EQ(blob.size(), 338u);
    using Layout = std::vector<std::pair<std::uint32_t, std::size_t>>;
    EXPECT_EQ(layout(blob), (Layout{{1, 0}, {2, 0}, {5, 184}, {6, 13}, {8, 0}, {9, 109}, {13, 0}, {14, 0}, {16, 0}, {18, 0}}));
    // The description: SSRC, 0, the H.264 and the HEVC entries, 1, 63, 1.
    auto description = fieldBytes(blob, 5);
    EXPECT_EQ(layout(description), (Layout{{1, 0}, {2, 0}, {3, 63}, {3, 103}, {7, 0}, {8, 0}, {12, 0}}));
    // Everything from field 6 on is the tail.
    protobuf::Encoder tail;
    writeBlobTail(tail, ntpTopBit);
    EXPECT_EQ(tail.bytes().size(), 147u);
    EXPECT_TRUE(std::equal(tail.bytes().begin(), tail.bytes().end(), blob.end() - 147));
}

TEST(ScreenMediaBlob, WritesThePartsTheNegotiationFixes) {
    Bytes blob = buildScreenMediaBlob(0, 0);
    const char* pieces[] = {
        // The front: 1 = 1, 2 = 1, the description whose SSRC 0 is one byte.
        "08 01 10 01 2a b4 01 08 00 10 00 1a 3f 08 7b",
        // Format descriptions for 1 and 2.
        "12 0a 08 01 10 01 18 c3 87 03 20 00 12 0a 08 01 10 02 18 c3 87 03 20 00",
        // The H.264 entry's tail and the HEVC entry's head.
        "1a 09 46 4c 53 3b 53 57 3a 31 3b 20 01 1a 67 08 64",
        // The description's end: 7 = 1, 8 = 63, 12 = 1.
        "38 01 40 3f 60 01",
        // The tail: the name, 8 = 0, the first and fifth parameter entries.
        "32 0d 56 69 63 65 72 6f 79 20 31 2e 37 2e 30 40 00 4a 6d",
        "4a 0b 08 00 10 80 da c4 09 18 80 80 06",
        "4a 05 08 10 10 84 20",
        // The time 0, 14 = 2, 16 = 0, 18 = 1.
        "68 00 70 02 80 01 00 90 01 01",
    };
    for (const char* piece : pieces) EXPECT_TRUE(contains(blob, hexBytes(piece))) << piece;
    EXPECT_TRUE(contains(blob, hexBytes("1a 49"))) << "the HEVC entry's 73-byte parameter text";
}

TEST(AudioMediaBlob, IsTheAudioDescriptionAndTheTail) {
    Bytes blob = buildAudioMediaBlob(0x01020304, 5);
    protobuf::Encoder expected;
    expected.uintField(1, 1);
    expected.uintField(2, 1);
    expected.bytesField(3, hexBytes("08 84 86 88 08 10 00 18 00 20 ff bc 01 28 00 30 00"));
    writeBlobTail(expected, 5);
    EXPECT_EQ(hexText(blob), hexText(expected.bytes()));
}

TEST(CallInfo, WritesItsByteFieldsAlwaysAndTheOptionalOnesWhenPresent) {
    CallInfoBlob empty;
    EXPECT_EQ(hexText(empty.encode()), hexText(hexBytes("08 00 10 00 1a 00 22 00 2a 00")));
    CallInfoBlob full{7, 1, {0x41}, {}, {0x42, 0x43}, Bytes{}, Bytes{0x44}};
    EXPECT_EQ(hexText(full.encode()), hexText(hexBytes("08 07 10 01 1a 01 41 22 00 2a 02 42 43 32 00 3a 01 44")));
}

TEST(NtpTime, CountsFrom1900WithAFractionOfTwoToThe32) {
    using namespace std::chrono;
    constexpr std::uint64_t offset = 2208988800ULL;
    EXPECT_EQ(ntpTime(system_clock::time_point{}), offset << 32);
    EXPECT_EQ(ntpTime(system_clock::time_point{milliseconds(1500)}), ((offset + 1) << 32) | 0x80000000ULL);
    EXPECT_EQ(ntpTime(system_clock::time_point{-seconds(5)}), offset << 32);
    // 2036 wraps the seconds.
    EXPECT_EQ(ntpTime(system_clock::time_point{seconds((1ULL << 32) - offset)}) >> 32, 0u);
}

TEST(Offer, IsABinaryPropertyListWithItsKeysInOrder) {
    CallInfoBlob info{0, 1, {0x4d}, {}, {}, std::nullopt, std::nullopt};
    Bytes blob = buildScreenMediaBlob(42, 7);
    Bytes offer = buildOfferPlist("CALL-ID", info, blob, 7);
    ASSERT_GE(offer.size(), 8u);
    EXPECT_EQ(std::string(offer.begin(), offer.begin() + 8), "bplist00");
    PropertyList parsed = PropertyList::read(offer);
    const PlistDictionary& top = *parsed.dictionary();
    std::vector<std::string> keys;
    for (const auto& entry : top) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"avcMediaStreamOptionCallID", "avcMediaStreamNegotiatorMediaBlob",
                                              "avcMediaStreamNegotiatorMode",
                                              "avcMediaStreamOptionRemoteEndpointInfo"}));
    EXPECT_EQ(*top.find("avcMediaStreamOptionCallID")->string(), "CALL-ID");
    EXPECT_EQ(top.find("avcMediaStreamNegotiatorMode")->int64(), 7);
    EXPECT_EQ(*top.find("avcMediaStreamOptionRemoteEndpointInfo")->data(), info.encode());
    // A zlib stream (header 78 9c at level 6) that inflates to the blob.
    const Bytes& compressed = *top.find("avcMediaStreamNegotiatorMediaBlob")->data();
    EXPECT_EQ(hexText(std::span(compressed).first(2)), "78 9C");
    EXPECT_EQ(answerMediaBlobBytes(offer), blob);
}

TEST(Offer, TheBuildersChooseTheirModes) {
    CallInfoBlob info;
    auto mode = [](const Bytes& offer) {
        return PropertyList::read(offer).dictionary()->find("avcMediaStreamNegotiatorMode")->int64();
    };
    EXPECT_EQ(mode(buildScreenVideoOffer("a", info, 1)), 5);
    EXPECT_EQ(mode(buildScreenVideoOfferForMode("a", info, 1, 7)), 7);
    EXPECT_EQ(mode(buildScreenAudioOfferWithSsrc("a", info, 1)), 6);
    EXPECT_EQ(mode(buildScreenAudioOffer("a", info)), 6);
    // The audio offer's blob carries its SSRC in the description.
    Bytes audio = answerMediaBlobBytes(buildScreenAudioOfferWithSsrc("a", info, 300));
    EXPECT_EQ(hexText(fieldBytes(audio, 3).first(3)), "08 AC 02");
}

TEST(AnswerMediaBlob, PassesAPlainBlobAndRefusesWhatIsNoOffer) {
    PlistDictionary plain;
    plain.set("avcMediaStreamNegotiatorMediaBlob", PropertyList(Bytes{1, 2, 3}));
    EXPECT_EQ(answerMediaBlobBytes(PropertyList(plain).binary()), (Bytes{1, 2, 3}));
    // XML works as well as binary.
    std::string xml = PropertyList(plain).xml();
    EXPECT_EQ(answerMediaBlobBytes(Bytes(xml.begin(), xml.end())), (Bytes{1, 2, 3}));

    PlistDictionary wrongKind;
    wrongKind.set("avcMediaStreamNegotiatorMediaBlob", PropertyList(std::string("text")));
    const Bytes missing[] = {PropertyList(PlistDictionary{}).binary(), PropertyList(wrongKind).binary(),
                             PropertyList(PropertyList::Array{}).binary()};
    for (const auto& bytes : missing) {
        try {
            answerMediaBlobBytes(bytes);
            ADD_FAILURE() << "no failure";
        } catch (const QuellinkError& error) {
            EXPECT_EQ(error.debugText(), R"(CoreDevice(MissingField("avcMediaStreamNegotiatorMediaBlob")))");
        }
    }
    try {
        answerMediaBlobBytes(hexBytes("01 02 03"));
        ADD_FAILURE() << "no failure";
    } catch (const QuellinkError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("media negotiation blob error: answer plist decode: ", 0), 0u)
            << error.what();
    }
}

TEST(ZlibInflate, RefusesCutOffStreamsAndBlobsBeyondTheLimit) {
    Bytes data(4000, 0x61);
    Bytes compressed = zlibCompress(data);
    EXPECT_EQ(zlibInflate(compressed), data);
    EXPECT_FALSE(zlibInflate(std::span(compressed).first(compressed.size() - 3)));
    Bytes huge = zlibCompress(Bytes(maxInflatedBlob + 1, 0));
    std::string error;
    EXPECT_FALSE(zlibInflate(huge, &error));
    EXPECT_EQ(error, "the blob inflates beyond its limit");
}

}  // namespace
}  // namespace tolvane::quellink::displaystream::negotiation
