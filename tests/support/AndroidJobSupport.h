#pragma once
// What tests of emulator creation jobs stand on: an Android package
// installer that holds every download open after its first quarter until
// the download is cancelled, and fails at once a package whose path begins
// "broken", as a server that closes the connection does; and the definition of a
// Pixel 9 emulator on Android 16 with Google Play.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "Deadlines.h"
#include "android/AndroidEmulatorDefinition.h"
#include "android/AndroidInstallItem.h"
#include "android/AndroidPackageInstalling.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"

namespace tolvane::testing {

class HeldAndroidInstaller : public AndroidPackageInstalling {
  public:
    void install(const AndroidInstallItem& item, const std::filesystem::path&, const Progress& progress) override {
        if (item.path.starts_with("broken")) throw TolvaneError("The server closed the connection");
        progress(item.size / 4);
        bool cancelled = false;
        auto wake = this_task::onCancelWake(mutex_, changed_, cancelled);
        std::unique_lock lock(mutex_);
        waitOn(changed_, lock, [&] { return cancelled; });
        throw CancellationError();
    }
    void discard(const AndroidInstallItem&) override {}

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

inline AndroidEmulatorDefinition pixelJobSpec(const std::string& name, const std::string& avd) {
    AndroidEmulatorDefinition spec;
    spec.name = name;
    spec.avdName = avd;
    spec.profile = *AndroidDeviceProfile::named("pixel_9");
    spec.image = AndroidSystemImage(36, 0, AndroidSystemImage::Services::googlePlay, "x86_64");
    return spec;
}

}  // namespace tolvane::testing
