// Parameter sets and decoder-configuration records as a device's stream
// carries them: read as an "avcC" record, as H.264 and HEVC sets for a
// format description (whose record then reads back the same chroma
// format), and as Exp-Golomb codes, which always move forward and stay
// inside the bytes.
#include "fuzz/FuzzSupport.h"
#include "media/VideoDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto chroma = VideoDecoder::chromaFormat(bytes)) fuzz::check(*chroma >= 0, "a chroma format");

    std::size_t position = 0;
    while (true) {
        const std::size_t before = position;
        const auto value = VideoDecoder::readUnsignedExpGolomb(bytes, position);
        if (!value) {
            fuzz::check(position == before, "a failed read moves nothing");
            break;
        }
        fuzz::check(position > before && position <= size * 8, "a read moves forward inside the bytes");
    }

    // The input split in three: the sets of either codec, headers forced.
    const std::size_t third = size / 3;
    std::vector<std::uint8_t> first(data, data + third), second(data + third, data + 2 * third),
        last(data + 2 * third, data + size);
    for (const auto codec : {VideoCodec::h264, VideoCodec::hevc}) {
        std::vector<std::vector<std::uint8_t>> sets;
        if (codec == VideoCodec::h264) {
            sets = {first, second};
            sets[1].insert(sets[1].end(), last.begin(), last.end());
            if (!sets[0].empty()) sets[0][0] = 0x67;
            if (!sets[1].empty()) sets[1][0] = 0x68;
        } else {
            sets = {first, second, last};
            const std::uint8_t headers[] = {0x40, 0x42, 0x44};
            for (std::size_t i = 0; i < 3; ++i)
                if (!sets[i].empty()) sets[i][0] = headers[i];
        }
        const std::vector<std::span<const std::uint8_t>> views(sets.begin(), sets.end());
        const auto made = VideoDecoder::makeFormatDescription(views, codec, VideoDecoder::defaultColourExtensions());
        fuzz::check(made.description.has_value() == (made.status == 0), "a format exactly when the status is 0");
        if (!made.description) continue;
        const auto chroma = VideoDecoder::chromaFormat(*made.description);
        fuzz::check(chroma && *chroma >= 0 && *chroma <= 3, "a made format has a chroma format");
        VideoDecoder::pixelFormat(*made.description, codec == VideoCodec::hevc);
    }
    return 0;
}
