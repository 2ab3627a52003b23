// The build runner with real child processes: small Gradle projects whose
// gradlew is a shell script that prints what the real wrapper prints, writes
// the APK and its metadata and exits with the real statuses. Only putting the
// app on a device is recorded instead of done.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <optional>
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

TEST(BuildXcode, XcodeProjectsAreNotBuiltOnThisSystem) {
    testing::TempDir dir;
    fs::create_directories(dir / "Shop/Shop.xcodeproj");
    BuildRunner runner;
    EXPECT_EQ(testing::refusalMessage(
                  [&] { runner.buildAndRun((dir / "Shop").string(), nullopt, "Debug", "SIM", true); },
                  ToolErrorCode::unsupported),
              "Xcode projects can't be built on this system: building Shop.xcodeproj needs Xcode's xcodebuild, which "
              "runs only on macOS. Build the app on a Mac and install it with install_app.");
    EXPECT_EQ(testing::refusalMessage(
                  [&] { runner.buildAndRun((dir / "none").string(), "S", "Debug", "SIM", true); },
                  ToolErrorCode::notFound),
              "No .xcworkspace or .xcodeproj found in " + (dir / "none").string());
    EXPECT_FALSE(runner.isRunning());
    EXPECT_EQ(runner.lastResult(), nullopt);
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
    EXPECT_TRUE(first.value().succeeded);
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

        EXPECT_EQ(testing::plainFailure([&] { build.value(); }), "The build was cancelled.");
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
