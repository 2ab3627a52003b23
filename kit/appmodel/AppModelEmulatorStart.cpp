// Starting Android emulators for the user or an agent, and following the
// boot to its end.
#include "appmodel/AppModel.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

void AppModel::startEmulator(const std::string&, bool, bool) {
    throw TolvaneError("Android emulators aren't available here");
}

void AppModel::launchEmulator(const std::string&, bool, bool, bool) {
    throw TolvaneError("Android emulators aren't available here");
}

}  // namespace tolvane
