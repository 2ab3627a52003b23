#pragma once
// Decoding of the device video streams: H.264 and HEVC access units in
// Annex B form in, BGRA pictures out, with the caller's timestamps.
//
// The decoder keeps the stream's latest parameter sets, builds a decoder
// session from them (again whenever one changes, and after a failure at
// most every half second), and decodes on a thread of its own, so the
// caller never waits for a picture; a stream that comes faster than it
// decodes is dropped up to its next key frame rather than queued without
// bound (VideoDecodeQueue). Pictures and failures are told, in order, on a
// second thread that converts each picture while the next decodes:
//
//   auto decoder = std::make_unique<VideoDecoder>(VideoDecoder::Codec::h264);
//   decoder->setOnFrame([surface](auto picture, auto timestamp, bool key) { surface->enqueue(picture, timestamp, key); });
//   decoder->setOnError([engine] { engine->askForKeyFrame(); });
//   decoder->decode(accessUnit, 12.5);
//
// decode and setCodec are called by one thread at a time. The callbacks are
// set once, before the first decode; the decoder is not destroyed from them.
//
// Beside it stand the stateless pieces of bitstream work it relies on:
// splitting Annex B byte streams, telling parameter sets from pictures,
// making format descriptions and reading chroma formats back from them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "media/PixelBuffer.h"
#include "media/VideoFormatDescription.h"

namespace tolvane {

class DispatchQueue;
class VideoDecodeQueue;
class VideoDecodeSession;

class VideoDecoder {
public:
    using Codec = VideoCodec;
    using Bytes = std::vector<std::uint8_t>;
    // A decoded picture ('BGRA'), the timestamp its access unit came with,
    // and whether that unit was a key frame (one that needs no frame before).
    using FrameCallback = std::function<void(std::shared_ptr<const PixelBuffer>, std::optional<double>, bool)>;
    using ErrorCallback = std::function<void()>;

    // Full range is assumed where the stream says nothing of its range when
    // the decoder is made for HEVC, video range when made for H.264.
    explicit VideoDecoder(Codec codec);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    void setOnFrame(FrameCallback callback);
    void setOnError(ErrorCallback callback);

    Codec codec() const { return codec_; }
    // Another codec forgets everything learned from the stream; the same
    // one changes nothing.
    void setCodec(Codec codec);
    // One access unit: NAL units each after a 3- or 4-byte start code.
    void decode(std::span<const std::uint8_t> accessUnit, std::optional<double> timestamp);

    // The format built from the current parameter sets; none before the
    // first complete set or after a failure to build it.
    const std::optional<VideoFormatDescription>& format() const { return format_; }

    // ---- Bitstream work --------------------------------------------------

    enum class UnitRole { parameterSet, dropped, picture };

    // The NAL units of an Annex B byte stream, without their start codes,
    // in stream order. Bytes before the first start code are not a unit.
    static std::vector<Bytes> splitAnnexB(std::span<const std::uint8_t> bytes);
    // The same units, handed to `unit` in place.
    static void forEachAnnexBUnit(std::span<const std::uint8_t> bytes,
                                  const std::function<void(std::span<const std::uint8_t>)>& unit);
    // A unit's type by its header: H.264 the low five bits of the first
    // byte, HEVC bits 1 to 6. Zero for an empty unit.
    static std::uint8_t nalUnitType(std::span<const std::uint8_t> unit, Codec codec);
    // What a decoder does with a unit of that type.
    static UnitRole unitRole(std::uint8_t type, Codec codec);
    // Whether a picture unit of that type decodes without earlier pictures:
    // H.264's IDR slice (5); HEVC's random-access pictures (16 to 21).
    static bool isKeyFrameUnit(std::uint8_t type, Codec codec);
    // The parameter-set types in the order a format takes them: 7, 8 for
    // H.264; 32, 33, 34 for HEVC.
    static std::span<const std::uint8_t> parameterSetTypes(Codec codec);
    // The units joined into one sample, each after its length as a 4-byte
    // big-endian number.
    static Bytes lengthPrefixed(const std::vector<std::span<const std::uint8_t>>& units);

    struct MadeFormat {
        std::optional<VideoFormatDescription> description;
        int status = 0;  // 0 for success, else a negative error number
    };
    // A format from the codec's parameter sets, complete and in the order
    // of parameterSetTypes, tagged with `extensions`.
    static MadeFormat makeFormatDescription(const std::vector<std::span<const std::uint8_t>>& parameterSets,
                                            Codec codec, const std::optional<ColourExtensions>& extensions);
    // Colour primaries and matrix ITU-R 709-2, transfer function sRGB.
    static const ColourExtensions& defaultColourExtensions();
    // The default colour tags that `format` lacks.
    static ColourExtensions missingColourExtensions(const VideoFormatDescription& format);
    // The pixel format of pictures decoded with `format`, from its chroma
    // format, depth and range (`fullRangeByDefault` where it has none).
    static std::uint32_t pixelFormat(const VideoFormatDescription& format, bool fullRangeByDefault);
    // chroma_format_idc (0...3) of the format's "hvcC" record, else of its
    // "avcC" record; none when neither can be read.
    static std::optional<int> chromaFormat(const VideoFormatDescription& format);
    // chroma_format_idc of the first sequence parameter set in an "avcC"
    // record; none for a malformed record.
    static std::optional<int> chromaFormat(std::span<const std::uint8_t> avcC);
    // ue(v) at bit `position` (0 is the top bit of byte 0), which moves past
    // what was read; none when the data ends first or the value does not
    // fit 31 bits.
    static std::optional<std::uint32_t> readUnsignedExpGolomb(std::span<const std::uint8_t> bytes,
                                                              std::size_t& position);
    // A unit's payload after `headerBytes`, without emulation-prevention
    // bytes (a 03 after two zeros); a 03 that ends the unit ends it.
    static Bytes removeEmulationPrevention(std::span<const std::uint8_t> unit, std::size_t headerBytes);

    // Whether this machine's decoder takes HEVC 4:4:4 streams; worked out
    // once per process. Without it the high-quality stream falls back to
    // standard.
    static bool canDecodeHEVC444();

private:
    struct Outputs;
    void rebuild();
    void dropSession();

    Codec codec_;
    const bool fullRangeByDefault_;
    std::shared_ptr<Outputs> outputs_;
    std::optional<VideoFormatDescription> format_;
    std::shared_ptr<VideoDecodeSession> session_;
    std::map<std::uint8_t, Bytes> parameterSets_;
    double rebuildFailedAt_;
    std::unique_ptr<VideoDecodeQueue> queue_;
    std::unique_ptr<DispatchQueue> outputQueue_;
};

}  // namespace tolvane
