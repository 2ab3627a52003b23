// Sessions of Android devices in the app model: a restart hands what the
// session changed on the phone to the next engine, and only a stop that
// ends the mirror puts it back.
#include "AppModelLifecycleHarness.h"
#include "ScriptedADB.h"
#include "StandardDefaults.h"
#include "android/AndroidSettingsMemory.h"
#include "androidengine/AndroidEngine.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

DeviceRecord cabledPhone() {
    AndroidPhone phone;
    phone.id = "R58M12345";
    phone.deviceName = "Kim's Pixel";
    phone.androidVersion = "15";
    phone.links = {AndroidPhone::Link{true, std::string("R58M12345"), AndroidPhone::State::online}};
    return DeviceRecord(phone);
}

std::optional<AndroidAnimationScaleMemory::Scales> rememberedScales(const std::string& udid) {
    std::optional<AndroidAnimationScaleMemory::Scales> scales;
    AndroidAnimationScaleMemory::withShared(
        [&](AndroidAnimationScaleMemory& memory) { scales = memory.recall(udid); });
    return scales;
}

}  // namespace

TEST_F(AppModelLifecycleFixture, AnAndroidSessionThatRestartsLeavesItsSettingsAndOneThatStopsPutsThemBack) {
    auto memories = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{memories};

    // The phone's scales read as slowed; everything but the settings fails,
    // so no mirror starts.
    TempDir folder;
    const auto sdk = scriptedADB(folder,
                                 "case \"$*\" in *'settings get global'*) printf '5\\n5\\n5\\n' ;; "
                                 "*'settings put global'*) exit 0 ;; *) exit 1 ;; esac");
    std::vector<std::shared_ptr<AndroidEngine>> made;
    model->engineFactory = [&](const DeviceRecord& record) -> std::shared_ptr<DeviceEngine> {
        AndroidEngine::Parts parts;
        parts.sdk = sdk;
        made.push_back(AndroidEngine::make(record, parts));
        return made.back();
    };
    const auto phone = cabledPhone();
    registry->store(phone);
    AndroidAnimationScaleMemory::withShared(
        [&](AndroidAnimationScaleMemory& memory) { memory.remember({1, 1, 1}, phone.udid.text()); });

    ASSERT_TRUE(model->session(phone));
    model->restartSession(phone.udid.text());
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[0]->released(30));
    EXPECT_EQ(callsMatching(folder, "settings put"), 0u);
    EXPECT_NE(rememberedScales(phone.udid.text()), std::nullopt);

    model->stopSession(phone.udid.text(), false);
    EXPECT_TRUE(made[1]->released(30));
    EXPECT_EQ(callsMatching(folder, "settings put global window_animation_scale 1"), 1u);
    EXPECT_EQ(rememberedScales(phone.udid.text()), std::nullopt);
}

TEST_F(AppModelLifecycleFixture, WithoutAFactoryAnAndroidDeviceGetsAnAndroidEngine) {
    model->engineFactory = nullptr;
    TempDir sdk;  // an SDK without adb: the engine starts and fails at once
    ScopedEnv home{"ANDROID_HOME", sdk.path().string()};
    const auto phone = cabledPhone();
    registry->store(phone);
    auto session = model->session(phone);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->engine->kind(), EngineKind::android);
    model->stopSession(phone.udid.text(), false);
}
