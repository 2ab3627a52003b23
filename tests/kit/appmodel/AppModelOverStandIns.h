#pragma once
// Starts an app model whose devices are the stand-ins' as the app would:
// simulators started and shut down through simctl (their slimming records
// in the test's folder), no clean status bar, recordings saved into the
// folder's Movies, every selected device mirrored.
#include <chrono>
#include <filesystem>
#include <memory>

#include "appmodel/AppModel.h"
#include "appmodel/ScreenMediaService.h"
#include "media/ScreenRecorder.h"
#include "simulator/SimulatorLaunchdStore.h"
#include "simulator/SimulatorLifecycle.h"
#include "simulator/SimulatorSlimCatalog.h"
#include "simulator/SimulatorSlimmer.h"

namespace tolvane::testing {

inline void startOverStandIns(AppModel& model, const std::filesystem::path& folder) {
    model.simulators = std::make_shared<SimctlLifecycle>(std::make_shared<SimulatorSlimmer>(
        SimulatorLaunchdStore(SimulatorLaunchdStore::defaultRoot()), folder / "slim", SimulatorSlimCatalog::simslim()));
    model.statusBarFactory = [](const DeviceEngine&) { return nullptr; };
    const auto movies = folder / "Movies";
    model.media().recordingURL = [movies](const DeviceRecord& device, RecordingFormat format) {
        return ScreenRecorder::defaultURL(device.name, format, std::chrono::system_clock::now(), movies);
    };
    model.setAutoMirror(true);
    model.start();
}

}  // namespace tolvane::testing
