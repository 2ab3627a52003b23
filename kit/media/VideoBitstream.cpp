// The bitstream work of VideoDecoder: Annex B splitting, unit types,
// sample packing, decoder-configuration records and their chroma formats,
// and the choice of the decoded pixel format.
#include <algorithm>
#include <array>

#include "media/VideoDecoder.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tolvane {

const char* videoCodecLabel(VideoCodec codec) { return codec == VideoCodec::hevc ? "HEVC" : "H.264"; }

bool isFullRangeVideoFormat(std::uint32_t pixelFormat) {
    return pixelFormat == pixelFormat420f || pixelFormat == pixelFormatxf20 || pixelFormat == pixelFormat444f ||
           pixelFormat == pixelFormatxf44;
}

namespace {

// Reads bits of an unescaped payload, most significant first; every read
// fails once the payload is used up.
class PayloadBits {
public:
    explicit PayloadBits(std::span<const std::uint8_t> bytes, std::size_t position = 0)
        : bytes_(bytes), position_(position) {}

    // Checks the whole count before reading, so a failed read moves nothing. At position 0 of a
    // first byte 0xA0, bits(3) gives 5 (binary 101).
    std::optional<std::uint32_t> bits(int count) {
        if (position_ + static_cast<std::size_t>(count) > bytes_.size() * 8) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++position_)
            value = value << 1 | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
        return value;
    }
    bool skip(std::size_t count) {
        if (position_ + count > bytes_.size() * 8) return false;
        position_ += count;
        return true;
    }
    std::optional<std::uint32_t> ue() { return VideoDecoder::readUnsignedExpGolomb(bytes_, position_); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_;
};

// What a format takes from a sequence parameter set.
struct SequenceSummary {
    int chromaFormat = 1;
    int bitDepthLumaMinus8 = 0;
    int bitDepthChromaMinus8 = 0;
    // HEVC: the general profile, tier and level bytes (12) and the sub-layer fields.
    std::array<std::uint8_t, 12> hevcProfileTierLevel{};
    int hevcMaxSubLayersMinus1 = 0;
    bool hevcTemporalIdNesting = false;
};

// The H.264 profiles whose sequence parameter set carries chroma_format_idc.
bool carriesChromaFormat(std::uint8_t profile) {
    static constexpr std::uint8_t profiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(std::begin(profiles), std::end(profiles), profile) != std::end(profiles);
}

// True means that reading can go on, not that a bit was skipped: the flag is there only for 4:4:4.
// Leaving it unread would shift every later field by one bit.
bool skipSeparateColourPlane(PayloadBits& bits, SequenceSummary& summary) {
    if (summary.chromaFormat == 3 && !bits.skip(1)) return false;  // separate_colour_plane_flag
    return true;
}

// Both values are the depth minus 8, so 10-bit video gives 2. One over 7 is refused because it
// would spill into the reserved bits that makeAVCC and makeHVCC set beside it.
bool readBitDepths(PayloadBits& bits, SequenceSummary& summary) {
    const auto luma = bits.ue();
    const auto chroma = luma ? bits.ue() : std::nullopt;
    if (!chroma || *luma > 7 || *chroma > 7) return false;  // three bits in the records
    summary.bitDepthLumaMinus8 = static_cast<int>(*luma);
    summary.bitDepthChromaMinus8 = static_cast<int>(*chroma);
    return true;
}

// Reads only as far as the bit depths. Emulation prevention bytes have to go first, or the fields
// after one would be read eight bits off.
std::optional<SequenceSummary> summariseH264Sequence(std::span<const std::uint8_t> sps) {
    const auto payload = VideoDecoder::removeEmulationPrevention(sps, 1);
    if (payload.size() < 4) return std::nullopt;
    SequenceSummary summary;
    // Bit 24 follows the profile, constraint flag and level bytes; the size check above leaves at
    // least one byte for the id.
    PayloadBits bits(payload, 24);
    const auto id = bits.ue();
    if (!id || *id > 31) return std::nullopt;
    if (!carriesChromaFormat(payload[0])) return summary;
    const auto chroma = bits.ue();
    if (!chroma || *chroma > 3) return std::nullopt;
    summary.chromaFormat = static_cast<int>(*chroma);
    if (!skipSeparateColourPlane(bits, summary) || !readBitDepths(bits, summary)) return std::nullopt;
    return summary;
}

// Walks the fields in stream order up to the bit depths. Many have variable lengths, so even those
// that aren't kept must be read to find the next one.
std::optional<SequenceSummary> summariseHEVCSequence(std::span<const std::uint8_t> sps) {
    const auto payload = VideoDecoder::removeEmulationPrevention(sps, 2);
    if (payload.size() < 13) return std::nullopt;
    SequenceSummary summary;
    summary.hevcMaxSubLayersMinus1 = payload[0] >> 1 & 7;
    summary.hevcTemporalIdNesting = (payload[0] & 1) != 0;
    if (summary.hevcMaxSubLayersMinus1 > 6) return std::nullopt;
    std::copy_n(payload.begin() + 1, 12, summary.hevcProfileTierLevel.begin());
    // Reading starts after the first byte and the 12 profile, tier and level bytes: 8 + 96 = 104
    // bits, which the 13-byte minimum covers.
    PayloadBits bits(payload, 8 + 96);
    const int subLayers = summary.hevcMaxSubLayersMinus1;
    std::array<bool, 8> profilePresent{}, levelPresent{};
    for (int i = 0; i < subLayers; ++i) {
        const auto flags = bits.bits(2);
        if (!flags) return std::nullopt;
        profilePresent[i] = (*flags & 2) != 0;
        levelPresent[i] = (*flags & 1) != 0;
    }
    // With any sub-layers, the flags are padded to eight pairs: two sub-layers use 4 bits and
    // leave 2 * (8 - 2) = 12 to skip.
    if (subLayers > 0 && !bits.skip(static_cast<std::size_t>(2 * (8 - subLayers)))) return std::nullopt;
    for (int i = 0; i < subLayers; ++i)
        if ((profilePresent[i] && !bits.skip(88)) || (levelPresent[i] && !bits.skip(8))) return std::nullopt;
    const auto id = bits.ue();
    if (!id || *id > 15) return std::nullopt;
    const auto chroma = bits.ue();
    if (!chroma || *chroma > 3) return std::nullopt;
    summary.chromaFormat = static_cast<int>(*chroma);
    if (!skipSeparateColourPlane(bits, summary)) return std::nullopt;
    const auto width = bits.ue();
    const auto height = width ? bits.ue() : std::nullopt;
    const auto window = height ? bits.bits(1) : std::nullopt;
    if (!window) return std::nullopt;
    for (int i = 0; i < (*window ? 4 : 0); ++i)
        if (!bits.ue()) return std::nullopt;
    if (!readBitDepths(bits, summary)) return std::nullopt;
    return summary;
}

void appendBigEndian16(VideoDecoder::Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Builds the record around the sets as they came, emulation prevention bytes included. sps[1] to
// sps[3] exist because summariseH264Sequence has required four payload bytes after the header.
VideoDecoder::Bytes makeAVCC(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
                             const SequenceSummary& summary) {
    // 0xFF is six reserved ones and a length size minus one of 3, matching the 4-byte lengths of
    // lengthPrefixed; 0xE1 is three reserved ones and a count of one sequence parameter set.
    VideoDecoder::Bytes record{1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    appendBigEndian16(record, sps.size());
    record.insert(record.end(), sps.begin(), sps.end());
    record.push_back(1);
    appendBigEndian16(record, pps.size());
    record.insert(record.end(), pps.begin(), pps.end());
    const std::uint8_t profile = sps[1];
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
        // The high bits are reserved ones: 4:2:0 gives 0xFC | 1 = 0xFD, and 10-bit luma below
        // gives 0xF8 | 2 = 0xFA.
        record.push_back(static_cast<std::uint8_t>(0xFC | summary.chromaFormat));
        record.push_back(static_cast<std::uint8_t>(0xF8 | summary.bitDepthLumaMinus8));
        record.push_back(static_cast<std::uint8_t>(0xF8 | summary.bitDepthChromaMinus8));
        record.push_back(0);  // no sequence parameter set extensions
    }
    return record;
}

// The profile, tier and level bytes come from the unescaped payload, while the sets are copied
// whole with their escapes. The chroma format lands at byte 16, where chromaFormat looks for it.
VideoDecoder::Bytes makeHVCC(const std::vector<std::span<const std::uint8_t>>& sets, const SequenceSummary& summary) {
    VideoDecoder::Bytes record{1};
    record.insert(record.end(), summary.hevcProfileTierLevel.begin(), summary.hevcProfileTierLevel.end());
    record.push_back(0xF0);  // min_spatial_segmentation_idc 0
    record.push_back(0x00);
    record.push_back(0xFC);  // parallelismType 0
    record.push_back(static_cast<std::uint8_t>(0xFC | summary.chromaFormat));
    record.push_back(static_cast<std::uint8_t>(0xF8 | summary.bitDepthLumaMinus8));
    record.push_back(static_cast<std::uint8_t>(0xF8 | summary.bitDepthChromaMinus8));
    appendBigEndian16(record, 0);  // avgFrameRate unknown
    // constantFrameRate 0, numTemporalLayers, temporalIdNested, lengthSizeMinusOne 3.
    record.push_back(static_cast<std::uint8_t>((summary.hevcMaxSubLayersMinus1 + 1) << 3 |
                                               (summary.hevcTemporalIdNesting ? 4 : 0) | 3));
    record.push_back(static_cast<std::uint8_t>(sets.size()));
    for (const auto& set : sets) {
        // Complete arrays of one unit each, typed by the unit's header.
        record.push_back(static_cast<std::uint8_t>(0x80 | VideoDecoder::nalUnitType(set, VideoCodec::hevc)));
        appendBigEndian16(record, 1);
        appendBigEndian16(record, set.size());
        record.insert(record.end(), set.begin(), set.end());
    }
    return record;
}

}  // namespace

// Passes views into bytes without copying, so they last only as long as the caller's buffer. Bytes
// before the first start code are ignored, and without a start code unit is never called. For
// example, 00 00 00 01 67 AA 00 00 01 68 gives the units 67 AA and 68.
void VideoDecoder::forEachAnnexBUnit(std::span<const std::uint8_t> bytes,
                                     const std::function<void(std::span<const std::uint8_t>)>& unit) {
    const std::size_t n = bytes.size();
    if (n < 3) return;
    const std::uint8_t* b = bytes.data();
    std::optional<std::size_t> open;
    std::size_t i = 0;
    while (i + 2 < n) {
        if (b[i + 2] > 1) {
            i += 3;  // no start code can end at i + 2, nor begin before it
            continue;
        }
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) {
            ++i;
            continue;
        }
        if (open) {
            std::size_t end = i;
            if (i > *open && b[i - 1] == 0) end = i - 1;  // the first zero of a 4-byte start code
            // Start codes with nothing between them give no unit.
            if (end > *open) unit(bytes.subspan(*open, end - *open));
        }
        open = i + 3;
        i += 3;
    }
    // The last unit runs to the end of the input, with any zeros found there.
    if (open && *open < n) unit(bytes.subspan(*open));
}

