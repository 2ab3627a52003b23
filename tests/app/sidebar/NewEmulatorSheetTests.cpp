// The new-emulator sheet: its rules over a real SDK folder (the versions on
// offer and the default, the name, the download plan, the licences, the
// room on disk, when Create is possible), the footer's status line in each
// state, the hardware form, the licence sheet and the preview, and the
// sheet itself over a real app model creating an emulator's files.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <future>

#include "LoopbackFileServer.h"
#include "QtTestSupport.h"
#include "SystemImageList.h"
#include "TestZip.h"
#include "TestSupport.h"
#include "appmodel/EmulatorCreationService.h"
#include "appmodel/SharedMembers.h"
#include "common/Theme.h"
#include "android/AndroidEmulatorCreator.h"
#include "android/AndroidLicenses.h"
#include "android/AndroidPackageInstalling.h"
#include "android/AndroidRepository.h"
#include "android/AndroidSDKInstaller.h"
#include "appmodel/AndroidSDKService.h"
#include "appmodel/AppModel.h"
#include "foundation/SHA1Digest.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "sidebar/HardwareForm.h"
#include "sidebar/LicenseSheet.h"
#include "sidebar/NewEmulatorPreview.h"
#include "sidebar/NewEmulatorSheet.h"
#include "sidebar/NewEmulatorSheetState.h"
#include "sidebar/NewEmulatorStatusLine.h"
#include "sidebar/SimulatorFramePicture.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace fs = std::filesystem;
using SheetKind = NewEmulatorSheetState::StatusKind;

