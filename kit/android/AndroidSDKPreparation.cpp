#include "android/ADB.h"
#include "android/AndroidPackageInstalling.h"
#include "android/AndroidRepository.h"

namespace tolvane {

std::optional<std::vector<std::int64_t>> AndroidSDK::installedRevision(const std::string&,
                                                                       const std::filesystem::path&) {
    return std::nullopt;
}
void AndroidSDK::prepareEmulatorSDK(const AndroidSDK&, const std::function<AndroidRepository()>&,
                                    AndroidPackageInstalling&) {}

}  // namespace tolvane
