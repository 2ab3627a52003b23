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
#include "appmodel/EmulatorCreationService.h"

namespace tolvane {

// Fills in whichever Android services are still unset and keeps those already provided, so a
// second call replaces nothing. The installer and the SDK lookup are settled first because the
// emulator lifecycle and the creator are both built from them.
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
        // The creator gets its time as seconds in a double, taken from the model's monotonic
        // clock, which the closure holds by its own copy.
        creator = AndroidEmulatorCreator::make(installer, locate, [clock = clock_] {
            return std::chrono::duration<double>(clock->monotonic().time_since_epoch()).count();
        });
        // Runs only for a creator made here, once it is in place.
        emulatorCreation_->receiveFinishedJobs();
    }
}

}  // namespace tolvane
