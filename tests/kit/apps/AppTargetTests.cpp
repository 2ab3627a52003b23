#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "HeldPort.h"
#include "MirrorPictures.h"
#include "OnlineAndroidPhone.h"
#include "StandardDefaults.h"
#include "TestApk.h"
#include "TestSupport.h"
#include "VirtualAndroidPhone.h"
#include "android/ADB.h"
#include "android/ScrcpyConnection.h"
#include "apps/AppTarget.h"
#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "kit/simulator/RecordingXcrun.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// An adb that keeps the device's packages in a folder: "install" adds the
// package an .apk file names (its first line; a file whose first line is
// "FAIL <code>" fails as the package manager does), "pm list packages",
// "uninstall", the launcher activity look-up, "am start", a push and the
// mirror's server listing the apps (each named by its package, as the
// server names an app without a label) answer in their own shapes. Every
// call's arguments are logged one per line, words joined by "|".
constexpr const char* appTargetFakeAdb = R"sh(#!/bin/bash
state="$(dirname "$0")/../state"
mkdir -p "$state"; touch "$state/packages"
(IFS='|'; echo "$*") >>"$state/calls"
[[ $1 == -s ]] || exit 2
shift 2
case "$1" in
install)
  apk="${@: -1}"; first=$(head -n1 "$apk")
  echo "Performing Streamed Install"
  if [[ $first == FAIL* ]]; then
    echo "adb: failed to install $apk: Failure [${first#FAIL }: rejected]" >&2; exit 1
  fi
  grep -qx "$first" "$state/packages" || echo "$first" >>"$state/packages"
  echo "Success";;
push) echo "$2: 1 file pushed, 0 skipped.";;
uninstall)
  if grep -qx "$2" "$state/packages"; then grep -vx "$2" "$state/packages" >"$state/p2"; mv "$state/p2" "$state/packages"; echo Success
  else echo "Failure [DELETE_FAILED_INTERNAL_ERROR]"; exit 1; fi;;
shell)
  case "$2" in
  "pm list packages") sed 's/^/package:/' "$state/packages";;
  "cmd package resolve-activity"*)
    pkg="${2##* }"
    if grep -qx "$pkg" "$state/packages"; then
      printf 'priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=false\n%s/.MainActivity\n' "$pkg"
    else echo "No activity found"; fi;;
  *"app_process / com.genymobile.scrcpy.Server 5.0.1 list_apps=true"*)
    echo "[server] INFO: List of apps:"
    while read -r pkg; do printf ' - %-30s %s\n' "$pkg" "$pkg"; done <"$state/packages";;
  "am start"*) echo "Starting: Intent { act=android.intent.action.MAIN }";;
  esac;;
esac
)sh";

// An Android SDK of the test's own: ANDROID_HOME and HOME point at it.
class AppTargetAndroid : public ::testing::Test {
protected:
    // Declared first because the two members below read its path while they are built. Members go
    // in reverse order, so the folder outlives both environment settings that name it.
    TempDir sdk;
    ScopedEnv androidHome{"ANDROID_HOME", sdk.path().string()};
    ScopedEnv home{"HOME", sdk.path().string()};
    // A console port nobody listens on: no emulator of this user's (one of
    // 5554 and up, where another test's may run) answers for this serial.
    tolvane::testing::HeldPort console;
    // Must stay below `console`, whose text it reads: with the text 40001 the serial is
    // "emulator-40001".
    const std::string serial = "emulator-" + console.text();

    // The mirror's server file, which the app listing pushes.
    std::shared_ptr<UserDefaults> standard = UserDefaults::inMemory();
    // Built from `standard`, so it has to follow it. What a test later sets or removes on
    // `standard` is what ScrcpyConnection finds when it looks for the server file.
    const tolvane::testing::StandardDefaults standardDefaults{standard};

    // The script finds its state at ../state from its own folder, which is sdk/state when it lies
    // in platform-tools. It would create that folder itself, but tests seed the package list
    // before adb has run for the first time.
    void SetUp() override {
        executable(sdk / "platform-tools/adb", appTargetFakeAdb);
        fs::create_directories(sdk / "state");
        // The fake's push only echoes the path and never opens the file, so two bytes are enough
        // here.
        writeFile(sdk / "scrcpy-server", "PK");
        standard->set(ScrcpyConnection::serverPathKey, (sdk / "scrcpy-server").string());
    }

