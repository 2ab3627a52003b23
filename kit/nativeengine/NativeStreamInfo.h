#pragma once
// What a real device's running screen stream is, as its stream report
// describes it, and the texts the mirror's status shows of it.
#include <cstdint>
#include <optional>
#include <string>

#include "media/NativeQuality.h"
#include "media/VideoFormatDescription.h"

namespace tolvane {

struct NativeStreamInfo {
    NativeQuality quality = NativeQuality::high;  // the profile the device streams
    std::int64_t mode = 0;    // the stream mode number the device reported
    std::int64_t width = 0;   // pixels
    std::int64_t height = 0;  // pixels
    std::int64_t framerate = 0;
    std::int64_t maxBitrate = 0;  // bits per second
    std::string pixelFormat;      // four characters, "420v"
    VideoCodec codec = VideoCodec::hevc;
    std::optional<std::int64_t> displayID;

    bool isHighQuality() const { return quality == NativeQuality::high; }
    // "4:4:4", "4:2:2" or "4:2:0" for the pixel formats that name one.
    std::optional<std::string> chroma() const;
    // The quality's title, the chroma and "up to <n> Mbps" (from 1 Mbps),
    // those present, joined with " · ".
    std::string summary() const;

    bool operator==(const NativeStreamInfo&) const = default;
};

}  // namespace tolvane