std::vector<VideoDecoder::Bytes> VideoDecoder::splitAnnexB(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> units;
    forEachAnnexBUnit(bytes, [&](std::span<const std::uint8_t> unit) { units.emplace_back(unit.begin(), unit.end()); });
    return units;
}

// H.264 keeps the type in the low five bits (0x67 gives 7), HEVC in the six bits above the lowest
// (0x42 gives 33). An empty unit gives 0, which is no parameter set type.
std::uint8_t VideoDecoder::nalUnitType(std::span<const std::uint8_t> unit, Codec codec) {
    if (unit.empty()) return 0;
    return codec == Codec::h264 ? unit[0] & 0x1F : unit[0] >> 1 & 0x3F;
}

// For H.264, 7 and 8 are the sequence and picture parameter sets, 6 and 9 supplemental information
// and the access unit delimiter. HEVC adds a video parameter set at 32. Any type not named here
// counts as a picture.
VideoDecoder::UnitRole VideoDecoder::unitRole(std::uint8_t type, Codec codec) {
    if (codec == Codec::h264) {
        if (type == 7 || type == 8) return UnitRole::parameterSet;
        if (type == 6 || type == 9) return UnitRole::dropped;
    } else {
        if (type >= 32 && type <= 34) return UnitRole::parameterSet;
        if (type == 35 || type == 39 || type == 40) return UnitRole::dropped;
    }
    return UnitRole::picture;
}