    // Without the execute bit the script could not be started. permissions() replaces the whole
    // mode by default, so the owner alone gets read, write and execute.
    static void executable(const fs::path& path, const std::string& script) {
        fs::create_directories(path.parent_path());
        writeFile(path, script);
        fs::permissions(path, fs::perms::owner_all);
    }
    // An aapt2 in build-tools/<version> that prints `answer` (or, with
    // "$PACKAGE", the package the .apk names).
    void aapt2(const std::string& version, const std::string& answer) {
        // Each run adds its version to state/aapt2, which lets a test see which copy was chosen.
        // "$PACKAGE" is compared here and never reaches the shell: it selects the head command,
        // which reads the .apk path from the third argument. Other answers are put between single
        // quotes, so they must not contain one.
        executable(sdk / "build-tools" / version / "aapt2",
                   "#!/bin/bash\necho \"" + version + "\" >>\"" + (sdk / "state/aapt2").string() + "\"\n" +
                       (answer == "$PACKAGE" ? "head -n1 \"$3\"\n" : "echo '" + answer + "'\n"));
    }
    // The "package" is plain text: the fake adb and the fake aapt2 both take its first line as the
    // package name. Passing "FAIL <code>" instead makes the install fail with that code.
    std::string apk(const std::string& fileName, const std::string& package) {
        auto path = sdk / fileName;
        writeFile(path, package + "\n");
        return path.string();
    }
    // Replaces the whole list. Each name needs its own newline, the last one too: the script
    // appends with echo and compares whole lines, so a missing newline would join the next
    // installed package to the last name.
    void preinstalled(const std::string& packages) { writeFile(sdk / "state/packages", packages); }
    // The log exists only once the fake has been run, so an empty string means adb was never
    // started. The error_code overload keeps the check itself from throwing.
    std::string calls() {
        std::error_code error;
        return fs::exists(sdk / "state/calls", error) ? readFile(sdk / "state/calls") : std::string();
    }
    AppTarget emulator() {
        AndroidEmulator avd;
        avd.avdName = "Pixel_8_API_35";
        avd.name = "Pixel 8 API 35";
        avd.serial = serial;
        // Booted and with a serial, the emulator counts as reachable. The stopped one in a later
        // test sets neither and is treated as offline.
        avd.state = AndroidEmulator::State::booted;
        return AppTarget(DeviceRecord(avd));
    }
};

TEST_F(AppTargetAndroid, InstallNamesThePackageFromTheNewestAapt2) {
    // The versions must be compared by number: as text "9.0.0" would sort after "34.0.0". The
    // right one is also written neither first nor last, so creation order can't pick it by luck.
    aapt2("30.0.3", "wrong.old.tools");
    aapt2("34.0.0", "$PACKAGE");
    aapt2("9.0.0", "wrong.older.tools");
    const auto target = emulator();
    // The extension check ignores case.
    EXPECT_EQ(target.install(apk("App.APK", "com.example.shop")), "com.example.shop");
    // One single line means that the other two copies were not tried and that this one ran once.
    EXPECT_EQ(readFile(sdk / "state/aapt2"), "34.0.0\n");
    EXPECT_NE(calls().find("-s|" + serial + "|install|-r|-t|" + (sdk / "App.APK").string()),
              std::string::npos);
}

TEST_F(AppTargetAndroid, WithoutAUsableAapt2ThePackageListsTellTheNewPackage) {
    // With a package there from the start, the new one has to be found by comparing the lists
    // before and after the install. The first install turns {settings} into {settings, first}, and
    // the difference is the answer.
    preinstalled("com.android.settings\n");
    const auto target = emulator();
    // No aapt2 at all: the one package that appeared.
    EXPECT_EQ(target.install(apk("first.apk", "com.example.first")), "com.example.first");
    // Reinstalling what was there already adds nothing: unknown.
    EXPECT_EQ(target.install(apk("again.apk", "com.example.first")), std::nullopt);
    // An aapt2 that prints an error sentence gives no name either.
    aapt2("34.0.0", "W/ziparchive: Unable to open file");
    // The sentence is not taken for a package name, so the lists decide again: {settings, first}
    // becomes {settings, first, second}.
    EXPECT_EQ(target.install(apk("second.apk", "com.example.second")), "com.example.second");
}

