#include "sidebar/SimulatorStartState.h"

#include "common/Spring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "registry/DeviceRegistry.h"
#include "simulator/IdleShutdown.h"

namespace tolvane::SimulatorStartState {

Facts read(const AppModel& model, const DeviceRecord& device) {
    Facts facts;
    facts.starting = model.simulatorsStarting().get().contains(device.udid.text());
    facts.stopping = model.simulatorsStopping().get().contains(device.udid.text());
    if (const auto found = model.sessions().find(device.udid.text());
        found != model.sessions().end() && found->second) {
        facts.hasSession = true;
        facts.sessionWaiting = found->second->isWaitingForFirstPicture();
    }
    facts.canStartEmulators = model.registry()->androidList().canStartEmulators;
    const auto& idle = model.idleShutDowns().get();
    if (const auto found = idle.find(device.udid.text()); found != idle.end())
        facts.idleMinutes = found->second;
    return facts;
}

bool isBooting(const DeviceRecord& device, const Facts& facts) {
    if (facts.starting) return true;
    if (device.emulator) {
        switch (device.emulator->state) {
            case AndroidEmulator::State::shutdown: return false;
            case AndroidEmulator::State::booting: return true;
            case AndroidEmulator::State::booted: break;
        }
    } else {
        if (!device.simulator) return false;
        if (device.simulator->state == SimulatorState::booting) return true;
        if (device.simulator->state != SimulatorState::booted) return false;
    }
    // It runs: it still counts as starting until its session has a picture.
    return !facts.hasSession || facts.sessionWaiting;
}

bool isShuttingDown(const DeviceRecord& device, const Facts& facts) {
    if (facts.stopping) return true;
    if (device.emulator) return false;
    return device.simulator && device.simulator->state == SimulatorState::shuttingDown;
}

bool isWide(const DeviceRecord& device) {
    return device.isTV() || (device.emulator && device.emulator->isAndroidTV) ||
           (device.androidPhone && device.androidPhone->tvBuild) || device.isVision();
}

Shows shows(const DeviceRecord& device, const Facts& facts) {
    const bool shuttingDown = isShuttingDown(device, facts);
    if (device.emulator && device.emulator->notInADB && !shuttingDown) return Shows::issue;
    if (isBooting(device, facts)) return Shows::booting;
    if (shuttingDown) return Shows::shuttingDown;
    if (device.isEmulator() && !facts.canStartEmulators) return Shows::emulatorMissing;
    return Shows::shutDown;
}

double pictureHeight(bool booting, bool wide, double width, double height) {
    // A wide picture is about 1.73 times as wide as it is high.
    constexpr double wideAspect = 1.73;
    if (booting) {
        double shown = std::min(0.8 * height, 760.0);
        if (wide) shown = std::min(shown, 0.8 * width / wideAspect);
        return shown;
    }
    double shown = std::min(0.4 * height, 300.0);
    if (wide) shown = std::min(shown, 0.5 * width / wideAspect);
    return shown;
}

std::string kindLine(const DeviceRecord& device) {
    const std::string platform = device.platformName();
    const std::string version = device.osVersion.value_or(std::string());
    // Translators: a virtual device's platform and OS version, as in
    // "Android 16 Emulator" and "iOS 27.0 Simulator".
    if (device.isEmulator()) return Localization::lookup({"%@ %@ Emulator", {platform, version}});
    return Localization::lookup({"%@ %@ Simulator", {platform, version}});
}

std::optional<std::string> idleNote(const DeviceRecord& device, const Facts& facts) {
    if (!facts.idleMinutes || isShuttingDown(device, facts)) return std::nullopt;
    return Localization::lookup({"Shut down after %@ unused to free memory.", {IdleShutdown::title(*facts.idleMinutes)}});
}

double springProgress(double seconds) { return Spring{0.5, 0.85}.progress(seconds); }

}  // namespace tolvane::SimulatorStartState
