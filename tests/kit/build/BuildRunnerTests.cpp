// The build runner with real child processes: small Gradle projects whose
// gradlew is a shell script that prints what the real wrapper prints, writes
// the APK and its metadata and exits with the real statuses. Only putting the
// app on a device is recorded instead of done.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "apps/AppTarget.h"
#include "build/BuildRunner.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "support/Refusal.h"
#include "support/TestSupport.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using Strings = std::vector<std::string>;
using testing::writeFile;

// A runner whose app target is recorded: no device runs here.
class RecordingRunner : public BuildRunner {
public:
    std::optional<std::string> installAnswer;
    std::optional<std::string> launchFailure;
    Strings installs;
    Strings launches;

protected:
    std::optional<std::string> installApp(const AppTarget&, const std::string& path) override {
        installs.push_back(path);
        return installAnswer;
    }
    void launchApp(const AppTarget&, const std::string& bundleID) override {
        launches.push_back(bundleID);
        if (launchFailure) throw TolvaneError(*launchFailure);
    }
};

AppTarget runnerEmulatorTarget() {
    AppTarget target("Pixel_9", true);
    target.androidSerial = "emulator-5554";
    return target;
}

// A Gradle project with an app module whose wrapper runs `body` (a shell
// script) after noting its arguments, folder and environment in the project.
void writeGradleProject(const fs::path& folder, const std::string& body,
                        const std::string& appScript = "plugins { id 'com.android.application' }") {
    writeFile(folder / "settings.gradle", "rootProject.name = 'Shop'\ninclude ':app'\n");
    writeFile(folder / "app/build.gradle", appScript);
    writeFile(folder / "gradlew", "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.txt\npwd > cwd.txt\n"
                                  "printf '%s\\n' \"$PATH\" > path.txt\n" +
                                      body);
    fs::permissions(folder / "gradlew", fs::perms::owner_all);
}

// What the wrapper prints and writes for a successful build of `variant`.
std::string gradleSucceeds(const std::string& variant, const std::string& folder,
                           const std::string& applicationID = "\"applicationId\": \"com.example.shop\", ") {
    return "echo '> Task :app:preBuild UP-TO-DATE'\n"
           "echo 'Configuration on demand is an incubating feature.'\n"
           "mkdir -p app/build/outputs/apk/" + folder + "\n"
           "printf 'PK' > app/build/outputs/apk/" + folder + "/app.apk\n"
           "printf '{\"variantName\": \"" + variant + "\", " + applicationID +
           "\"elements\": [{\"outputFile\": \"app.apk\"}]}' > app/build/outputs/apk/" + folder +
           "/output-metadata.json\n"
           "echo 'BUILD SUCCESSFUL in 2s'\n";
}

bool runnerLogHolds(const BuildRunner& runner, const std::string& line) {
    const auto log = runner.log();
    return std::find(log.begin(), log.end(), line) != log.end();
}

TEST(BuildSummary, SucceededAndFailedResults) {
    const Strings twenty = [] {
        Strings errors;
        for (int i = 1; i <= 20; ++i) errors.push_back("error " + std::to_string(i));
        return errors;
    }();
    std::string fifteen;
    for (int i = 1; i <= 15; ++i) fifteen += (i > 1 ? "\n" : "") + twenty[static_cast<std::size_t>(i - 1)];
    struct Case {
        bool succeeded;
        std::optional<std::string> bundleID;
        Strings errors;
        double duration;
        std::string summary;
    };
    const Case cases[] = {
        {true, "com.example.shop", {}, 42.7, "Built Shop, installed and launched com.example.shop in 42s."},
        {true, nullopt, {}, 0.4, "Built Shop, installed and launched the app in 0s."},
        {false, nullopt, {"a.swift:1: error: x", "b.swift:2: error: y"}, 12.4,
         "Build failed for Shop after 12s:\na.swift:1: error: x\nb.swift:2: error: y"},
        {false, nullopt, {}, 59.9, "Build failed for Shop after 59s:\n"},
        {false, nullopt, twenty, 3, "Build failed for Shop after 3s:\n" + fifteen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        const auto result = BuildResult::made(c.succeeded, "Shop", nullopt, c.bundleID, c.errors, c.duration);
        EXPECT_EQ(result.summary, c.summary);
        EXPECT_EQ(result.errors, c.errors);
    }
}

TEST(BuildTail, KeepsTheNewestLines) {
    TailBuffer tail(40);
    for (int i = 1; i <= 100; ++i) tail.append(std::to_string(i));
    const auto lines = tail.lines();
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines.front(), "61");
    EXPECT_EQ(lines.back(), "100");

    BuildRunner runner;
    for (int i = 1; i <= 401; ++i) runner.appendLog(std::to_string(i));
    const auto log = runner.log();
    ASSERT_EQ(log.size(), 400u);
    EXPECT_EQ(log.front(), "2");
    EXPECT_EQ(log.back(), "401");
}