TEST_F(AppTargetAndroid, FilesThatAreNoApkOrMissingAreRefusedBeforeAdbRuns) {
    const auto target = emulator();
    // This file exists and only its extension is wrong, while the missing one below has the right
    // extension. Each row can so be refused for one reason only.
    const std::string wrongKind = apk("Shop.ipa", "com.example.shop");
    struct Row {
        std::string path;
        std::string message;
    };
    const Row rows[] = {
        {wrongKind,
         "An Android device installs an .apk (build one with ./gradlew assembleDebug: app/build/outputs/apk/debug/)."},
        {(sdk / "missing.apk").string(), "No file at " + (sdk / "missing.apk").string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        try {
            target.install(row.path);
            // ADD_FAILURE records the missing exception without leaving the test, so the remaining
            // rows still run.
            ADD_FAILURE() << "installed";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), row.message);
            EXPECT_EQ(error.code(), std::nullopt);
        }
    }
    // An install may also ask adb for the package list beforehand; the empty log rules that out
    // too.
    EXPECT_EQ(calls(), "");
}

TEST_F(AppTargetAndroid, KnownFailureCodesBecomeAdviceAndOthersStayAdbFailures) {
    const auto target = emulator();
    try {
        // The script strips "FAIL " and prints "Failure [INSTALL_FAILED_VERSION_DOWNGRADE:
        // rejected]" on stderr with exit status 1. The advice has to be found from the code inside
        // that text.
        target.install(apk("old.apk", "FAIL INSTALL_FAILED_VERSION_DOWNGRADE"));
        ADD_FAILURE() << "installed";
    } catch (const ADB::Failure&) {
        // Handlers are tried in order, so this one stands before the TolvaneError handler, which
        // would otherwise take a failure that is a TolvaneError as well.
        ADD_FAILURE() << "the failure was not replaced by its advice";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "A newer version of this app is installed: uninstall it first (uninstall_app), then install again.");
    }
    try {
        target.install(apk("odd.apk", "FAIL INSTALL_FAILED_OLDER_SDK"));
        ADD_FAILURE() << "installed";
    } catch (const ADB::Failure& failure) {
        // A code without advice leaves the failure as it was. The message is the script's stderr
        // line without its leading "adb: ".
        EXPECT_EQ(failure.message(),
                  "failed to install " + (sdk / "odd.apk").string() + ": Failure [INSTALL_FAILED_OLDER_SDK: rejected]");
        // The progress line went to stdout, so the failure's output has to keep more than the
        // error line.
        EXPECT_NE(failure.output().find("Performing Streamed Install"), std::string::npos);
    }
    // The hints look in the output before the message, in their own order.
    const ADB::Failure both("adb install failed (1)",
                            "INSTALL_FAILED_INSUFFICIENT_STORAGE then INSTALL_FAILED_USER_RESTRICTED");
    // The output holds two known codes at once, so the order in which the hints are tried decides
    // which advice comes back. The first 27 characters are enough to tell which one it was.
    EXPECT_EQ(AppTarget::installFailureHint(both)->message().substr(0, 27), "The phone refused the insta");
}

