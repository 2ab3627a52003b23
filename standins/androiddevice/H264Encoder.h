#pragma once
// The mirror's video encoder: screen pictures in, H.264 packets out, through
// FFmpeg's libx264 tuned for no delay (every picture gives its packet at
// once, no frame waits for a later one).
#include <cstdint>
#include <memory>
#include <vector>

namespace tolvane::androiddevice {

struct ScreenPicture;

struct EncodedPacket {
    std::vector<std::uint8_t> bytes;
    bool key = false;
};

class H264Encoder {
public:
    // Pictures of any size are scaled to width x height (both even).
    // Throws std::runtime_error when the encoder cannot be opened.
    H264Encoder(int width, int height, int bitRate);
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // The stream's parameter sets (SPS and PPS, Annex B), which a decoder
    // needs before the first picture.
    std::vector<std::uint8_t> configuration() const;
    // The packets of one picture; the first picture is a key frame.
    std::vector<EncodedPacket> encode(const ScreenPicture& picture, std::int64_t microseconds);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int width_;
    int height_;
};

}  // namespace tolvane::androiddevice
