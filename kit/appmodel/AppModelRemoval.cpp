// What the model itself forgets of a device that leaves the app: whether
// this app started it, whether the idle shutdown stopped it, and its last use.
#include "appmodel/AppModel.h"

namespace tolvane {

void AppModel::forgetIdleBookkeeping(const std::string& udid) {
    if (startedHere_.get().contains(udid)) {
        auto started = startedHere_.get();
        started.erase(udid);
        setStartedHere(std::move(started));
    }
    auto shutDowns = idleShutDowns_.get();
    shutDowns.erase(udid);
    setIdleShutDowns(std::move(shutDowns));
    lastUsed.erase(udid);
}

}  // namespace tolvane