TEST_F(AppTargetAndroid, LaunchStartsTheLauncherActivityAndUninstallRemovesThePackage) {
    preinstalled("com.example.shop\n");
    const auto target = emulator();
    // Launching takes two calls: the activity look-up prints a line of match data and then
    // "com.example.shop/.MainActivity", and that second line becomes the -n argument of "am
    // start". The quotes around it are for the phone's shell.
    target.launch("com.example.shop");
    EXPECT_NE(calls().find("shell|am start -a android.intent.action.MAIN -c android.intent.category.LAUNCHER -f "
                           "0x10200000 -n 'com.example.shop/.MainActivity'"),
              std::string::npos);
    // The fake pads the name column to 30 characters. "com.example.shop" has 16, so 15 spaces
    // stand between name and package, and none of them may end up in the name.
    const auto listed = target.apps();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].bundleID, "com.example.shop");
    EXPECT_EQ(listed[0].name, "com.example.shop");
    // Only the start of the path on the phone is compared, since the test can't foretell what
    // follows "tolvane-apps-".
    EXPECT_NE(calls().find("-s|" + serial + "|push|" + (sdk / "scrcpy-server").string() +
                           "|/data/local/tmp/tolvane-apps-"),
              std::string::npos);

    target.uninstall("com.example.shop");
    // Removing the only package makes grep print nothing and return 1, but the script joins its
    // steps with semicolons. The emptied list is still moved into place and "Success" printed.
    EXPECT_EQ(readFile(sdk / "state/packages"), "");
    try {
        target.launch("com.example.shop");
        ADD_FAILURE() << "launched";
    } catch (const TolvaneError& error) {
        // The AVD name, read with spaces.
        EXPECT_EQ(error.message(),
                  "No app com.example.shop on Pixel 8 API 35 has a launcher icon. Call list_apps for the installed apps.");
    }
    // The package is already gone, so the fake answers with a failure and exit status 1, which
    // comes through as a plain ADB::Failure. Uninstalling twice is therefore not silently
    // accepted.
    EXPECT_THROW(target.uninstall("com.example.shop"), ADB::Failure);
    EXPECT_THROW(target.launch("not a package"), TolvaneError);
}

// Without the mirror's server file the list is refused in the listing's own
// words, before adb runs; no other reading stands in for it.
TEST_F(AppTargetAndroid, WithoutTheServersFileTheAppListIsRefusedBeforeAdbRuns) {
    preinstalled("com.example.shop\n");
    standard->remove(ScrcpyConnection::serverPathKey);
    // A server file found in some other place would let the listing go ahead. The ASSERT ends the
    // test here instead of letting it fail later for a misleading reason.
    ASSERT_EQ(ScrcpyConnection::serverJarURL(serial), std::nullopt);
    try {
        emulator().apps();
        ADD_FAILURE() << "listed";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), ScrcpyConnection::missingServerText(serial));
        EXPECT_EQ(error.code(), std::nullopt);
    }
    EXPECT_EQ(calls(), "");
}

TEST_F(AppTargetAndroid, DevicesThatCantBeReachedFailEveryOperationWithoutRunningAnything) {
    AndroidEmulator stopped;
    stopped.avdName = "Pixel_8_API_35";
    stopped.name = "Pixel 8 API 35";
    // This phone has a link, but the link's state is offline; the next phone has no link at all.
    // Both must end up as not reachable.
    AndroidPhone phone("R58N", {{true, "R58N", AndroidPhone::State::offline}});
    phone.deviceName = "Galaxy S24";
    // A phone with no link at all isn't connected either: its issue says why.
    AndroidPhone unplugged("R59N", {});
    unplugged.deviceName = "Galaxy A55";
    struct Row {
        DeviceRecord device;
        std::string prefix;
    };
    const Row rows[] = {
        {DeviceRecord(stopped), "Start Pixel 8 API 35 first."},
        {DeviceRecord(phone), "Galaxy S24 isn"},
        {DeviceRecord(unplugged), "Galaxy A55 isn't ready (Offline): Check that Galaxy A55 is on the same Wi-Fi"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.prefix);
        const AppTarget target(row.device);
        // The reason is already stored when the target is built. Without it the operations below
        // could go on to run tools, so the test stops here.
        ASSERT_TRUE(target.offlineAndroid);
        // The install gets a file that exists and ends in .apk, so the file checks can't be what
        // stops it. The lambdas hold references to this round's target and are used before it goes
        // away.
        const std::function<void()> operations[] = {
            [&] { target.install(apk("a.apk", "com.example.a")); }, [&] { target.launch("com.example.a"); },
            [&] { target.uninstall("com.example.a"); }, [&] { target.apps(); }};
        for (const auto& operation : operations) {
            try {
                operation();
                ADD_FAILURE() << "ran";
            } catch (const TolvaneError& error) {
                EXPECT_TRUE(error.message().starts_with(row.prefix)) << error.message();
                EXPECT_EQ(error.code(), std::nullopt);
                EXPECT_EQ(error.inputSent(), std::nullopt);
            }
        }
    }
    EXPECT_EQ(calls(), "");
}

