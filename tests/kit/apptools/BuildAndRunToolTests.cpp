// build_and_run over a scripted host whose build runner notes what it was
// asked: the kind of build follows the device, an Android project without
// gradlew is refused before any build, and the answer is the build's summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/AppTarget.h"
#include "apptools/BuildAndRunTool.h"
#include "build/BuildRunner.h"
#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "support/FakeAgentHost.h"
#include "support/OnlineAndroidPhone.h"
#include "support/Refusal.h"
#include "support/ScriptedEngine.h"
#include "support/TestSupport.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using std::nullopt;

// Both kinds of build are noted in this one shape, so a test can tell from kind which entry point
// the tool chose. The overrides below fill it by position, which makes the order of the fields
// part of the contract.
struct BuildToolCall {
    std::string kind;  // "xcode" or "gradle"
    std::string projectPath;
    // Takes the Xcode scheme or the Gradle flavor. The tool has one argument, scheme, for both:
    // scheme "free" on an Android device arrives here as the flavor.
    std::optional<std::string> schemeOrFlavor;
    std::optional<std::string> module;
    std::optional<std::string> configuration;
    std::string udid;
    bool simulator = false;
};

// Stands in for both builds: it notes the request and returns the prepared answer whatever was
// asked. The texts the tests expect therefore come from answer, and what the tool passed on shows
// only in calls.
class BuildToolRunner : public BuildRunner {
public:
    // The seconds are cut, not rounded, in the answer: 42.7 is told as "42s", and the 12.4 of the
    // failing build as "12s". Tests assign another result here before the call.
    BuildResult answer = BuildResult::made(true, "Shop", "/p/Shop.app", "com.example.shop", {}, 42.7);
    std::vector<BuildToolCall> calls;

    BuildResult buildAndRun(const std::string& projectPath, const std::optional<std::string>& scheme,
                            const std::optional<std::string>& configuration, const std::string& udid,
                            bool simulator) override {
        // The nullopt fills the module slot, as an Xcode build has no module parameter.
        calls.push_back({"xcode", projectPath, scheme, nullopt, configuration, udid, simulator});
        return answer;
    }
    BuildResult buildAndRunGradle(const std::string& projectPath, const std::optional<std::string>& module,
                                  const std::optional<std::string>& flavor,
                                  const std::optional<std::string>& configuration, const AppTarget& target) override {
        // Flavor goes in before module, the reverse of the parameter order, to match the struct.
        // Both are optional strings, so a swap would still compile and only the Gradle test would
        // notice.
        calls.push_back({"gradle", projectPath, flavor, module, configuration, target.udid, target.isSimulator});
        return answer;
    }
};

// Hands the tool the noting runner through the same accessor it uses for a real one. The
// end-to-end tests below use a plain FakeAgentHost instead, so there the host's own runner does
// the work.
class BuildToolHost : public testing::FakeAgentHost {
public:
    BuildToolRunner runner;
    BuildRunner& buildRunner() override { return runner; }
};

DeviceRecord buildToolRealPhone() {
    DeviceRecord record("PHONE-1", "Work iPhone");
    record.productType = "iPhone17,1";
    record.deviceClass = "iPhone";
    record.osVersion = "27.0";
    record.usbDeviceID = 4;
    return record;
}

class BuildAndRunTool : public ::testing::Test {
protected:
    // Must stay the first member: the three records below are initialised by add(), which already
    // writes into this host, and members are initialised in the order they are declared.
    std::shared_ptr<BuildToolHost> host = std::make_shared<BuildToolHost>();
    DeviceRecord simulator = add(testing::bootedPhoneRecord("SIM-1", "Test Phone"));
    DeviceRecord phone = add(buildToolRealPhone());
    DeviceRecord emulator = add(DeviceRecord(testing::testEmulator("Pixel_9", "Pixel 9", AndroidEmulator::State::booted)));

    // A device needs both entries, the record and an engine under its UDID. The record is returned
    // so that a member can be registered and kept in one initialiser.
    DeviceRecord add(const DeviceRecord& record) {
        host->records.push_back(record);
        host->engines[record.udid.text()] = std::make_shared<testing::ScriptedEngine>(record);
        return record;
    }
    // Gives the text of the first content and builds a new context for each call, so only the host
    // carries state from one call to the next. A refusal leaves as an exception for the caller to
    // catch.
    std::string answer(const json& arguments) {
        tt::ToolContext context{host, nullptr, {}};
        return tt::buildAndRunTool(arguments, context).at(0).text;
    }
};

