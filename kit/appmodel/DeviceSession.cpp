// CONTRACT STUB: replaced by the real implementation.
#include "appmodel/DeviceSession.h"

#include "engine/DeviceEngine.h"

namespace tolvane {

DeviceSession::DeviceSession(DeviceRecord device, std::shared_ptr<DeviceEngine> engine)
    : udid(device.udid), engine(std::move(engine)), device_(std::move(device)) {}
DeviceSession::~DeviceSession() = default;
std::shared_ptr<DeviceSession> DeviceSession::make(DeviceRecord device, std::shared_ptr<DeviceEngine> engine) {
    return std::shared_ptr<DeviceSession>(new DeviceSession(std::move(device), std::move(engine)));
}
void DeviceSession::setDevice(DeviceRecord device) { device_.value_.set(std::move(device)); }
void DeviceSession::start(std::shared_ptr<DeviceEngine>, std::shared_future<void>) { engine->start(); }
void DeviceSession::stop() {
    stopped_ = true;
    engine->stop();
}
std::shared_future<void> DeviceSession::statusBarRestoration() const { return {}; }
void DeviceSession::setCleanStatusBarEnabled(bool enabled) { cleanStatusBarEnabled_.value_.set(enabled); }
void DeviceSession::applyCleanStatusBar() {}
void DeviceSession::setLastAgentAction(WallTime at) { lastAgentAction_.value_.set(at); }
void DeviceSession::showActionWarning(const std::string&, const std::exception&) {}
bool DeviceSession::acceptsInput() const { return false; }
bool DeviceSession::isInTrouble() const { return false; }
std::string DeviceSession::statusText() const { return {}; }
bool DeviceSession::isAgentDriving(WallTime) const { return false; }
std::optional<std::string> DeviceSession::liveDurationText(WallTime) const { return std::nullopt; }

}  // namespace tolvane