// The virtual Android phone through Debian's adb: its launcher apps come
// named and told apart as the mirror's server on the phone reads them,
// sorted by name; the developer's are the ones the phone holds as the
// user's.
TEST(AppTargetOnAVirtualPhone, TheLauncherAppsComeByNameAsThePhonesServerListsThem) {
    testing::AdbServerProcess adb;
    testing::VirtualAndroidPhone phone;
    adb.connect(phone);
    // adb's client reads this variable to find its server. Without it the commands would go to the
    // default port and miss the server that the virtual phone was connected to above.
    ScopedEnv port("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    TempDir local;
    struct StandardDefaults {
        // Has to stand before the guard, which is built from it and destroyed ahead of it.
        std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
        const tolvane::testing::StandardDefaults guard{defaults};
    } standard;
    testing::useServerPlaceholder(local, *standard.defaults);
    // The label has 35 characters and spaces inside. In a listing shaped like the fake adb's above
    // it overflows the 30-character column, leaving a single space before the package, so the name
    // can't be cut at a fixed width or at the first space.
    testing::writeApk(local / "ledger.apk",
                      {.package = "com.example.ledger", .label = "Household Ledger and Budget Planner"});
    ASSERT_EQ(adb.run({"-s", phone.serial(), "install", (local / "ledger.apk").string()}).status, 0);
    AndroidPhone facts("pixel-1", {AndroidPhone::Link{false, phone.serial(), AndroidPhone::State::online}});
    facts.deviceName = "Desk Pixel";

    // Each app becomes one string, so a single comparison covers order, names and both flags, and
    // a mismatch prints the whole list.
    std::vector<std::string> listed;
    for (const auto& app : AppTarget(DeviceRecord(facts)).apps())
        listed.push_back(app.name + " = " + app.bundleID + (app.isDeveloperApp ? " (developer)" : "") +
                         (app.isFirstParty ? " (system)" : ""));
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "Chrome = com.android.chrome (system)",
                          "Household Ledger and Budget Planner = com.example.ledger (developer)",
                          "Pixel Launcher = com.google.android.apps.nexuslauncher (system)",
                          "Settings = com.android.settings (system)",
                          "Tolvane Test = com.vantorel.tolvane.testapp (developer)",
                      }));
    // The -3 option limits the list to third-party packages. These are the same two that carry the
    // developer mark above.
    EXPECT_EQ(adb.run({"-s", phone.serial(), "shell", "pm", "list", "packages", "-3"}).out,
              "package:com.vantorel.tolvane.testapp\npackage:com.example.ledger\n");
}

