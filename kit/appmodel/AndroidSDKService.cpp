// Google's Android SDK list, read at most once an hour and once at a time for
// every caller, and the install of the platform tools (adb) from it.
#include "appmodel/AndroidSDKService.h"

#include <algorithm>
#include <chrono>

#include "android/ADB.h"
#include "android/AndroidInstallItem.h"
#include "android/AndroidLicenses.h"
#include "android/AndroidPackageInstalling.h"
#include "android/AndroidRepository.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/MCPErrorInfo.h"

namespace tolvane {

namespace {

// A list read this recently is read again only after a failure.
constexpr std::chrono::seconds androidListLifetime{3600};

}  // namespace

// Sets the default ways to read the list and find the SDK. Both are replaceable functions and may
// be empty, so their users check them first.
AndroidSDKService::AndroidSDKService(Needs needs) : needs_(std::move(needs)) {
    fetchRepository = [] { return AndroidRepository::fetch(); };
    locateSDK = [] { return AndroidSDK::locate(); };
}

AndroidSDKService::~AndroidSDKService() = default;

AndroidSDK AndroidSDKService::sdk() const {
    return locateSDK ? locateSDK() : AndroidSDK::locate();
}

void AndroidSDKService::setRepository(std::shared_ptr<const AndroidRepository> value) {
    const auto& current = repository_.get();
    // Compares the contents too, so a fresh reading that equals the current list leaves the stored
    // value untouched.
    const bool same = current == value || (current && value && *current == *value);
    if (!same) repository_.value_.set(std::move(value));
}

void AndroidSDKService::setToolsInstall(std::optional<ToolsInstall> value) {
    toolsInstall_.value_.set(std::move(value));
}

// Blocks until the list is read or the reading failed. A failure isn't thrown: it is left in
// repositoryError_, and the earlier list stays.
void AndroidSDKService::loadRepository() {
    Task<> reading;
    bool fresh = false;
    MainQueue::sync([&] {
        // A list read 59 minutes ago is used as it is, one read exactly an hour ago is read again.
        // The check and the start of the task share one main-queue block, so two callers can't
        // both start a reading.
        if (repositoryRead_ && needs_.clock->now() - *repositoryRead_ < androidListLifetime) {
            fresh = true;
            return;
        }
        if (loading_.valid()) {
            reading = loading_;
            return;
        }
        // The task may outlive the service. It therefore tests this pointer on the main queue
        // before it touches any member, and works on its own copy of the fetch function.
        std::weak_ptr<int> alive = alive_;
        auto fetch = fetchRepository;
        reading = Task<>::spawn(
            [this, alive, fetch] {
                try {
                    if (!fetch) throw TolvaneError("Nothing reads Google's list of Android tools here.");
                    auto list = std::make_shared<const AndroidRepository>(fetch());
                    MainQueue::sync([&] {
                        if (alive.expired()) return;
                        setRepository(std::move(list));
                        repositoryError_.value_.set(std::nullopt);
                        repositoryRead_ = needs_.clock->now();
                    });
                } catch (...) {
                    const auto error = std::current_exception();
                    // repositoryRead_ isn't moved forward here, so the next call tries again.
                    MainQueue::sync([&] {
                        if (alive.expired()) return;
                        Log::info("android sdk list: " + errorDescription(error));
                        repositoryError_.value_.set(displayDescription(error));
                    });
                }
            },
            "tolvane.sdk-list");
        loading_ = reading;
    });
    if (fresh) return;
    // Waits outside the main-queue blocks, because the task needs that queue to store its result.
    reading.wait();
    MainQueue::sync([&] {
        // Several callers may wait for one task. By the time the last of them gets here, another
        // may have started a new reading, which must not be cleared.
        if (loading_.sameTask(reading)) loading_ = Task<>();
    });
}

// Runs the whole installation on the calling thread and reports through toolsInstall_: a value
// without a failure means running, one with a failure can be retried, and none means nothing is
// under way.
void AndroidSDKService::installTools() {
    bool running = false;
    MainQueue::sync([&] {
        const auto& install = toolsInstall_.get();
        running = install && !install->failure;
        if (running) return;
        if (needs_.featureUsed) needs_.featureUsed("install_android_tools");
        // Set in the same block as the check above, so a second caller sees an installation
        // running and returns.
        setToolsInstall(ToolsInstall{0, std::nullopt});
    });
    if (running) return;
    auto fail = [this](std::string text) {
        MainQueue::sync([&] { setToolsInstall(ToolsInstall{0, std::move(text)}); });
    };

    loadRepository();
    std::shared_ptr<const AndroidRepository> list;
    std::optional<std::string> listError;
    std::shared_ptr<AndroidPackageInstalling> installer;
    std::function<AndroidSDK()> locate;
    std::weak_ptr<int> alive;
    // Copies everything the rest needs in one step on the main queue, so the work below uses one
    // consistent set.
    MainQueue::sync([&] {
        alive = alive_;
        list = repository_.get();
        listError = repositoryError_.get();
        installer = toolsInstaller;
        locate = locateSDK;
    });
    std::optional<AndroidRepository::Package> package;
    std::optional<AndroidInstallItem> item;
    // After a failed refresh the earlier list is still here and is used. The error text matters
    // only when no item comes out of it.
    if (list) package = list->newest("platform-tools", AndroidRepository::hostArch);
    if (package) item = AndroidInstallItem::make(*package, list->licenses, AndroidRepository::hostArch);
    if (!item) {
        fail(listError
                 ? Localization::lookup(LocalizedString("Google's list of Android tools couldn't be read: %@ "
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
        // The licence is recorded under the SDK root before the installation starts, and only if
        // the list holds its text.
        if (item->licenseID)
            if (auto text = list->licenses.find(*item->licenseID); text != list->licenses.end())
                AndroidLicenses::accept(*item->licenseID, text->second, root);
        // At least 1, so that an item of size 0 doesn't cause a division by zero.
        const double size = static_cast<double>(std::max<std::int64_t>(item->size, 1));
        installer->install(*item, root, [this, alive, size](std::int64_t bytes) {
            // Posted, so the installer doesn't wait for the main queue. 50 of 200 bytes show as
            // 0.25, and more bytes than announced stay at 1.0.
            MainQueue::post([this, alive, size, bytes] {
                if (alive.expired()) return;
                const auto& install = toolsInstall_.get();
                // A progress report that arrives after the end or a failure must not bring the
                // running state back.
                if (!install || install->failure) return;
                setToolsInstall(ToolsInstall{std::min(static_cast<double>(bytes) / size, 1.0), std::nullopt});
            });
        });
    } catch (...) {
        const auto error = std::current_exception();
        Log::error("android: installing platform tools failed: " + errorDescription(error));
        fail(displayDescription(error));
        return;
    }
    Log::info("android: installed " + item->displayName + " " + package->revisionString());
    // Cleared before the callback, so toolsInstalled() finds no installation running. It is called
    // on this thread, not on the main queue.
    MainQueue::sync([&] { setToolsInstall(std::nullopt); });
    if (needs_.toolsInstalled) needs_.toolsInstalled();
}

}  // namespace tolvane
