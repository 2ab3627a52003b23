#include "nativeengine/NativeStreamInfo.h"

#include <array>
#include <string_view>
#include <vector>

#include "foundation/Localization.h"

namespace tolvane {

namespace {

struct ChromaFormats {
    std::string_view chroma;
    std::array<std::string_view, 4> formats;
};

constexpr std::array<ChromaFormats, 3> chromaTable{{
    {"4:4:4", {"444f", "444v", "xf44", "x444"}},
    {"4:2:2", {"422f", "422v", "xf22", "x422"}},
    {"4:2:0", {"420f", "420v", "xf20", "x420"}},
}};

}  // namespace

std::optional<std::string> NativeStreamInfo::chroma() const {
    for (const auto& row : chromaTable)
        for (const auto format : row.formats)
            if (pixelFormat == format) return std::string(row.chroma);
    return std::nullopt;
}

std::string NativeStreamInfo::summary() const {
    std::vector<std::string> parts{nativeQualityTitle(quality)};
    if (auto text = chroma()) parts.push_back(*text);
    if (maxBitrate >= 1'000'000)
        // Translator's note: mirror stream bitrate.
        parts.push_back(Localization::lookup({"up to %@ Mbps", {std::to_string(maxBitrate / 1'000'000)}}));
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += " \u00B7 ";
        joined += part;
    }
    return joined;
}

}  // namespace tolvane