// The app's install on a virtual phone with the stand-in SDK: a package
// aapt built installs and the SDK's aapt2 names it; a file that is no
// package is refused with the phone's failure, and aapt2 names nothing in
// it. aapt2 tells what else the manifest says as the real one does.
TEST(AppTargetOnAVirtualPhone, ARealPackageInstallsAndTheSDKsAapt2NamesIt) {
    testing::OnlineAndroidPhone online;
    // Both the adb install and the aapt2 look-up start from this SDK folder, so it has to be set
    // before either static call below.
    ScopedEnv androidHome("ANDROID_HOME", testing::binPath("android-sdk").string());
    TempDir local;
    const auto built = testing::builtApk(local.path(), "com.example.built");
    EXPECT_EQ(AppTarget::apkPackageName(built.string()), "com.example.built");
    EXPECT_EQ(AppTarget::installAPK(built.string(), online.phone.serial()), "com.example.built");
    EXPECT_NE(online.shell("pm list packages -3").out.find("package:com.example.built\n"), std::string::npos);

    // The text names a package in readable form but is no archive. Unlike with the fixture's fake
    // tools, a first line of text is not enough here.
    writeFile(local / "text.apk", "package: com.example.text\nlabel: Text\n");
    EXPECT_EQ(AppTarget::apkPackageName((local / "text.apk").string()), std::nullopt);
    try {
        AppTarget::installAPK((local / "text.apk").string(), online.phone.serial());
        ADD_FAILURE() << "a text file was installed";
    } catch (const ADB::Failure& failure) {
        // Output and message are joined because the test doesn't care which of them carries the
        // code. Both are printed if neither does.
        EXPECT_NE((failure.output() + failure.message()).find("INSTALL_PARSE_FAILED_NOT_APK"), std::string::npos)
            << failure.output() << failure.message();
    }

    testing::writeApk(local / "notes.apk",
                      {.package = "com.example.notes", .label = "Notes", .versionCode = 7, .versionName = "1.2.3"});
    // Asks the tool directly instead of going through AppTarget, so its full answer can be
    // compared and not just the package name taken from it.
    const auto badging = Shell::run((testing::binPath("android-sdk") / "build-tools/35.0.0/aapt2").string(),
                                    {"dump", "badging", (local / "notes.apk").string()}, std::nullopt, 30, std::nullopt,
                                    false, std::nullopt, nullptr);
    EXPECT_EQ(badging.status, 0);
    EXPECT_EQ(badging.stdoutText(),
              "package: name='com.example.notes' versionCode='7' versionName='1.2.3'\n"
              "sdkVersion:'24'\n"
              "targetSdkVersion:'35'\n"
              "application-label:'Notes'\n"
              "application: label='Notes' icon=''\n"
              "launchable-activity: name='com.example.notes.MainActivity'  label='Notes' icon=''\n");
}

TEST(AppTargetAndroidTools, WithoutAdbInstallAndUninstallSayTheSDKIsMissing) {
    TempDir empty;
    ScopedEnv androidHome("ANDROID_HOME", empty.path().string());
    // A null value leaves the variable without a setting, so an SDK named there on this machine
    // can't be found in place of the empty folder.
    ScopedEnv sdkRoot("ANDROID_SDK_ROOT", nullptr);
    ScopedEnv home("HOME", empty.path().string());
    // An adb may still be found by a way that these three variables don't cover. The missing-SDK
    // message can't be reached then, so the test is skipped rather than failed.
    if (AndroidSDK::locate().adb) GTEST_SKIP() << "this machine has an adb of its own";
    writeFile(empty / "a.apk", "com.example.a\n");
    // Built without a device record, so the serial is set by hand; it is what sends the operations
    // to the Android side.
    AppTarget target("emulator-5554", false);
    target.androidSerial = "emulator-5554";
    // Each lambda has a type of its own, so both are wrapped in std::function to give the braced
    // list one element type.
    for (const std::function<void()>& operation :
         {std::function<void()>([&] { target.install((empty / "a.apk").string()); }),
          std::function<void()>([&] { target.uninstall("com.example.a"); })}) {
        try {
            operation();
            ADD_FAILURE() << "ran";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), AndroidSDK::missingMessage());
        }
    }
}

