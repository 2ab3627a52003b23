#include <gtest/gtest.h>

#include "LoggedErrors.h"
#include "LoopbackFileServer.h"
#include "TestSupport.h"
#include "TestZip.h"
#include "android/ADB.h"
#include "android/AndroidInstallItem.h"
#include "android/AndroidLicenses.h"
#include "android/AndroidRepository.h"
#include "android/AndroidSDKInstaller.h"
#include "foundation/SHA1Digest.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "platform/URLLoading.h"

using namespace tolvane;
using tolvane::testing::LoggedInfo;
using tolvane::testing::LoopbackFileServer;
using tolvane::testing::readFile;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;
using tolvane::testing::writeZip;
using tolvane::testing::zipFile;
namespace fs = std::filesystem;

namespace {

const std::string licence = "Terms and Conditions\n\nYou agree.";

std::string lead(const fs::path& root) {
    return "The emulator's Android SDK (" + root.string() +
           ") has no platform-tools, and the emulator needs them to start.";
}

// An installer that must not be reached, or that fails as told.
class ScriptedInstaller final : public AndroidPackageInstalling {
public:
    std::exception_ptr failure;
    std::vector<AndroidInstallItem> installed;
    void install(const AndroidInstallItem& item, const fs::path&, const Progress&) override {
        installed.push_back(item);
        if (failure) std::rethrow_exception(failure);
    }
    void discard(const AndroidInstallItem&) override {}
};

// The platform tools on offer from a server of the test's own.
struct ToolsOnOffer {
    TempDir dir;
    LoopbackFileServer server;
    AndroidRepository repository;
    AndroidSDK sdk;
    int fetched = 0;

    ToolsOnOffer() {
        const auto zip = dir / "tools.zip";
        writeZip(zip, {zipFile("platform-tools/adb", "adb"), zipFile("platform-tools/source.properties",
                                                                     "Pkg.Revision=36.0.0\n")});
        const auto bytes = readFile(zip);
        server.serve("/repository/platform-tools-linux.zip", bytes);
        AndroidRepository::Package tools;
        tools.path = "platform-tools";
        tools.displayName = "Android SDK Platform-Tools";
        tools.revision = {36, 0, 0};
        tools.licenseID = "android-sdk-license";
        tools.localXML = "<localPackage path=\"platform-tools\" obsolete=\"false\"></localPackage>";
        tools.archives = {{server.url("/repository/platform-tools-linux.zip"), static_cast<std::int64_t>(bytes.size()),
                           sha1Hex(bytes), "linux", std::nullopt}};
        repository.packages = {tools};
        repository.licenses = {{"android-sdk-license", licence}};
        sdk.installRoot = dir / "emulator-sdk";
        fs::create_directories(sdk.installRoot / "emulator");
    }

    std::function<AndroidRepository()> list() {
        return [this] {
            ++fetched;
            return repository;
        };
    }

    std::string failureOf(AndroidPackageInstalling& installer, std::function<AndroidRepository()> repositoryList = {}) {
        try {
            AndroidSDK::prepareEmulatorSDK(sdk, repositoryList ? repositoryList : list(), installer);
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.code(), std::nullopt);
            return error.message();
        }
        return "(prepared)";
    }
};

}  // namespace

TEST(AndroidSDKPreparation, AReadySDKIsLeftAlone) {
    ToolsOnOffer offer;
    fs::create_directories(offer.sdk.installRoot / "platforms");
    fs::create_directories(offer.sdk.installRoot / "platform-tools");
    ScriptedInstaller installer;
    LoggedInfo info;
    AndroidSDK::prepareEmulatorSDK(offer.sdk, offer.list(), installer);
    EXPECT_EQ(offer.fetched, 0);
    EXPECT_TRUE(installer.installed.empty());
    EXPECT_TRUE(info.lines().empty());
}

TEST(AndroidSDKPreparation, MakesAMissingPlatformsFolder) {
    ToolsOnOffer offer;
    fs::create_directories(offer.sdk.installRoot / "platform-tools");
    ScriptedInstaller installer;
    LoggedInfo info;
    AndroidSDK::prepareEmulatorSDK(offer.sdk, offer.list(), installer);
    EXPECT_TRUE(fs::is_directory(offer.sdk.installRoot / "platforms"));
    EXPECT_EQ(info.lines(), std::vector<std::string>{"android: made the emulator's SDK a platforms folder"});
    EXPECT_EQ(offer.fetched, 0);

    ToolsOnOffer plain;
    writeFile(plain.sdk.installRoot / "platforms", "a plain file");
    const auto message = plain.failureOf(installer);
    EXPECT_TRUE(message.starts_with("The emulator's Android SDK (" + plain.sdk.installRoot.string() +
                                    ") has no platforms folder, which the emulator needs to start, and Tolvane "
                                    "couldn't make one: "))
        << message;
    EXPECT_EQ(plain.fetched, 0);
}

TEST(AndroidSDKPreparation, InstallsThePlatformToolsWhenTheirLicenceIsAccepted) {
    ToolsOnOffer offer;
    offer.sdk.adb = (offer.dir / "studio-sdk" / "platform-tools" / "adb").string();
    AndroidLicenses::accept("android-sdk-license", licence, offer.dir / "studio-sdk");
    AndroidSDKInstaller installer(offer.dir / "downloads");
    LoggedInfo info;
    AndroidSDK::prepareEmulatorSDK(offer.sdk, offer.list(), installer);

    const auto root = offer.sdk.installRoot;
    EXPECT_EQ(offer.fetched, 1);
    EXPECT_EQ(readFile(root / "platform-tools" / "adb"), "adb");
    EXPECT_TRUE(fs::is_directory(root / "platforms"));
    EXPECT_TRUE(AndroidLicenses::isAccepted("android-sdk-license", licence, root)) << "adopted from adb's SDK";
    EXPECT_EQ(readFile(root / "platform-tools" / ".tolvane-emulator-only"), "adb: " + *offer.sdk.adb + "\n");
    EXPECT_EQ(AndroidSDK::installedRevision("platform-tools", root), (std::vector<std::int64_t>{36, 0, 0}));
    const auto lines = info.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "android: the emulator's SDK has no platform-tools: installing platform-tools 36.0.0"),
              lines.end());
}

