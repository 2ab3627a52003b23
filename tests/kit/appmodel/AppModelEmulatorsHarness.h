#pragma once
// What the tests of the app model's emulator operations stand on: the
// simulators fixture with an emulator lifecycle that notes every call in
// order, boots that wait for the test's answer (and end on cancellation as
// the real boot wait does), and an Android listing the test answers.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AppModelSimulatorsHarness.h"
#include "android/AndroidLifecycle.h"

namespace tolvane::testing {

// Calls are noted as "start <avd>", "wait <avd>", "shutdown <avd> <serial or ->"
// and "restart adb".
class ScriptedEmulators : public AndroidLifecycle, public NotedCalls {
public:
    // A start that launched its emulator leaves it running as launched,
    // until it is shut down; one cancelled in `whileStarting` has launched
    // it too, as a real one cut during its first checks has.
    bool start(const std::string& avd) override {
        note("start " + avd);
        if (whileStarting) whileStarting();
        if (this_task::isCancelled()) {
            launched_ = true;
            throw CancellationError();
        }
        if (startFails) throw TolvaneError("The emulator quit at once.");
        if (startedNow) launched_ = true;
        return startedNow;
    }
    bool runsAsLaunched(const std::string&) const override { return launched_; }
    std::string waitUntilBooted(const std::string& avd, double) override {
        note("wait " + avd);
        return boots.call(avd);
    }
    void shutdown(const std::string& avd, const std::optional<std::string>& serial) override {
        note("shutdown " + avd + " " + serial.value_or("-"));
        if (shutdownFails) throw TolvaneError("The emulator is still running.");
        launched_ = false;
    }
    void restartADB() override {
        note("restart adb");
        if (restartFails) throw TolvaneError("adb didn't start again.");
    }

    bool startedNow = true;
    bool startFails = false;
    std::function<void()> whileStarting;
    bool shutdownFails = false;
    bool restartFails = false;
    // Each boot wait, labelled with its AVD; answered with the adb serial.
    ScriptedCalls<std::string> boots;

private:
    std::atomic<bool> launched_{false};

};

inline AndroidEmulator harnessEmulator(const std::string& avd, AndroidEmulator::State state,
                                       std::optional<std::string> serial = std::nullopt,
                                       const std::string& name = "Pixel 9") {
    AndroidEmulator emulator;
    emulator.avdName = avd;
    emulator.name = name;
    emulator.deviceName = "pixel_9";
    emulator.osVersion = "16";
    emulator.apiLevel = 36;
    emulator.state = state;
    emulator.serial = std::move(serial);
    return emulator;
}

struct AppModelEmulatorsFixture : AppModelSimulatorsFixture {
    std::shared_ptr<ScriptedEmulators> emulatorOps = std::make_shared<ScriptedEmulators>();
    std::shared_ptr<FakeAndroidSource> android = std::make_shared<FakeAndroidSource>();

    void adjustSources(DeviceRegistry::Sources& sources) override {
        AppModelSimulatorsFixture::adjustSources(sources);
        sources.androidSource = android;
    }
    void SetUp() override {
        AppModelSimulatorsFixture::SetUp();
        model->emulators = emulatorOps;
        android->listing.answerAll(AndroidList{});
    }
    void closeScripts() override {
        AppModelSimulatorsFixture::closeScripts();
        emulatorOps->boots.close();
        android->listing.close();
    }
    void TearDown() override {
        emulatorOps->boots.close();
        android->listing.close();
        // A boot nobody waits for has a watcher that ends it on the main
        // thread: served here, or it would still wait for the main thread
        // as the test's process ends under it.
        EXPECT_TRUE(serveUntil([&] { return !model || model->emulatorBoots.empty(); })) << "a boot still runs";
        AppModelSimulatorsFixture::TearDown();
    }

    // The registry's Android list now, and what every later listing answers.
    void showEmulators(std::vector<AndroidEmulator> emulators) {
        AndroidList list;
        list.emulators = std::move(emulators);
        list.hasADB = true;
        list.canStartEmulators = true;
        registry->applyAndroidList(list);
        android->listing.answerAll(list);
    }
    // What later listings answer, while the registry keeps its list.
    void listEmulatorsLater(std::vector<AndroidEmulator> emulators) {
        AndroidList list;
        list.emulators = std::move(emulators);
        list.hasADB = true;
        list.canStartEmulators = true;
        android->listing.answerAll(list);
    }
    // The text the blocking work failed with; empty when it didn't fail.
    template <class Work>
    std::string failure(Work&& work) {
        try {
            offMain(std::forward<Work>(work));
        } catch (const TolvaneError& error) {
            return error.message();
        }
        return {};
    }
    bool starting(const std::string& udid) { return model->simulatorsStarting().get().contains(udid); }
    bool stopping(const std::string& udid) { return model->simulatorsStopping().get().contains(udid); }
};

}  // namespace tolvane::testing
