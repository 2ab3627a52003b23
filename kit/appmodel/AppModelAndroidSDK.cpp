// The Android services the app runs with: the emulator lifecycle, the
// creator of new emulators and the platform-tools installer they share.
#include <chrono>

#include "android/ADB.h"
#include "android/AndroidEmulatorCreator.h"
#include "android/AndroidPackageInstalling.h"
#include "android/AndroidRepository.h"
#include "android/AndroidSDKInstaller.h"
#include "android/EmulatorLifecycle.h"
#include "appmodel/AndroidSDKService.h"
#include "appmodel/AppModel.h"
#include "appmodel/AppModelLifecycle.h"
#include "appmodel/EmulatorCreationService.h"
#include "foundation/MainQueue.h"

namespace tolvane {

void AppModel::makeAndroidServices() {
    std::shared_ptr<AndroidPackageInstalling> installer = androidSDK_->toolsInstaller;
    if (!installer) installer = std::make_shared<AndroidSDKInstaller>(AndroidSDKInstaller::defaultDownloads());
    if (!androidSDK_->toolsInstaller) androidSDK_->toolsInstaller = installer;
    std::function<AndroidSDK()> locate = androidSDK_->locateSDK;
    if (!locate) locate = [] { return AndroidSDK::locate(); };
    if (!emulators)
        emulators = std::make_shared<EmulatorLifecycle>(installer, [] { return AndroidRepository::fetch(); }, locate);
    auto& creator = emulatorCreation_->creator;
    if (!creator) {
        creator = AndroidEmulatorCreator::make(installer, locate, [clock = clock_] {
            return std::chrono::duration<double>(clock->monotonic().time_since_epoch()).count();
        });
        // The creator hands a finished job over on a task of its own.
        std::weak_ptr<int> alive = lifecycle().alive;
        creator->setOnReady([this, alive](const AndroidEmulatorCreator::Job& job) {
            bool present = false;
            MainQueue::sync([&] { present = !alive.expired(); });
            if (present) emulatorCreation_->emulatorCreated(job);
        });
    }
}

}  // namespace tolvane
