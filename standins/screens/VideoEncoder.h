#pragma once
// The virtual devices' video encoder: screen pictures (4 bytes a pixel,
// blue, green, red, unused) in, H.264 or HEVC access units out, through
// FFmpeg's libx264 or libx265 tuned for no delay: every picture gives its
// packet at once, no frame waits for a later one, and key frames come only
// at the start and when asked for.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tolvane::screens {

struct EncodedPacket {
    std::vector<std::uint8_t> bytes;  // Annex B
    bool key = false;
};

class VideoEncoder {
public:
    enum class Codec { H264, Hevc };
    struct Options {
        Codec codec = Codec::H264;
        // Pictures of any size are scaled to width x height (both even).
        int width = 0;
        int height = 0;
        int bitRate = 4'000'000;
        int frameRate = 60;
        // The parameter sets travel once, apart, as configuration(); without
        // it they come in front of every key frame.
        bool globalHeader = false;
        // H.264's constrained baseline profile (no B frames, no CABAC).
        bool baseline = false;
        // The threads the colour conversion and the encoder share: four, a
        // virtual device's share (tests run several devices a core, and an
        // encoder sized to the machine held dozens of threads and hundreds
        // of MB for each mirror). The conversion runs before the encoding,
        // never beside it: it takes half, as does x264; x265, which does
        // many times x264's work for a picture, takes them all. 0: as many
        // as each picks for this machine. With one, the same pictures
        // always give the same stream.
        int threads = 4;
    };

    // Throws std::runtime_error when the encoder cannot be opened.
    explicit VideoEncoder(const Options& options);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // With globalHeader: the stream's parameter sets (Annex B).
    std::vector<std::uint8_t> configuration() const;
    // The packets of one picture; the first picture, and one encoded with
    // `key`, is a key frame.
    std::vector<EncodedPacket> encode(int width, int height, std::span<const std::uint8_t> pixels,
                                      std::int64_t microseconds, bool key = false);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int width_;
    int height_;
};

}  // namespace tolvane::screens
