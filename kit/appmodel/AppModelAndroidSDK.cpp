// The Android services the app runs with; Google's Android SDK list, read at
// most once an hour and once at a time for every caller, and the install of
// the platform tools (adb) from it.
#include <algorithm>
#include <chrono>

#include "android/ADB.h"
#include "android/AndroidEmulatorCreator.h"
#include "android/AndroidInstallItem.h"
#include "android/AndroidLicenses.h"
#include "android/AndroidPackageInstalling.h"
#include "android/AndroidRepository.h"
#include "android/AndroidSDKInstaller.h"
#include "android/EmulatorLifecycle.h"
#include "appmodel/AppModel.h"
#include "appmodel/AppModelLifecycle.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/MCPErrorInfo.h"
#include "platform/Trash.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// A list read this recently is read again only after a failure.
constexpr std::chrono::seconds androidListLifetime{3600};

}  // namespace

void AppModel::installAndroidDefaults() {
    fetchAndroidRepository = [] { return AndroidRepository::fetch(); };
    locateAndroidSDK = [] { return AndroidSDK::locate(); };
    avdHome = [this] { return (locateAndroidSDK ? locateAndroidSDK() : AndroidSDK::locate()).avdHome; };
    moveToTrash = [](const std::filesystem::path& item) { trash::moveToTrash(item); };
}

void AppModel::makeAndroidServices() {
    std::shared_ptr<AndroidPackageInstalling> installer = androidToolsInstaller;
    if (!installer) installer = std::make_shared<AndroidSDKInstaller>(AndroidSDKInstaller::defaultDownloads());
    if (!androidToolsInstaller) androidToolsInstaller = installer;
    auto locate = locateAndroidSDK ? locateAndroidSDK : [] { return AndroidSDK::locate(); };
    if (!emulators)
        emulators = std::make_shared<EmulatorLifecycle>(installer, [] { return AndroidRepository::fetch(); }, locate);
    if (!androidCreator) {
        androidCreator = AndroidEmulatorCreator::make(installer, locate, [clock = clock_] {
            return std::chrono::duration<double>(clock->monotonic().time_since_epoch()).count();
        });
        // The creator hands a finished job over on a task of its own.
        std::weak_ptr<int> alive = lifecycle().alive;
        androidCreator->setOnReady([this, alive](const AndroidEmulatorCreator::Job& job) {
            bool present = false;
            MainQueue::sync([&] { present = !alive.expired(); });
            if (present) emulatorCreated(job);
        });
    }
}

void AppModel::setAndroidRepository(std::shared_ptr<const AndroidRepository> value) {
    const auto& current = androidRepository_.get();
    const bool same = current == value || (current && value && *current == *value);
    if (!same) androidRepository_.value_.set(std::move(value));
}

void AppModel::setAndroidToolsInstall(std::optional<AndroidToolsInstall> value) {
    androidToolsInstall_.value_.set(std::move(value));
}

void AppModel::loadAndroidRepository() {
    Task<> reading;
    bool fresh = false;
    MainQueue::sync([&] {
        if (androidRepositoryRead_ && now() - *androidRepositoryRead_ < androidListLifetime) {
            fresh = true;
            return;
        }
        if (loadingAndroidRepository_.valid()) {
            reading = loadingAndroidRepository_;
            return;
        }
        std::weak_ptr<int> alive = lifecycle().alive;
        auto fetch = fetchAndroidRepository;
        reading = Task<>::spawn(
            [this, alive, fetch] {
                try {
                    if (!fetch) throw TolvaneError("Nothing reads Google's list of Android tools here.");
                    auto list = std::make_shared<const AndroidRepository>(fetch());
                    MainQueue::sync([&] {
                        if (alive.expired()) return;
                        setAndroidRepository(std::move(list));
                        androidRepositoryError_.value_.set(std::nullopt);
                        androidRepositoryRead_ = now();
                    });
                } catch (...) {
                    const auto error = std::current_exception();
                    MainQueue::sync([&] {
                        if (alive.expired()) return;
                        Log::info("android sdk list: " + errorDescription(error));
                        androidRepositoryError_.value_.set(displayDescription(error));
                    });
                }
            },
            "tolvane.sdk-list");
        loadingAndroidRepository_ = reading;
    });
    if (fresh) return;
    reading.wait();
    MainQueue::sync([&] {
        if (loadingAndroidRepository_.sameTask(reading)) loadingAndroidRepository_ = Task<>();
    });
}

void AppModel::installAndroidTools() {
    bool running = false;
    MainQueue::sync([&] {
        const auto& install = androidToolsInstall_.get();
        running = install && !install->failure;
        if (running) return;
        if (featureUsed) featureUsed("install_android_tools");
        setAndroidToolsInstall(AndroidToolsInstall{0, std::nullopt});
    });
    if (running) return;
    auto fail = [this](std::string text) {
        MainQueue::sync([&] { setAndroidToolsInstall(AndroidToolsInstall{0, std::move(text)}); });
    };

    loadAndroidRepository();
    std::shared_ptr<const AndroidRepository> list;
    std::optional<std::string> listError;
    std::shared_ptr<AndroidPackageInstalling> installer;
    std::function<AndroidSDK()> locate;
    std::weak_ptr<int> alive;
    MainQueue::sync([&] {
        alive = lifecycle().alive;
        list = androidRepository_.get();
        listError = androidRepositoryError_.get();
        installer = androidToolsInstaller;
        locate = locateAndroidSDK;
    });
    std::optional<AndroidRepository::Package> package;
    std::optional<AndroidInstallItem> item;
    if (list) package = list->newest("platform-tools", AndroidRepository::hostArch);
    if (package) item = AndroidInstallItem::make(*package, list->licenses, AndroidRepository::hostArch);
    if (!item) {
        fail(listError ? Localization::lookup(LocalizedString("Google's list of Android tools couldn't be read: %@ "
                                                              "Check the internet connection and try again.",
                                                              {*listError}))
                       : Localization::lookup("Google's list of Android tools couldn't be read. Check the internet "
                                              "connection and try again."));
        return;
    }

    try {
        if (!installer) throw TolvaneError("Nothing installs Android tools here.");
        const auto sdk = locate ? locate() : AndroidSDK::locate();
        const auto& root = sdk.installRoot;
        if (item->licenseID)
            if (auto text = list->licenses.find(*item->licenseID); text != list->licenses.end())
                AndroidLicenses::accept(*item->licenseID, text->second, root);
        const double size = static_cast<double>(std::max<std::int64_t>(item->size, 1));
        installer->install(*item, root, [this, alive, size](std::int64_t bytes) {
            MainQueue::post([this, alive, size, bytes] {
                if (alive.expired()) return;
                const auto& install = androidToolsInstall_.get();
                if (!install || install->failure) return;
                setAndroidToolsInstall(AndroidToolsInstall{std::min(static_cast<double>(bytes) / size, 1.0), std::nullopt});
            });
        });
    } catch (...) {
        const auto error = std::current_exception();
        Log::error("android: installing platform tools failed: " + errorDescription(error));
        fail(displayDescription(error));
        return;
    }
    Log::info("android: installed " + item->displayName + " " + package->revisionString());
    MainQueue::sync([&] { setAndroidToolsInstall(std::nullopt); });
    registry_->reloadEmulators();
}

}  // namespace tolvane
