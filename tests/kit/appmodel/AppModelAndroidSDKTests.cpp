// Google's SDK list and the platform-tools install: a list read within the
// hour is kept, a failed read is tried again at once and keeps the last
// list; the install reports its progress as a fraction that never passes 1,
// fails with the list's own text when there is nothing to install, and a
// failed install can be started over.
#include <atomic>

#include "AppModelEmulatorsHarness.h"
#include "LoggedErrors.h"
#include "android/ADB.h"
#include "android/AndroidInstallItem.h"
#include "android/AndroidPackageInstalling.h"
#include "android/AndroidRepository.h"
#include "appmodel/AndroidSDKService.h"
#include "appmodel/SharedMembers.h"
#include "foundation/Waiter.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

AndroidRepository platformToolsList(std::int64_t size) {
    AndroidRepository::Archive archive;
    archive.url = "http://127.0.0.1:9/platform-tools_r35.0.2-linux.zip";
    archive.size = size;
    archive.sha1 = "0123456789abcdef0123456789abcdef01234567";
    archive.hostOS = "linux";
    archive.hostArch = std::string(AndroidRepository::hostArch);
    AndroidRepository::Package package;
    package.path = "platform-tools";
    package.displayName = "Android SDK Platform-Tools";
    package.revision = {35, 0, 2};
    package.licenseID = "android-sdk-license";
    package.archives = {archive};
    AndroidRepository list;
    list.packages = {package};
    list.licenses = {{"android-sdk-license", "Terms and Conditions"}};
    return list;
}

// An installer that reports the bytes the test gives it, one report per
// step, and finishes (or fails) when the test says.
class SteppedInstaller : public AndroidPackageInstalling {
public:
    void install(const AndroidInstallItem& item, const std::filesystem::path& sdkRoot,
                 const Progress& progress) override {
        ++installs;
        installed = item.displayName;
        root = sdkRoot;
        for (;;) {
            const auto step = steps.call();
            if (step < 0) break;
            progress(step);
        }
        if (fails) throw TolvaneError("The download broke off.");
    }
    void discard(const AndroidInstallItem&) override {}

    // Each call is one step: a byte count to report, or -1 to end.
    ScriptedCalls<std::int64_t> steps;
    std::atomic<int> installs{0};
    std::string installed;
    std::filesystem::path root;
    bool fails = false;
};

struct AppModelAndroidSDK : AppModelEmulatorsFixture {
    std::shared_ptr<SteppedInstaller> installer = std::make_shared<SteppedInstaller>();
    std::atomic<int> fetches{0};
    std::atomic<bool> fetchFails{false};
    AndroidRepository list = platformToolsList(1000);

    void SetUp() override {
        AppModelEmulatorsFixture::SetUp();
        model->androidSDK().toolsInstaller = installer;
        model->androidSDK().fetchRepository = [this] {
            ++fetches;
            if (fetchFails) throw TolvaneError("The list server answered 503.");
            return list;
        };
        model->androidSDK().locateSDK = [this] {
            AndroidSDK sdk;
            sdk.installRoot = dir / "sdk";
            sdk.avdHome = dir / "avd";
            return sdk;
        };
    }
    void closeScripts() override {
        AppModelEmulatorsFixture::closeScripts();
        installer->steps.close();
    }
    void TearDown() override {
        installer->steps.close();
        AppModelEmulatorsFixture::TearDown();
    }
    std::optional<AndroidSDKService::ToolsInstall> install() {
        return model->androidSDK().toolsInstall().get();
    }
    bool showsFraction(double fraction) {
        const auto state = install();
        return state && !state->failure && state->fraction == fraction;
    }
};

}  // namespace

TEST_F(AppModelAndroidSDK, AListReadWithinTheHourIsKeptAndAFailedReadIsTriedAgainAtOnce) {
    offMain([&] { model->androidSDK().loadRepository(); });
    ASSERT_TRUE(model->androidSDK().repository().get());
    EXPECT_EQ(fetches, 1);
    clock->advance(std::chrono::minutes(59));
    offMain([&] { model->androidSDK().loadRepository(); });
    EXPECT_EQ(fetches, 1);

    clock->advance(std::chrono::minutes(1));
    fetchFails = true;
    offMain([&] { model->androidSDK().loadRepository(); });
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(model->androidSDK().repositoryError().get(), "The list server answered 503.");
    ASSERT_TRUE(model->androidSDK().repository().get()) << "the last list stays";

    fetchFails = false;
    offMain([&] { model->androidSDK().loadRepository(); });
    EXPECT_EQ(fetches, 3) << "a failure leaves nothing fresh";
    EXPECT_FALSE(model->androidSDK().repositoryError().get());
}

