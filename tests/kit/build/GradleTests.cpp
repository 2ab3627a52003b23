// Reading Android Gradle projects from small project folders: the root, the
// application modules and flavours, names of variants and tasks, the APK a
// build recorded, the wrapper's environment and the error lines of output.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "build/Gradle.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using Strings = std::vector<std::string>;
using testing::writeFile;

// A metadata file as the Android Gradle build writes it.
std::string gradleMetadata(const std::string& variant, const std::string& output,
                           const std::optional<std::string>& applicationID = "com.example.shop") {
    // The values are spliced into the JSON as they stand, without escaping, so a variant or file
    // name holding a quote or a backslash would break the document.
    std::string json = R"({"version": 3, "variantName": ")" + variant + R"(", )";
    // With nullopt the key is left out altogether, not written as null or as an empty string. The
    // APK test relies on this for its "paid" output, whose id must come back as nullopt.
    if (applicationID) json += R"("applicationId": ")" + *applicationID + R"(", )";
    return json + R"("elements": [{"type": "SINGLE", "filters": [], "outputFile": ")" + output + R"("}]})";
}

TEST(GradleRoot, TheFolderOrItsAndroidSubfolderWithGradlewAndAScript) {
    testing::TempDir dir;
    writeFile(dir / "plain/gradlew", "");
    writeFile(dir / "plain/settings.gradle", "");
    writeFile(dir / "flutter/gradlew", "");  // no script beside it: not a root by itself
    writeFile(dir / "flutter/android/gradlew", "");
    writeFile(dir / "flutter/android/settings.gradle", "");
    // The reverse of "flutter": a build script with no gradlew beside it, which must not count as
    // a root either.
    writeFile(dir / "scriptOnly/build.gradle.kts", "");

    EXPECT_EQ(Gradle::root(dir / "plain"), dir / "plain");
    // The folder given has a gradlew but no script, so the search moves on to its "android"
    // subfolder, and the answer is that subfolder, not the folder asked about.
    EXPECT_EQ(Gradle::root(dir / "flutter"), dir / "flutter/android");
    EXPECT_EQ(Gradle::root(dir / "scriptOnly"), nullopt);
    EXPECT_EQ(Gradle::root(dir / "missing"), nullopt);

    // An "android" root takes the name of the folder above it.
    EXPECT_EQ(Gradle::projectName(dir / "flutter/android"), "flutter");
    // The settings script is still empty here, so the folder's own name serves. This check has to
    // come before the next write, which gives the script a name to read.
    EXPECT_EQ(Gradle::projectName(dir / "plain"), "plain");
    writeFile(dir / "plain/settings.gradle", "rootProject.name = 'My App'\ninclude ':app'\n");
    // The same folder now answers differently, so the name has to be read from the script on each
    // call and win over the folder's name.
    EXPECT_EQ(Gradle::projectName(dir / "plain"), "My App");
}

TEST(GradleModules, IncludeLinesOfTheSettingsScript) {
    // Names come back in the order they first appear, without the leading colon but with the inner
    // ones: ":feature:home" gives "feature:home". A repeated ":app" is listed once, and a
    // commented line is skipped. In the fourth case includeBuild, include with no space before the
    // quote and include followed by a tab are all passed over, which leaves "spaced". Names made
    // of nothing but colons yield no module.
    const std::pair<const char*, Strings> cases[] = {
        {"include ':app', ':wear'", {"app", "wear"}},
        {"include(\":feature:home\")", {"feature:home"}},
        {"include ':app'\ninclude ':app'\r\n// include ':old'\ninclude ':lib'", {"app", "lib"}},
        {"includeBuild 'tools'\ninclude'x'\ninclude\t':tab'\n  include \":spaced\"  ", {"spaced"}},
        {"include ':'", {}},
        {"include ':app', '::'", {"app"}},
        {"", {}},
    };
    for (const auto& [settings, modules] : cases) {
        // The check below is one line shared by the whole table; the trace adds the settings text
        // to a failure, so that it shows which case broke.
        SCOPED_TRACE(settings);
        EXPECT_EQ(Gradle::moduleIncludes(settings), modules);
    }
}