TEST(BuildFolders, TheEnvironmentOrTheCachesFolder) {
    {
        testing::ScopedEnv builds("TOLVANE_BUILDS_DIR", "");
        EXPECT_EQ(BuildRunner::buildsFolder(), paths::caches() / "Tolvane" / "Builds");
    }
    testing::ScopedEnv builds("TOLVANE_BUILDS_DIR", "~/builds here");
    EXPECT_EQ(BuildRunner::buildsFolder(), paths::home() / "builds here");
}

TEST(BuildContainers, WorkspaceFirstThenProject) {
    testing::TempDir dir;
    fs::create_directories(dir / "both/App.xcodeproj");
    fs::create_directories(dir / "both/App.xcworkspace");
    fs::create_directories(dir / "project/Shop.xcodeproj");
    fs::create_directories(dir / "nested/sub/Deep.xcodeproj");
    writeFile(dir / "CAPS.XCODEPROJ", "");
    const auto p = dir.path().string();
    const std::pair<std::string, std::pair<std::string, std::string>> found[] = {
        {p + "/both/", {"-workspace", p + "/both/App.xcworkspace"}},
        {p + "/project", {"-project", p + "/project/Shop.xcodeproj"}},
        {p + "/gone/Missing.xcodeproj", {"-project", p + "/gone/Missing.xcodeproj"}},
        {p + "/W.xcworkspace", {"-workspace", p + "/W.xcworkspace"}},
    };
    for (const auto& [path, container] : found) {
        SCOPED_TRACE(path);
        EXPECT_EQ(BuildRunner::container(path), container);
    }
    for (const auto& path : {p + "/nested", p + "/CAPS.XCODEPROJ", p + "/gone"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(testing::refusalMessage([&] { BuildRunner::container(path); }, ToolErrorCode::notFound),
                  "No .xcworkspace or .xcodeproj found in " + path);
    }
}

// An xcrun whose xcodebuild answers as the real one does: it notes each
// call's arguments, lists the schemes given, prints the build settings of a
// framework and an app target (or fails the query when told), and builds
// by writing the app into the products folder of the derived-data folder
// it was given, or fails with compiler errors when told.
struct FakeXcodebuild {
    testing::TempDir dir;
    fs::path calls = dir / "calls.txt";
    testing::ScopedEnv xcrun{"TOLVANE_XCRUN", (dir / "xcrun").string()};
    testing::ScopedEnv builds{"TOLVANE_BUILDS_DIR", (dir / "builds").string()};

    explicit FakeXcodebuild(const std::string& schemes = R"(["AppTests", "app", "App Widget"])") {
        writeFile(dir / "xcrun",
                  "#!/bin/sh\n"
                  "printf '%s\\n' \"$*\" >> '" + calls.string() + "'\n"
                  "[ \"$1\" = xcodebuild ] || { echo \"xcrun: error: unable to find utility \\\"$1\\\"\" >&2; exit 72; }\n"
                  "shift\n"
                  "case \"$1\" in\n"
                  "  -list) printf '{\"project\": {\"name\": \"App\", \"schemes\": " + schemes + "}}\\n'; exit 0 ;;\n"
                  "  -showBuildSettings)\n"
                  "    [ -e '" + (dir / "no-settings").string() + "' ] && { echo 'xcodebuild: error: no' >&2; exit 1; }\n"
                  "    while [ $# -gt 0 ]; do [ \"$1\" = -derivedDataPath ] && derived=\"$2\"; shift; done\n"
                  "    printf '[{\"target\": \"Kit\", \"buildSettings\": {\"PRODUCT_TYPE\": \"com.apple.product-type.framework\", "
                  "\"TARGET_BUILD_DIR\": \"/nowhere\", \"WRAPPER_NAME\": \"Kit.framework\"}},"
                  " {\"target\": \"App\", \"buildSettings\": {\"PRODUCT_TYPE\": \"com.apple.product-type.application\", "
                  "\"TARGET_BUILD_DIR\": \"%s/Build/Products/Debug-iphonesimulator\", \"WRAPPER_NAME\": \"App.app\", "
                  "\"PRODUCT_BUNDLE_IDENTIFIER\": \"com.example.settings\"}}]\\n' \"$derived\"; exit 0 ;;\n"
                  "esac\n"
                  "sdk=iphoneos; config=Debug\n"
                  "while [ $# -gt 0 ]; do\n"
                  "  case \"$1\" in -derivedDataPath) derived=\"$2\" ;; -configuration) config=\"$2\" ;;\n"
                  "    -destination) case \"$2\" in *Simulator*) sdk=iphonesimulator ;; esac ;; esac\n"
                  "  shift\n"
                  "done\n"
                  "echo 'CompileSwift normal arm64 /src/App/main.swift'\n"
                  "echo 'note: Using new build system'\n"
                  "if [ -e '" + (dir / "hang").string() + "' ]; then\n"
                  "  echo $$ > '" + (dir / "pid").string() + "'\n"
                  "  echo 'CodeSign waiting'\n"
                  "  n=0; while [ $n -lt 6000 ]; do n=$((n + 1)); sleep 0.01; done\n"
                  "fi\n"
                  "if [ -e '" + (dir / "fail").string() + "' ]; then\n"
                  "  echo '  /src/App/main.swift:3:5: error: cannot find foo in scope  '\n"
                  "  echo '** BUILD FAILED **'\n"
                  "  exit 65\n"
                  "fi\n"
                  "[ -e '" + (dir / "no-app").string() + "' ] && { echo '** BUILD SUCCEEDED **'; exit 0; }\n"
                  "app=\"$derived/Build/Products/$config-$sdk/App.app\"\n"
                  "mkdir -p \"$app\"\n"
                  "printf '<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                  "<string>com.example.plist</string></dict></plist>' > \"$app/Info.plist\"\n"
                  "echo '** BUILD SUCCEEDED **'\n");
        fs::permissions(dir / "xcrun", fs::perms::owner_all);
    }
    Strings callLines() const {
        Strings lines;
        std::string line;
        std::istringstream in(testing::readFile(calls));
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
};

TEST(BuildXcode, SchemesAreListedWithTheContainersNameFirst) {
    FakeXcodebuild xcode;
    fs::create_directories(xcode.dir / "App/App.xcodeproj");
    EXPECT_EQ(BuildRunner::schemes((xcode.dir / "App").string()), (Strings{"app", "AppTests", "App Widget"}));
    EXPECT_EQ(xcode.callLines(),
              Strings{"xcodebuild -list -json -project " + (xcode.dir / "App/App.xcodeproj").string()});
    for (const auto& listing : {std::string(R"(["B", 3])"), std::string(R"("B")")}) {
        FakeXcodebuild odd(listing);
        fs::create_directories(odd.dir / "App/App.xcodeproj");
        EXPECT_TRUE(BuildRunner::schemes((odd.dir / "App").string()).empty()) << listing;
    }
}

TEST(BuildXcode, BuildsInItsProjectFolderThenInstallsAndLaunches) {
    FakeXcodebuild xcode;
    fs::create_directories(xcode.dir / "App/App.xcodeproj");
    RecordingRunner runner;
    const auto project = (xcode.dir / "App").string();
    const auto container = (xcode.dir / "App/App.xcodeproj").string();
    const auto result = runner.buildAndRun(project, "", "Debug", "SIM-1", true);

    const auto folder = BuildRunner::projectBuildFolder(container);
    EXPECT_EQ(folder.parent_path(), xcode.dir / "builds");
    EXPECT_EQ(folder.filename().string().size(), 12u);
    EXPECT_EQ(BuildRunner::projectBuildFolder(container), folder);
    EXPECT_NE(BuildRunner::projectBuildFolder(container + "x"), folder);
    const auto app = folder / "Build/Products/Debug-iphonesimulator/App.app";
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.scheme, "app");
    EXPECT_EQ(result.appPath, app.string());
    EXPECT_EQ(result.bundleID, "com.example.settings");
    EXPECT_EQ(runner.installs, Strings{app.string()});
    EXPECT_EQ(runner.launches, Strings{"com.example.settings"});
    EXPECT_EQ(runner.phase(), "Running com.example.settings");
    EXPECT_EQ(runner.jobDevice(), "SIM-1");
    const auto destination = "platform=iOS Simulator,id=SIM-1";
    // The echo reads as a command line that pastes into a shell: the
    // destination's blank is quoted.
    EXPECT_EQ(runner.log(), (Strings{"$ xcodebuild -project " + container + " -scheme app -configuration Debug "
                                     "-destination 'platform=iOS Simulator,id=SIM-1'",
                                     "CompileSwift normal arm64 /src/App/main.swift", "** BUILD SUCCEEDED **",
                                     "Installing App.app\u2026", "Launching com.example.settings\u2026",
                                     result.summary}));
    const auto calls = xcode.callLines();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], "xcodebuild -project " + container + " -scheme app -configuration Debug -destination " +
                            destination + " -derivedDataPath " + folder.string() + " -allowProvisioningUpdates build");
    EXPECT_EQ(calls[2], "xcodebuild -showBuildSettings -json -project " + container +
                            " -scheme app -configuration Debug -destination " + destination + " -derivedDataPath " +
                            folder.string());

    // Without build settings, the newest app of the device's products folder.
    writeFile(xcode.dir / "no-settings", "");
    const auto onDevice = runner.buildAndRun(container, "App", "Debug", "PHONE-1", false);
    EXPECT_EQ(onDevice.appPath, (folder / "Build/Products/Debug-iphoneos/App.app").string());
    EXPECT_EQ(onDevice.bundleID, "com.example.plist");
    EXPECT_EQ(runner.jobDevice(), "PHONE-1");
    EXPECT_FALSE(runner.isRunning());
}

