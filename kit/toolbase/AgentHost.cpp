/*
 * Gives the answers of a host that has no simulators, emulators, mirrors or canvas to offer.
 * Questions get an empty or neutral value, some requests throw an unsupported error with a
 * sentence for the agent, and others do nothing and report nothing. A few defaults build on other
 * virtual methods (recentLockState on isLocked, canUnpair on issue, appInfo on isHeadless), so
 * overriding the one changes the other too. The header forward-declares many of the types returned
 * by value here, so their full definitions have to be included.
 */
#include "toolbase/AgentHost.h"

#include <unistd.h>

#include "android/AndroidDeviceProfile.h"
#include "android/AndroidList.h"
#include "android/AndroidSystemImage.h"
#include "approvals/AgentAppInfo.h"
#include "build/BuildProject.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "engine/DeviceEngine.h"
#include "foundation/TolvaneError.h"
#include "simulator/SimulatorSlimState.h"
#include "viewcapture/ViewHierarchyCapture.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"
#include "webview/WebViewTarget.h"

namespace tolvane {

namespace {

// Being noreturn, this can be the whole body of a method that returns a string or a list, with no
// return statement after it. The code is unsupported, not deviceNotReady, so
// answerUnlessDeviceWent replaces the error when a device the call drove has gone meanwhile.
[[noreturn]] void unavailable(const char* sentence) {
    throw TolvaneError::localized(LocalizedString(sentence), ToolErrorCode::unsupported, false);
}

constexpr const char* noSimulators = "Simulators aren't available here";
constexpr const char* noAndroidEmulators = "Android emulators aren't available here";
constexpr const char* noEmulators = "Emulators aren't available here";
constexpr const char* noAndroidPhones = "Android phones aren't available here";

}  // namespace

std::vector<DeviceRecord> AgentHost::removedDevices() { return {}; }
std::optional<std::string> AgentHost::usbmuxdProblem() { return std::nullopt; }
// Callers have to expect null. noteDrivenDevice records nothing for a null engine, so such a
// device is left out of the check for lost devices.
std::shared_ptr<DeviceEngine> AgentHost::runningEngine(const std::string&) { return nullptr; }
std::optional<bool> AgentHost::isLocked(const DeviceRecord&) { return std::nullopt; }
// The call is virtual: a host that overrides isLocked alone gets its own answer here, at the full
// cost of isLocked on every reading.
std::optional<bool> AgentHost::recentLockState(const DeviceRecord& device) { return isLocked(device); }
std::optional<DeviceRecord> AgentHost::endedRecording(const std::optional<std::string>&,
                                                      const std::optional<std::string>&) {
    return std::nullopt;
}
std::vector<std::string> AgentHost::takeAgentNotices() { return {}; }

SimulatorList AgentHost::simulatorList() { return {}; }
std::vector<std::string> AgentHost::bootSimulator(const std::string&, bool) { unavailable(noSimulators); }
std::optional<SimulatorSlimState> AgentHost::slimState(const std::string&) { return std::nullopt; }
std::vector<std::string> AgentHost::shutDownSimulator(const std::string&) { unavailable(noSimulators); }
std::optional<std::string> AgentHost::idleShutdownNote(const std::string&) { return std::nullopt; }
std::string AgentHost::createSimulator(const SimulatorDeviceType&, const std::optional<SimulatorRuntime>&,
                                       const std::optional<std::string>&, bool, bool) {
    unavailable(noSimulators);
}
bool AgentHost::isAgentSimulator(const std::string&) { return false; }
void AgentHost::deleteSimulator(const std::string&) { unavailable(noSimulators); }

AndroidList AgentHost::androidList() { return {}; }
std::vector<AndroidSystemImage> AgentHost::androidSystemImages() { return {}; }
std::string AgentHost::createEmulator(const AndroidDeviceProfile&, const AndroidSystemImage&, const std::string&) {
    unavailable(noAndroidEmulators);
}
bool AgentHost::isAgentEmulator(const std::string&) { return false; }
std::vector<std::string> AgentHost::androidEmulatorsBeingCreated() { return {}; }
void AgentHost::bootEmulator(const std::string&) { unavailable(noAndroidEmulators); }
std::vector<std::string> AgentHost::shutDownEmulator(const std::string&) { unavailable(noAndroidEmulators); }

bool AgentHost::isMirroringStopped(const DeviceRecord&) { return false; }
void AgentHost::startMirroring(const DeviceRecord&) { unavailable("Starting a mirror isn't available here"); }
std::vector<std::string> AgentHost::stopMirroring(const DeviceRecord&) {
    unavailable("Stopping a mirror isn't available here");
}
void AgentHost::reconnect(const DeviceRecord&) { unavailable("Reconnecting isn't available here"); }
void AgentHost::unpair(const DeviceRecord&) { unavailable("Unpairing isn't available here"); }

// The host's own issue decides: no issue gives true, notTrusted gives false, any other kind gives
// true. Testing for no issue first keeps the empty optional from being dereferenced. True doesn't
// promise that unpair works, since its default throws.
bool AgentHost::canUnpair(const DeviceRecord& device) {
    auto found = issue(device);
    return !found || found->kind() != DeviceIssue::Case::notTrusted;
}

void AgentHost::remove(const DeviceRecord&) { unavailable("Removing devices isn't available here"); }

// The record is ignored and the capture works on the given engine, which the caller has to keep
// alive until this returns.
ViewHierarchySnapshot AgentHost::viewHierarchy(const DeviceRecord&, DeviceEngine& engine, bool pictures) {
    return ViewHierarchyCapture::capture(engine, pictures);
}

void AgentHost::showViewHierarchy(const ViewHierarchySnapshot&, const DeviceRecord&) {}

void AgentHost::openWebInspector(const WebViewTarget&, const DeviceRecord&) {
    throw TolvaneError::localized(LocalizedString("Web Inspector windows aren't available here"),
                                  ToolErrorCode::unsupported, false);
}

std::vector<std::string> AgentHost::bugReportSettings() { return {}; }
std::optional<std::string> AgentHost::mirrorStatus(const DeviceRecord&) { return std::nullopt; }
void AgentHost::openInBrowser(const std::string&) {}
bool AgentHost::isHeadless() { return false; }
// Doesn't consult isHeadless: a host that overrides only that one to return true still says here
// that a user can be asked.
bool AgentHost::canAskUser() { return true; }
AgentAppInfo AgentHost::appInfo() {
    AgentAppInfo info;
    info.version = "?";
    info.build = "?";
    info.headless = isHeadless();
    info.pid = static_cast<std::int32_t>(::getpid());
    return info;
}
AgentAppSettings AgentHost::appSettings() { return {}; }
// The change is dropped without an error, so appSettings goes on returning default values
// afterwards.
void AgentHost::changeAppSettings(const AgentAppSettings::Change&) {}
std::vector<BuildProject> AgentHost::buildProjects() { return {}; }

std::string AgentHost::duplicateEmulator(const DeviceRecord&) { unavailable(noEmulators); }
void AgentHost::wipeEmulatorData(const DeviceRecord&) { unavailable(noEmulators); }
void AgentHost::deleteEmulator(const DeviceRecord&) { unavailable(noEmulators); }
void AgentHost::connectAndroidWiFi(const DeviceRecord&) { unavailable(noAndroidPhones); }
void AgentHost::disconnectAndroidWiFi(const DeviceRecord&) { unavailable(noAndroidPhones); }
void AgentHost::refreshAndroidDevices() {}

// Belongs with exportDiagnostics: a host that overrides only the export still answers false here.
bool AgentHost::canExportDiagnostics() { return false; }
void AgentHost::exportDiagnostics(const std::filesystem::path&) { unavailable("Diagnostics aren't available here"); }
void AgentHost::tryNewerOS(const DeviceRecord&) {}

std::vector<std::string> AgentHost::canvasDeviceUDIDs() { return {}; }
bool AgentHost::isCanvasShown() { return false; }
std::string AgentHost::canvasName() { return "Canvas"; }
// Nothing is kept: after adding two devices canvasDeviceUDIDs is still empty. A host with a canvas
// has to override these methods together.
void AgentHost::addToCanvas(const std::vector<DeviceRecord>&) {}
void AgentHost::removeFromCanvas(const std::vector<DeviceRecord>&) {}
void AgentHost::arrangeCanvas() {}

}  // namespace tolvane