// 5 is an H.264 IDR slice; 16 to 21 are HEVC's BLA, IDR and CRA pictures, where decoding can
// start.
bool VideoDecoder::isKeyFrameUnit(std::uint8_t type, Codec codec) {
    return codec == Codec::h264 ? type == 5 : type >= 16 && type <= 21;
}

// This is also the order makeFormatDescription demands of its sets, which it and makeAVCC then
// pick by index.
std::span<const std::uint8_t> VideoDecoder::parameterSetTypes(Codec codec) {
    static constexpr std::uint8_t h264[] = {7, 8};
    static constexpr std::uint8_t hevc[] = {32, 33, 34};
    if (codec == Codec::h264) return h264;
    return hevc;
}

// Puts a 4-byte big-endian length before each unit: one of 5 bytes becomes 00 00 00 05 and its
// bytes. The sizes are summed first so that the sample is allocated once.
VideoDecoder::Bytes VideoDecoder::lengthPrefixed(const std::vector<std::span<const std::uint8_t>>& units) {
    std::size_t size = 0;
    for (const auto& unit : units) size += unit.size() + 4;
    Bytes sample;
    sample.reserve(size);
    for (const auto& unit : units) {
        const auto length = static_cast<std::uint32_t>(unit.size());
        for (int shift = 24; shift >= 0; shift -= 8) sample.push_back(static_cast<std::uint8_t>(length >> shift));
        sample.insert(sample.end(), unit.begin(), unit.end());
    }
    return sample;
}