TEST(BuildXcode, FailedBuildsAndMissingProductsOrSchemes) {
    FakeXcodebuild xcode;
    fs::create_directories(xcode.dir / "App/App.xcodeproj");
    RecordingRunner runner;
    const auto container = (xcode.dir / "App/App.xcodeproj").string();
    writeFile(xcode.dir / "fail", "");
    const auto failed = runner.buildAndRun(container, "App", "Debug", "SIM-1", true);
    EXPECT_FALSE(failed.succeeded);
    EXPECT_EQ(failed.errors, Strings{"/src/App/main.swift:3:5: error: cannot find foo in scope"});
    EXPECT_EQ(runner.lastResult(), failed);
    EXPECT_EQ(runner.phase(), "Build failed");
    EXPECT_EQ(runner.log().back(), "** BUILD FAILED **");
    EXPECT_NE(std::find(runner.log().begin(), runner.log().end(),
                        "  /src/App/main.swift:3:5: error: cannot find foo in scope  "),
              runner.log().end());
    EXPECT_TRUE(runner.installs.empty());

    // A build that made no app, an xcrun without xcodebuild, no schemes.
    fs::remove(xcode.dir / "fail");
    writeFile(xcode.dir / "no-settings", "");
    writeFile(xcode.dir / "no-app", "");
    fs::create_directories(xcode.dir / "Other/Other.xcodeproj");
    const auto otherFolder = BuildRunner::projectBuildFolder((xcode.dir / "Other/Other.xcodeproj").string());
    EXPECT_EQ(testing::plainFailure([&] {
                  runner.buildAndRun((xcode.dir / "Other").string(), "Other", "Release", "SIM-1", true);
              }),
              "Build succeeded but no .app was found in " +
                  (otherFolder / "Build/Products/Release-iphonesimulator").string());
    EXPECT_EQ(runner.lastResult(), failed);
}

