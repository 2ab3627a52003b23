// Creating Android emulators, and duplicating, wiping and deleting their AVDs.
#include "appmodel/AppModel.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

void AppModel::createEmulator(const AndroidEmulatorSpec&, const std::vector<AndroidInstallItem>&,
                              const std::map<std::string, std::string>&, bool) {
    throw TolvaneError("Android emulators aren't available here");
}
std::string AppModel::createEmulator(const AndroidDeviceProfile&, const AndroidSystemImage&, const std::string&) {
    throw TolvaneError("Android emulators aren't available here");
}
std::vector<std::string> AppModel::emulatorJobs() const { return {}; }
void AppModel::cancelEmulatorCreation(const std::string&) {}
bool AppModel::isStartingOrStopping(const std::string&) const { return false; }
AppModel::ShutDownEmulator AppModel::requireEmulatorShutDown(const std::string&) const { return {}; }
std::string AppModel::duplicateEmulator(const std::string&) { throw TolvaneError("Android emulators aren't available here"); }
void AppModel::wipeEmulatorData(const std::string&) { throw TolvaneError("Android emulators aren't available here"); }
void AppModel::deleteEmulator(const std::string&) { throw TolvaneError("Android emulators aren't available here"); }
void AppModel::requestDuplicateEmulator(const std::string&) {}
void AppModel::requestWipeEmulatorData(const std::string&) {}
void AppModel::requestDeleteEmulator(const std::string&) {}

}  // namespace tolvane