// Answers a format with code 0, or no format with an FFmpeg error: EINVAL for a wrong number of
// sets, AVERROR_INVALIDDATA for a set of the wrong size or type or a sequence parameter set that
// can't be read.
VideoDecoder::MadeFormat VideoDecoder::makeFormatDescription(
    const std::vector<std::span<const std::uint8_t>>& parameterSets, Codec codec,
    const std::optional<ColourExtensions>& extensions) {
    const auto types = parameterSetTypes(codec);
    if (parameterSets.size() != types.size()) return {std::nullopt, AVERROR(EINVAL)};
    for (std::size_t i = 0; i < types.size(); ++i) {
        const std::size_t headerBytes = codec == Codec::h264 ? 1 : 2;
        // A set needs at least a byte beyond its header, and its size has to fit the record's
        // 16-bit length field. Comparing types by index also rejects sets in the wrong order.
        if (parameterSets[i].size() <= headerBytes || parameterSets[i].size() > 0xFFFF ||
            nalUnitType(parameterSets[i], codec) != types[i])
            return {std::nullopt, AVERROR_INVALIDDATA};
    }
    const auto& sps = parameterSets[codec == Codec::h264 ? 0 : 1];
    const auto summary = codec == Codec::h264 ? summariseH264Sequence(sps) : summariseHEVCSequence(sps);
    if (!summary) return {std::nullopt, AVERROR_INVALIDDATA};
    VideoFormatDescription format;
    format.codec = codec;
    if (codec == Codec::h264)
        format.sampleDescriptionAtoms["avcC"] = makeAVCC(parameterSets[0], parameterSets[1], *summary);
    else
        format.sampleDescriptionAtoms["hvcC"] = makeHVCC(parameterSets, *summary);
    format.bitsPerComponent = 8 + summary->bitDepthLumaMinus8;
    if (extensions)
        for (const auto& [key, value] : *extensions) format.colour[key] = value;
    return {std::move(format), 0};
}

const ColourExtensions& VideoDecoder::defaultColourExtensions() {
    static const ColourExtensions defaults{
        {ColourExtension::colorPrimaries, colorPrimariesITU_R_709_2},
        {ColourExtension::transferFunction, transferFunctionSRGB},
        {ColourExtension::yCbCrMatrix, yCbCrMatrixITU_R_709_2},
    };
    return defaults;
}

// Holds only the keys the format lacks, so adding the result to its colours overrides nothing the
// format already states.
ColourExtensions VideoDecoder::missingColourExtensions(const VideoFormatDescription& format) {
    ColourExtensions missing;
    for (const auto& [key, value] : defaultColourExtensions())
        if (!format.colour.contains(key)) missing.emplace(key, value);
    return missing;
}