TEST(BuildXcode, AnXcrunThatCantBuildGivesAFailedBuild) {
    testing::TempDir dir;
    testing::ScopedEnv builds("TOLVANE_BUILDS_DIR", (dir / "builds").string());
    testing::ScopedEnv xcrun("TOLVANE_XCRUN", (dir / "xcrun").string());
    writeFile(dir / "xcrun", "#!/bin/sh\necho \"xcrun: error: unable to find utility \\\"$1\\\"\" >&2\nexit 72\n");
    fs::permissions(dir / "xcrun", fs::perms::owner_all);
    fs::create_directories(dir / "Shop/Shop.xcworkspace");
    RecordingRunner runner;
    const auto workspace = (dir / "Shop/Shop.xcworkspace").string();
    EXPECT_EQ(testing::plainFailure([&] { runner.buildAndRun((dir / "Shop").string(), nullopt, "Debug", "S", true); }),
              "No schemes found in " + workspace);
    const auto result = runner.buildAndRun((dir / "Shop").string(), "Shop", "Debug", "S", true);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.errors, Strings{"xcrun: error: unable to find utility \"xcodebuild\""});
    EXPECT_EQ(result.summary.rfind("Build failed for Shop after ", 0), 0u);
    EXPECT_EQ(testing::refusalMessage([&] { runner.buildAndRun((dir / "none").string(), "S", "Debug", "S", true); },
                                      ToolErrorCode::notFound),
              "No .xcworkspace or .xcodeproj found in " + (dir / "none").string());
    EXPECT_FALSE(runner.isRunning());
}