TEST(AppTargetRecords, PlatformDestinationAndSDKFollowTheDevice) {
    // An empty family leaves productFamily unset, so those rows can get their platform only from
    // the runtime identifier.
    auto simulator = [](const std::string& family, const std::string& runtime) {
        SimulatorInfo info;
        info.udid = DeviceIdentifier("SIM-1");
        info.name = "Sim";
        info.runtimeIdentifier = runtime;
        if (!family.empty()) info.productFamily = family;
        return DeviceRecord(info);
    };
    // Empty strings leave the field unset here too, which makes the product type alone decide in
    // the "RealityDevice14,1" row.
    auto real = [](const std::string& deviceClass, const std::string& productType) {
        DeviceRecord device("00008130-0001", "Device");
        if (!deviceClass.empty()) device.deviceClass = deviceClass;
        if (!productType.empty()) device.productType = productType;
        return device;
    };
    struct Row {
        DeviceRecord device;
        SimulatorPlatform platform;
        std::string destination;
        std::string sdk;
    };
    // The first row contradicts itself on purpose: a watch family with an iOS runtime gives
    // watchOS, so the family comes before the runtime. Simulators need the platform in their
    // destination, real devices only their id.
    const Row rows[] = {
        {simulator("Apple Watch", "com.apple.CoreSimulator.SimRuntime.iOS-27-0"), SimulatorPlatform::watchOS,
         "platform=watchOS Simulator,id=SIM-1", "watchsimulator"},
        {simulator("", "com.apple.CoreSimulator.SimRuntime.tvOS-26-0"), SimulatorPlatform::tvOS,
         "platform=tvOS Simulator,id=SIM-1", "appletvsimulator"},
        {simulator("", "com.apple.CoreSimulator.SimRuntime.xrOS-26-0"), SimulatorPlatform::visionOS,
         "platform=visionOS Simulator,id=SIM-1", "xrsimulator"},
        {simulator("iPad", ""), SimulatorPlatform::iOS, "platform=iOS Simulator,id=SIM-1", "iphonesimulator"},
        {real("RealityDevice", ""), SimulatorPlatform::visionOS, "id=00008130-0001", "xros"},
        {real("", "RealityDevice14,1"), SimulatorPlatform::visionOS, "id=00008130-0001", "xros"},
        {real("iPhone", "iPhone17,1"), SimulatorPlatform::iOS, "id=00008130-0001", "iphoneos"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.destination + " " + row.sdk);
        const AppTarget target(row.device);
        EXPECT_EQ(target.platform, row.platform);
        EXPECT_EQ(target.destination(), row.destination);
        EXPECT_EQ(target.sdk(), row.sdk);
        EXPECT_EQ(target.androidSerial, std::nullopt);
        EXPECT_EQ(target.offlineAndroid, std::nullopt);
    }
    const AppTarget plain("SIM-2", true);
    // Equality has to include the simulator flag, since the same identifier reached as a simulator
    // or as a device is driven by different tools.
    EXPECT_EQ(plain, AppTarget("SIM-2", true));
    EXPECT_NE(plain, AppTarget("SIM-2", false));
}

// The simulator and real-device ways run simctl and devicectl with the
// Part's words, and read the answers they give.
TEST(AppTargetApple, SimulatorsUseSimctlAndRealDevicesDevicectl) {
    testing::RecordingXcrun xcrun;
    TempDir bundle;
    // simctl gets no prepared answer here, so the identifier that install returns has to come from
    // this plist in the bundle.
    writeFile(bundle / "Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
              "<string>com.example.sim</string></dict></plist>");
    // Answers are matched by the command's leading words and have to be registered before the
    // calls that need them.
    xcrun.answer("devicectl device install app",
                 R"({"result":{"installedApplications":[{"bundleID":"com.example.real","path":"/x"}]}})");
    xcrun.answer("devicectl device info apps",
                 R"({"result":{"apps":[{"bundleIdentifier":"com.example.real","name":"Real","version":"2.0"}]}})");
    xcrun.answer("devicectl device process launch", R"({"result":{}})");
    xcrun.answer("devicectl device uninstall app", R"({"result":{}})");

    const AppTarget simulator("SIM-1", true);
    EXPECT_EQ(simulator.install(bundle.path().string()), "com.example.sim");
    simulator.launch("com.example.sim");
    simulator.uninstall("com.example.sim");

    const AppTarget device("00008130-0001", false);
    // This test writes no file at that path; the returned identifier comes from the prepared JSON
    // answer.
    EXPECT_EQ(device.install("/tmp/Real.ipa"), "com.example.real");
    device.launch("com.example.real");
    device.uninstall("com.example.real");
    const auto apps = device.apps();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].bundleID, "com.example.real");

    std::vector<std::vector<std::string>> commands;
    for (const auto& call : xcrun.calls()) {
        std::vector<std::string> words;
        for (const auto& word : call.arguments) {
            // The option is followed by a file path that the test can't know in advance, so the
            // words from there on are left out of the comparison.
            if (word == "--json-output") break;
            words.push_back(word);
        }
        commands.push_back(words);
    }
    const std::vector<std::vector<std::string>> expected{
        {"simctl", "install", "SIM-1", bundle.path().string()},
        {"simctl", "launch", "--terminate-running-process", "SIM-1", "com.example.sim"},
        {"simctl", "uninstall", "SIM-1", "com.example.sim"},
        {"devicectl", "device", "install", "app", "--device", "00008130-0001", "/tmp/Real.ipa"},
        {"devicectl", "device", "process", "launch", "--device", "00008130-0001", "--terminate-existing",
         "com.example.real"},
        {"devicectl", "device", "uninstall", "app", "--device", "00008130-0001", "com.example.real"},
        {"devicectl", "device", "info", "apps", "--device", "00008130-0001", "--include-all-apps"},
    };
    // Comparing the complete lists also fixes the order and shows that nothing extra ran: seven
    // operations, seven commands.
    EXPECT_EQ(commands, expected);
}

}  // namespace
}  // namespace tolvane