// The module in the first call has no place in an Xcode build: it is dropped without an error, and
// the answer is the same as without it.
TEST_F(BuildAndRunTool, AppleDevicesBuildTheXcodeProject) {
    EXPECT_EQ(answer({{"device", "Test Phone"}, {"project_path", "~/code/Shop"}, {"module", "wear"}}),
              "Built Shop, installed and launched com.example.shop in 42s.");
    EXPECT_EQ(answer({{"device", "Work iPhone"}, {"project_path", "Shop.xcworkspace"}, {"scheme", "Shop"},
                      {"configuration", "Release"}}),
              "Built Shop, installed and launched com.example.shop in 42s.");
    // An ASSERT, since the references below index into calls and would read past its end if a
    // build were missing.
    ASSERT_EQ(host->runner.calls.size(), 2u);
    const auto& first = host->runner.calls[0];
    EXPECT_EQ(first.kind, "xcode");
    EXPECT_EQ(first.projectPath, "~/code/Shop");  // as the agent wrote it
    EXPECT_EQ(first.schemeOrFlavor, nullopt);
    // No configuration was given, so the tool itself fills in "Debug" before it calls the runner;
    // the second call shows that a given one is passed through.
    EXPECT_EQ(first.configuration, "Debug");
    EXPECT_EQ(first.udid, "SIM-1");
    EXPECT_TRUE(first.simulator);
    const auto& second = host->runner.calls[1];
    EXPECT_EQ(second.schemeOrFlavor, "Shop");
    EXPECT_EQ(second.configuration, "Release");
    EXPECT_EQ(second.udid, "PHONE-1");
    EXPECT_FALSE(second.simulator);
    // Devices are noted here in the order of the successful calls. The tests of a failed build and
    // of a refusal rely on the same list staying empty.
    EXPECT_EQ(host->acted, (std::vector<std::string>{"SIM-1", "PHONE-1"}));
}

// The runner reports failure as a returned result, not an exception; turning it into a failed call
// is the tool's part. The message is the summary line followed by the build's errors.
TEST_F(BuildAndRunTool, AFailedBuildEndsTheCallWithItsSummary) {
    host->runner.answer = BuildResult::made(false, "Shop", nullopt, nullopt, {"Main.swift:3: error: x"}, 12.4);
    EXPECT_EQ(testing::plainFailure([&] { answer({{"device", "Test Phone"}, {"project_path", "/p"}}); }),
              "Build failed for Shop after 12s:\nMain.swift:3: error: x");
    // The build did run, but nothing reached the device, so it doesn't count as acted on.
    EXPECT_TRUE(host->acted.empty());
}

TEST_F(BuildAndRunTool, AnAndroidProjectWithoutGradlewIsRefusedBeforeAnyBuild) {
    testing::TempDir home;
    // Points "~" at the temporary folder, so the tool's look for gradlew finds the files written
    // here and not those of whoever runs the tests. Declared after home, it is undone before the
    // folder goes.
    testing::ScopedEnv homeVariable("HOME", home.path().string());
    // The folder lacks settings.gradle. The next test adds that file beside an equally empty
    // gradlew, and there the project is accepted.
    testing::writeFile(home / "code/Shop/gradlew", "");  // a wrapper with no script is no Gradle project
    testing::writeFile(home / "code/Web/index.html", "");
    // Covers a folder with only gradlew, one with neither file, the same one as an absolute path,
    // and no path at all. The refusal repeats the path as given: "~" stays unexpanded, and ""
    // leaves two spaces in "and  has no gradlew".
    for (const auto& path : std::vector<std::string>{"~/code/Shop", "~/code/Web", (home / "code/Web").string(), ""}) {
        SCOPED_TRACE(path);
        const auto build = [&] { answer({{"device", "Pixel 9"}, {"project_path", path}}); };
        EXPECT_EQ(testing::refusalMessage(build, ToolErrorCode::notFound),
                  "Pixel 9 is an Android device: build_and_run builds an Android Studio project for it, and " + path +
                      " has no gradlew. Give the project's folder (the one with gradlew), or install_app an .apk.");
    }
    EXPECT_TRUE(host->runner.calls.empty());
    EXPECT_TRUE(host->acted.empty());
}

TEST_F(BuildAndRunTool, AndroidDevicesBuildTheGradleProjectAsWritten) {
    testing::TempDir home;
    testing::ScopedEnv homeVariable("HOME", home.path().string());
    testing::writeFile(home / "code/Shop/gradlew", "");
    testing::writeFile(home / "code/Shop/settings.gradle", "include ':app'");
    // A whole number of seconds prints without a fraction: 3 becomes "3s". The name in the answer
    // is the result's "freeDebug", not the flavor or the folder.
    host->runner.answer = BuildResult::made(true, "freeDebug", "/p/app.apk", "com.example.shop", {}, 3);
    EXPECT_EQ(answer({{"device", "Pixel 9"}, {"project_path", "~/code/Shop"}, {"scheme", "free"}, {"module", "phone"}}),
              "Built freeDebug, installed and launched com.example.shop in 3s.");
    ASSERT_EQ(host->runner.calls.size(), 1u);
    const auto& call = host->runner.calls[0];
    EXPECT_EQ(call.kind, "gradle");
    // The check for gradlew had to expand "~", yet the runner still gets the path as the agent
    // wrote it.
    EXPECT_EQ(call.projectPath, "~/code/Shop");
    EXPECT_EQ(call.schemeOrFlavor, "free");
    EXPECT_EQ(call.module, "phone");
    EXPECT_EQ(call.configuration, "Debug");
    EXPECT_EQ(host->acted, std::vector<std::string>{emulator.udid.text()});
}

