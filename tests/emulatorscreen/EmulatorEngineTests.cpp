// An Android engine made for a running emulator of the stand-in SDK: the
// emulator program (a virtual phone with its console, adb on the real adb
// server and its grpc++ screen service behind a token) mirrors through its
// own gRPC stream, and what the engine shows follows the emulator's screen.
#include <gtest/gtest.h>

#include "MirrorPictures.h"
#include "StandInEmulator.h"
#include "TestSupport.h"
#include "androidengine/AndroidEngine.h"
#include "devices/AndroidEmulator.h"
#include "devices/DeviceRecord.h"
#include "foundation/UserDefaults.h"
#include "mirror/SampleBufferSurface.h"

using namespace tolvane;
using namespace tolvane::testing;

TEST(EmulatorEngine, MirrorsARunningEmulatorThroughItsOwnScreenStream) {
    EmulatorMachine machine;
    machine.writeAVD();
    StandInEmulator running(machine);
    ASSERT_TRUE(running.waitForBoot());
    TempDir local;
    auto defaults = UserDefaults::inMemory();
    useServerPlaceholder(local, *defaults);
    UserDefaults::setStandardForTesting(defaults);

    AndroidEmulator facts;
    facts.avdName = "Pixel_9_API_35";
    facts.name = "Pixel 9 API 35";
    facts.serial = running.serial();
    facts.state = AndroidEmulator::State::booted;
    auto engine = AndroidEngine::make(DeviceRecord(facts));
    engine->setOnStatusChange([](const EngineStatus&) {});
    engine->start();
    EXPECT_EQ(engine->status().phase, EngineStatus::Phase::streaming) << engine->status().message;
    EXPECT_EQ(engine->status().mirrorPath, "emulator gRPC");
    ASSERT_TRUE(waitUntil([&] { return engine->video()->latest() != nullptr; }, std::chrono::seconds(20)));
    const auto first = engine->video()->latest();
    EXPECT_EQ(first->width, 1080);
    EXPECT_EQ(first->height, 2424);

    // A key the emulator takes changes its screen, and a new picture follows.
    machine.adb.run({"-s", running.serial(), "shell", "am", "start", "-n", "com.vantorel.tolvane.testapp/.MainActivity"});
    EXPECT_TRUE(waitUntil([&] { return engine->video()->latest() != first; }, std::chrono::seconds(20)));

    engine->stop();
    EXPECT_TRUE(engine->released(10));
    UserDefaults::setStandardForTesting(nullptr);
}