TEST(GradleModules, ApplicationModulesAndTheirFolders) {
    testing::TempDir dir;
    writeFile(dir / "settings.gradle.kts", "include(\":phone\", \":lib\", \":feature:home\")");
    writeFile(dir / "settings.gradle", "include ':ignored'");  // the Kotlin script wins
    // The three scripts use different forms: a version catalogue alias here, the plugins block
    // with an id for the library, and the older "apply plugin" line for the nested module.
    writeFile(dir / "phone/build.gradle.kts", "plugins { alias(libs.plugins.android.application) }");
    writeFile(dir / "lib/build.gradle", "plugins { id 'com.android.library' }");
    writeFile(dir / "feature/home/build.gradle", "apply plugin: 'com.android.application'");
    // The result keeps the order of the include line, and "lib" drops out because its script
    // applies the library plugin.
    EXPECT_EQ(Gradle::appModules(dir.path()), (Strings{"phone", "feature:home"}));
    // The path is taken with its leading colon, and each further colon becomes a folder step:
    // ":feature:home" is feature/home.
    EXPECT_EQ(Gradle::moduleFolder(dir.path(), ":feature:home"), dir / "feature/home");

    // Only libraries: no application, so not an Android app.
    testing::TempDir libraries;
    writeFile(libraries / "settings.gradle", "include ':lib'");
    writeFile(libraries / "lib/build.gradle", "plugins { id 'com.android.library' }");
    EXPECT_TRUE(Gradle::appModules(libraries.path()).empty());
    EXPECT_FALSE(Gradle::isAndroidApp(libraries.path()));

    // No includes: the root project itself, with the empty module name.
    testing::TempDir single;
    writeFile(single / "build.gradle", "plugins { id 'com.android.application' }");
    // The expected value is a list of one empty name, not an empty list. The difference matters,
    // because an empty list is how a project without an application is reported.
    EXPECT_EQ(Gradle::appModules(single.path()), Strings{""});
    // An empty module leaves out the colons as well: "assembleDebug", not "::assembleDebug".
    EXPECT_EQ(Gradle::assembleTask("", nullopt, "Debug"), "assembleDebug");

    // A build script that isn't UTF-8 counts as missing.
    testing::TempDir broken;
    // The bytes 0xff and 0xfe can't occur in UTF-8. The plugin's id stands in the text in full, so
    // an empty result can come only from the script being rejected as a whole.
    writeFile(broken / "build.gradle", "com.android.application \xff\xfe");
    EXPECT_TRUE(Gradle::appModules(broken.path()).empty());
}

TEST(GradleFlavors, TopLevelDeclarationsOfTheProductFlavorsBlock) {
    // Names are taken one level inside productFlavors, so "dimension" and "versionName" deeper
    // down are no flavours. Of the calls, create, register and maybeCreate declare a flavour,
    // while getByName and named merely look one up and are left out. Two flavour dimensions give
    // an empty list, since a variant then joins a flavour from each and no single name picks one.
    // A block that is cut off before its closing brace still yields "free".
    const std::pair<const char*, Strings> cases[] = {
        {"android {\n  productFlavors {\n    create(\"free\") {\n      dimension = \"tier\"\n    }\n"
         "    create(\"paid\") { applicationIdSuffix = \".paid\" }\n  }\n}",
         {"free", "paid"}},
        {"android { productFlavors {\n free {\n  versionName 'f'\n }\n paid { }\n } }", {"free", "paid"}},
        {"productFlavors {\n register('beta')\n maybeCreate(\"alpha\")\n getByName(\"free\") { }\n named('x') {}\n}",
         {"beta", "alpha"}},
        {"flavorDimensions \"tier\", \"store\"\nproductFlavors {\n free { }\n}", {}},
        {"flavorDimensions 'tier'\nproductFlavors {\n free { }\n free { }\n}", {"free"}},
        {"productFlavors {\n all { }\n}", {"all"}},
        {"android { defaultConfig { } }", {}},
        {"productFlavors {\n free {", {"free"}},
    };
    for (const auto& [script, flavors] : cases) {
        SCOPED_TRACE(script);
        EXPECT_EQ(Gradle::flavorNames(script), flavors);
    }
}