// The whole way with the host's own runner: the project's wrapper (a script
// that prints and writes what Gradle does) builds the APK, and an adb that
// answers as a device's does installs and starts it.
TEST(BuildAndRunToolEndToEnd, AnAndroidProjectIsBuiltInstalledAndLaunched) {
    testing::TempDir dir;
    const auto sdk = dir / "sdk";
    const auto calls = dir / "adb-calls.txt";
    const auto installed = dir / "installed";
    // Each call is logged before "-s" and the serial are shifted away, so the log keeps the
    // serial. A shell command arrives as one argument, so "$1 $2" holds all of it: "shell am start
    // -a …" matches, while separate words would give just "shell am" and fail. The package list
    // names the app only once install has left its marker file, so a list from before the install
    // differs from one after it.
    testing::writeFile(sdk / "platform-tools/adb",
                       "#!/bin/sh\n"
                       "printf '%s\\n' \"$*\" >> '" + calls.string() + "'\n"
                       "[ \"$1\" = -s ] && shift 2\n"
                       "case \"$1 $2\" in\n"
                       "  'install -r') touch '" + installed.string() + "'; echo 'Performing Streamed Install'; echo Success ;;\n"
                       "  'shell pm list packages') echo 'package:com.android.settings'\n"
                       "    if [ -e '" + installed.string() + "' ]; then echo 'package:com.example.shop'; fi ;;\n"
                       "  'shell cmd package resolve-activity'*) echo 'priority=0 preferredOrder=0 match=0x108000'\n"
                       "    echo 'com.example.shop/.MainActivity' ;;\n"
                       "  'shell am start'*) echo 'Starting: Intent { cmp=com.example.shop/.MainActivity }' ;;\n"
                       "  *) echo \"adb: unknown command $*\" >&2; exit 1 ;;\n"
                       "esac\n");
    // The script is run as a program, which needs the execute permission; the same goes for
    // gradlew below.
    std::filesystem::permissions(sdk / "platform-tools/adb", std::filesystem::perms::owner_all);
    testing::ScopedEnv androidHome("ANDROID_HOME", sdk.string());
    // Cleared so that an SDK set up on the machine can't be picked over the scripted one.
    testing::ScopedEnv sdkRoot("ANDROID_SDK_ROOT", nullptr);

    const auto project = dir / "Shop";
    testing::writeFile(project / "settings.gradle", "include ':app'\n");
    testing::writeFile(project / "app/build.gradle", "plugins { id 'com.android.application' }\n");
    // All its paths are relative, so the files land where the test looks only if the runner starts
    // it in the project's folder. The metadata file gives the variant name "debug" seen in the
    // answer and the APK's name, relative to its own folder.
    testing::writeFile(project / "gradlew",
                       "#!/bin/sh\n"
                       "printf '%s\\n' \"$ANDROID_HOME\" > android-home.txt\n"
                       "echo '> Task :app:assembleDebug'\n"
                       "mkdir -p app/build/outputs/apk/debug\n"
                       "printf 'PK' > app/build/outputs/apk/debug/app-debug.apk\n"
                       "printf '{\"variantName\": \"debug\", \"elements\": [{\"outputFile\": \"app-debug.apk\"}]}' "
                       "> app/build/outputs/apk/debug/output-metadata.json\n"
                       "echo 'BUILD SUCCESSFUL in 1s'\n");
    std::filesystem::permissions(project / "gradlew", std::filesystem::perms::owner_all);

    auto host = std::make_shared<testing::FakeAgentHost>();
    const DeviceRecord pixel(testing::testEmulator("Pixel_9", "Pixel 9", AndroidEmulator::State::booted));
    host->records.push_back(pixel);
    host->engines[pixel.udid.text()] = std::make_shared<testing::ScriptedEngine>(pixel);
    tt::ToolContext context{host, nullptr, {}};
    const auto answer = tt::buildAndRunTool({{"device", "Pixel 9"}, {"project_path", project.string()}}, context);

    // rfind with position 0 tests for a prefix. The seconds after it are left open, as this build
    // really takes time.
    EXPECT_EQ(answer.at(0).text.rfind("Built debug, installed and launched com.example.shop in ", 0), 0u)
        << answer.at(0).text;
    const auto apk = project / "app/build/outputs/apk/debug/app-debug.apk";
    const auto adbCalls = testing::readFile(calls);
    // The closing newline pins the end of the logged call: nothing may follow the APK's path.
    EXPECT_NE(adbCalls.find("-s emulator-5554 install -r -t " + apk.string() + "\n"), std::string::npos) << adbCalls;
    // The activity is the one the script's resolve-activity printed. Its single quotes are still
    // in the log because the command travels to the device's shell as one string.
    EXPECT_NE(adbCalls.find("-s emulator-5554 shell am start -a android.intent.action.MAIN -c "
                            "android.intent.category.LAUNCHER -f 0x10200000 -n 'com.example.shop/.MainActivity'\n"),
              std::string::npos)
        << adbCalls;
    // The wrapper found the SDK it builds against.
    EXPECT_EQ(testing::readFile(project / "android-home.txt"), sdk.string() + "\n");
    // The same runner that built keeps the result; get_crash reads a last result like this one to
    // symbolicate.
    const auto last = host->buildRunner().lastResult();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->appPath, apk.string());
    EXPECT_EQ(host->acted, std::vector<std::string>{pixel.udid.text()});
}

