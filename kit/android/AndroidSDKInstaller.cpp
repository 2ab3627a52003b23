#include "android/AndroidSDKInstaller.h"

#include "android/AndroidInstallItem.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

AndroidSDKInstaller::AndroidSDKInstaller(std::filesystem::path downloads) : downloads_(std::move(downloads)) {}
std::filesystem::path AndroidSDKInstaller::defaultDownloads() { return paths::tolvaneCaches() / "AndroidSDK"; }
std::filesystem::path AndroidSDKInstaller::archivePath(const AndroidInstallItem& item) const {
    return downloads_ / (item.sha1 + ".zip");
}
void AndroidSDKInstaller::install(const AndroidInstallItem& item, const std::filesystem::path& sdkRoot,
                                  const Progress& progress) {
    installOnce(item, sdkRoot, progress);
}
void AndroidSDKInstaller::installOnce(const AndroidInstallItem&, const std::filesystem::path&,
                                      const Progress&) const {
    throw TolvaneError("not yet");
}
void AndroidSDKInstaller::discard(const AndroidInstallItem&) {}

}  // namespace tolvane