TEST_F(AppModelAndroidSDK, NothingToInstallFailsWithTheListsOwnText) {
    fetchFails = true;
    offMain([&] { model->androidSDK().installTools(); });
    ASSERT_TRUE(install());
    EXPECT_EQ(install()->failure, "Google's list of Android tools couldn't be read: The list server answered 503. "
                                  "Check the internet connection and try again.");
    EXPECT_EQ(install()->fraction, 0);
    EXPECT_EQ(features, std::vector<std::string>{"install_android_tools"});

    fetchFails = false;
    list.packages.clear();
    offMain([&] { model->androidSDK().installTools(); });
    EXPECT_EQ(install()->failure,
              "Google's list of Android tools couldn't be read. Check the internet connection and try again.");
    EXPECT_EQ(installer->installs, 0);
}

TEST_F(AppModelAndroidSDK, ProgressIsAFractionOfTheArchiveThatNeverPassesOne) {
    struct Case {
        std::int64_t size;
        std::vector<std::pair<std::int64_t, double>> reports;  // bytes, fraction shown
    };
    const std::vector<Case> cases = {
        {1000, {{250, 0.25}, {1000, 1.0}, {5000, 1.0}}},
        {0, {{1, 1.0}}},  // no size: one byte is all of it
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.size);
        list = platformToolsList(one.size);
        clock->advance(std::chrono::hours(1));  // the new list is read
        const int before = installer->installs;
        const auto stepsBefore = installer->steps.calls();
        auto running = begin([&] { model->androidSDK().installTools(); });
        ASSERT_TRUE(serveUntil([&] { return installer->steps.calls() > stepsBefore; }));
        EXPECT_TRUE(showsFraction(0));
        // Asked again while it runs: nothing more happens.
        offMain([&] { model->androidSDK().installTools(); });
        std::size_t step = stepsBefore;
        for (const auto& [bytes, fraction] : one.reports) {
            installer->steps.answer(step++, bytes);
            ASSERT_TRUE(serveUntil([&] { return showsFraction(fraction); })) << bytes;
        }
        installer->steps.answer(step, -1);
        running.finish();
        EXPECT_FALSE(install()) << "done";
        EXPECT_EQ(installer->installs, before + 1);
    }
    EXPECT_EQ(installer->installed, "Android SDK Platform-Tools");
    EXPECT_EQ(installer->root, dir / "sdk");
}

TEST_F(AppModelAndroidSDK, AFailedInstallShowsWhyAndCanBeStartedOver) {
    LoggedLines errors('E');
    installer->fails = true;
    installer->steps.answerAll(-1);
    const auto listed = android->listing.returned();
    offMain([&] { model->androidSDK().installTools(); });
    ASSERT_TRUE(install());
    EXPECT_EQ(install()->failure, "The download broke off.");
    EXPECT_TRUE(lifecycleLogged(errors, "android: installing platform tools failed: The download broke off."));
    EXPECT_EQ(android->listing.returned(), listed) << "no new tools, nothing to list again";

    installer->fails = false;
    offMain([&] { model->androidSDK().installTools(); });
    EXPECT_FALSE(install());
    EXPECT_EQ(installer->installs, 2);
    EXPECT_TRUE(android->listing.waitForReturned(listed + 1))
        << "adb's list is read again with the new tools";
}

// A view that keeps the service (the tools button) keeps the model with it,
// so the install it starts never runs on a model that is gone, and a view's
// later work finds nothing once both are gone.
TEST_F(AppModelAndroidSDK, AServiceHandedOutKeepsTheModelAndGoesWithIt) {
    std::shared_ptr<AppModel> shared(std::move(model));
    const std::weak_ptr<AppModel> weakModel = shared;
    auto sdk = shareService(shared, &AppModel::androidSDK);
    EXPECT_EQ(sdk.get(), &shared->androidSDK());
    const std::weak_ptr<AndroidSDKService> weakSDK = sdk;
    shared.reset();
    EXPECT_FALSE(weakModel.expired()) << "the service's holder keeps the model";
    sdk.reset();
    EXPECT_TRUE(weakModel.expired());
    EXPECT_TRUE(weakSDK.expired());
}