TEST(BuildXcode, AHangingBuildIsCancelledAndClearingTheCacheSparesIt) {
    FakeXcodebuild xcode;
    fs::create_directories(xcode.dir / "App/App.xcodeproj");
    const auto container = (xcode.dir / "App/App.xcodeproj").string();
    RecordingRunner runner;
    const auto before = runner.buildAndRun(container, "App", "Debug", "SIM-1", true);
    fs::create_directories(xcode.dir / "builds/0123456789ab");

    writeFile(xcode.dir / "hang", "");
    auto build = Task<BuildResult>::spawn([&] { return runner.buildAndRun(container, "App", "Debug", "SIM-1", true); });
    ASSERT_TRUE(testing::waitUntil([&] { return runner.isRunning() && runnerLogHolds(runner, "CodeSign waiting"); }));

    // Clearing the cache meanwhile keeps the running build's folder only.
    runner.clearCache();
    const auto folder = BuildRunner::projectBuildFolder(container);
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(xcode.dir / "builds/0123456789ab"));

    const int pid = std::stoi(testing::readFile(xcode.dir / "pid"));
    runner.cancel();
    EXPECT_EQ(testing::plainFailure([&] { tolvane::testing::within(build); }), "The build was cancelled.");
    EXPECT_EQ(runner.phase(), "Cancelled");
    EXPECT_EQ(runner.log().back(), "Build cancelled.");
    EXPECT_FALSE(runner.isRunning());
    EXPECT_EQ(runner.lastResult(), before);
    EXPECT_EQ(::kill(pid, 0), -1) << "xcodebuild was stopped";

    // With no build running, clearing takes that folder too.
    runner.clearCache();
    EXPECT_FALSE(fs::exists(folder));
}

TEST(BuildXcode, OutputLinesAndBuildSettings) {
    TailBuffer errors(40);
    Strings shown;
    const auto read = [&](const std::string& line) {
        BuildRunner::readXcodebuildLine(line, errors, [&](const std::string& s) { shown.push_back(s); });
    };
    for (const auto* line : {"\t x.swift:1: error: a \t", "** BUILD FAILED **", "Ldx", "Ld /out/App normal",
                             "warning: in error: text", "CodeSign App.app", "plain"})
        read(line);
    EXPECT_EQ(errors.lines(), (Strings{"x.swift:1: error: a", "warning: in error: text"}));
    EXPECT_EQ(shown, (Strings{"\t x.swift:1: error: a \t", "** BUILD FAILED **", "Ld /out/App normal",
                              "warning: in error: text", "CodeSign App.app"}));

    const auto product = [](const std::string& json) { return BuildRunner::productFromBuildSettings(json); };
    const auto app = product(R"([{"buildSettings": {"WRAPPER_EXTENSION": "app", "TARGET_BUILD_DIR": "/b",
                                  "FULL_PRODUCT_NAME": "A.app"}}])");
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->app, fs::path("/b/A.app"));
    EXPECT_EQ(app->bundleID, nullopt);
    for (const auto* json : {"error: no", "{}", R"([{"buildSettings": {"PRODUCT_TYPE": "com.apple.product-type.application",
                             "WRAPPER_NAME": "A.app"}}, {"buildSettings": {"WRAPPER_EXTENSION": "app",
                             "TARGET_BUILD_DIR": "/b", "WRAPPER_NAME": "B.app"}}])",
                             R"([{"buildSettings": {"WRAPPER_EXTENSION": "app", "TARGET_BUILD_DIR": 3, "WRAPPER_NAME": "A.app"}}])"})
        EXPECT_EQ(product(json), nullopt) << json;

    testing::TempDir dir;
    EXPECT_EQ(BuildRunner::newestApp(dir / "none"), nullopt);
    fs::create_directories(dir / "Old.app");
    fs::create_directories(dir / "CAPS.APP");
    writeFile(dir / "New.app/Info.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier"
                                          "</key><string>com.new</string></dict></plist>");
    fs::last_write_time(dir / "Old.app", fs::last_write_time(dir / "New.app") - std::chrono::hours(1));
    const auto newest = BuildRunner::newestApp(dir.path());
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->app, dir / "New.app");
    EXPECT_EQ(newest->bundleID, "com.new");
    EXPECT_EQ(BuildRunner::bundleIdentifier(dir / "Old.app"), nullopt);
}

