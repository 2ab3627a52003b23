// The stream's texts, and the names and titles of the link and quality
// choices.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "devices/NativeTransport.h"
#include "foundation/EnumTable.h"
#include "foundation/UserDefaults.h"
#include "nativeengine/NativeStreamInfo.h"

namespace tolvane {
namespace {

// Builds a stream whose size and frame rate stay fixed, so the cases below differ only in quality,
// pixel format and bitrate, the three values their expected texts depend on.
NativeStreamInfo nativeStream(NativeQuality quality, std::string pixelFormat, std::int64_t maxBitrate) {
    NativeStreamInfo info;
    info.quality = quality;
    info.width = 1179;
    info.height = 2556;
    info.framerate = 60;
    info.pixelFormat = std::move(pixelFormat);
    info.maxBitrate = maxBitrate;
    return info;
}

TEST(NativeStreamInfo, ChromaAndSummary) {
    struct Case {
        NativeQuality quality;
        const char* pixelFormat;
        std::int64_t maxBitrate;
        std::optional<std::string> chroma;
        const char* summary;
    };
    // The bitrate is cut down to whole megabits, not rounded: 1'999'999 gives "up to 1 Mbps",
    // while 999'999 comes to 0 and drops that part, just as a bitrate of 0 does. A format without
    // a known chroma, such as BGRA or an empty one, leaves out its part together with the
    // separator, so the last case is the quality alone.
    const Case cases[] = {
        {NativeQuality::high, "x444", 50'000'000, "4:4:4", "High \u00B7 4:4:4 \u00B7 up to 50 Mbps"},
        {NativeQuality::high, "444f", 1'999'999, "4:4:4", "High \u00B7 4:4:4 \u00B7 up to 1 Mbps"},
        {NativeQuality::standard, "420f", 999'999, "4:2:0", "Standard \u00B7 4:2:0"},
        {NativeQuality::standard, "420v", 8'000'000, "4:2:0", "Standard \u00B7 4:2:0 \u00B7 up to 8 Mbps"},
        {NativeQuality::high, "xf22", 0, "4:2:2", "High \u00B7 4:2:2"},
        {NativeQuality::high, "BGRA", 20'000'000, std::nullopt, "High \u00B7 up to 20 Mbps"},
        {NativeQuality::standard, "", 0, std::nullopt, "Standard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixelFormat);
        const auto info = nativeStream(c.quality, c.pixelFormat, c.maxBitrate);
        EXPECT_EQ(info.chroma(), c.chroma);
        EXPECT_EQ(info.summary(), c.summary);
        // Follows the chosen quality only: the high cases with 4:2:2 or no known chroma still
        // count as high.
        EXPECT_EQ(info.isHighQuality(), c.quality == NativeQuality::high);
    }
}

TEST(NativeStreamInfo, TransportAndQualityNamesAndTitles) {
    // The order is checked as well as the members, so reordering the table fails here.
    EXPECT_EQ(allCases<NativeTransport>(),
              (std::vector{NativeTransport::automatic, NativeTransport::usb, NativeTransport::wifi}));
    // Raw values match by exact case, so "USB" is no value while "usb" is.
    EXPECT_EQ(fromRawValue<NativeTransport>(std::string_view("USB")), std::nullopt);
    EXPECT_EQ(fromRawValue<NativeTransport>(std::string_view("usb")), NativeTransport::usb);
    EXPECT_EQ(nativeTransportTitle(NativeTransport::automatic), "Automatic");
    EXPECT_EQ(nativeTransportTitle(NativeTransport::usb), "USB Only");
    EXPECT_EQ(nativeTransportTitle(NativeTransport::wifi), "Wi-Fi Only");

    EXPECT_EQ(allCases<NativeQuality>(), (std::vector{NativeQuality::high, NativeQuality::standard}));
    EXPECT_EQ(fromRawValue<NativeQuality>(std::string_view("standard")), NativeQuality::standard);
    EXPECT_EQ(fromRawValue<NativeQuality>(std::string_view("Standard")), std::nullopt);
    EXPECT_EQ(nativeQualityTitle(NativeQuality::high), "High");
    EXPECT_EQ(nativeQualityTitle(NativeQuality::standard), "Standard");

    // Defaults held in memory keep the result independent of what is stored on the machine running
    // the test.
    auto defaults = UserDefaults::inMemory();
    defaults->set("nativeTransport", std::string("USB"));
    // A stored text that matches no raw value falls back to automatic instead of failing; the
    // valid "wifi" set next replaces it and is honoured.
    EXPECT_EQ(preferredNativeTransport(*defaults), NativeTransport::automatic);
    defaults->set("nativeTransport", std::string("wifi"));
    EXPECT_EQ(preferredNativeTransport(*defaults), NativeTransport::wifi);
}

}  // namespace
}  // namespace tolvane