TEST(GradleNames, VariantsAndAssembleTasks) {
    struct Case {
        std::string module;
        // Here nullopt and an empty flavour lead to the same names. Gradle::builtAPK does tell
        // them apart, as the APK test shows.
        std::optional<std::string> flavor;
        std::string buildType;
        std::string variant;
        std::string task;
    };
    // The case of the input's first letters doesn't matter when there is a flavour: "Free" with
    // "debug" gives the variant "freeDebug", and the task capitalises both parts behind the
    // module's path, ":feature:app:assembleFreeDebug".
    const Case cases[] = {
        {"app", "free", "Debug", "freeDebug", ":app:assembleFreeDebug"},
        {"app", nullopt, "Release", "release", ":app:assembleRelease"},
        {"app", "", "Debug", "debug", ":app:assembleDebug"},
        {"feature:app", "Free", "debug", "freeDebug", ":feature:app:assembleFreeDebug"},
        {"", nullopt, "StagingRelease", "stagingrelease", "assembleStagingRelease"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        EXPECT_EQ(Gradle::variantName(c.flavor, c.buildType), c.variant);
        EXPECT_EQ(Gradle::assembleTask(c.module, c.flavor, c.buildType), c.task);
    }
}

TEST(GradleAPK, TheNewestMatchingOutputMetadata) {
    testing::TempDir dir;
    const auto outputs = dir / "app/build/outputs/apk";
    writeFile(outputs / "free/debug/output-metadata.json", gradleMetadata("freeDebug", "app-free-debug.apk"));
    writeFile(outputs / "paid/debug/output-metadata.json", gradleMetadata("paidDebug", "app-paid-debug.apk", nullopt));
    writeFile(outputs / "free/release/output-metadata.json", gradleMetadata("freeRelease", "app-free-release.apk"));
    // One unreadable file among the outputs must be passed over, not end the search for the
    // others.
    writeFile(outputs / "broken/output-metadata.json", "{not json");
    const auto now = fs::file_time_type::clock::now();
    // The times are set by hand because files written moments apart may carry the same stamp,
    // which would leave "newest" to chance. The free debug output is now an hour older than the
    // paid one.
    fs::last_write_time(outputs / "free/debug/output-metadata.json", now - std::chrono::hours(1));
    fs::last_write_time(outputs / "paid/debug/output-metadata.json", now);

    // No flavour chosen: any flavour's debug matches, the newer wins.
    EXPECT_EQ(Gradle::builtAPK(dir.path(), "app", nullopt, "Debug"),
              (Gradle::BuiltAPK{outputs / "paid/debug/app-paid-debug.apk", nullopt}));
    // The chosen flavour decides before age does: the older free output is taken although the paid
    // one is newer, and so is the free release, which is the wrong variant. The id in the metadata
    // comes back with the path.
    EXPECT_EQ(Gradle::builtAPK(dir.path(), "app", "free", "Debug"),
              (Gradle::BuiltAPK{outputs / "free/debug/app-free-debug.apk", "com.example.shop"}));
    // An empty flavour is a chosen one: only "debug" itself would match.
    EXPECT_EQ(Gradle::builtAPK(dir.path(), "app", "", "Debug"), nullopt);
    // No folder was made for "wear"; a module that was never built is an empty answer, not an
    // error.
    EXPECT_EQ(Gradle::builtAPK(dir.path(), "wear", nullopt, "Debug"), nullopt);
}

TEST(GradleAPK, MetadataElementsAndTheirFilters) {
    // Nothing is created under this folder. Parsing just joins the recorded file name to it, so
    // "universal.apk" becomes "/out/universal.apk".
    const fs::path folder = "/out";
    // An element without filters wins even when it comes later, because it isn't limited to one
    // ABI or density; if all have filters, the first is taken. Malformed data gives nullopt, not a
    // partial answer: the stray 3 in the fourth case voids the list although "a.apk" before it is
    // well formed.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"variantName":"debug","elements":[{"filters":[{"filterType":"ABI"}],"outputFile":"abi.apk"},
            {"outputFile":"universal.apk"}]})",
         "/out/universal.apk"},
        {R"({"variantName":"debug","elements":[{"filters":[1],"outputFile":"first.apk"},
            {"filters":[2],"outputFile":"second.apk"}]})",
         "/out/first.apk"},
        {R"({"variantName":"debug","elements":[]})", nullopt},
        {R"({"variantName":"debug","elements":[{"outputFile":"a.apk"}, 3]})", nullopt},
        {R"({"variantName":"debug","elements":[{"outputFile":7}]})", nullopt},
        {R"({"variantName":5,"elements":[{"outputFile":"a.apk"}]})", nullopt},
        {R"(["debug"])", nullopt},
    };
    for (const auto& [json, path] : cases) {
        SCOPED_TRACE(json);
        const auto apk = Gradle::parseOutputMetadata(json, folder, "debug", true);
        EXPECT_EQ(apk ? std::optional<std::string>(apk->path.string()) : nullopt, path);
    }
}

