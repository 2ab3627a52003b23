#pragma once
// What a video decoder knows of an H.264 or HEVC stream before its first
// picture: the codec, the decoder-configuration record ("avcC" or "hvcC",
// ISO/IEC 14496-15) that carries the stream's parameter sets, and the
// format's extensions (colour tags, range, bits per component). A decoder
// session is opened from it; see VideoDecoder::makeFormatDescription.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

enum class VideoCodec { hevc, h264 };

// "HEVC" or "H.264", as messages name the codec.
const char* videoCodecLabel(VideoCodec codec);

// The colour tags a format can carry.
enum class ColourExtension { colorPrimaries, transferFunction, yCbCrMatrix };
using ColourExtensions = std::map<ColourExtension, std::string>;

// Values of the colour tags.
inline constexpr const char* colorPrimariesITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* transferFunctionSRGB = "IEC_sRGB";
inline constexpr const char* yCbCrMatrixITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* yCbCrMatrixITU_R_601_4 = "ITU_R_601_4";

struct VideoFormatDescription {
    VideoCodec codec = VideoCodec::h264;
    // Sample-description atoms by name ("avcC", "hvcC"), each the bytes of
    // a decoder-configuration record with 4-byte unit lengths.
    std::map<std::string, std::vector<std::uint8_t>> sampleDescriptionAtoms;
    // What the format says of its range and depth; none when it says nothing.
    std::optional<bool> fullRangeVideo;
    std::optional<int> bitsPerComponent;
    ColourExtensions colour;

    bool operator==(const VideoFormatDescription&) const = default;
};

// Pixel formats of decoded pictures (four-character codes, first character
// in the most significant byte), all bi-planar Y'CbCr.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}
inline constexpr std::uint32_t pixelFormat420v = fourCharCode("420v");  // 8-bit 4:2:0, video range
inline constexpr std::uint32_t pixelFormat420f = fourCharCode("420f");  // 8-bit 4:2:0, full range
inline constexpr std::uint32_t pixelFormatx420 = fourCharCode("x420");  // 10-bit 4:2:0, video range
inline constexpr std::uint32_t pixelFormatxf20 = fourCharCode("xf20");  // 10-bit 4:2:0, full range
inline constexpr std::uint32_t pixelFormat444v = fourCharCode("444v");  // 8-bit 4:4:4, video range
inline constexpr std::uint32_t pixelFormat444f = fourCharCode("444f");  // 8-bit 4:4:4, full range
inline constexpr std::uint32_t pixelFormatx444 = fourCharCode("x444");  // 10-bit 4:4:4, video range
inline constexpr std::uint32_t pixelFormatxf44 = fourCharCode("xf44");  // 10-bit 4:4:4, full range

// Whether a pixel format of the table above is full range.
bool isFullRangeVideoFormat(std::uint32_t pixelFormat);

}  // namespace tolvane
