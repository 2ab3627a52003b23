// What mirroring costs a real iPhone's apps: which devices it applies to,
// the warning the user sees and the note agents get.
#include <gtest/gtest.h>

#include <functional>

#include "devices/DeviceRecord.h"
#include "engine/MirroredSensors.h"
#include "foundation/Localization.h"

namespace tolvane {
namespace {

TEST(MirroredSensors, OnlyRealPhonesAndTabletsAreLimited) {
    struct Case {
        const char* what;
        std::function<void(DeviceRecord&)> make;
        bool applies;
    } cases[] = {
        {"an iPhone without a product type", [](DeviceRecord&) {}, true},
        {"an iPad", [](DeviceRecord& r) { r.productType = "iPad16,3"; }, true},
        {"a simulator", [](DeviceRecord& r) { r.simulator = SimulatorInfo{}; }, false},
        {"an emulator", [](DeviceRecord& r) { r.emulator = AndroidEmulator{}; }, false},
        {"an Android phone", [](DeviceRecord& r) { r.androidPhone = AndroidPhone{}; }, false},
        {"an Apple Watch", [](DeviceRecord& r) { r.deviceClass = "Watch"; }, false},
        {"an Apple TV", [](DeviceRecord& r) { r.productType = "AppleTV14,1"; }, false},
        {"a headset by class", [](DeviceRecord& r) { r.deviceClass = "RealityDevice"; }, false},
        {"a headset by product", [](DeviceRecord& r) { r.productType = "RealityDevice14,1"; }, false},
    };
    for (const auto& c : cases) {
        DeviceRecord record("00008140-0009F8E7D6C5B4A3", "Kitchen iPhone");
        c.make(record);
        EXPECT_EQ(MirroredSensors::apply(record), c.applies) << c.what;
    }
}

TEST(MirroredSensors, RecordersAndTheirWords) {
    const auto& recorders = MirroredSensors::appleRecorders();
    ASSERT_EQ(recorders.size(), 2u);
    EXPECT_EQ(recorders.at("com.apple.camera"), SensorUsage::camera);
    EXPECT_EQ(recorders.at("com.apple.VoiceMemos"), SensorUsage::microphone);
    EXPECT_FALSE(recorders.count("com.apple.facetime"));
    EXPECT_TRUE(MirroredSensors::opensOverLockScreen("com.apple.camera"));
    EXPECT_FALSE(MirroredSensors::opensOverLockScreen("com.apple.VoiceMemos"));

    const SensorUsage both(SensorUsage::microphone.rawValue | SensorUsage::camera.rawValue);
    EXPECT_EQ(MirroredSensors::sensors(both), "microphone and camera");
    EXPECT_EQ(MirroredSensors::sensors(SensorUsage::microphone), "microphone");
    EXPECT_EQ(MirroredSensors::sensors(SensorUsage()), "camera");
    EXPECT_EQ(MirroredSensors::title(), "Mic and Camera Are Off While Mirroring");
}

TEST(MirroredSensors, MessagesAndAgentNotesByUsage) {
    const SensorUsage both(SensorUsage::microphone.rawValue | SensorUsage::camera.rawValue);
    struct Case {
        SensorUsage usage;
        const char* message;
        std::optional<std::string> note;
    } cases[] = {
        {both,
         "iOS records silence and black video in Clips while it's mirrored. Stop mirroring, then start the recording "
         "again.",
         "Note: iOS turns the microphone and camera off for apps while Kitchen iPhone is mirrored: Clips records "
         "silence and black video, and a recording started now stays silent until it's started again after "
         "mirroring stops. Don't report that as the app's bug; if the task needs the microphone and camera, tell the "
         "user."},
        {SensorUsage::microphone,
         "iOS records silence in Clips while it's mirrored. Stop mirroring, then start the recording again.",
         "Note: iOS turns the microphone off for apps while Kitchen iPhone is mirrored: Clips records silence, and a "
         "recording started now stays silent until it's started again after mirroring stops. Don't report that as "
         "the app's bug; if the task needs the microphone, tell the user."},
        {SensorUsage::camera, "iOS shows black video in Clips while it's mirrored. Stop mirroring to use the camera.",
         "Note: iOS turns the camera off for apps while Kitchen iPhone is mirrored: Clips shows black video until "
         "mirroring stops. Don't report that as the app's bug; if the task needs the camera, tell the user."},
        // No usage: the camera's warning, and no note at all.
        {SensorUsage(), "iOS shows black video in Clips while it's mirrored. Stop mirroring to use the camera.",
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MirroredSensors::message("Clips", c.usage), c.message) << c.usage.rawValue;
        EXPECT_EQ(MirroredSensors::agentNote("Clips", c.usage, "Kitchen iPhone"), c.note) << c.usage.rawValue;
    }

    // The warning is the user's language; the note stays English for agents.
    Localization::setLanguageForTesting("de");
    Localization::addTranslations(
        "de", std::string(Localization::defaultTable),
        {{"iOS records silence in %@ while it's mirrored. Stop mirroring, then start the recording again.",
          "iOS nimmt in %@ Stille auf, solange es gespiegelt wird."}});
    EXPECT_EQ(MirroredSensors::message("Clips", SensorUsage::microphone),
              "iOS nimmt in Clips Stille auf, solange es gespiegelt wird.");
    EXPECT_EQ(MirroredSensors::agentNote("Clips", SensorUsage::microphone, "Kitchen iPhone")->rfind("Note: iOS", 0), 0u);
    Localization::clearTranslations();
    Localization::setLanguageForTesting("");
}

}  // namespace
}  // namespace tolvane
