#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "HexBytes.h"
#include "protocols/displaystream/H264.h"
#include "protocols/displaystream/Hevc.h"

namespace tolvane::quellink::displaystream {
namespace {

using testing::concatBytes;
using testing::hexBytes;
using testing::hexText;
using testing::annexBText;

std::string pushAll(h264::H264Depacketizer& depacketizer, std::initializer_list<const char*> payloads) {
    for (const char* payload : payloads) depacketizer.push(hexBytes(payload));
    return hexText(depacketizer.takeOutput());
}

constexpr const char* sps = "67 42 00 1F";
constexpr const char* pps = "68 CE 3C 80";
constexpr const char* idr = "65 88 84 00";
constexpr const char* slice = "41 9A 02";

TEST(H264Depacketizer, SingleUnitsGetParameterSetsInFrontOfKeyPicturesOnce) {
    struct Case {
        std::string name;
        std::vector<const char*> payloads;
        std::string expected;
    };
    h264::H264Depacketizer depacketizer;
    // SPS, PPS, IDR, IDR, non-IDR: no parameter set repeated.
    EXPECT_EQ(pushAll(depacketizer, {sps, pps, idr, idr, slice}), annexBText({sps, pps, idr, idr, slice}));
    // An IDR alone after a non-IDR slice gets the stored sets in front.
    EXPECT_EQ(pushAll(depacketizer, {idr, "65 88 84 01"}), annexBText({sps, pps, idr, "65 88 84 01"}));
    // Other types pass unchanged, and types outside 1..23 that no rule names are ignored.
    EXPECT_EQ(pushAll(depacketizer, {"06 05 01", "09 10", "00 11", "19 00", "1E 22", ""}), annexBText({"06 05 01", "09 10"}));

    h264::H264Depacketizer fresh;
    // An IDR without any parameter set seen goes out alone.
    EXPECT_EQ(pushAll(fresh, {idr}), annexBText({idr}));
}

TEST(H264Depacketizer, StapAUnitsAreSplitUpToTheFirstThatRunsPastTheEnd) {
    h264::H264Depacketizer depacketizer;
    // SPS (4), PPS (4), IDR (4).
    EXPECT_EQ(pushAll(depacketizer, {"78 00 04 67 42 00 1F 00 04 68 CE 3C 80 00 04 65 88 84 00"}),
              annexBText({sps, pps, idr}));
    // The last size field points past the payload: only the units before it.
    EXPECT_EQ(pushAll(depacketizer, {"78 00 03 41 9A 02 00 09 41 01"}), annexBText({slice}));
    // Too short to hold anything.
    EXPECT_EQ(pushAll(depacketizer, {"78 00"}), "");
    EXPECT_EQ(pushAll(depacketizer, {"78"}), "");
}

TEST(H264Depacketizer, FuAFragmentsAreRebuiltFromTheirStart) {
    struct Case {
        std::string name;
        std::vector<const char*> payloads;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"start, middle, end", {"7C 85 88 84", "7C 05 00 11", "7C 45 22"}, annexBText({"65 88 84 00 11 22"})},
        {"start and end in one", {"7C C5 88 84"}, annexBText({"65 88 84"})},
        {"a continuation without a start is dropped", {"7C 05 00 11", "7C 45 22"}, ""},
        {"a one-byte FU-A is ignored", {"7C"}, ""},
        {"a single unit ends a fragment in progress", {"7C 85 88", "41 9A 02", "7C 45 22"}, annexBText({slice})},
        {"a new start restarts the unit", {"7C 81 01", "7C 85 02", "7C 45 03"}, annexBText({"65 02 03"})},
        {"the NRI comes from the indicator", {"5C C1 9A"}, annexBText({"41 9A"})},
    };
    for (const auto& c : cases) {
        h264::H264Depacketizer depacketizer;
        for (const char* payload : c.payloads) depacketizer.push(hexBytes(payload));
        EXPECT_EQ(hexText(depacketizer.takeOutput()), c.expected) << c.name;
    }