TEST(AndroidSDKPreparation, TellsWhatIsMissingAndWhatToDo) {
    {
        ToolsOnOffer offer;
        ScriptedInstaller installer;
        EXPECT_EQ(offer.failureOf(installer),
                  lead(offer.sdk.installRoot) +
                      " Create an emulator with the + button › New Emulator… to install them after agreeing to "
                      "Google's license, or run sdkmanager --sdk_root=\"" +
                      offer.sdk.installRoot.string() + "\" platform-tools.");
        EXPECT_TRUE(installer.installed.empty());
        EXPECT_TRUE(fs::is_directory(offer.sdk.installRoot / "platforms")) << "what was done stays";
    }
    {
        ToolsOnOffer offer;
        offer.repository.packages[0].archives[0].hostOS = "windows";
        ScriptedInstaller installer;
        EXPECT_EQ(offer.failureOf(installer),
                  lead(offer.sdk.installRoot) + " Google's list of Android tools has none for this computer.");
    }
    {
        ToolsOnOffer offer;
        AndroidLicenses::accept("android-sdk-license", licence, offer.sdk.installRoot);
        ScriptedInstaller installer;
        installer.failure = std::make_exception_ptr(TolvaneError("The disk is full."));
        EXPECT_EQ(offer.failureOf(installer),
                  lead(offer.sdk.installRoot) + " Tolvane couldn't install them: The disk is full.");
        ASSERT_EQ(installer.installed.size(), 1u);
        EXPECT_EQ(installer.installed[0].path, "platform-tools");
        EXPECT_FALSE(fs::exists(offer.sdk.installRoot / "platform-tools"));
    }
}

TEST(AndroidSDKPreparation, ExplainsAFailedRepositoryFetch) {
    struct Row {
        std::exception_ptr failure;
        std::string said;
    };
    const Row rows[] = {
        {std::make_exception_ptr(TolvaneError("The network is down.")),
         " Tolvane couldn't download them: The network is down. Check the internet connection and try again."},
        {std::make_exception_ptr(TolvaneError(
             "Google's Android SDK list answered 503. Check your internet connection and try again.")),
         " Tolvane couldn't download them: Google's Android SDK list answered 503. Check your internet connection "
         "and try again."},
        {std::make_exception_ptr(URLError(URLError::Code::timedOut, "The request timed out.")),
         " Tolvane couldn't download them: The request timed out. Check the internet connection and try again."},
        {std::make_exception_ptr(TolvaneError(" .Try Again... ")), " Tolvane couldn't download them: Try Again."},
    };
    for (const auto& row : rows) {
        ToolsOnOffer offer;
        ScriptedInstaller installer;
        EXPECT_EQ(offer.failureOf(installer, [&]() -> AndroidRepository { std::rethrow_exception(row.failure); }),
                  lead(offer.sdk.installRoot) + row.said);
    }
}

TEST(AndroidSDKPreparation, ACancellationIsNoMessage) {
    for (const auto& failure : {std::make_exception_ptr(CancellationError()),
                                std::make_exception_ptr(URLError(URLError::Code::cancelled, "cancelled"))}) {
        ToolsOnOffer offer;
        ScriptedInstaller installer;
        EXPECT_THROW(AndroidSDK::prepareEmulatorSDK(
                         offer.sdk, [&]() -> AndroidRepository { std::rethrow_exception(failure); }, installer),
                     CancellationError);
    }
    ToolsOnOffer offer;
    AndroidLicenses::accept("android-sdk-license", licence, offer.sdk.installRoot);
    ScriptedInstaller installer;
    installer.failure = std::make_exception_ptr(CancellationError());
    EXPECT_THROW(AndroidSDK::prepareEmulatorSDK(offer.sdk, offer.list(), installer), CancellationError);
}

TEST(AndroidSDK, ReadsInstalledRevisions) {
    TempDir root;
    struct Row {
        std::string contents;
        std::optional<std::vector<std::int64_t>> revision;
    };
    const Row rows[] = {
        {"Pkg.Desc=Android Emulator\nPkg.Revision=35.2.10\n", std::vector<std::int64_t>{35, 2, 10}},
        {"Pkg.Revision = 1.2 rc3\n", std::vector<std::int64_t>{1, 2}},
        {"Pkg.Revision=30.0.0-rc1", std::vector<std::int64_t>{30, 0}},
        {"Pkg.Revision=35\r\n", std::vector<std::int64_t>{35}},
        {"Pkg.Revision=preview", std::nullopt},
        {"Pkg.Revision=", std::nullopt},
        {"Pkg.Desc=no revision", std::nullopt},
        {"#Pkg.Revision=35", std::nullopt},
    };
    for (const auto& row : rows) {
        writeFile(root / "emulator" / "source.properties", row.contents);
        EXPECT_EQ(AndroidSDK::installedRevision("emulator", root.path()), row.revision) << row.contents;
    }
    fs::create_directories(root / "platform-tools");
    writeFile(root / "platform-tools" / "adb", "");
    EXPECT_EQ(AndroidSDK::installedRevision("platform-tools", root.path()), std::nullopt);
    EXPECT_EQ(AndroidSDK::installedRevision("missing", root.path()), std::nullopt);
}
