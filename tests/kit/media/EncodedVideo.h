#pragma once
// Real H.264 and HEVC streams for the decoder's tests, made with FFmpeg's
// encoders (x264, x265): access units in Annex B form, one a picture.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

struct EncodedVideo {
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> accessUnits;
};

struct VideoRecipe {
    std::string encoder = "libx264";  // or "libx265"
    int width = 128;
    int height = 96;
    int frames = 6;
    bool chroma444 = false;
    bool lossless = false;
    int keyFrameInterval = 1000;  // pictures from one key frame to the next
};

// The pictures: a left half of grey, a right half of red, and a bright
// square moving right four pixels a picture. With 4:4:4 every other column
// of the red half is blue instead. None when the encoder is missing.
std::optional<EncodedVideo> encodeVideo(const VideoRecipe& recipe);

// Whether FFmpeg here has the encoder.
bool hasEncoder(const std::string& name);

}  // namespace tolvane::testing
