// The video the session delivers: every access unit is counted, and video
// in a codec the engine doesn't decode is dropped with one line in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "LoggedErrors.h"
#include "RecordingBridge.h"
#include "ScopedManualClock.h"
#include "devices/DeviceRecord.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

TEST(NativeEnginePicture, VideoInAnUnknownCodecIsCountedAndDroppedWithOneLogLine) {
    tolvane::testing::ScopedManualClock clock;
    DeviceRecord record("00008140-0007A7B7C7D7E7F7", "Attic iPhone");
    NativeEngine::Parts parts;
    parts.bridge = tolvane::testing::RecordingBridge().table();
    auto engine = NativeEngine::make(record, NativeTransport::usb, NativeQuality::high, std::move(parts));
    EXPECT_EQ(engine->bytesPerSecond(), 0);

    tolvane::testing::LoggedErrors errors;
    const std::vector<std::uint8_t> unit(100, 0x42);
    engine->receiveVideo(unit, 1000, 3);
    engine->receiveVideo(unit, 4000, 3);
    engine->receiveVideo(std::vector<std::uint8_t>(50, 0x17), 7000, 9);
    EXPECT_EQ(errors.lines(), std::vector<std::string>{"[" + record.logTag() +
                                                       "] native: video in codec 3, which this build doesn't "
                                                       "decode: dropped"});
    EXPECT_EQ(engine->bytesPerSecond(), 250);
    clock->advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(engine->bytesPerSecond(), 0);
    EXPECT_EQ(engine->video()->frameSerial(), 0u);
}

}  // namespace
}  // namespace tolvane
