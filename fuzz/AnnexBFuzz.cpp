// Bytes a device sends as one access unit of its screen video: split into
// NAL units that lie inside the input, in order, none empty, the same in
// place as copied; each typed and sorted by what a decoder does with it,
// and packed into a sample that holds exactly the units with their lengths.
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "media/VideoDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const std::span<const std::uint8_t> bytes(data, size);
    std::vector<std::span<const std::uint8_t>> units;
    const std::uint8_t* after = data;
    VideoDecoder::forEachAnnexBUnit(bytes, [&](std::span<const std::uint8_t> unit) {
        fuzz::check(!unit.empty(), "no empty unit");
        fuzz::check(unit.data() >= after + 3 && unit.data() + unit.size() <= data + size,
                    "a unit lies after a start code, inside the input, after the unit before");
        after = unit.data() + unit.size();
        units.push_back(unit);
    });
    const auto copies = VideoDecoder::splitAnnexB(bytes);
    fuzz::check(copies.size() == units.size(), "copies and units agree in number");
    std::size_t total = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        fuzz::check(copies[i].size() == units[i].size() &&
                        std::memcmp(copies[i].data(), units[i].data(), units[i].size()) == 0,
                    "copies are the units");
        total += units[i].size() + 4;
        for (const auto codec : {VideoCodec::h264, VideoCodec::hevc}) {
            const auto type = VideoDecoder::nalUnitType(units[i], codec);
            fuzz::check(type < (codec == VideoCodec::h264 ? 32 : 64), "a type fits its field");
            VideoDecoder::unitRole(type, codec);
        }
    }
    const auto sample = VideoDecoder::lengthPrefixed(units);
    fuzz::check(sample.size() == total, "a sample holds the units and their lengths");
    return 0;
}