namespace {

const std::string sheetLicense = "android-sdk-license";
const std::string sheetLicenseText = "Terms of the Android SDK.";

// With archive false the package is still listed but has nothing to download, whatever size is
// given. The size is also part of the URL, so packages of different sizes have different URLs. A
// null license leaves licenseID unset.
AndroidRepository::Package sheetPackage(const std::string& path, std::int64_t size,
                                        std::optional<std::string> license = sheetLicense, bool archive = true) {
    AndroidRepository::Package package;
    package.path = path;
    package.displayName = path == "emulator" ? "Android Emulator" : path;
    package.revision = {1};
    package.licenseID = std::move(license);
    if (archive)
        package.archives.push_back({"http://127.0.0.1:9/" + std::to_string(size) + ".zip", size,
                                    "0123456789abcdef0123456789abcdef01234567", "linux", "x64"});
    return package;
}

// The parts stand in the order of the folders that SheetSDK::install creates, so a path built here
// names the image installed there for the same version and services.
std::string imagePath(const std::string& version, const std::string& services = "google_apis_playstore") {
    return "system-images;" + version + ";" + services + ";x86_64";
}

// Google's list as the tests offer it: four Android versions with both
// services for some, the emulator and the platform tools.
AndroidRepository sheetRepository() {
    // Several tests rest on the exact contents. Only android-34 comes with both services, and it
    // is the only Google APIs image. The emulator has a licence of its own, so a plan that
    // includes it waits for two sets of terms. Changing a size changes the expected labels, status
    // texts and free-space limits.
    AndroidRepository list;
    list.packages = {
        sheetPackage(imagePath("android-36.1"), 1'300'000'000),
        sheetPackage(imagePath("android-36"), 1'200'000'000),
        sheetPackage(imagePath("android-35"), 1'100'000'000),
        sheetPackage(imagePath("android-34"), 1'000'000'000),
        sheetPackage(imagePath("android-34", "google_apis"), 900'000'000),
        sheetPackage(imagePath("android-31"), 800'000'000),
        sheetPackage("emulator", 300'000'000, "android-sdk-preview-license"),
        sheetPackage("platform-tools", 50'000'000),
    };
    list.licenses = {{sheetLicense, sheetLicenseText}, {"android-sdk-preview-license", "Preview terms."}};
    return list;
}

// An SDK folder under a temporary folder: optionally the emulator, the
// platform tools (else the system's adb is used) and installed system images.
struct SheetSDK {
    TempDir dir;
    AndroidSDK sdk;

    // Without the emulator sdk.emulator stays unset. Without platform tools sdk.adb is still set,
    // but lies outside installRoot. That is the difference the tests need: a usable adb doesn't
    // count as the SDK's own platform-tools.
    explicit SheetSDK(bool emulator = true, bool platformTools = true) {
        sdk.installRoot = dir / "sdk";
        sdk.avdHome = dir / "avd";
        fs::create_directories(sdk.installRoot);
        if (emulator) {
            writeFile(sdk.installRoot / "emulator" / "emulator", "#!/bin/sh\n");
            sdk.emulator = (sdk.installRoot / "emulator" / "emulator").string();
        }
        if (platformTools) {
            writeFile(sdk.installRoot / "platform-tools" / "adb", "#!/bin/sh\n");
            sdk.adb = (sdk.installRoot / "platform-tools" / "adb").string();
        } else {
            // The system's adb, outside the SDK.
            sdk.adb = "/usr/bin/adb";
        }
    }
    // Puts an image on disk without accepting its terms, which stay a separate step. Call it
    // before readyState when the image has to be in the catalog, since the catalog is loaded
    // there.
    void install(const std::string& version, const std::string& services = "google_apis_playstore") {
        const auto folder = sdk.installRoot / "system-images" / version / services / "x86_64";
        writeFile(folder / "source.properties", "Pkg.Revision=1\n");
        writeFile(folder / "system.img", "image");
    }
    // Records the acceptance on disk under the SDK's root, for this id and text together. A state
    // that already has a plan shows the effect after its next updatePlan.
    void accept(const std::string& id, const std::string& text) {
        AndroidLicenses::accept(id, text, sdk.installRoot);
    }
};

// A terabyte is far above three times any download in the list, so room on disk never decides the
// result in tests that use this.
NewEmulatorSheetState::FreeSpace plenty() {
    return [](const fs::path&) { return std::optional<std::int64_t>(1'000'000'000'000); };
}

// The catalog has to be loaded before the plan, because the plan is made for the image selected
// from the catalog. A null list without an error means the list is still being read; a null list
// with an error means that reading it failed.
NewEmulatorSheetState readyState(SheetSDK& folder, const AndroidRepository* list,
                                 std::optional<std::string> error = std::nullopt,
                                 NewEmulatorSheetState::FreeSpace space = plenty()) {
    NewEmulatorSheetState state(folder.sdk, std::move(space));
    state.loadCatalog({list, error});
    state.updatePlan({list, error});
    return state;
}

}  // namespace

TEST(NewEmulatorSheetState, TheDefaultVersionPrefersAnInstalledPlainRelease) {
    const auto list = sheetRepository();
    struct Case {
        const char* what;
        std::vector<std::string> installed;
        std::string expected;
    };
    // An installed 35 wins over the newer 36 and 36.1, which would have to be downloaded. The
    // minor release 36.1 doesn't win even when it is the only one on disk: the default is then 36,
    // although that needs a download.
    for (const auto& c : {Case{"35 installed", {"android-35"}, "android-35"},
                          Case{"nothing installed", {}, "android-36"},
                          Case{"only the minor release installed", {"android-36.1"}, "android-36"}}) {
        SCOPED_TRACE(c.what);
        SheetSDK folder;
        for (const auto& version : c.installed) folder.install(version);
        auto state = readyState(folder, &list);
        ASSERT_TRUE(state.selectedImage());
        EXPECT_EQ(state.selectedImage()->path(), imagePath(c.expected));
    }
    // Before the list arrives only what's on disk is offered; with nothing of
    // the chosen services there is nothing to select.
    SheetSDK folder;
    // The image on disk has Google APIs while the sheet starts on Google Play, so nothing can be
    // selected until the services are switched. The placeholder tells the two empty cases apart:
    // no list and no error reads as loading, no list with an error as nothing on this computer.
    folder.install("android-33", "google_apis");
    auto offline = readyState(folder, nullptr);
    EXPECT_FALSE(offline.selectedImage());
    EXPECT_EQ(offline.versionEntries({}).placeholder, std::optional<std::string>("Loading…"));
    EXPECT_EQ(offline.versionEntries({nullptr, "offline"}).placeholder, std::optional<std::string>("None on this computer"));
    offline.chooseServices(AndroidSystemImage::Services::googleAPIs);
    ASSERT_TRUE(offline.selectedImage());
    EXPECT_EQ(offline.selectedImage()->path(), imagePath("android-33", "google_apis"));
}

TEST(NewEmulatorSheetState, VersionsAreListedNewestFirstWithOldOnesApartAndLabelled) {
    const auto list = sheetRepository();
    SheetSDK folder;
    folder.install("android-35");
    auto state = readyState(folder, &list);
    // 36.1 sorts above 36, and of the versions here only 31 falls among the older ones. Sizes use
    // decimal units, so 800'000'000 bytes read 800 MB and 1'000'000'000 read 1.0 GB. The installed
    // 35 says where it is in place of its size.
    const auto entries = state.versionEntries({&list, std::nullopt});
    std::vector<std::string> current, older;
    for (const auto& image : entries.current) current.push_back(state.imageLabel(image));
    for (const auto& image : entries.older) older.push_back(state.imageLabel(image));
    EXPECT_EQ(current, (std::vector<std::string>{"Android 16 (API 36.1) — 1.3 GB", "Android 16 (API 36) — 1.2 GB",
                                                 "Android 15 (API 35) — On this computer", "Android 14 (API 34) — 1.0 GB"}));
    EXPECT_EQ(older, (std::vector<std::string>{"Android 12 (API 31) — 800 MB"}));
    // An offered image without an archive for this computer has no detail.
    AndroidSystemImage bare(30, 0, AndroidSystemImage::Services::googlePlay, "x86_64",
                            sheetPackage(imagePath("android-30"), 5, sheetLicense, false));
    EXPECT_EQ(state.imageLabel(bare), "Android 11 (API 30)");

    // The default is the installed 35, which gives no warning. The warning goes by the version
    // chosen, not by old versions being on offer.
    EXPECT_FALSE(state.oldVersionWarning());
    state.chooseImage(imagePath("android-31"));
    EXPECT_EQ(state.oldVersionWarning(),
              std::optional<std::string>("Android 12 and older can hang while starting on newer Macs. Android 13 or "
                                         "newer is the safe choice."));
}

TEST(NewEmulatorSheetState, SwitchingServicesKeepsTheVersionWhereItExists) {
    const auto list = sheetRepository();
    SheetSDK folder;
    auto state = readyState(folder, &list);
    // 34 exists with both services, so the explicit choice carries over from one to the other.
    state.chooseImage(imagePath("android-34"));
    state.chooseServices(AndroidSystemImage::Services::googleAPIs);
    EXPECT_EQ(state.selectedImage()->path(), imagePath("android-34", "google_apis"));
    state.chooseServices(AndroidSystemImage::Services::googlePlay);
    state.chooseImage(imagePath("android-36"));
    // No Google APIs image of 36: the default of Google APIs applies.
    state.chooseServices(AndroidSystemImage::Services::googleAPIs);
    // The choice of 36 is dropped, not kept for a later switch back. With imagePath empty,
    // selectedImage works out the default, here the only Google APIs image.
    EXPECT_EQ(state.imagePath, std::nullopt);
    EXPECT_EQ(state.selectedImage()->path(), imagePath("android-34", "google_apis"));
}

TEST(NewEmulatorSheetState, TheNameFollowsTheDeviceUntilTheUserTypes) {
    SheetSDK folder;
    NewEmulatorSheetState state(folder.sdk, plenty());
    EXPECT_EQ(state.name, "Pixel 10 Pro");
    state.chooseProfile("pixel_8");
    EXPECT_EQ(state.name, "Pixel 8");
    // The name is typed away from the device's and back again. Though the text now equals the
    // device's own name, it counts as typed, so choosing the Pixel 9 leaves it alone.
    state.typeName("Pixel 8x");
    state.typeName("Pixel 8");
    state.chooseProfile("pixel_9");
    EXPECT_EQ(state.name, "Pixel 8");
    // A profile id that names nothing stands for the first profile.
    state.chooseProfile("no_such_phone");
    // The first profile is the Pixel 10 Pro XL, not the Pixel 10 Pro that a new state starts on,
    // so an unknown id doesn't lead back to the starting device.
    EXPECT_EQ(state.profile().id, "pixel_10_pro_xl");
}

// Create and the cleaned name are checked side by side because they part ways for a blank name:
// emulatorName falls back to the device's name, yet Create stays off. Otherwise runs of blanks and
// control characters become one space, and those at the ends go.
TEST(NewEmulatorSheetState, CreateNeedsAVersionRoomAgreementANameAndTheList) {
    const auto list = sheetRepository();
    struct Case {
        const char* what;
        std::string name;
        bool withList;
        std::optional<std::string> error;
        bool installed, emulator, platformTools, agree;
        std::int64_t free;
        bool canCreate;
        std::string emulatorName;
    };
    // Each row that can't create lacks one thing. A list still loading blocks Create even with
    // everything on disk, while a failed list allows it then. After a failure, a missing emulator
    // or platform tools can't be fetched, so either one blocks it.
    const std::vector<Case> cases = {
        {"ready, licence agreed", "Pixel 10 Pro", true, {}, false, true, true, true, 1'000'000'000'000, true,
         "Pixel 10 Pro"},
        {"licence not agreed", "Pixel 10 Pro", true, {}, false, true, true, false, 1'000'000'000'000, false,
         "Pixel 10 Pro"},
        {"blanks only", "   ", true, {}, true, true, true, true, 1'000'000'000'000, false, "Pixel 10 Pro"},
        {"blanks around and between", "  My   Phone  ", true, {}, true, true, true, false, 1'000'000'000'000, true,
         "My Phone"},
        {"control characters", "My\tPhone\n", true, {}, true, true, true, false, 1'000'000'000'000, true,
         "My Phone"},
        // 1.2 GB to fetch needs strictly more than three times that.
        {"exactly three times the download free", "P", true, {}, false, true, true, true, 3'600'000'000, false, "P"},
        {"just more free", "P", true, {}, false, true, true, true, 3'600'000'001, true, "P"},
        {"list still loading", "P", false, {}, true, true, true, true, 1'000'000'000'000, false, "P"},
        {"list failed, all on disk", "P", false, "offline", true, true, true, true, 1'000'000'000'000, true, "P"},
        {"list failed, platform tools missing", "P", false, "offline", true, true, false, true, 1'000'000'000'000,
         false, "P"},
        {"list failed, no emulator", "P", false, "offline", true, false, true, true, 1'000'000'000'000, false, "P"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SheetSDK folder(c.emulator, c.platformTools);
        if (c.installed) folder.install("android-36");
        // The installed rows have their terms accepted too, so nothing waits for agreement and
        // those with agree false can still create.
        if (c.installed) folder.accept(sheetLicense, sheetLicenseText);
        const auto free = c.free;
        auto state = readyState(folder, c.withList ? &list : nullptr, c.error,
                                [free](const fs::path&) { return std::optional<std::int64_t>(free); });
        state.typeName(c.name);
        state.agreed = c.agree;
        // The same list and error that readyState used are passed again, so the answer is for the
        // repository the plan was made from.
        const NewEmulatorSheetState::Repository repository{c.withList ? &list : nullptr, c.error};
        EXPECT_EQ(state.canCreate(repository), c.canCreate);
        EXPECT_EQ(state.emulatorName(), c.emulatorName);
    }
}

TEST(NewEmulatorSheetState, ThePlanAsksForTermsNotYetAcceptedAndANewSetUnchecksThem) {
    const auto list = sheetRepository();
    // Without the emulator the plan has two items under two different licences. The platform tools
    // are in the SDK, so they aren't in the plan.
    SheetSDK folder(false, true);
    auto state = readyState(folder, &list);
    std::vector<std::string> paths;
    for (const auto& item : state.plan().items) paths.push_back(item.path);
    EXPECT_EQ(paths, (std::vector<std::string>{imagePath("android-36"), "emulator"}));
    EXPECT_EQ(state.plan().licenses,
              (std::map<std::string, std::string>{{sheetLicense, sheetLicenseText},
                                                  {"android-sdk-preview-license", "Preview terms."}}));
    // The agreement belongs to the set of terms, not to the version. Going from 36 to 35 still
    // leaves the same two licences waiting, so the tick stays.
    state.agreed = true;
    // The same set for another version keeps the agreement.
    state.chooseImage(imagePath("android-35"));
    state.updatePlan({&list, std::nullopt});
    EXPECT_TRUE(state.agreed);
    // Terms accepted already in the SDK leave the plan; the set changes.
    folder.accept("android-sdk-preview-license", "Preview terms.");
    state.chooseImage(imagePath("android-34"));
    state.updatePlan({&list, std::nullopt});
    EXPECT_EQ(state.plan().licenses.size(), 1u);
    EXPECT_FALSE(state.agreed);
    // The licence sheet shows what waits; with nothing waiting, the terms of
    // everything that downloads, each once.
    EXPECT_EQ(state.licensesToShow({&list, std::nullopt}).size(), 1u);
    // With both licences accepted the plan has none left to agree to, but the image and the
    // emulator would still download. The sheet therefore shows the terms of both, so they can
    // still be read.
    folder.accept(sheetLicense, sheetLicenseText);
    state.updatePlan({&list, std::nullopt});
    EXPECT_TRUE(state.plan().licenses.empty());
    EXPECT_EQ(state.licensesToShow({&list, std::nullopt}),
              (std::map<std::string, std::string>{{sheetLicense, sheetLicenseText},
                                                  {"android-sdk-preview-license", "Preview terms."}}));
    // The terms' texts come with the list, so without it there is nothing to show.
    EXPECT_TRUE(state.licensesToShow({nullptr, "offline"}).empty());
}

TEST(NewEmulatorSheetState, FreeSpaceIsReadWhereTheSDKWillBe) {
    const auto list = sheetRepository();
    SheetSDK folder;
    fs::remove_all(folder.sdk.installRoot);
    // None of the last three folders exists, and free space can't be read for a missing path. The
    // question therefore goes to the nearest folder that does exist, which here is the temporary
    // folder itself.
    folder.sdk.installRoot = folder.dir / "not" / "yet" / "sdk";
    fs::path asked;
    // The callback writes into asked by reference, so asked has to be declared before the state
    // that holds the callback.
    auto state = readyState(folder, &list, std::nullopt, [&](const fs::path& path) {
        asked = path;
        return std::optional<std::int64_t>();
    });
    EXPECT_EQ(asked, folder.dir.path());
    // A capacity that can't be read counts as room enough.
    EXPECT_TRUE(state.plan().hasRoom);
}

// The rows also fix which message wins when several could apply. The empty list has no free space
// either, yet reads as having no versions. A failed list is told three ways: everything is on
// disk, only the platform tools are missing, or the image isn't there.
TEST(NewEmulatorSheetState, TheStatusLineSaysWhatCreatingInvolves) {
    const auto list = sheetRepository();
    AndroidRepository emptyList;
    struct Case {
        const char* what;
        const AndroidRepository* list;
        std::optional<std::string> error;
        bool installed, emulator, platformTools;
        std::int64_t free;
        SheetKind kind;
        std::string text;
    };
    // Enough room for any download here. The row without room needs 3 * 1.2 GB, hence the 3.6 GB
    // in its text. In the row with the emulator the image is installed, so only the emulator's 300
    // MB are counted.
    const std::int64_t lots = 1'000'000'000'000;
    const std::vector<Case> cases = {
        {"loading", nullptr, {}, true, true, true, lots, SheetKind::loading,
         "Reading Google's list of Android versions…"},
        {"failed, can create", nullptr, "No network.", true, true, true, lots, SheetKind::listFailedCanCreate,
         "Google's list couldn't be read, so only what's on this computer can be used. No network."},
        {"failed, platform tools missing", nullptr, "No network.", true, true, false, lots,
         SheetKind::listFailedNeedsTools,
         "The emulator's SDK needs platform-tools, which download once Google's list can be read: No network."},
        {"failed, not installed", nullptr, "No network.", false, true, true, lots, SheetKind::listFailed,
         "Google's list of Android versions couldn't be read: No network."},
        {"an empty list", &emptyList, {}, false, true, true, 0, SheetKind::noVersions,
         "No Android versions to choose from."},
        {"no room", &list, {}, false, true, true, 1000, SheetKind::noRoom,
         "Not enough free space: the download needs about 3.6 GB."},
        {"with the emulator", &list, {}, true, false, true, lots, SheetKind::downloadsWithEmulator,
         "Downloads 300 MB in the background, with the Android Emulator. You can keep working."},
        {"the image only", &list, {}, false, true, true, lots, SheetKind::downloads,
         "Downloads 1.2 GB in the background. You can keep working."},
        {"nothing to fetch", &list, {}, true, true, true, lots, SheetKind::ready,
         "Ready in seconds: Android 16 is already on this computer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SheetSDK folder(c.emulator, c.platformTools);
        if (c.installed) folder.install("android-36");
        const auto free = c.free;
        auto state = readyState(folder, c.list, c.error,
                                [free](const fs::path&) { return std::optional<std::int64_t>(free); });
        // Agreed in every row, so that terms still waiting don't decide whether an emulator can be
        // created.
        state.agreed = true;
        const auto status = state.status({c.list, c.error});
        EXPECT_EQ(status.kind, c.kind);
        EXPECT_EQ(status.text, c.text);

        // Qt needs its application object before the first widget is made. The state checks above
        // don't use widgets.
        qtApplication();
        NewEmulatorStatusLine line;
        line.setStatus(status);
        EXPECT_EQ(line.text().toStdString(), c.text);
        // The spinner belongs to loading alone: once the list is there or has failed, nothing is
        // being waited for.
        EXPECT_EQ(line.showsSpinner(), c.kind == SheetKind::loading);
    }
}

TEST(HardwareForm, StepsFollowTheOfferedSizesAndEveryChangeIsWrittenAtOnce) {
    qtApplication();
    const auto profile = *AndroidDeviceProfile::named("pixel_9");
    struct Case {
        int memory;
        int step;
        int expected;
    };
    // A size not on offer counts as the 4 GB entry.
    for (const auto& c : {Case{6, 1, 8}, Case{6, -1, 4}, Case{2, -1, 2}, Case{16, 1, 16}, Case{5, 1, 6}}) {
        // A fresh form for each case, starting at the given memory. The stepper moves through the
        // offered sizes: 6 goes up to 8 and down to 4, while 2 and 16 are the ends and stay. 5
        // counts as the 4 GB entry, so one step up gives 6.
        AndroidHardware hardware;
        hardware.memoryGB = c.memory;
        AndroidHardware written = hardware;
        HardwareForm form(hardware, profile, [&](const AndroidHardware& value) { written = value; });
        form.memoryStepper()->stepBy(c.step);
        EXPECT_EQ(form.hardware().memoryGB, c.expected) << c.memory << " by " << c.step;
        // At the ends nothing changes, and the test leaves open whether the callback runs. Where
        // the size does change, the callback must have received the new one.
        if (c.expected != c.memory) {
            EXPECT_EQ(written.memoryGB, c.expected);
        }
    }
    // At most 8 cores, or fewer on a smaller machine. hardware_concurrency may return 0 when the
    // count isn't known, and the inner max turns that into 1.
    EXPECT_EQ(HardwareForm::maximumCores(),
              std::min(8, static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))));

    AndroidHardware written;
    HardwareForm form(AndroidHardware(), profile, [&](const AndroidHardware& value) { written = value; });
    // The memory stepper's value is a position in the list of sizes, not a number of gigabytes:
    // position 6 is 16 GB. The cores stepper holds the number itself. The pickers go by index too,
    // so reordering their entries changes what this expects.
    form.memoryStepper()->setValue(6);
    form.coresStepper()->setValue(1);
    form.storagePicker()->setCurrentIndex(5);
    form.graphicsPicker()->setCurrentIndex(1);
    form.startupPicker()->setCurrentIndex(1);
    form.keyboardToggle()->setChecked(false);
    form.frontCameraPicker()->setCurrentIndex(3);
    form.backCameraPicker()->setCurrentIndex(2);
    form.networkPicker()->setCurrentIndex(3);
    AndroidHardware changed;
    changed.memoryGB = 16;
    changed.cores = 1;
    changed.storageGB = 64;
    changed.graphics = AndroidHardware::Graphics::software;
    changed.quickBoot = false;
    changed.macKeyboard = false;
    changed.frontCamera = AndroidHardware::Camera::none;
    changed.backCamera = AndroidHardware::Camera::macCamera;
    changed.network = AndroidHardware::Network::edge;
    // The whole value is compared, so a control that writes into another's field, or resets an
    // earlier change, shows up here.
    EXPECT_EQ(written, changed);
    EXPECT_EQ(form.graphicsPicker()->currentText(), "Software");
    EXPECT_EQ(form.networkPicker()->currentText(), "EDGE");
    // Restoring goes out through the same callback as an edit and also brings the form's own
    // controls back, as the stepper's text shows.
    QTest::mouseClick(form.restoreButton(), Qt::LeftButton);
    EXPECT_EQ(written, AndroidHardware());
    EXPECT_EQ(form.memoryStepper()->text(), "4 GB");
}

TEST(LicenseSheet, ShowsEachLicenceInOrderOfItsIdAndReturnCloses) {
    qtApplication();
    // Given in the wrong order on purpose. The texts come back sorted by id, each id followed
    // directly by its terms.
    LicenseSheet sheet({{"b-license", "Second."}, {"a-license", "First."}});
    sheet.show();
    EXPECT_EQ(sheet.texts(), (QStringList{"a-license", "First.", "b-license", "Second."}));
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_FALSE(sheet.isVisible());
    // With no licences the sheet is still valid and simply holds no texts.
    LicenseSheet empty({});
    EXPECT_TRUE(empty.texts().isEmpty());
}

// The licence sheet, as every sheet, comes up inside the screen's available
// area wherever it was left (the screen shrank since, or it was moved off):
// moved back in as it shows, its whole frame on the screen.
TEST(LicenseSheet, ComesUpInsideTheScreenWhereverItWasLeft) {
    qtApplication();
    // The available area leaves out panels and docks, so it can be smaller than the screen. Both
    // positions are worked out from it, which keeps the test independent of the display's size.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QPoint at;
    };
    const std::vector<Case> cases{
        {"past the right and bottom edges", area.bottomRight() - QPoint(100, 80)},
        {"wholly off, above and to the left", area.topLeft() - QPoint(2000, 1500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LicenseSheet sheet(std::map<std::string, std::string>{{"a-license", "First."}});
        // Moved before it is shown, because the correction happens as the sheet comes up.
        sheet.move(c.at);
        sheet.show();
        // frameGeometry includes the window's title bar and borders. With geometry alone the
        // contents could fit while the title bar lies off the screen.
        EXPECT_TRUE(area.contains(sheet.frameGeometry()))
            << sheet.frameGeometry().x() << "," << sheet.frameGeometry().y() << " "
            << sheet.frameGeometry().width() << "x" << sheet.frameGeometry().height();
    }
}

TEST(NewEmulatorPreview, ShowsTheDeviceItsVersionAndItsHardware) {
    qtApplication();
    struct Case {
        const char* id;
        std::optional<AndroidSystemImage> image;
        AndroidSystemImage::Services services;
        double pictureHeight;
        int digits;
        std::string version, firstTag;
        bool note;
    };
    const AndroidSystemImage android16(36, 0, AndroidSystemImage::Services::googlePlay, "x86_64");
    // A phone's picture is 290 high with 44-point digits, a tablet's 150 with 34. The tablet has
    // no image, so its version stays empty while the first tag still names the chosen services.
    // The Galaxy is the one that gets the note.
    for (const auto& c : {Case{"pixel_10_pro", android16, AndroidSystemImage::Services::googlePlay, 290, 44, "16",
                               "Google Play", false},
                          Case{"pixel_tablet", std::nullopt, AndroidSystemImage::Services::googleAPIs, 150, 34, "",
                               "Google APIs", false},
                          Case{"galaxy_s25", android16, AndroidSystemImage::Services::googlePlay, 290, 44, "16",
                               "Google Play", true}}) {
        SCOPED_TRACE(c.id);
        const auto profile = *AndroidDeviceProfile::named(c.id);
        AndroidHardware hardware;
        hardware.memoryGB = 6;
        hardware.cores = 2;
        hardware.storageGB = 16;
        NewEmulatorPreview preview;
        preview.setValues(profile, c.image, c.services, hardware, "My Phone");
        EXPECT_EQ(preview.picture()->pictureHeight(), c.pictureHeight);
        EXPECT_EQ(preview.versionLabel()->font().pointSizeF(), Theme::systemFont(c.digits).pointSizeF());
        EXPECT_EQ(preview.versionLabel()->text().toStdString(), c.version);
        EXPECT_EQ(preview.nameLabel()->text(), "My Phone");
        EXPECT_EQ(preview.specLabel()->text().toStdString(), profile.specLine());
        EXPECT_EQ(preview.tags(), (QStringList{QString::fromStdString(c.firstTag), "6 GB", "2 cores", "16 GB storage"}));
        // The preview is never shown in this test, so isVisible would be false for every note.
        // isHidden tells whether the note itself was hidden.
        EXPECT_EQ(!preview.samsungNote()->isHidden(), c.note);
        if (c.note) {
            EXPECT_EQ(preview.samsungNote()->text(),
                      "Google's Android at the Galaxy S25's screen size. One UI isn't available in emulators.");
        }
        // The picture is drawn from a record with an id of its own, made from the profile's id.
        // Its API level is set only when there is an image to take it from.
        const auto record = NewEmulatorPreview::previewRecord(profile, c.image, "My Phone");
        EXPECT_EQ(record.udid.text(), std::string("preview-") + c.id);
        ASSERT_TRUE(record.emulator);
        EXPECT_EQ(record.emulator->apiLevel.has_value(), c.image.has_value());
    }
    // Only a new profile moves the picture.
    NewEmulatorPreview preview;
    const auto phone = *AndroidDeviceProfile::named("pixel_9");
    preview.setValues(phone, android16, AndroidSystemImage::Services::googlePlay, AndroidHardware(), "A");
    AndroidHardware more;
    more.memoryGB = 8;
    // Hardware and name change but the profile stays, so nothing moves. The first call, which sets
    // the profile initially, doesn't start an animation either.
    preview.setValues(phone, android16, AndroidSystemImage::Services::googlePlay, more, "B");
    EXPECT_FALSE(preview.isAnimatingProfile());
    preview.setValues(*AndroidDeviceProfile::named("pixel_tablet"), android16,
                      AndroidSystemImage::Services::googlePlay, more, "B");
    EXPECT_TRUE(preview.isAnimatingProfile());
    // The animation runs on the event loop, so events have to be processed before it can end. The
    // picture's final height is read only after that.
    ASSERT_TRUE(runEventsUntil([&] { return !preview.isAnimatingProfile(); }));
    EXPECT_EQ(preview.picture()->pictureHeight(), 150);

    // Exactly 600 units on the shorter side is a tablet.
    AndroidDeviceProfile edge;
    // The units are Android's density-independent pixels, with 160 dpi as the base: 1200 * 160 /
    // 320 is 600, a tablet. 1199 gives 599.5, which falls just short.
    edge.width = 1200;
    edge.height = 1920;
    edge.density = 320;
    EXPECT_TRUE(NewEmulatorPreview::isTabletSized(edge));
    edge.width = 1199;
    EXPECT_FALSE(NewEmulatorPreview::isTabletSized(edge));
}

namespace {

// Installs nothing: every job of these tests has all it needs on disk.
class NoDownloads : public AndroidPackageInstalling {
  public:
    // A plan that asked for a download by mistake would end in this error instead of passing
    // unnoticed.
    void install(const AndroidInstallItem&, const fs::path&, const Progress&) override {
        throw TolvaneError("nothing downloads here");
    }
    void discard(const AndroidInstallItem&) override {}
};

// A real app model whose Android SDK is the test's folder and whose reads
// of Google's list wait until the test answers them.
struct NewEmulatorSheetFixture : ::testing::Test {
    // Declared before the model, so the fixture lets go of the model before the folder, as members
    // are destroyed in reverse order.
    SheetSDK folder;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;
    // Can be answered once per test, either through offer or directly; a second set_value throws.
    // A null answer stands for a failed read.
    std::promise<std::optional<AndroidRepository>> answer;
    // Shared, because both the model's reader and TearDown look at it, and because get may then be
    // called more than once.
    std::shared_future<std::optional<AndroidRepository>> answered = answer.get_future().share();

    // Qt's application comes first, then the model, whose SDK lookup, list reader and creator are
    // replaced before any sheet is opened. The callbacks capture copies of the SDK and the future,
    // not the fixture itself.
    void SetUp() override {
        qtApplication();
        AppModel::Services services;
        services.defaults = defaults;
        model = std::make_shared<AppModel>(false, std::move(services));
        const auto sdk = folder.sdk;
        model->androidSDK().locateSDK = [sdk] { return sdk; };
        auto reply = answered;
        // get blocks the calling thread until the test answers, which holds the sheet in its
        // loading state for as long as a test needs. The error's text matters, since the sheet
        // shows it in its status line.
        model->androidSDK().fetchRepository = [reply] {
            auto list = reply.get();
            if (!list) throw TolvaneError("The network is down.");
            return *list;
        };
        // The clock stands still at 0, so nothing in these tests depends on time passing. The
        // installer refuses to work, so a job succeeds only when everything is already on disk.
        model->emulatorCreation().creator = AndroidEmulatorCreator::make(
            std::make_shared<NoDownloads>(), [sdk] { return sdk; }, [] { return 0.0; }, false);
    }
    void TearDown() override {
        // If the test never answered, a reader may still be blocked in get and would stay there.
        // wait_for with zero seconds only asks whether there is an answer, since a second one
        // would throw.
        if (answered.wait_for(std::chrono::seconds(0)) != std::future_status::ready) answer.set_value(std::nullopt);
        auto creator = model->emulatorCreation().creator;
        // A test may end while its job is still writing files, so the jobs get up to a minute to
        // finish before the temporary folder goes. The last runEvents delivers what is still
        // queued for the main thread.
        runEventsUntil([&] { return creator->jobs().get().empty(); }, std::chrono::seconds(60));
        runEvents();
    }

    // Both services and the registry come from the fixture's one model, so jobs that a sheet
    // starts are the ones TearDown waits for.
    NewEmulatorSheet::Needs sheetNeeds() {
        return {shareService(model, &AppModel::androidSDK), shareService(model, &AppModel::emulatorCreation),
                model->registry()};
    }
    // The list isn't answered here, so the sheet comes up loading unless the test answered before.
    // Images and accepted terms that should count from the start have to be on disk before this
    // call.
    std::unique_ptr<NewEmulatorSheet> openSheet() {
        auto sheet = std::make_unique<NewEmulatorSheet>(sheetNeeds(), nullptr, folder.sdk, plenty());
        sheet->show();
        return sheet;
    }
    // Returns once the model has published the list, so the sheet can be checked straight away.
    // The reader runs off the main thread, and its result arrives only while events are processed.
    void offer(AndroidRepository list) {
        answer.set_value(std::move(list));
        ASSERT_TRUE(runEventsUntil([&] { return model->androidSDK().repository().get() != nullptr; }));
    }
};

}  // namespace

TEST_F(NewEmulatorSheetFixture, OpensOnItsDefaultsWhileTheListIsRead) {
    auto sheet = openSheet();
    EXPECT_EQ(sheet->devicePicker()->currentText(), "Pixel 10 Pro");
    EXPECT_EQ(sheet->nameField()->text(), "Pixel 10 Pro");
    EXPECT_TRUE(sheet->servicesButton(AndroidSystemImage::Services::googlePlay)->isChecked());
    EXPECT_TRUE(sheet->startToggle()->isChecked());
    EXPECT_EQ(sheet->hardwareSummary()->text(), "4 GB · 4 cores · 8 GB storage");
    EXPECT_EQ(sheet->androidPicker()->currentText(), "Loading…");
    EXPECT_TRUE(sheet->statusLine()->showsSpinner());
    // Nothing is on disk and the list is still missing, so there is no version that could be
    // created.
    EXPECT_FALSE(sheet->createButton()->isEnabled());

    // The list comes: the newest plain release, what downloads, and the
    // terms to agree to before Create.
    offer(sheetRepository());
    EXPECT_EQ(sheet->androidPicker()->currentText(), "Android 16 (API 36) — 1.2 GB");
    EXPECT_EQ(sheet->statusLine()->text(), "Downloads 1.2 GB in the background. You can keep working.");
    EXPECT_TRUE(sheet->agreeToggle()->isVisible());
    // The version and the room are there now; only the agreement is still missing.
    EXPECT_FALSE(sheet->createButton()->isEnabled());

    // Another device renames the emulator until a name is typed.
    sheet->devicePicker()->setCurrentIndex(sheet->devicePicker()->findText("Pixel 8"));
    EXPECT_EQ(sheet->nameField()->text(), "Pixel 8");
    EXPECT_EQ(sheet->preview()->nameLabel()->text(), "Pixel 8");
}

TEST_F(NewEmulatorSheetFixture, TheTermsMustBeAgreedToAndCanBeRead) {
    auto sheet = openSheet();
    offer(sheetRepository());
    ASSERT_TRUE(sheet->agreeToggle()->isVisible());
    // Clicked on and then off again: Create has to follow the box both ways.
    QTest::mouseClick(sheet->agreeToggle(), Qt::LeftButton);
    EXPECT_TRUE(sheet->createButton()->isEnabled());
    QTest::mouseClick(sheet->agreeToggle(), Qt::LeftButton);
    EXPECT_FALSE(sheet->createButton()->isEnabled());

    QTest::mouseClick(sheet->readLicenseButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->licenseSheet());
    EXPECT_EQ(sheet->licenseSheet()->texts(), (QStringList{QString::fromStdString(sheetLicense),
                                                           QString::fromStdString(sheetLicenseText)}));
    QTest::mouseClick(sheet->licenseSheet()->doneButton(), Qt::LeftButton);
    // The sheet lets go of the licence sheet only after events have run, so this waits instead of
    // checking at once.
    EXPECT_TRUE(runEventsUntil([&] { return !sheet->licenseSheet(); }));

    // Agreed, then a version that needs no new terms hides the row.
    QTest::mouseClick(sheet->agreeToggle(), Qt::LeftButton);
    // Both change only the disk, behind the open sheet's back. Choosing another version then makes
    // a new plan, which finds the terms accepted. 34 still has to be downloaded, so Create is
    // possible because of the acceptance, not because the image is installed.
    folder.install("android-35");
    folder.accept(sheetLicense, sheetLicenseText);
    // Looked up by the image's path, which each entry carries as its data, since the visible text
    // also holds the size.
    sheet->androidPicker()->setCurrentIndex(sheet->androidPicker()->findData(QString::fromStdString(imagePath("android-34"))));
    EXPECT_TRUE(sheet->state().plan().licenses.empty());
    EXPECT_FALSE(sheet->agreeToggle()->isVisible());
    EXPECT_TRUE(sheet->createButton()->isEnabled());
}

TEST_F(NewEmulatorSheetFixture, CreatingWritesTheEmulatorUnderAFreeNameAndCloses) {
    folder.install("android-36");
    folder.accept(sheetLicense, sheetLicenseText);
    // Takes the name My_Phone with a folder and an ini file that points elsewhere. The new
    // emulator must get the next free name and leave both alone.
    fs::create_directories(folder.sdk.avdHome / "My_Phone.avd");
    writeFile(folder.sdk.avdHome / "My_Phone.ini", "path=elsewhere\n");
    auto sheet = openSheet();
    offer(sheetRepository());
    EXPECT_EQ(sheet->statusLine()->text(), "Ready in seconds: Android 16 is already on this computer.");
    // A key typed first makes this the user's name. clear then empties the field, as the text that
    // follows would otherwise be added to the device's name.
    QTest::keyClicks(sheet->nameField(), "x");
    sheet->nameField()->clear();
    QTest::keyClicks(sheet->nameField(), "  My   Phone ");
    // Without starting it, the job ends with the files; no emulator has to run.
    sheet->startToggle()->setChecked(false);
    ASSERT_TRUE(sheet->createButton()->isEnabled());
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);

    // The sheet closes as soon as the job is under way and the new emulator is already selected by
    // its id. The files follow later, so the config is waited for below.
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(model->selectedUDID().get(), std::optional<std::string>("My_Phone_2"));
    const auto config = folder.sdk.avdHome / "My_Phone_2.avd" / "config.ini";
    ASSERT_TRUE(runEventsUntil([&] { return fs::exists(config); }));
    const auto written = readFile(config);
    // The display name has its blanks tidied but doesn't get the _2, which belongs to the id
    // alone. The device name is the profile's id, as the device was left at its default.
    EXPECT_NE(written.find("avd.ini.displayname=My Phone\n"), std::string::npos) << written;
    EXPECT_NE(written.find("hw.device.name=pixel_10_pro\n"), std::string::npos) << written;
}

TEST_F(NewEmulatorSheetFixture, AFailedCreateShowsWhyAndKeepsTheSheet) {
    // The SDK's record of accepted terms can't be written.
    writeFile(folder.sdk.installRoot / "licenses", "not a folder");
    auto sheet = openSheet();
    offer(sheetRepository());
    sheet->devicePicker()->setCurrentIndex(sheet->devicePicker()->findText("Pixel 9"));
    QTest::mouseClick(sheet->agreeToggle(), Qt::LeftButton);
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    // The alert is there when the click returns, so it is opened without a nested event loop; one
    // would hold up the test here.
    ASSERT_TRUE(sheet->errorAlert());
    EXPECT_EQ(sheet->errorAlert()->text(), "Couldn't Create the Emulator");
    EXPECT_FALSE(sheet->errorAlert()->informativeText().isEmpty());
    EXPECT_TRUE(sheet->isVisible());
    // Storing the acceptance comes before the job starts, so its failure leaves no job behind.
    EXPECT_TRUE(model->emulatorCreation().creator->jobs().get().empty());
    sheet->errorAlert()->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(runEventsUntil([&] { return !sheet->errorAlert(); }));
    // The chosen device's name and the tick survive the error, so the user can try again without
    // filling in the sheet anew.
    EXPECT_EQ(sheet->nameField()->text(), "Pixel 9");
    EXPECT_TRUE(sheet->agreeToggle()->isChecked());
}

TEST_F(NewEmulatorSheetFixture, WithoutTheListOnlyWhatIsOnDiskCanBeUsed) {
    // Installed without accepting its terms. Create is still possible below, because terms are
    // only asked for with a list to download from.
    folder.install("android-36");
    auto sheet = openSheet();
    answer.set_value(std::nullopt);
    // The failure is delivered through the event loop as well, so the texts are checked only once
    // the model holds the error.
    ASSERT_TRUE(runEventsUntil([&] { return model->androidSDK().repositoryError().get().has_value(); }));
    EXPECT_EQ(sheet->statusLine()->text(),
              "Google's list couldn't be read, so only what's on this computer can be used. The network is down.");
    EXPECT_EQ(sheet->androidPicker()->currentText(), "Android 16 (API 36) — On this computer");
    EXPECT_TRUE(sheet->createButton()->isEnabled());
    // No Google APIs image is on disk and none can be downloaded, so the picker has only its
    // placeholder and Create goes off.
    QTest::mouseClick(sheet->servicesButton(AndroidSystemImage::Services::googleAPIs), Qt::LeftButton);
    EXPECT_EQ(sheet->androidPicker()->currentText(), "None on this computer");
    EXPECT_FALSE(sheet->createButton()->isEnabled());
}

// The whole road from the sheet: Google's list read from a loopback server,
// the terms agreed to, the image downloaded and unpacked by the real
// installer, and the AVD written.
TEST(NewEmulatorSheetCreation, DownloadsTheImageAndWritesTheEmulator) {
    qtApplication();
    SheetSDK folder;
    LoopbackFileServer server;
    // The archive has the architecture's folder at its top, as the unpacked image will.
    // Incompressible contents keep it near 200 KB, so a real amount of data goes through the
    // download.
    writeZip(folder.dir / "image.zip", {zipFolder("x86_64/"), zipFile("x86_64/source.properties", "Pkg.Revision=9\n"),
                                         zipFile("x86_64/system.img", incompressibleBytes(200'000))});
    const auto archive = readFile(folder.dir / "image.zip");
    server.serve("/android/repository/repository2-3.xml",
                 readFile(sourcePath("tests/kit/android/sdk-lists/repository2-3.xml")));
    // The list states the size and digest of the very bytes served below, so the archive has to be
    // read before this and must not be written again.
    server.serve("/android/repository/sys-img/google_apis_playstore/sys-img2-3.xml",
                 systemImageList({"google_apis_playstore", "Google Play",
                                  "Google Play Intel x86_64 Atom System Image", "", "", std::nullopt},
                                 archive.size(), sha1Hex(archive)));
    server.serve("/android/repository/sys-img/google_apis/sys-img2-3.xml",
                 readFile(sourcePath("tests/kit/android/sdk-lists/sys-img-googleapis.xml")));
    server.serve("/android/repository/sys-img/google_apis_playstore/x86_64-35_r09.zip", archive);
    // Set before the model and the sheet exist, so that the first read of the list already goes to
    // the loopback server. It stays set until the end of the test.
    ScopedEnv repository("TOLVANE_ANDROID_REPOSITORY", server.url("/android/repository/"));

    AppModel::Services services;
    services.defaults = UserDefaults::inMemory();
    auto model = std::make_shared<AppModel>(false, std::move(services));
    const auto sdk = folder.sdk;
    model->androidSDK().locateSDK = [sdk] { return sdk; };
    // The real installer, keeping its downloads in a folder beside the SDK, not inside it. The
    // clock gives steady seconds, which don't jump when the system's time is changed.
    auto creator = AndroidEmulatorCreator::make(std::make_shared<AndroidSDKInstaller>(folder.dir / "downloads"),
                                                [sdk] { return sdk; }, [] {
                                                    return std::chrono::duration<double>(
                                                               std::chrono::steady_clock::now().time_since_epoch())
                                                        .count();
                                                });
    model->emulatorCreation().creator = creator;

    NewEmulatorSheet sheet({shareService(model, &AppModel::androidSDK),
                            shareService(model, &AppModel::emulatorCreation), model->registry()},
                           nullptr, folder.sdk, plenty());
    sheet.show();
    // Nothing is installed, so an image can be selected only once the list has been read from the
    // server and published.
    ASSERT_TRUE(runEventsUntil([&] { return sheet.state().selectedImage().has_value(); }));
    EXPECT_EQ(sheet.androidPicker()->currentText().toStdString(),
              "Android 15 (API 35) — " + TransferRate::sizeText(static_cast<std::int64_t>(archive.size())));
    ASSERT_TRUE(sheet.agreeToggle()->isVisible());
    QTest::mouseClick(sheet.agreeToggle(), Qt::LeftButton);
    QTest::mouseClick(sheet.createButton(), Qt::LeftButton);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // The job is registered by the time the click returns, under the id made from the device's
    // name.
    ASSERT_TRUE(creator->job("Pixel_10_Pro"));

    const auto config = folder.sdk.avdHome / "Pixel_10_Pro.avd" / "config.ini";
    // A finished job leaves the list, while one that failed stays in it with its reason. The
    // message reads the first job, which is there to read because it is evaluated only when the
    // wait fails.
    ASSERT_TRUE(runEventsUntil([&] { return creator->jobs().get().empty(); }, std::chrono::seconds(60)))
        << static_cast<int>(creator->jobs().get().front().state.kind) << " "
        << creator->jobs().get().front().failure().value_or("");
    ASSERT_TRUE(fs::exists(config));
    // The config names the image relative to the SDK's root and with a slash at the end, in the
    // order version, services, architecture.
    EXPECT_NE(readFile(config).find("image.sysdir.1=system-images/android-35/google_apis_playstore/x86_64/"),
              std::string::npos)
        << readFile(config);
    // The zip's top folder has become the architecture's folder itself and isn't nested inside
    // another one.
    EXPECT_TRUE(fs::exists(folder.sdk.installRoot / "system-images/android-35/google_apis_playstore/x86_64/system.img"));
    // The agreed terms are in the SDK's own record.
    EXPECT_TRUE(fs::exists(folder.sdk.installRoot / "licenses" / "android-sdk-license"));
}