TEST(GradleEnvironment, DefaultsOnlyWhereTheBaseLeavesThemOut) {
    testing::TempDir dir;
    // The folder has to exist, since a missing SDK folder isn't put into the environment, as the
    // "gone" case below shows.
    fs::create_directories(dir / "sdk");
    const std::map<std::string, std::string> bare{{"HOME", "/home/me"}};
    // The home folder passed in doesn't exist yet, so no runtime is found there and JAVA_HOME
    // stays out. These checks must run before the java file is written further down.
    auto env = Gradle::environment(dir / "sdk", bare, dir / "home");
    EXPECT_EQ(env.at("PATH"), "/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ(env.at("ANDROID_HOME"), (dir / "sdk").string());
    // HOME keeps the base's value; the home folder passed as the third argument is a place to
    // search and doesn't replace it.
    EXPECT_EQ(env.at("HOME"), "/home/me");
    EXPECT_EQ(env.count("JAVA_HOME"), 0u);

    const std::map<std::string, std::string> given{
        {"PATH", "/opt/bin"}, {"ANDROID_HOME", "/my/sdk"}, {"JAVA_HOME", "/jdk"}};
    env = Gradle::environment(dir / "sdk", given, dir / "home");
    // The whole map is compared, so nothing may be added either: HOME is missing from the base and
    // stays missing.
    EXPECT_EQ(env, given);
    // An empty ANDROID_HOME is replaced, but only by a folder that exists.
    EXPECT_EQ(Gradle::environment(dir / "sdk", {{"ANDROID_HOME", ""}}, dir / "home").at("ANDROID_HOME"),
              (dir / "sdk").string());
    EXPECT_EQ(Gradle::environment(dir / "gone", {{"ANDROID_HOME", ""}}, dir / "home").at("ANDROID_HOME"), "");

    // Android Studio's own runtime, unpacked in the home folder, builds as
    // Android Studio would: it replaces whatever JDK the base names.
    writeFile(dir / "home/android-studio/jbr/bin/java", "#!/bin/sh\n");
    // A plainly written file usually lacks the execute bit that a real java has.
    fs::permissions(dir / "home/android-studio/jbr/bin/java", fs::perms::owner_all);
    // The three bases have JAVA_HOME absent, set and empty. The value wanted is the jbr folder,
    // two levels above the java file, because JAVA_HOME names the runtime's folder and not its
    // program.
    for (const auto& base : {bare, given, std::map<std::string, std::string>{{"JAVA_HOME", ""}}})
        EXPECT_EQ(Gradle::environment(nullopt, base, dir / "home").at("JAVA_HOME"),
                  (dir / "home/android-studio/jbr").string());
}

TEST(GradleErrors, CompilerLinesThenWhatWentWrong) {
    const Strings output = {
        "> Task :app:compileDebugKotlin FAILED",
        "e: file:///p/app/src/Main.kt:3:5 Unresolved reference: foo",
        "",
        "FAILURE: Build failed with an exception.",
        "",
        "* What went wrong:",
        "Execution failed for task ':app:compileDebugKotlin'.",
        "> Compilation error. See log for more details",
        "",
        "* Try:",
        "> Run with --stacktrace option to get the stack trace.",
        "BUILD FAILED in 3s",
    };
    // The compiler's "e:" line is kept, then the text under "What went wrong" without its heading.
    // A leading ">" alone doesn't qualify a line: the hint under "Try" has one too and is dropped.
    EXPECT_EQ(Gradle::errorLines(output),
              (Strings{"e: file:///p/app/src/Main.kt:3:5 Unresolved reference: foo",
                       "Execution failed for task ':app:compileDebugKotlin'.",
                       "> Compilation error. See log for more details"}));

    Strings many;
    for (int i = 0; i < 100; ++i) many.push_back("Main.java:" + std::to_string(i) + ": error: oops");
    const auto errors = Gradle::errorLines(many);
    ASSERT_EQ(errors.size(), 40u);
    EXPECT_EQ(errors.back(), "Main.java:39: error: oops");
}

TEST(GradleApplicationIDs, TheBaseIdWithItsSuffixesAndPairsOfThem) {
    // Every form of a key and its quoted value is read; the suffix key is
    // not read as the id key.
    EXPECT_EQ(Gradle::quotedValues(R"(\bapplicationId\b)",
                                   "applicationId = \"a.b\"\napplicationId 'c.d'\napplicationId(\"e.f\")\n"
                                   "applicationIdSuffix = \".x\"\nmyapplicationId \"no\"\n"),
              (Strings{"a.b", "c.d", "e.f"}));
    // The first applicationId is the base and a later one is ignored. Then come the base with each
    // suffix, then with each ordered pair of different suffixes: ".s" and ".t" give ".s.t" and
    // ".t.s", but not ".s.s". Without a base id there is nothing to extend, so the list is empty.
    const struct {
        std::string script;
        Strings ids;
    } cases[] = {
        {"android { namespace 'x' }", {}},
        {"applicationId \"com.x\"", {"com.x"}},
        {"applicationId = \"com.x\"\napplicationIdSuffix = \".s\"\napplicationIdSuffix(\".t\")\n"
         "applicationId = \"com.later\"\n",
         {"com.x", "com.x.s", "com.x.t", "com.x.s.t", "com.x.t.s"}},
        // A repeated suffix adds nothing twice.
        {"applicationId 'com.x'\napplicationIdSuffix '.s'\napplicationIdSuffix '.s'\n", {"com.x", "com.x.s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Gradle::applicationIDs(c.script), c.ids);
    }

    // A script with thousands of suffixes ends at once with each id once.
    std::string flood = "applicationId 'com.x'\n";
    for (int i = 0; i < 5000; ++i) flood += "applicationIdSuffix '." + std::to_string(i) + "'\n";
    const auto ids = Gradle::applicationIDs(flood);
    // The base, 5000 single suffixes and the pairs of the first 64 suffixes, 64 × 63 = 4032, make
    // 9033. Pairing all 5000 would give nearly 25 million ids.
    EXPECT_EQ(ids.size(), 1u + 5000u + 64u * 63u);
    EXPECT_EQ(ids[1], "com.x.0");
    // The last pair starts with the 64th suffix, ".63", and ends with ".62", as a suffix isn't
    // paired with itself.
    EXPECT_EQ(ids.back(), "com.x.63.62");
}

}  // namespace
}  // namespace tolvane