// The format's own range wins over fullRangeByDefault, and an unknown bit depth counts as 8-bit.
// Only chroma format 3 picks the second row of the table. Full-range 10-bit 4:2:0 reads
// table[0][1][1], pixelFormatxf20.
std::uint32_t VideoDecoder::pixelFormat(const VideoFormatDescription& format, bool fullRangeByDefault) {
    const bool full = format.fullRangeVideo.value_or(fullRangeByDefault);
    const bool deep = format.bitsPerComponent.value_or(0) >= 9;
    const bool chroma444 = chromaFormat(format) == 3;
    static constexpr std::uint32_t table[2][2][2] = {
        {{pixelFormat420v, pixelFormat420f}, {pixelFormatx420, pixelFormatxf20}},
        {{pixelFormat444v, pixelFormat444f}, {pixelFormatx444, pixelFormatxf44}},
    };
    return table[chroma444][deep][full];
}

// An hvcC record states the chroma format in the low two bits of byte 16; for avcC it is read from
// the sequence parameter set inside.
std::optional<int> VideoDecoder::chromaFormat(const VideoFormatDescription& format) {
    const auto& atoms = format.sampleDescriptionAtoms;
    if (const auto hvcC = atoms.find("hvcC"); hvcC != atoms.end() && hvcC->second.size() >= 17)
        return hvcC->second[16] & 3;
    if (const auto avcC = atoms.find("avcC"); avcC != atoms.end()) return chromaFormat(std::span(avcC->second));
    return std::nullopt;
}

// Byte 5 holds the number of sequence parameter sets in its low five bits, bytes 6 and 7 the
// length of the first, which starts at byte 8. The minimum length of 5 keeps payload[0] valid.
std::optional<int> VideoDecoder::chromaFormat(std::span<const std::uint8_t> avcC) {
    if (avcC.size() <= 8 || (avcC[5] & 0x1F) == 0) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(avcC[6]) << 8 | avcC[7];
    if (avcC.size() < length + 8 || length < 5) return std::nullopt;
    const auto payload = removeEmulationPrevention(avcC.subspan(8, length), 1);
    if (!carriesChromaFormat(payload[0])) return 1;
    std::size_t position = 24;
    // The id itself isn't needed; reading it moves position on to chroma_format_idc.
    if (!readUnsignedExpGolomb(payload, position)) return std::nullopt;
    const auto chroma = readUnsignedExpGolomb(payload, position);
    if (!chroma) return std::nullopt;
    return static_cast<int>(*chroma);
}

// Counts the leading zeros, passes the one bit, then reads as many suffix bits: 00101 has two
// zeros and the suffix 01, so 3 + 1 = 4. position moves only on success.
std::optional<std::uint32_t> VideoDecoder::readUnsignedExpGolomb(std::span<const std::uint8_t> bytes,
                                                                 std::size_t& position) {
    const std::size_t total = bytes.size() * 8;
    auto bitAt = [&](std::size_t at) { return (bytes[at / 8] >> (7 - at % 8)) & 1u; };
    std::size_t at = position;
    int zeros = 0;
    while (at < total && bitAt(at) == 0) {
        ++zeros;
        ++at;
        // At most 30 zeros keep the result to 2^31 - 2, so it also fits an int.
        if (zeros > 30) return std::nullopt;
    }
    if (at >= total) return std::nullopt;
    ++at;  // the one bit
    if (at + static_cast<std::size_t>(zeros) > total) return std::nullopt;
    std::uint32_t suffix = 0;
    for (int i = 0; i < zeros; ++i, ++at) suffix = suffix << 1 | bitAt(at);
    position = at;
    return ((std::uint32_t{1} << zeros) - 1) + suffix;
}

// Drops a 3 that follows two zeros: 00 00 03 01 becomes 00 00 01. The header is left out and its
// bytes don't count towards the zeros; a unit with nothing after it gives an empty payload.
VideoDecoder::Bytes VideoDecoder::removeEmulationPrevention(std::span<const std::uint8_t> unit,
                                                            std::size_t headerBytes) {
    Bytes payload;
    if (unit.size() <= headerBytes) return payload;
    payload.reserve(unit.size() - headerBytes);
    int zeros = 0;
    for (std::size_t i = headerBytes; i < unit.size(); ++i) {
        std::uint8_t byte = unit[i];
        if (byte == 3 && zeros >= 2) {
            if (i + 1 == unit.size()) break;
            // The byte after a dropped 3 is copied unexamined, so 00 00 03 03 keeps its second 3.
            // A zero here starts a new run, so 00 00 03 00 00 03 01 loses both of its 3s.
            byte = unit[++i];
            payload.push_back(byte);
            zeros = byte == 0 ? 1 : 0;
            continue;
        }
        payload.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return payload;
}

}  // namespace tolvane