#include "StandInSimulators.h"
#include "simulator/Simctl.h"

namespace tolvane {
namespace {

// The running app's process id, from the simulator's launchd list.
std::optional<long> appTargetRunningPid(const testing::StandInSimulators& sims, const std::string& udid,
                                        const std::string& bundleID) {
    // The list is taken inside the given simulator, so processes of the host or of other
    // simulators don't appear in it.
    std::istringstream listing(sims.run({"simctl", "spawn", udid, "launchctl", "list"}));
    // The bracket after the identifier keeps "com.example.orchard" from matching
    // "com.example.orchard2". The process id is the first column and stol stops at the tab behind
    // it: "412", tab, "0", tab and the label give 412.
    for (std::string line; std::getline(listing, line);)
        if (line.find("UIKitApplication:" + bundleID + "[") != std::string::npos) return std::stol(line);
    // No matching line means the app is not running, which the caller can tell apart from any
    // process id.
    return std::nullopt;
}

// Both Apple ways through the stand-in: simctl for the simulator, and
// devicectl, which the stand-in answers for a booted simulator's apps as it
// would for a connected device. Launching an app that runs restarts it.
TEST(AppTargetStandIn, InstallLaunchAgainListAndUninstallBothWays) {
    testing::StandInSimulators sims;
    const auto phone = sims.create("Phone");
    sims.boot(phone);
    TempDir bundles;
    const auto app = bundles / "Orchard.app";
    fs::create_directories(app);
    writeFile(app / "Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
              "<string>com.example.orchard</string><key>CFBundleDisplayName</key><string>Orchard</string>"
              "</dict></plist>");

    // Both rounds use the same simulator and bundle, and only the flag changes the tool. Each
    // round ends with an uninstall, so the second can't pass on an app left over from the first.
    for (bool simulator : {true, false}) {
        SCOPED_TRACE(simulator ? "simctl" : "devicectl");
        const AppTarget target(phone, simulator);
        EXPECT_EQ(target.install(app.string()), "com.example.orchard");
        const auto apps = target.apps();
        EXPECT_TRUE(std::any_of(apps.begin(), apps.end(), [](const DeviceCtl::AppInfo& listed) {
            return listed.bundleID == "com.example.orchard" && listed.name == "Orchard";
        }));

        target.launch("com.example.orchard");
        const auto first = appTargetRunningPid(sims, phone, "com.example.orchard");
        // Must be an ASSERT, because the value is dereferenced further down.
        ASSERT_TRUE(first);
        target.launch("com.example.orchard");
        const auto second = appTargetRunningPid(sims, phone, "com.example.orchard");
        ASSERT_TRUE(second);
        // A different process id proves that the second launch started the app anew and did not
        // just bring it to the front.
        EXPECT_NE(*first, *second);

        target.uninstall("com.example.orchard");
        // none_of is also true for an empty list, so this relies on the check above, which showed
        // in the same round that the listing does report the app while it is installed.
        const auto after = target.apps();
        EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const DeviceCtl::AppInfo& listed) {
            return listed.bundleID == "com.example.orchard";
        }));
    }
}

}  // namespace
}  // namespace tolvane
