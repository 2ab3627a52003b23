/*
 * Holds the static, byte-level functions of VideoDecoder to tables of small inputs, without
 * decoding a picture. The tests follow the way a stream takes: Annex B bytes are cut into units,
 * units are sorted by type, parameter sets become an avcC or hvcC record, and the chroma format
 * read back from that record helps to choose the pixel format. Records made by
 * makeFormatDescription are read again by chromaFormat, so the writer and the reader must agree on
 * the layout. The tests share nothing but constant parameter sets and one record builder, and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/VideoDecoder.h"

using namespace tolvane;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Codec = VideoDecoder::Codec;

// The 4:4:4 parameter sets the decoder checks this machine with.
const Bytes builtInVPS = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00,
                          0x9E, 0x28, 0x00, 0x00, 0x03, 0x00, 0x00, 0x1E, 0xBA, 0x02, 0x40};
// The 03 bytes after two zeros are emulation prevention. They stay in the set when it is stored in
// a record, but the profile bytes in the hvcC header are taken without them, so the record test
// below expects 04 08 00 00 00 9E and not 04 08 00 00 03 00.
const Bytes builtInSPS = {0x42, 0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x9E, 0x28, 0x00, 0x00, 0x03,
                          0x00, 0x00, 0x1E, 0x90, 0x04, 0x10, 0x20, 0xB2, 0xDD, 0x49, 0x26, 0x57, 0x80, 0xB6,
                          0x04, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0x78, 0x20};
const Bytes builtInPPS = {0x44, 0x01, 0xC1, 0x70, 0x30, 0x60, 0x11, 0x20};

// H.264 sequence parameter sets: Baseline (profile 66, nothing of chroma
// after its id), and High 4:4:4 (profile 244): id 0, chroma_format_idc 3,
// separate planes 0, bit depths 8 and 8 ("1 00100 0 1 1").
const Bytes baselineSPS = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80};
const Bytes high444SPS = {0x67, 0xF4, 0x00, 0x1E, 0x91, 0x80};
// The same four bytes are written out at the end of avcCWith. Change both together, or the
// expected AVC records no longer match the ones made from this set.
const Bytes somePPS = {0x68, 0xCE, 0x3C, 0x80};

// Builds by hand the avcC record expected for one sequence set and one picture set. The profile,
// compatibility and level bytes are copied from sps[1] to sps[3] unchecked, so the set needs at
// least four bytes. The low five bits of 0xE1 count one sequence set, and its length follows in
// two bytes, big end first: the seven bytes of baselineSPS give 00 07.
Bytes avcCWith(const Bytes& sps) {
    Bytes record = {0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1, static_cast<std::uint8_t>(sps.size() >> 8),
                    static_cast<std::uint8_t>(sps.size())};
    record.insert(record.end(), sps.begin(), sps.end());
    // One picture set, its two-byte length 00 04, then the set itself.
    record.insert(record.end(), {0x01, 0x00, 0x04, 0x68, 0xCE, 0x3C, 0x80});
    return record;
}

}  // namespace

// A unit runs from behind one start code to the next one or to the end of the stream. One zero in
// front of a start code is taken as the first byte of a 4-byte code. In 65 00 00 00 00 01 the code
// is the last 00 00 01, which leaves 65 00 00, and one zero comes off to give 65 00.
TEST(AnnexBSplitting, CutsUnitsAtStartCodes) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Bytes> units;
    };
    const Case cases[] = {
        {"4-byte start codes leave no trailing zero",
         {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB},
         {{0x67, 0xAA}, {0x68, 0xBB}}},
        {"3-byte start codes", {0, 0, 1, 0x65, 1, 2, 0, 0, 1, 0x41, 3}, {{0x65, 1, 2}, {0x41, 3}}},
        {"a start code at the very end emits no empty unit", {0, 0, 1, 0x65, 7, 0, 0, 1}, {{0x65, 7}}},
        {"adjacent start codes emit nothing between them", {0, 0, 1, 0, 0, 1, 0x09, 0xF0}, {{0x09, 0xF0}}},
        {"leading bytes before the first start code are lost", {0xDE, 0xAD, 0, 0, 1, 0x06, 5}, {{0x06, 5}}},
        {"only one zero comes off a unit before a start code", {0, 0, 1, 0x65, 0, 0, 0, 0, 1, 0x41},
         {{0x65, 0}, {0x41}}},
        {"length-prefixed bytes are no Annex B", {0, 0, 0, 4, 0x65, 0x88, 0x84, 0x21}, {}},
        {"length-prefixed bytes that happen to hold 00 00 01", {0, 0, 0, 3, 0x65, 0, 0, 1, 0x21}, {{0x21}}},
        {"too short", {0, 0}, {}},
        {"empty", {}, {}},
        {"a start code alone", {0, 0, 1}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VideoDecoder::splitAnnexB(c.stream), c.units) << c.name;
        // The callback form must find the same units as the copying form. Its units are copied
        // here because the comparison needs vectors.
        std::vector<Bytes> inPlace;
        VideoDecoder::forEachAnnexBUnit(c.stream, [&](auto unit) { inPlace.emplace_back(unit.begin(), unit.end()); });
        EXPECT_EQ(inPlace, c.units) << c.name;
    }
}

TEST(AnnexBSplitting, UnitTypesAndRolesFollowTheCodec) {
    // One header byte reads differently in each codec. H.264 takes the low five bits, so 0x65 is
    // type 5; HEVC takes the six bits above the lowest one, so 0x65 is type 50, and the 0x42 that
    // opens builtInSPS is type 33.
    const Bytes slice = {0x65, 0x88};
    EXPECT_EQ(VideoDecoder::nalUnitType(slice, Codec::h264), 5);
    EXPECT_EQ(VideoDecoder::nalUnitType(slice, Codec::hevc), 50);
    EXPECT_EQ(VideoDecoder::nalUnitType(builtInSPS, Codec::hevc), 33);
    // An empty unit has no header byte to read and must give 0.
    EXPECT_EQ(VideoDecoder::nalUnitType(Bytes{}, Codec::h264), 0);

    using Role = VideoDecoder::UnitRole;
    struct Case {
        Codec codec;
        std::uint8_t type;
        Role role;
    };
    // The same number can change its role with the codec: 7 is a parameter set in H.264 and a
    // picture in HEVC, 32 the other way round. The type is passed in directly, which lets the
    // table try 32 for H.264 although five header bits cannot hold it.
    const Case cases[] = {
        {Codec::h264, 7, Role::parameterSet}, {Codec::h264, 8, Role::parameterSet}, {Codec::h264, 6, Role::dropped},
        {Codec::h264, 9, Role::dropped},      {Codec::h264, 5, Role::picture},      {Codec::h264, 1, Role::picture},
        {Codec::h264, 32, Role::picture},     {Codec::hevc, 32, Role::parameterSet}, {Codec::hevc, 33, Role::parameterSet},
        {Codec::hevc, 34, Role::parameterSet}, {Codec::hevc, 35, Role::dropped},    {Codec::hevc, 39, Role::dropped},
        {Codec::hevc, 40, Role::dropped},     {Codec::hevc, 19, Role::picture},     {Codec::hevc, 7, Role::picture},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoDecoder::unitRole(c.type, c.codec), c.role)
            << videoCodecLabel(c.codec) << " type " << int(c.type);
    // The order matters as well as the members, since makeFormatDescription refuses sets that come
    // in another order. The begin and the end come from two separate calls, so both results have
    // to view the same storage.
    EXPECT_EQ(Bytes(VideoDecoder::parameterSetTypes(Codec::h264).begin(), VideoDecoder::parameterSetTypes(Codec::h264).end()),
              (Bytes{7, 8}));
    EXPECT_EQ(Bytes(VideoDecoder::parameterSetTypes(Codec::hevc).begin(), VideoDecoder::parameterSetTypes(Codec::hevc).end()),
              (Bytes{32, 33, 34}));
}

// The second unit is 300 bytes long, which is 0x012C, so its prefix 00 00 01 2C shows both the
// byte order and that lengths above 255 carry over.
TEST(AnnexBSplitting, SamplesCarryFourByteBigEndianLengths) {
    const Bytes first = {0x65, 1, 2};
    Bytes long_(300, 0xAB);
    const auto sample = VideoDecoder::lengthPrefixed({first, long_});
    Bytes expected = {0, 0, 0, 3, 0x65, 1, 2, 0, 0, 1, 0x2C};
    expected.insert(expected.end(), long_.begin(), long_.end());
    EXPECT_EQ(sample, expected);
    EXPECT_TRUE(VideoDecoder::lengthPrefixed({}).empty());
}

// A code is n zeros, a one and n more bits, and its value is 2^n - 1 plus those bits. In the case
// across a byte boundary, reading starts at bit 4: four zeros, a one, then 0100, which gives 15 +
// 4 = 19 and ends at bit 4 + 9 = 13. With 31 zeros the read is refused although the 31 bits after
// the one are there, so the limit is on the zeros and not on the length of the data.
TEST(ExpGolomb, ReadsUnsignedValuesAndMovesPastThem) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t start;
        std::optional<std::uint32_t> value;
        std::size_t end;  // position after a read; the start after a failure
    };
    const Case cases[] = {
        {"1 is 0", {0x80}, 0, 0, 1},
        {"010 is 1", {0x40}, 0, 1, 3},
        {"011 is 2", {0x60}, 0, 2, 3},
        {"00100 is 3", {0x20}, 0, 3, 5},
        {"across a byte boundary", {0x00, 0xA0}, 4, 19, 13},
        {"only zeros", {0x00, 0x00}, 0, std::nullopt, 0},
        {"the suffix runs past the end", {0x01}, 0, std::nullopt, 0},
        {"30 zeros fit", {0, 0, 0, 0x02, 0, 0, 0, 0x08}, 0, 0x40000000u, 61},
        {"31 zeros do not", {0, 0, 0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, 0, std::nullopt, 0},
        {"past the end", {0xFF}, 8, std::nullopt, 8},
    };
    for (const auto& c : cases) {
        // The position counts bits and is moved by the call, so the case's start is copied first.
        // After a failure it must be where it was.
        std::size_t position = c.start;
        EXPECT_EQ(VideoDecoder::readUnsignedExpGolomb(c.bytes, position), c.value) << c.name;
        EXPECT_EQ(position, c.end) << c.name;
    }
}

// The count of zeros has to start again after a dropped 03. Otherwise 00 00 03 03 would lose both
// 03 bytes, while the second one is data.
TEST(EmulationPrevention, DropsA03AfterTwoZerosOnly) {
    struct Case {
        const char* name;
        Bytes unit;
        Bytes payload;
    };
    const Case cases[] = {
        {"03 after two zeros", {0x67, 0, 0, 3, 1}, {0, 0, 1}},
        {"03 after one zero stays", {0x67, 0, 3, 0, 3}, {0, 3, 0, 3}},
        {"the byte after a dropped 03 is kept as it is", {0x67, 0, 0, 3, 3}, {0, 0, 3}},
        {"the zero count restarts from the byte after", {0x67, 0, 0, 3, 0, 0, 3, 1}, {0, 0, 0, 0, 1}},
        {"a 03 that ends the unit ends the copy", {0x67, 5, 0, 0, 3}, {5, 0, 0}},
        {"the header alone", {0x67}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(VideoDecoder::removeEmulationPrevention(c.unit, 1), c.payload) << c.name;
    // The second argument is the number of header bytes to leave out: one for H.264, two for HEVC.
    EXPECT_EQ(VideoDecoder::removeEmulationPrevention(Bytes{0x42, 0x01, 0, 0, 3, 7}, 2), (Bytes{0, 0, 7}));
}

TEST(ChromaFormat, ReadsTheFirstSequenceParameterSetOfAnAVCC) {
    Bytes truncatedHigh = {0x67, 0x64, 0x00, 0x1E, 0x00};
    struct Case {
        const char* name;
        Bytes record;
        std::optional<int> chroma;
    };
    // The low five bits of byte 5 count the sequence sets. 0xE0 makes that zero while the set's
    // bytes stay in place, so the count alone must stop the reader.
    Bytes noSets = avcCWith(high444SPS);
    noSets[5] = 0xE0;
    Bytes cut = avcCWith(high444SPS);
    // Eight bytes come before the set, so this leaves five of its six bytes while the length field
    // still says six.
    cut.resize(8 + high444SPS.size() - 1);
    // Two cases differ in whether 03 follows two zeros or one. In 64 00 00 03 91 the 03 is dropped
    // and the fields start at 91; in 64 00 03 91 it is the level byte, and the fields start at 91
    // again. Getting either wrong shifts the fields and changes the answer.
    const Case cases[] = {
        {"Baseline is 4:2:0 without reading further", avcCWith(baselineSPS), 1},
        {"High 4:4:4 Predictive with chroma_format_idc 3", avcCWith(high444SPS), 3},
        {"an emulation-prevention byte before the fields", avcCWith({0x67, 0x64, 0x00, 0x00, 0x03, 0x91, 0x80}), 3},
        {"a 03 after one zero is data", avcCWith({0x67, 0x64, 0x00, 0x03, 0x91, 0x80}), 3},
        {"no sequence parameter set", noSets, std::nullopt},
        {"the set runs past the record", cut, std::nullopt},
        {"a set shorter than five bytes", avcCWith({0x67, 0x42, 0xC0, 0x1E}), std::nullopt},
        {"the fields run past the set", avcCWith(truncatedHigh), std::nullopt},
        {"eight bytes", {1, 0x64, 0, 0x1E, 0xFF, 0xE1, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(VideoDecoder::chromaFormat(std::span(c.record)), c.chroma) << c.name;
}

// The chroma format is in the low two bits of byte 16 of the hvcC, so 17 bytes are the least that
// can be read: 0xFD gives 1. A shorter hvcC is passed over for the avcC, which answers 3 here; a
// long enough one wins although the avcC is still present.
TEST(ChromaFormat, ComesFromTheHVCCWhenItIsLongEnoughElseFromTheAVCC) {
    VideoFormatDescription format;
    EXPECT_EQ(VideoDecoder::chromaFormat(format), std::nullopt);
    format.sampleDescriptionAtoms["avcC"] = avcCWith(high444SPS);
    format.sampleDescriptionAtoms["hvcC"] = Bytes(16, 0xFD);
    EXPECT_EQ(VideoDecoder::chromaFormat(format), 3) << "a 16-byte hvcC is not read";
    format.sampleDescriptionAtoms["hvcC"] = Bytes(17, 0xFD);
    EXPECT_EQ(VideoDecoder::chromaFormat(format), 1);
}

TEST(FormatDescription, HEVCRecordCarriesTheProfileAndTheSets) {
    const auto made = VideoDecoder::makeFormatDescription({builtInVPS, builtInSPS, builtInPPS}, Codec::hevc,
                                                          VideoDecoder::defaultColourExtensions());
    ASSERT_EQ(made.status, 0);
    ASSERT_TRUE(made.description);
    // The 23 header bytes: a version, twelve profile bytes taken from the sequence set without its
    // 03 bytes, and fixed or derived fields. Byte 16 is 0xFF, which is 0xFC with chroma format 3
    // in the low bits, and the last byte counts the three arrays that follow.
    Bytes expected = {0x01, 0x04, 0x08, 0x00, 0x00, 0x00, 0x9E, 0x28, 0x00, 0x00, 0x00, 0x00, 0x1E,
                      0xF0, 0x00, 0xFC, 0xFF, 0xF8, 0xF8, 0x00, 0x00, 0x0F, 0x03};
    for (const auto* set : {&builtInVPS, &builtInSPS, &builtInPPS}) {
        // Each array holds one set: 0x80 with the unit type, a count of 1 and a two-byte length.
        // The shift binds before the or, so the header 0x40 gives type 32 and the byte 0xA0. All
        // three sets are shorter than 256 bytes, so the high length byte is 0.
        expected.insert(expected.end(), {static_cast<std::uint8_t>(0x80 | (*set)[0] >> 1), 0x00, 0x01, 0x00,
                                         static_cast<std::uint8_t>(set->size())});
        expected.insert(expected.end(), set->begin(), set->end());
    }
    const auto& format = *made.description;
    EXPECT_EQ(format.codec, Codec::hevc);
    EXPECT_EQ(format.sampleDescriptionAtoms.at("hvcC"), expected);
    EXPECT_EQ(format.sampleDescriptionAtoms.count("avcC"), 0u);
    EXPECT_EQ(format.bitsPerComponent, 8);
    // With the range left unset, pixelFormat falls back on the default its caller passes.
    EXPECT_EQ(format.fullRangeVideo, std::nullopt);
    EXPECT_EQ(format.colour, VideoDecoder::defaultColourExtensions());
    EXPECT_EQ(VideoDecoder::chromaFormat(format), 3);
}

TEST(FormatDescription, AVCRecordCarriesTheSetsAndHighProfileFields) {
    // High (100): id 0, 4:2:0, 8-bit ("1 010 1 1", then the stop bit).
    const Bytes highSPS = {0x67, 0x64, 0x00, 0x1F, 0xAE};
    struct Case {
        const char* name;
        Bytes sps;
        Bytes record;
        int chroma;
    };
    // The High record ends in FD F8 F8 00: chroma format 1 in the low bits of 0xFC, two depths
    // stored as bits above 8, and no extension sets. The 4:4:4 record lacks these bytes, so its
    // chroma format has to be read from the sequence set itself.
    const Case cases[] = {
        {"High adds chroma format and depths", highSPS,
         {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x05, 0x67, 0x64, 0x00, 0x1F, 0xAE, 0x01, 0x00, 0x04, 0x68, 0xCE,
          0x3C, 0x80, 0xFD, 0xF8, 0xF8, 0x00},
         1},
        {"High 4:4:4 Predictive has no room for them", high444SPS, avcCWith(high444SPS), 3},
        {"Baseline", baselineSPS, avcCWith(baselineSPS), 1},
    };
    for (const auto& c : cases) {
        const auto made = VideoDecoder::makeFormatDescription({c.sps, somePPS}, Codec::h264, std::nullopt);
        ASSERT_TRUE(made.description) << c.name;
        EXPECT_EQ(made.status, 0) << c.name;
        EXPECT_EQ(made.description->sampleDescriptionAtoms.at("avcC"), c.record) << c.name;
        EXPECT_EQ(VideoDecoder::chromaFormat(*made.description), c.chroma) << c.name;
        EXPECT_TRUE(made.description->colour.empty()) << c.name;
    }
}

TEST(FormatDescription, RefusesSetsThatAreMissingMisorderedOrUnreadable) {
    struct Case {
        const char* name;
        std::vector<Bytes> sets;
        Codec codec;
    };
    // In the case of an id past 31, the bytes 04 30 are five zeros, a one and 00001, which reads
    // as 31 + 1 = 32. The shortened HEVC set still has its profile bytes and one byte more, so it
    // is refused for the fields behind them.
    const Case cases[] = {
        {"one set for H.264", {baselineSPS}, Codec::h264},
        {"picture set first", {somePPS, baselineSPS}, Codec::h264},
        {"a sequence set cut short", {{0x67, 0x42, 0xC0}, somePPS}, Codec::h264},
        {"a sequence set id past 31", {{0x67, 0x42, 0xC0, 0x1E, 0x04, 0x30}, somePPS}, Codec::h264},
        {"two sets for HEVC", {builtInSPS, builtInPPS}, Codec::hevc},
        {"HEVC sets in the wrong order", {builtInSPS, builtInVPS, builtInPPS}, Codec::hevc},
        {"an HEVC sequence set cut short", {builtInVPS, Bytes(builtInSPS.begin(), builtInSPS.begin() + 18), builtInPPS},
         Codec::hevc},
    };
    for (const auto& c : cases) {
        std::vector<std::span<const std::uint8_t>> sets(c.sets.begin(), c.sets.end());
        const auto made = VideoDecoder::makeFormatDescription(sets, c.codec, std::nullopt);
        EXPECT_FALSE(made.description) << c.name;
        EXPECT_LT(made.status, 0) << c.name;
    }
}

TEST(FormatDescription, OnlyTheMissingColourTagsAreAdded) {
    const auto& defaults = VideoDecoder::defaultColourExtensions();
    EXPECT_EQ(defaults, (ColourExtensions{{ColourExtension::colorPrimaries, "ITU_R_709_2"},
                                          {ColourExtension::transferFunction, "IEC_sRGB"},
                                          {ColourExtension::yCbCrMatrix, "ITU_R_709_2"}}));
    VideoFormatDescription format;
    EXPECT_EQ(VideoDecoder::missingColourExtensions(format), defaults);
    // A tag that is present keeps its value even when it differs from the default; just the two
    // absent ones are returned.
    format.colour[ColourExtension::colorPrimaries] = "P3_D65";
    EXPECT_EQ(VideoDecoder::missingColourExtensions(format),
              (ColourExtensions{{ColourExtension::transferFunction, "IEC_sRGB"},
                                {ColourExtension::yCbCrMatrix, "ITU_R_709_2"}}));
    format.colour = defaults;
    EXPECT_TRUE(VideoDecoder::missingColourExtensions(format).empty());
}

// Builds a format with no more than pixelFormat looks at. Without a chroma value no record is
// added, which is how the table makes the chroma format unreadable.
TEST(PixelFormat, FollowsChromaDepthAndRange) {
    auto formatWith = [](std::optional<int> chroma, std::optional<int> bits, std::optional<bool> full) {
        VideoFormatDescription format;
        format.codec = Codec::hevc;
        if (chroma) {
            Bytes record(23, 0);
            record[16] = static_cast<std::uint8_t>(0xFC | *chroma);
            format.sampleDescriptionAtoms["hvcC"] = record;
        }
        format.bitsPerComponent = bits;
        format.fullRangeVideo = full;
        return format;
    };
    struct Case {
        std::optional<int> chroma;
        std::optional<int> bits;
        std::optional<bool> full;
        bool fullByDefault;
        std::uint32_t pixelFormat;
        Bytes code;
    };
    // Where a range is given, the first eight rows pass the opposite default, so a result that
    // followed the default would fail. The last row shows the fallbacks for odd values: chroma
    // format 2 is treated as 4:2:0, and a depth of 9 takes the ten-bit format.
    const Case cases[] = {
        {1, 8, false, true, pixelFormat420v, {0x34, 0x32, 0x30, 0x76}},
        {1, 8, true, false, pixelFormat420f, {0x34, 0x32, 0x30, 0x66}},
        {1, 10, false, true, pixelFormatx420, {0x78, 0x34, 0x32, 0x30}},
        {1, 10, true, false, pixelFormatxf20, {0x78, 0x66, 0x32, 0x30}},
        {3, 8, false, true, pixelFormat444v, {0x34, 0x34, 0x34, 0x76}},
        {3, 8, true, false, pixelFormat444f, {0x34, 0x34, 0x34, 0x66}},
        {3, 10, false, true, pixelFormatx444, {0x78, 0x34, 0x34, 0x34}},
        {3, 10, true, false, pixelFormatxf44, {0x78, 0x66, 0x34, 0x34}},
        // Nothing of the range: the decoder's default (HEVC full, H.264 video).
        {1, 10, std::nullopt, true, pixelFormatxf20, {0x78, 0x66, 0x32, 0x30}},
        {1, 10, std::nullopt, false, pixelFormatx420, {0x78, 0x34, 0x32, 0x30}},
        // An unreadable chroma format counts as 4:2:0, an unknown depth as 8 bits.
        {std::nullopt, std::nullopt, std::nullopt, false, pixelFormat420v, {0x34, 0x32, 0x30, 0x76}},
        {2, 9, true, true, pixelFormatxf20, {0x78, 0x66, 0x32, 0x30}},
    };
    for (const auto& c : cases) {
        const auto format = formatWith(c.chroma, c.bits, c.full);
        const auto chosen = VideoDecoder::pixelFormat(format, c.fullByDefault);
        EXPECT_EQ(chosen, c.pixelFormat);
        const Bytes code = {static_cast<std::uint8_t>(chosen >> 24), static_cast<std::uint8_t>(chosen >> 16),
                            static_cast<std::uint8_t>(chosen >> 8), static_cast<std::uint8_t>(chosen)};
        EXPECT_EQ(code, c.code);
        // The full-range mark 0x66 is the last byte of the 8-bit codes and the second byte of the
        // ten-bit ones, so both places are checked.
        EXPECT_EQ(isFullRangeVideoFormat(chosen), c.code[1] == 0x66 || c.code[3] == 0x66);
    }
}
