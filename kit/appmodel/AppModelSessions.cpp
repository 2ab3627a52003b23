// CONTRACT STUB: replaced by the real implementation.
// Device list reconciliation, sessions, start-up, shutdown, tick, watchdog
// and idle shutdown.
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"

namespace tolvane {

void AppModel::select(std::optional<std::string> udid) { selectedUDID_.value_.set(std::move(udid)); }
std::shared_ptr<DeviceSession> AppModel::session(const DeviceRecord&) { return nullptr; }
void AppModel::stopSession(const std::string&, bool) {}
void AppModel::reconcileDevices() {}
void AppModel::start() {
    if (started_) return;
    started_ = true;
    updateMCPServer();
}
void AppModel::shutDown(std::function<void()> finished) {
    shuttingDown_ = true;
    stopMCPServer(std::move(finished));
}

}  // namespace tolvane