    // After a loss the continuation is dropped until the next start.
    h264::H264Depacketizer depacketizer;
    depacketizer.push(hexBytes("7C 81 01"));
    depacketizer.lost();
    EXPECT_EQ(pushAll(depacketizer, {"7C 01 02", "7C 41 03", "7C C1 04"}), annexBText({"61 04"}));
}

TEST(H264Depacketizer, AConfigurationRecordUnitGivesItsParameterSets) {
    // Type 18 carrying an "avcC" box: version 1, one SPS and one PPS.
    const auto box = hexBytes("00 00 00 1B 61 76 63 43 01 42 00 1F FF E1 00 04 67 42 00 1F 01 00 04 68 CE 3C 80");
    auto unit = concatBytes({hexBytes("12 00 00"), box});
    struct Case {
        std::string name;
        std::vector<std::uint8_t> unit;
        std::string expected;
    };
    auto broken = [&](std::size_t at, std::uint8_t value) {
        auto copy = unit;
        copy[3 + at] = value;
        return copy;
    };
    const std::vector<Case> cases{
        {"one SPS, one PPS", unit, annexBText({sps, pps})},
        {"version 2", broken(8, 2), ""},
        {"box size past the unit", broken(3, 0x1C), ""},
        {"box size under 14", broken(3, 0x0D), ""},
        {"SPS length past the box", broken(15, 0x10), ""},
        {"PPS count with no PPS", broken(20, 0x02), ""},
        {"no box", hexBytes("12 00 61 76 63 00"), ""},
        {"box name too near the front", hexBytes("12 61 76 63 43 01"), ""},
        {"too short", hexBytes("12 00 00"), ""},
    };
    for (const auto& c : cases) {
        h264::H264Depacketizer depacketizer;
        depacketizer.emitNal(c.unit);
        EXPECT_EQ(hexText(depacketizer.takeOutput()), c.expected) << c.name;
    }
    // The sets are stored: the next IDR gets them in front.
    h264::H264Depacketizer depacketizer;
    depacketizer.push(unit);
    depacketizer.push(hexBytes(slice));
    depacketizer.takeOutput();
    EXPECT_EQ(pushAll(depacketizer, {idr}), annexBText({sps, pps, idr}));
}

// HEVC units: VPS, SPS, PPS, an IDR (type 19) and a trailing picture (type 1).
constexpr const char* vps = "40 01 0C 01";
constexpr const char* hsps = "42 01 01 60";
constexpr const char* hpps = "44 01 C1 72";
constexpr const char* irap = "26 01 AF 09";
constexpr const char* trail = "02 01 D0 11";

struct HevcInput {
    std::uint16_t sequence;
    std::uint32_t timestamp;
    const char* payload;
};

std::string feed(hevc::HevcDepacketizer& depacketizer, std::initializer_list<HevcInput> inputs) {
    for (const auto& input : inputs) depacketizer.push(input.sequence, input.timestamp, hexBytes(input.payload));
    return hexText(depacketizer.takeOutput());
}

std::string withDelimiter(std::initializer_list<const char*> units) {
    return hexText(concatBytes({hexBytes("00 00 00 01 46 01 50"), hexBytes(annexBText(units))}));
}

TEST(HevcDepacketizer, PicturesGetDelimitersAndParameterSetsInFrontOfIrapPictures) {
    hevc::HevcDepacketizer depacketizer;
    // The first access unit has no delimiter.
    EXPECT_EQ(feed(depacketizer, {{1, 100, vps}, {2, 100, hsps}, {3, 100, hpps}, {4, 100, irap}}),
              annexBText({vps, hsps, hpps, irap}));
    // A new timestamp puts the delimiter before its first unit.
    EXPECT_EQ(feed(depacketizer, {{5, 200, trail}, {6, 200, trail}}), withDelimiter({trail, trail}));
    // An IRAP picture after a non-IRAP one gets the stored sets.
    EXPECT_EQ(feed(depacketizer, {{7, 300, irap}}), withDelimiter({vps, hsps, hpps, irap}));
    // Units under 2 bytes and payloads under 2 bytes give nothing; types 35..63 pass.
    EXPECT_EQ(feed(depacketizer, {{8, 300, "26"}, {9, 300, "4E 01 05"}}), annexBText({"4E 01 05"}));
}

TEST(HevcDepacketizer, AggregationAndFragmentationUnitsAreTakenApart) {
    struct Case {
        std::string name;
        std::vector<const char*> payloads;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"aggregation of three", {"60 01 00 04 40 01 0C 01 00 04 42 01 01 60 00 04 44 01 C1 72"},
         annexBText({vps, hsps, hpps})},
        {"aggregation cut short keeps the whole units", {"60 01 00 04 40 01 0C 01 00 08 42 01"}, annexBText({vps})},
        {"aggregation too short", {"60 01 00"}, ""},
        // F 0, LayerId 0, FU type 19: header bytes 0x26 and the fragment's own second byte.
        {"start, middle, end", {"62 01 93 AF", "62 01 13 09", "62 01 53 10"}, annexBText({"26 01 AF 09 10"})},
        {"start and end in one", {"62 01 D3 AF"}, annexBText({"26 01 AF"})},
        {"a two-byte FU gives nothing", {"62 01"}, ""},
        {"a continuation without a start is dropped", {"62 01 13 09", "62 01 53 10"}, ""},
        {"type 50 is a unit of its own", {"64 01 55"}, annexBText({"64 01 55"})},
    };
    for (const auto& c : cases) {
        hevc::HevcDepacketizer depacketizer;
        std::uint16_t number = 0;
        for (const char* payload : c.payloads) depacketizer.push(number++, 1, hexBytes(payload));
        EXPECT_EQ(hexText(depacketizer.takeOutput()), c.expected) << c.name;
    }
}

TEST(HevcDepacketizer, PacketsAreDrainedInOrderAndAGapIsGivenUpAfter128) {
    hevc::HevcDepacketizer depacketizer;
    // 11 comes before 10: held until 10 arrives.
    EXPECT_EQ(feed(depacketizer, {{10, 1, vps}}), annexBText({vps}));
    EXPECT_EQ(feed(depacketizer, {{12, 1, hpps}}), "");
    EXPECT_EQ(feed(depacketizer, {{11, 1, hsps}}), annexBText({hsps, hpps}));
    // Behind next: dropped.
    EXPECT_EQ(feed(depacketizer, {{9, 1, trail}}), "");

    // 13 never comes: with 129 waiting the drain goes on from 14.
    for (std::uint16_t n = 14; n < 14 + 128; ++n) depacketizer.push(n, 1, hexBytes(trail));
    EXPECT_EQ(depacketizer.pending(), 128u);
    EXPECT_EQ(depacketizer.takeOutput().size(), 0u);
    depacketizer.push(14 + 128, 1, hexBytes(trail));
    EXPECT_EQ(depacketizer.pending(), 0u);
    EXPECT_EQ(depacketizer.takeOutput().size(), 129u * 8u);
}

TEST(HevcDepacketizer, WrapAroundNumbersStayInOrder) {
    hevc::HevcDepacketizer depacketizer;
    EXPECT_EQ(feed(depacketizer, {{65535, 1, vps}, {1, 1, hpps}, {0, 1, hsps}}), annexBText({vps, hsps, hpps}));
}

}  // namespace
}  // namespace tolvane::quellink::displaystream