TEST(BuildGradle, BuildsInstallsAndLaunchesTheChosenVariant) {
    testing::TempDir dir;
    writeGradleProject(dir / "Shop", gradleSucceeds("freeDebug", "free/debug"),
                       "plugins { id 'com.android.application' }\nandroid { productFlavors {\n"
                       "  create(\"free\") { }\n  create(\"paid\") { }\n} }");
    RecordingRunner runner;
    const auto result = runner.buildAndRunGradle((dir / "Shop").string(), nullopt, nullopt, nullopt,
                                                 runnerEmulatorTarget());

    const auto apk = (dir / "Shop/app/build/outputs/apk/free/debug/app.apk").string();
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.scheme, "freeDebug");
    EXPECT_EQ(result.appPath, apk);
    EXPECT_EQ(result.bundleID, "com.example.shop");
    EXPECT_EQ(result.summary.rfind("Built freeDebug, installed and launched com.example.shop in ", 0), 0u);
    EXPECT_EQ(runner.lastResult(), result);
    EXPECT_EQ(runner.installs, Strings{apk});
    EXPECT_EQ(runner.launches, Strings{"com.example.shop"});
    EXPECT_EQ(runner.phase(), "Running com.example.shop");
    EXPECT_FALSE(runner.isRunning());

    // The wrapper ran in the Gradle root with the task and plain console.
    EXPECT_EQ(testing::readFile(dir / "Shop/args.txt"), ":app:assembleFreeDebug\n--console=plain\n");
    EXPECT_EQ(fs::path(text::trimmed(testing::readFile(dir / "Shop/cwd.txt"))), dir / "Shop");
    EXPECT_EQ(runner.log(), (Strings{"$ ./gradlew :app:assembleFreeDebug", "> Task :app:preBuild UP-TO-DATE",
                                     "BUILD SUCCESSFUL in 2s", "Installing app.apk\u2026",
                                     "Launching com.example.shop\u2026", result.summary}));
}

TEST(BuildGradle, TheInstallStepsIdentifierWinsAndNoneLaunchesNothing) {
    testing::TempDir dir;
    writeGradleProject(dir / "flutter/android", gradleSucceeds("release", "release", ""));
    writeFile(dir / "flutter/pubspec.yaml", "name: shop\n");
    RecordingRunner runner;
    const auto target = runnerEmulatorTarget();

    // The project folder holds the Gradle root in its "android" subfolder.
    auto result = runner.buildAndRunGradle((dir / "flutter").string(), ":app", "", "Release", target);
    EXPECT_EQ(result.bundleID, nullopt);
    EXPECT_TRUE(runner.launches.empty());
    EXPECT_EQ(runner.phase(), "Running ");
    EXPECT_EQ(result.summary.rfind("Built release, installed and launched the app in ", 0), 0u);
    EXPECT_EQ(testing::readFile(dir / "flutter/android/args.txt"), ":app:assembleRelease\n--console=plain\n");

    runner.installAnswer = "com.example.installed";
    result = runner.buildAndRunGradle((dir / "flutter").string(), "app", nullopt, "Release", target);
    EXPECT_EQ(result.bundleID, "com.example.installed");
    EXPECT_EQ(runner.launches, Strings{"com.example.installed"});

    // A launch that fails ends the build with its error; the last result stays.
    runner.launchFailure = "The app didn't start.";
    EXPECT_EQ(testing::plainFailure([&] {
                  runner.buildAndRunGradle((dir / "flutter").string(), "app", nullopt, "Release", target);
              }),
              "The app didn't start.");
    EXPECT_EQ(runner.phase(), "Launching\u2026");
    EXPECT_EQ(runner.lastResult(), result);
    EXPECT_FALSE(runner.isRunning());
}

TEST(BuildGradle, AFailedBuildIsAResultWithItsErrorLines) {
    testing::TempDir dir;
    writeGradleProject(dir / "Shop",
                       "echo '> Task :app:compileDebugKotlin FAILED'\n"
                       "echo 'e: file:///Shop/app/src/Main.kt:3:5 Unresolved reference: foo'\n"
                       "echo 'FAILURE: Build failed with an exception.' >&2\n"
                       "echo '* What went wrong:' >&2\n"
                       "echo \"Execution failed for task ':app:compileDebugKotlin'.\" >&2\n"
                       "echo '* Try:' >&2\n"
                       "echo '> Run with --stacktrace option to get the stack trace.' >&2\n"
                       "echo 'BUILD FAILED in 3s' >&2\n"
                       "exit 1\n");
    RecordingRunner runner;
    const auto result =
        runner.buildAndRunGradle((dir / "Shop").string(), nullopt, nullopt, "Debug", runnerEmulatorTarget());
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.scheme, "debug");
    EXPECT_EQ(result.errors, (Strings{"e: file:///Shop/app/src/Main.kt:3:5 Unresolved reference: foo",
                                      "Execution failed for task ':app:compileDebugKotlin'."}));
    EXPECT_EQ(runner.lastResult(), result);
    EXPECT_EQ(runner.phase(), "Build failed");
    EXPECT_TRUE(runner.installs.empty());
    // The shown lines once each, then the error lines the log lacked.
    const auto log = runner.log();
    EXPECT_EQ(log.front(), "$ ./gradlew :app:assembleDebug");
    EXPECT_EQ(std::count(log.begin(), log.end(), "e: file:///Shop/app/src/Main.kt:3:5 Unresolved reference: foo"), 1);
    EXPECT_EQ(log.back(), "Execution failed for task ':app:compileDebugKotlin'.");
    EXPECT_FALSE(runner.isRunning());
}

