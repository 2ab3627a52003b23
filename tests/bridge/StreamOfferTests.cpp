// The stream's negotiation rules: the H.264-only override of the video
// offer (TOLVANE_CODEC), the field-by-field blob copy it rests on, reading
// the device's start answer, and the refusal test and reason of the
// fallback events.
#include <gtest/gtest.h>

#include <cstdlib>

#include "HexBytes.h"
#include "StepFailure.h"
#include "StreamOffer.h"
#include "protocols/displaystream/Offers.h"
#include "protocols/displaystream/Protobuf.h"

namespace tolvane::bridge::stream {
namespace {

namespace negotiation = quellink::displaystream::negotiation;
namespace protobuf = quellink::displaystream::protobuf;
using tolvane::testing::hexBytes;
using tolvane::testing::hexText;

// TOLVANE_CODEC for one scope.
struct CodecSetting {
    // A null value removes the variable, so a setting inherited from the environment of the test
    // run cannot influence the unset case.
    explicit CodecSetting(const char* value) {
        if (value)
            ::setenv("TOLVANE_CODEC", value, 1);
        else
            ::unsetenv("TOLVANE_CODEC");
    }
    // The variable is cleared, not put back to an earlier value. It belongs to the whole process,
    // so two of these objects should not overlap: the end of the inner one would also end the
    // outer one's setting.
    ~CodecSetting() { ::unsetenv("TOLVANE_CODEC"); }
};

// Finds the first length-delimited field with this number and skips varints that carry the same
// number. An absent field and an empty one both give an empty span. Callers keep the blob in a
// variable for as long as they use the result.
std::span<const std::uint8_t> field(std::span<const std::uint8_t> bytes, std::uint32_t number) {
    protobuf::Decoder decoder(bytes);
    while (auto found = decoder.nextField())
        if (found->number == number && !found->isVarint) return found->bytes;
    return {};
}

// Walks two levels down: field 5 of the blob is the video description, each field 3 in it is one
// codec entry, and the entry's first field holds the payload type. The list keeps the order of the
// entries, so an offer with both codecs gives 123, 100.
std::vector<std::uint64_t> payloadTypes(std::span<const std::uint8_t> blob) {
    std::vector<std::uint64_t> types;
    protobuf::Decoder description(field(blob, 5));
    while (auto entry = description.nextField()) {
        if (entry->number != 3 || entry->isVarint) continue;
        protobuf::Decoder inner(entry->bytes);
        if (auto first = inner.nextField()) types.push_back(first->varint);
    }
    return types;
}

TEST(VideoOffer, OnlyTheExactValueH264LeavesTheHevcEntryOut) {
    negotiation::CallInfoBlob info;
    // The value is compared exactly: capitals or a trailing space leave both entries in, just like
    // an unset variable. Of the two payload types, 123 is H.264 and 100 is HEVC, as the
    // NegotiatedAnswer tests confirm.
    const std::pair<const char*, std::vector<std::uint64_t>> cases[] = {
        {nullptr, {123, 100}}, {"H264", {123, 100}}, {"h264 ", {123, 100}}, {"hevc", {123, 100}}, {"h264", {123}},
    };
    for (const auto& [value, types] : cases) {
        // The setting has to exist before videoOffer runs, and it ends with each pass of the loop,
        // so no case sees the value of the one before.
        CodecSetting setting(value);
        std::vector<std::uint8_t> offer = videoOffer("CALL", info, 0x12345678, 7);
        std::vector<std::uint8_t> blob = negotiation::answerMediaBlobBytes(offer);
        EXPECT_EQ(payloadTypes(blob), types) << (value ? value : "(unset)");
    }
}

TEST(VideoOffer, TheOverrideDropsExactlyTheHevcEntry) {
    std::vector<std::uint8_t> both = negotiation::buildScreenMediaBlob(99, 0x8000000000000001ULL);
    std::vector<std::uint8_t> h264 = rebuilt(both, true);
    // The 105 bytes are the whole entry with its framing: one byte of tag, one of length and 103
    // of content.
    EXPECT_EQ(field(both, 5).size() - field(h264, 5).size(), 105u);
    // The SSRC, the H.264 entry and the blob's tail are the same bytes.
    EXPECT_EQ(hexText(field(h264, 5).first(4 + 65)), hexText(field(both, 5).first(4 + 65)));
    // The tail is compared from the end because the dropped entry shifts everything behind it to
    // another offset.
    EXPECT_EQ(hexText(std::span(h264).last(147)), hexText(std::span(both).last(147)));

    // The offer made with the override keeps its mode and call id.
    CodecSetting setting("h264");
    PropertyList offer = PropertyList::read(videoOffer("CALL", negotiation::CallInfoBlob{}, 99, 7));
    // The 7 and "CALL" are the arguments given to videoOffer, so replacing the blob must leave the
    // rest of the property list intact.
    EXPECT_EQ(offer.dictionary()->find("avcMediaStreamNegotiatorMode")->int64(), 7);
    EXPECT_EQ(*offer.dictionary()->find("avcMediaStreamOptionCallID")->string(), "CALL");
}

TEST(RebuiltBlob, CopiesEveryBuiltBlobUnchanged) {
    // The arguments span the varint lengths: 0 takes one byte, the largest 32-bit value five and
    // the largest 64-bit value ten.
    const std::vector<std::uint8_t> blobs[] = {negotiation::buildScreenMediaBlob(0, 0),
                                               negotiation::buildScreenMediaBlob(0xffffffffu, ~std::uint64_t{0}),
                                               negotiation::buildAudioMediaBlob(7, 1)};
    // With false nothing is dropped, so any difference would come from the copying itself and
    // would also damage the offers made with the override.
    for (const auto& blob : blobs) EXPECT_EQ(rebuilt(blob, false), blob);
}

TEST(RebuiltBlob, DropsHevcEntriesWhereverTheyStand) {
    auto entry = [](std::uint64_t first, std::uint64_t second) {
        protobuf::Encoder out;
        out.uintField(1, first);
        out.uintField(2, second);
        return std::move(out).take();
    };
    // HEVC entries stand first and again behind an unrelated varint, so dropping only the first
    // entry, or only adjacent ones, would fail. Fields 7 and 9 must survive in their places.
    protobuf::Encoder description;
    description.bytesField(3, entry(100, 1));
    description.bytesField(3, entry(123, 100));  // 100 in a later field stays
    description.uintField(7, 1);
    description.bytesField(3, entry(100, 2));
    description.bytesField(9, hexBytes("aa"));
    protobuf::Encoder blob;
    blob.uintField(1, 1);
    blob.bytesField(5, description.bytes());
    blob.bytesField(6, hexBytes("bb"));

    protobuf::Encoder expectedDescription;
    expectedDescription.bytesField(3, entry(123, 100));
    expectedDescription.uintField(7, 1);
    expectedDescription.bytesField(9, hexBytes("aa"));
    protobuf::Encoder expected;
    expected.uintField(1, 1);
    // Field 5 is written anew around the shorter description, so its length prefix has to shrink
    // with it.
    expected.bytesField(5, expectedDescription.bytes());
    expected.bytesField(6, hexBytes("bb"));
    EXPECT_EQ(hexText(rebuilt(blob.bytes(), true)), hexText(expected.bytes()));
}

TEST(RebuiltBlob, ABlobItCannotReproduceShowsAsADifference) {
    // In the first blob 81 00 spells the value 1 in two bytes, which an encoder writes as 01. In
    // the second, 0d is field 1 with wire type 5, four raw bytes. In the third, ff announces a
    // further varint byte that never comes.
    const char* blobs[] = {
        "08 81 00",      // a varint longer than needed
        "0d 01 02 03 04 08 01",  // a fixed-width field
        "08 01 ff",      // trailing bytes that do not read
    };
    // Only the inequality is required, not what the copy contains: comparing an undropped copy
    // with its source tells whether a blob can be reproduced.
    for (const char* hex : blobs) EXPECT_NE(rebuilt(hexBytes(hex), false), hexBytes(hex)) << hex;
}

// Nests the configuration under "connection" and "streamConfig", where negotiated looks for it. It
// is taken by value, so a caller's dictionary stays usable.
PropertyList answerWith(PlistDictionary config) {
    PlistDictionary connection;
    connection.set("streamConfig", PropertyList(std::move(config)));
    PlistDictionary answer;
    answer.set("connection", PropertyList(std::move(connection)));
    return PropertyList(std::move(answer));
}

TEST(NegotiatedAnswer, ReadsTheStreamConfiguration) {
    PlistDictionary config;
    // 875704438 is 0x34323076, whose four bytes are the characters 4, 2, 0 and v, the text
    // expected below.
    config.set("PixelFormat", PropertyList(std::int64_t{875704438}));
    config.set("TxPayloadType", PropertyList(std::int64_t{100}));
    config.set("CustomWidth", PropertyList(std::int64_t{1179}));
    config.set("CustomHeight", PropertyList(std::int64_t{2556}));
    config.set("Framerate", PropertyList(std::int64_t{60}));
    config.set("TXMaxBitrate", PropertyList(std::int64_t{20000000}));
    config.set("TXMinBitrate", PropertyList(std::int64_t{-1}));
    Negotiated read = negotiated(answerWith(config), false);
    EXPECT_EQ(read.codec, Codec::Hevc);
    // The dumped text also pins the types: integers without a decimal point, and the minimum
    // bitrate still negative. Its members are in name order because json sorts them.
    EXPECT_EQ(read.info.dump(),
              R"({"codec":"hevc","framerate":60,"height":2556,"maxBitrate":20000000,"minBitrate":-1,"mode":7,)"
              R"("payloadType":100,"pixelFormat":"420v","quality":"high","width":1179})");
}

TEST(NegotiatedAnswer, TellsTheCodecAndReadsOddValuesAsNull) {
    struct Case {
        std::optional<PropertyList> payloadType;
        Codec codec;
        const char* codecJson;
    };
    // Other is reserved for an integer that was read and is neither 100 nor 123. A string, a
    // number too large for a signed 64-bit integer and a missing value all fall back to HEVC, even
    // when the string says 123.
    const Case cases[] = {
        {PropertyList(std::int64_t{100}), Codec::Hevc, R"("hevc")"},
        {PropertyList(std::int64_t{123}), Codec::H264, R"("h264")"},
        {PropertyList(std::int64_t{96}), Codec::Other, "null"},
        {PropertyList(std::string("123")), Codec::Hevc, R"("hevc")"},
        {PropertyList(PlistInteger::fromUnsigned(~std::uint64_t{0})), Codec::Hevc, R"("hevc")"},
        {std::nullopt, Codec::Hevc, R"("hevc")"},
    };
    for (const auto& c : cases) {
        PlistDictionary config;
        if (c.payloadType) config.set("TxPayloadType", *c.payloadType);
        config.set("Framerate", PropertyList(60.0));
        config.set("PixelFormat", PropertyList(std::int64_t{875704422}));
        // The second argument picks the mode and quality reported: true gives 5 and "standard",
        // false gives 7 and "high" as in the test above.
        Negotiated read = negotiated(answerWith(config), true);
        EXPECT_EQ(read.codec, c.codec);
        EXPECT_EQ(read.info["codec"].dump(), c.codecJson);
        EXPECT_TRUE(read.info["framerate"].is_null()) << "a real number is no integer";
        EXPECT_EQ(read.info["pixelFormat"], "420f");
        EXPECT_EQ(read.info["mode"], 5);
        EXPECT_EQ(read.info["quality"], "standard");
    }
    EXPECT_EQ(negotiated(answerWith({}), false).info["payloadType"], nullptr);
    // Without "connection"/"streamConfig" everything is null and the codec HEVC.
    Negotiated empty = negotiated(PropertyList(PlistDictionary{}), false);
    EXPECT_EQ(empty.codec, Codec::Hevc);
    EXPECT_EQ(empty.info.dump(),
              R"({"codec":"hevc","framerate":null,"height":null,"maxBitrate":null,"minBitrate":null,"mode":7,)"
              R"("payloadType":null,"pixelFormat":null,"quality":"high","width":null})");
    // A pixel format that is no UTF-8 keeps replacement characters.
    PlistDictionary odd;
    // The bytes are 41 ff 42 43. The ff cannot occur in UTF-8 and becomes U+FFFD, while the
    // letters around it stay.
    odd.set("PixelFormat", PropertyList(std::int64_t{0x41ff4243}));
    // The literal is split because a hex escape takes every hex digit that follows, and B and C
    // would be read as part of \xBD.
    EXPECT_EQ(negotiated(answerWith(odd), false).info["pixelFormat"], "A\xEF\xBF\xBD" "BC");
}

// A start failure as the display service reports a device's error.
std::string deviceError(const std::string& inner) { return "CoreDevice(DeviceError(\"" + inner + "\"))"; }

TEST(StreamRefusal, IsADevicesErrorTheSessionDoesNotRecognise) {
    // The inner quotes keep a backslash before them, since the error is itself quoted inside the
    // outer text.
    EXPECT_TRUE(isRefusal("video startMediaStream: " + deviceError("{\\\"code\\\": Integer(1)}")));
    EXPECT_FALSE(isRefusal("video startMediaStream: " + deviceError("DeviceLocked")));
    EXPECT_FALSE(isRefusal("video startMediaStream: " + deviceError("The device microphone or camera is currently in use.")));
    // A socket error did not come from the device, so it is no refusal although the same start
    // step failed.
    EXPECT_FALSE(isRefusal("video startMediaStream: Socket(Os { code: 32 })"));
}

TEST(StreamRefusal, TheReasonIsTheDescriptionOrDomainAndCodeOrTheStart) {
    std::string described = deviceError(
        R"({\"userInfo\": Dictionary({\"NSLocalizedDescription\": String(\"The stream was refused.\")}), \"code\": Integer(5)})");
    // The description wins although a code is present as well.
    EXPECT_EQ(reason(described), "The stream was refused.");
    std::string coded =
        deviceError(R"({\"domain\": String(\"com.apple.dt.CoreDeviceError\"), \"code\": Integer(9999)})");
    // Without a description the domain and code are joined by a space, and the step's prefix is
    // left out.
    EXPECT_EQ(reason("video startMediaStream: " + coded), "com.apple.dt.CoreDeviceError 9999");
    std::string longText(300, 'x');
    EXPECT_EQ(reason(longText), std::string(160, 'x'));
    // Characters, not bytes.
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
    // Each accented letter takes two bytes, so 160 kept characters make 320 bytes. A cut by bytes
    // would leave 160.
    EXPECT_EQ(reason(accents).size(), 320u);
    EXPECT_EQ(reason("short"), "short");
}

TEST(StartTimeout, ReplacesTheValueInItsPlace) {
    quellink::xpc::XPCDictionary parameters;
    parameters.set("a", quellink::xpc::XPCObject(1));
    parameters.set("timeout", quellink::xpc::XPCObject(std::uint64_t{3600}));
    parameters.set("b", quellink::xpc::XPCObject(2));
    quellink::xpc::XPCDictionary changed = withTimeout(parameters);
    // Three entries show that the timeout was replaced, not appended; the check also guards the
    // indexing below.
    ASSERT_EQ(changed.size(), 3u);
    EXPECT_EQ(changed.entries()[1].first, "timeout");
    // 3600 becomes 10 and must remain an unsigned integer, or uint64() would have no value to
    // give.
    EXPECT_EQ(*changed.entries()[1].second.uint64(), 10u);
}

}  // namespace
}  // namespace tolvane::bridge::stream