// The whole way on the virtual Android phone through Debian's adb: the
// tests' Android project (its gradlew keeps the real wrapper's contract and
// writes an APK the phone installs) is built with the JDK the user names,
// and the phone then has the app installed and running in front.
TEST(BuildAndRunToolEndToEnd, TheTestProjectRunsOnTheVirtualPhone) {
    testing::OnlineAndroidPhone online;
    testing::ScopedEnv androidHome("ANDROID_HOME", nullptr);
    testing::ScopedEnv sdkRoot("ANDROID_SDK_ROOT", nullptr);
    testing::TempDir dir;
    // The folder is never created. Only the value counts: the wrapper writes it to
    // build/java-home.txt, which is compared below.
    testing::ScopedEnv javaHome("JAVA_HOME", (dir / "jdk").string());
    const auto project = dir / "Shop";
    // The build writes into its project, so it works on a copy and leaves the source tree as it
    // was.
    std::filesystem::copy(std::filesystem::path(testing::builtSourceDir()) / "tests/support/AndroidShopProject",
                          project, std::filesystem::copy_options::recursive);

    // The link carries the virtual phone's own serial, which is what directs adb's commands to
    // that phone.
    AndroidPhone phone("virtual-phone",
                       {AndroidPhone::Link{false, online.phone.serial(), AndroidPhone::State::online}});
    DeviceRecord record(phone);
    record.name = "Lab Pixel";
    auto host = std::make_shared<testing::FakeAgentHost>();
    host->records.push_back(record);
    host->engines[record.udid.text()] = std::make_shared<testing::ScriptedEngine>(record);
    tt::ToolContext context{host, nullptr, {}};
    const auto answer = tt::buildAndRunTool({{"device", "Lab Pixel"}, {"project_path", project.string()}}, context);

    const std::string id = "com.vantorel.tolvane.shop.debug";
    EXPECT_EQ(answer.at(0).text.rfind("Built debug, installed and launched " + id + " in ", 0), 0u)
        << answer.at(0).text;
    EXPECT_EQ(testing::readFile(project / "build/java-home.txt"), (dir / "jdk").string() + "\n");
    // The filter of pm list packages matches parts of names, so comparing the whole output also
    // shows that no second package contains this id.
    EXPECT_EQ(online.shell("pm list packages " + id).out, "package:" + id + "\n");
    EXPECT_FALSE(online.shell("pidof " + id).out.empty()) << "the app is not running";
    EXPECT_NE(online.shell("dumpsys activity activities").out.find(id + "/.MainActivity"), std::string::npos);
    const auto log = host->buildRunner().log();
    ASSERT_FALSE(log.empty());
    // No module or configuration was given: the task is made of the module "app" and the default
    // "Debug".
    EXPECT_EQ(log.front(), "$ ./gradlew :app:assembleDebug");
    EXPECT_EQ(host->buildRunner().phase(), "Running " + id);

    // A task the project doesn't have fails the call with the build's summary.
    const auto failed = testing::plainFailure([&] {
        tt::buildAndRunTool({{"device", "Lab Pixel"}, {"project_path", project.string()}, {"configuration", "Staging"}},
                            context);
    });
    // "Staging" shows up in two spellings: capitalised within the task assembleStaging, and in
    // lower case as the variant the summary names.
    EXPECT_EQ(failed.rfind("Build failed for staging after ", 0), 0u) << failed;
    EXPECT_NE(failed.find("\nTask ':app:assembleStaging' not found in root project 'Shop'."), std::string::npos)
        << failed;
}

}  // namespace
}  // namespace tolvane