// The compiler's errors, Gradle's task lines and its failure report reach
// the log in the order the tool wrote them, whichever stream each went to.
TEST(BuildGradle, AFailedBuildsLinesKeepTheirOrderAcrossBothStreams) {
    testing::TempDir dir;
    writeGradleProject(dir / "My Shop",
                       "echo '> Task :app:preBuild UP-TO-DATE'\n"
                       "echo 'e: file:///Shop/app/src/Main.kt:3:5 Unresolved reference: foo' >&2\n"
                       "echo '> Task :app:compileDebugKotlin FAILED'\n"
                       "echo 'FAILURE: Build failed with an exception.' >&2\n"
                       "echo '> Task :app:lintDebug'\n"
                       "echo 'BUILD FAILED in 3s' >&2\n"
                       "exit 1\n");
    RecordingRunner runner;
    runner.buildAndRunGradle((dir / "My Shop").string(), "app", nullopt, "Debug", runnerEmulatorTarget());
    const auto log = runner.log();
    const Strings expected{"$ ./gradlew :app:assembleDebug",
                           "> Task :app:preBuild UP-TO-DATE",
                           "e: file:///Shop/app/src/Main.kt:3:5 Unresolved reference: foo",
                           "> Task :app:compileDebugKotlin FAILED",
                           "FAILURE: Build failed with an exception.",
                           "> Task :app:lintDebug",
                           "BUILD FAILED in 3s"};
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(Strings(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    EXPECT_EQ(runner.jobDevice(), "Pixel_9");
}

TEST(BuildGradle, AFailureWithoutErrorLinesReportsTheEndOfStandardError) {
    testing::TempDir dir;
    writeGradleProject(dir / "Shop", "printf 'x%.0s' $(seq 1 2500) >&2\necho ' JAVA_HOME is not set' >&2\nexit 1\n");
    RecordingRunner runner;
    const auto result =
        runner.buildAndRunGradle((dir / "Shop").string(), nullopt, nullopt, "Debug", runnerEmulatorTarget());
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].size(), 2000u);
    EXPECT_EQ(result.errors[0].substr(result.errors[0].size() - 22), " JAVA_HOME is not set\n");
    EXPECT_FALSE(runnerLogHolds(runner, result.errors[0]));
}

TEST(BuildGradle, ProjectsThatCantBeBuiltAreRefusedWithTheirTexts) {
    testing::TempDir dir;
    writeGradleProject(dir / "Lib", "exit 0\n", "plugins { id 'com.android.library' }");
    writeGradleProject(dir / "NoAPK", "echo 'BUILD SUCCESSFUL in 1s'\n");
    fs::create_directories(dir / "Empty");
    RecordingRunner runner;
    const auto target = runnerEmulatorTarget();
    // What isn't there is not found; a build that made no .apk simply failed.
    const struct {
        std::string project, message;
        std::optional<ToolErrorCode> code;
    } cases[] = {
        {(dir / "Empty").string(), "No Gradle project (gradlew) in " + (dir / "Empty").string(),
         ToolErrorCode::notFound},
        {(dir / "Lib").string(),
         "No app module in " + (dir / "Lib").string() + ": no module applies com.android.application.",
         ToolErrorCode::notFound},
        {(dir / "NoAPK").string(), "Build succeeded but no .apk was found in app/build/outputs/apk",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project);
        const auto build = [&] { runner.buildAndRunGradle(c.project, nullopt, nullopt, "Debug", target); };
        EXPECT_EQ(c.code ? testing::refusalMessage(build, *c.code) : testing::plainFailure(build), c.message);
        EXPECT_FALSE(runner.isRunning());
    }
    EXPECT_EQ(runner.phase(), "Installing\u2026");
    EXPECT_EQ(runner.lastResult(), nullopt);

    // A tilde path is expanded before it is looked at.
    testing::TempDir home;
    testing::ScopedEnv homeVariable("HOME", home.path().string());
    writeGradleProject(home / "code/Shop", gradleSucceeds("debug", "debug"));
    EXPECT_TRUE(runner.buildAndRunGradle("~/code/Shop", nullopt, nullopt, "Debug", target).succeeded);
}

// A project whose wrapper says it started, notes its process id and then
// waits until the test opens its gate (a file it looks for, as a build waits
// on its daemon; it gives up after a minute); each build closes the gate
// behind it.
struct BlockingProject {
    testing::TempDir dir;
    fs::path gate = dir / "gate";

    BlockingProject() {
        writeGradleProject(dir / "Shop", "echo $$ > pid.txt\necho '> Task :app:waiting'\nn=0\nwhile [ ! -e '" +
                                             gate.string() + "' ]; do\n  n=$((n + 1)); [ $n -gt 6000 ] && exit 3\n"
                                             "  sleep 0.01\ndone\nrm -f '" + gate.string() + "'\n" +
                                             gradleSucceeds("debug", "debug"));
    }
    std::string path() const { return (dir / "Shop").string(); }
    void release() const { writeFile(gate, ""); }
    int pid() const { return std::stoi(testing::readFile(dir / "Shop/pid.txt")); }
};

// A build of the blocking project has started and waits at its gate. The
// running flag comes first: a build claims the runner and empties its log
// in one step, so the line is then the new build's.
bool buildIsWaiting(const BuildRunner& runner) {
    return runner.isRunning() && runnerLogHolds(runner, "> Task :app:waiting");
}

TEST(BuildOneAtATime, ASecondBuildIsRefusedWhileOneRuns) {
    BlockingProject project;
    RecordingRunner runner;
    const auto target = runnerEmulatorTarget();
    auto first = Task<BuildResult>::spawn(
        [&] { return runner.buildAndRunGradle(project.path(), nullopt, nullopt, "Debug", target); });
    ASSERT_TRUE(testing::waitUntil([&] { return buildIsWaiting(runner); }));

    const auto log = runner.log();
    const auto phase = runner.phase();
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(testing::plainFailure([&] {
                      runner.buildAndRunGradle(project.path(), nullopt, nullopt, "Debug", target);
                  }),
                  "A build is already running");
        EXPECT_EQ(testing::plainFailure([&] { runner.buildAndRun(project.path(), nullopt, "Debug", "SIM", true); }),
                  "A build is already running");
    }
    EXPECT_EQ(runner.log(), log);
    EXPECT_EQ(runner.phase(), phase);
    EXPECT_TRUE(runner.isRunning());

    project.release();
    EXPECT_TRUE(tolvane::testing::within(first).succeeded);
    EXPECT_FALSE(runner.isRunning());

    // Once it ended, the next build is accepted.
    project.release();
    EXPECT_TRUE(runner.buildAndRunGradle(project.path(), nullopt, nullopt, "Debug", target).succeeded);
}

TEST(BuildOneAtATime, ACancelledBuildStopsItsWrapper) {
    // Cancelled by the runner (the app quitting) and by the caller's task (the agent's call).
    for (const bool byCaller : {false, true}) {
        SCOPED_TRACE(byCaller ? "caller" : "runner");
        BlockingProject project;
        RecordingRunner runner;
        const auto target = runnerEmulatorTarget();
        project.release();
        const auto before = runner.buildAndRunGradle(project.path(), nullopt, nullopt, "Debug", target);

        auto build = Task<BuildResult>::spawn(
            [&] { return runner.buildAndRunGradle(project.path(), nullopt, nullopt, "Debug", target); });
        ASSERT_TRUE(testing::waitUntil([&] { return buildIsWaiting(runner); }));
        const int pid = project.pid();
        if (byCaller)
            build.cancel();
        else
            runner.cancel();

        EXPECT_EQ(testing::plainFailure([&] { tolvane::testing::within(build); }), "The build was cancelled.");
        EXPECT_EQ(runner.phase(), "Cancelled");
        EXPECT_EQ(runner.log().back(), "Build cancelled.");
        EXPECT_FALSE(runner.isRunning());
        EXPECT_EQ(runner.lastResult(), before);
        EXPECT_EQ(::kill(pid, 0), -1) << "the wrapper was stopped";
        EXPECT_EQ(errno, ESRCH);
    }

    // Cancelling an idle runner changes nothing.
    BuildRunner idle;
    idle.cancel();
    EXPECT_FALSE(idle.isRunning());
    EXPECT_TRUE(idle.log().empty());
    EXPECT_EQ(idle.phase(), "");
}

}  // namespace
}  // namespace tolvane
