// Project discovery over real folders: DerivedData entries with their
// info.plist, Android Studio configuration folders with their
// recent-projects list, Gradle projects and Xcode packages written in a
// temporary home, and the readers of workspace contents and project files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "build/BuildProjects.h"
#include "build/Gradle.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using Paths = std::vector<fs::path>;
using Strings = std::vector<std::string>;
using testing::writeFile;

Clock::WallTime projectsSeconds(double seconds) {
    // Goes through a floating-point duration, then casts to the clock's own unit, so whole and
    // fractional seconds since the epoch are both accepted.
    return Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(std::chrono::duration<double>(seconds)));
}

// An Android Gradle project with an app module (or only a library).
void writeAndroidProject(const fs::path& folder, const std::string& name, bool app = true,
                         const std::string& appScript = "") {
    // The wrapper and the settings script are what mark a Gradle root in these tests; the name in
    // the settings is the one a project found by its folder gets.
    writeFile(folder / "gradlew", "#!/bin/sh\n");
    writeFile(folder / "settings.gradle", "rootProject.name = '" + name + "'\ninclude ':app'\n");
    // A script passed in replaces the whole text, and the app flag then has no effect.
    writeFile(folder / "app/build.gradle",
              appScript.empty() ? (app ? "plugins { id 'com.android.application' }\n"
                                       : "plugins { id 'com.android.library' }\n")
                                : appScript);
}

// An Xcode project package whose project file says what it targets.
void writeXcodeProject(const fs::path& package, const std::string& settings = "SDKROOT = iphoneos;") {
    // Only a fragment of a project file, enough for readers that look for settings in its text.
    // The default SDKROOT makes the project count as iOS.
    writeFile(package / "project.pbxproj", "// !$*UTF8*$!\n{\n  buildSettings = { " + settings + " };\n}\n");
}

void writeWorkspace(const fs::path& workspace, const std::string& references) {
    // The references go in as they are, so each caller ends its own lines.
    writeFile(workspace / "contents.xcworkspacedata",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Workspace version = \"1.0\">\n" + references +
                  "</Workspace>\n");
}

// A DerivedData entry as Xcode writes it: an XML property list naming the
// container, with the date it was last used when given.
void writeDerivedDataEntry(const fs::path& entry, const std::string& workspacePath,
                           const std::optional<std::string>& lastAccessed) {
    // The path is put into the XML unescaped, so callers must not pass one with & or <.
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    if (lastAccessed) plist += "  <key>LastAccessedDate</key>\n  <date>" + *lastAccessed + "</date>\n";
    plist += "  <key>WorkspacePath</key>\n  <string>" + workspacePath + "</string>\n</dict>\n</plist>\n";
    writeFile(entry / "info.plist", plist);
}

// Android Studio's recent-projects list with one entry per (key, options).
std::string recentProjectsXML(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Keys and metadata are inserted unescaped. That lets an entry hold ready-made XML from
    // recentMeta, and an empty string gives an entry whose value has no metadata.
    std::string xml =
        "<application>\n  <component name=\"RecentProjectsManager\">\n    <option name=\"additionalInfo\">\n"
        "      <map>\n";
    for (const auto& [key, meta] : entries)
        xml += "        <entry key=\"" + key + "\">\n          <value>\n" + meta + "          </value>\n        </entry>\n";
    return xml + "      </map>\n    </option>\n  </component>\n</application>\n";
}

// The middle layer: recentOption lines go inside it, and the result is the second half of a
// recentProjectsXML pair.
std::string recentMeta(const std::string& attributes, const std::string& options) {
    return "            <RecentProjectMetaInfo " + attributes + ">\n" + options + "            </RecentProjectMetaInfo>\n";
}

std::string recentOption(const std::string& name, const std::string& value) {
    return "              <option name=\"" + name + "\" value=\"" + value + "\" />\n";
}

TEST(BuildProjectsRecents, AndroidStudioEntriesBecomeProjects) {
    testing::TempDir home;
    // Only Demo and Flutter exist on disk. The /elsewhere entries show that a remembered project
    // is reported without its folder being there.
    writeAndroidProject(home / "AndroidStudioProjects/Demo", "Demo");
    writeFile(home / "AndroidStudioProjects/Flutter/android/gradlew", "");
    writeFile(home / "AndroidStudioProjects/Flutter/android/settings.gradle", "include ':app'\n");
    // Each entry tests one choice of name and date. Demo's title is cut at the dash, and of 5000
    // and 7000 milliseconds the date is 7 seconds. Flutter has no dash, so the whole title is its
    // name, and the unreadable "soon" gives way to 9000.
    const auto xml = recentProjectsXML({
        {"$USER_HOME$/AndroidStudioProjects/Demo",
         recentMeta("frameTitle=\"Demo \u2013 app/build.gradle\"",
                    recentOption("activationTimestamp", "5000") + recentOption("projectOpenTimestamp", "7000"))},
        {"$USER_HOME$/AndroidStudioProjects/Flutter",
         recentMeta("frameTitle=\"Whole Title\"",
                    recentOption("activationTimestamp", "soon") + recentOption("projectOpenTimestamp", "9000"))},
        {"/elsewhere/Named",
         recentMeta("frameTitle=\"Ignored \u2013 x\"", recentOption("customProjectName", "Mine") +
                                                           recentOption("activationTimestamp", "x") +
                                                           recentOption("projectOpenTimestamp", "y"))},
        {"/elsewhere/EmptyName/", recentMeta("frameTitle=\"Title\"", recentOption("customProjectName", ""))},
        {"/elsewhere/NoMeta", ""},
    });
    const auto projects = BuildProjects::androidStudioProjects(xml, home.path());
    const auto h = home.path().string();
    // A custom name wins over the window title. An empty custom name doesn't fall back to "Title"
    // but to the folder's name, EmptyName, and the path keeps its trailing slash.
    const std::vector<BuildProject> expected = {
        {BuildProject::Kind::android, h + "/AndroidStudioProjects/Demo", "Demo", projectsSeconds(7)},
        // The Gradle root of the recorded folder is the project's path.
        {BuildProject::Kind::android, h + "/AndroidStudioProjects/Flutter/android", "Whole Title", projectsSeconds(9)},
        {BuildProject::Kind::android, "/elsewhere/Named", "Mine", nullopt},
        {BuildProject::Kind::android, "/elsewhere/EmptyName/", "EmptyName", nullopt},
        {BuildProject::Kind::android, "/elsewhere/NoMeta", "NoMeta", nullopt},
    };
    // Compares the vectors whole, so the projects must also come in the order of the list's
    // entries.
    EXPECT_EQ(projects, expected);

    // Entries outside the recent-projects component, or without a key, are
    // no projects.
    EXPECT_TRUE(BuildProjects::androidStudioProjects(
                    "<application><component name=\"Other\"><option name=\"additionalInfo\"><map>"
                    "<entry key=\"/a\"/></map></option></component>"
                    "<component name=\"RecentProjectsManager\"><option name=\"additionalInfo\"><map>"
                    "<entry/></map></option></component></application>",
                    home.path())
                    .empty());
}

TEST(BuildProjectsRecents, BrokenOrHostileListsGiveNoProjects) {
    testing::TempDir home;
    // Five thousand elements opened and never closed, a load on any parser that recurses for each
    // level.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    // Each entity repeats the one before ten times: a is 10 characters, b is 100, and h would be
    // 100,000,000. The reader has to give up on the list instead of building that key.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
        "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>"
        "<application><component name=\"RecentProjectsManager\"><option name=\"additionalInfo\"><map>"
        "<entry key=\"&h;\"/></map></option></component></application>";
    // Unlike the lists above, this one may give a project or none; what matters is that no content
    // of the named file gets into a path.
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<application><component name=\"RecentProjectsManager\"><option name=\"additionalInfo\"><map>"
        "<entry key=\"&x;\"/></map></option></component></application>";
    // The first 120 characters end inside the entry's opening tag, before the key's value, so
    // there is no path to recover.
    const std::string truncated = recentProjectsXML({{"/a/b", ""}}).substr(0, 120);
    for (const auto& xml : {std::string(), std::string("not xml"), truncated, deep, laughs, std::string("\xff\xfe<")}) {
        // Shows only the first 40 characters, since the deep list alone is 15,000 long.
        SCOPED_TRACE(xml.substr(0, 40));
        EXPECT_TRUE(BuildProjects::androidStudioProjects(xml, home.path()).empty());
    }
    // An entity the parser doesn't fetch leaves no path from outside.
    for (const auto& project : BuildProjects::androidStudioProjects(external, home.path()))
        EXPECT_EQ(project.path.find("root:"), std::string::npos);
    // A timestamp too large for a date (past the year 2262) counts as none.
    for (const auto* stamp : {"1e300", "17000000000000", "-17000000000000", "nan"}) {
        // 17000000000000 milliseconds is about 539 years, which lands in 2508, or in 1431 when
        // negative. "nan" and "1e300" are readable as numbers but not usable as dates. The entry
        // must survive in each case and lose only its date.
        const auto huge = BuildProjects::androidStudioProjects(
            recentProjectsXML({{"/a/Big", recentMeta("", recentOption("activationTimestamp", stamp))}}), home.path());
        ASSERT_EQ(huge.size(), 1u);
        EXPECT_EQ(huge[0].lastOpened, nullopt) << stamp;
    }
    // The same rule for Xcode's records: the date is well formed but out of range, so the project
    // is kept without one.
    writeDerivedDataEntry(home / "derived/Far", "/p/Far.xcodeproj", "9999-01-01T00:00:00Z");
    ASSERT_TRUE(BuildProjects::derivedDataProject(home / "derived/Far").has_value());
    EXPECT_EQ(BuildProjects::derivedDataProject(home / "derived/Far")->lastOpened, nullopt);

    // Two configuration folders remembering one project give two records; a
    // folder without a list or with a broken one adds nothing.
    const auto one = home / "config/AndroidStudio2024.1";
    // Four folders, two of them with the same list: the good ones are placed between the others,
    // so a missing or broken list must not end the loop early.
    const auto two = home / "config/AndroidStudio2025.1";
    const auto none = home / "config/AndroidStudio2023.1";
    const auto broken = home / "config/AndroidStudio2022.1";
    for (const auto& folder : {one, two})
        writeFile(folder / "options/recentProjects.xml", recentProjectsXML({{"/p/Shop", ""}}));
    fs::create_directories(none);
    writeFile(broken / "options/recentProjects.xml", "<application>");
    // Repeats are kept at this stage; they are merged later, when the recent list is put together.
    EXPECT_EQ(BuildProjects::androidStudioRecents({none, one, broken, two}, home.path()).size(), 2u);

    // A list, or a Gradle script, far larger than any is not read at all.
    const auto huge = home / "config/AndroidStudioHuge";
    writeFile(huge / "options/recentProjects.xml", recentProjectsXML({{"/p/Shop", ""}}));
    // Growing the file pads it with zero bytes to 65 MiB. The valid list is still at its start, so
    // a reader that went by the beginning alone would find Shop.
    fs::resize_file(huge / "options/recentProjects.xml", std::uintmax_t(65) << 20);
    EXPECT_TRUE(BuildProjects::androidStudioRecents({huge}, home.path()).empty());
    writeAndroidProject(home / "Big", "Big");
    // 17 MiB here. The script still opens with the application plugin, so reading it would have
    // made app a module.
    fs::resize_file(home / "Big/app/build.gradle", std::uintmax_t(17) << 20);
    EXPECT_TRUE(Gradle::appModules(home / "Big").empty());
}

TEST(BuildProjectsWorkspaces, ReferencesResolveAgainstGroupsAndTheWorkspaceFolder) {
    // Nothing exists at this path: the references are resolved from the text and the path alone.
    const fs::path workspace = "/dev/App/App.xcworkspace";
    // Groups add to the path while open: Apps plus Demo/Demo.xcodeproj gives
    // /dev/App/Apps/Demo/Demo.xcodeproj. The self-closing Empty group must not stay open, or After
    // would land in Apps/Empty. The surplus closing tag must not climb above the workspace's
    // folder, or Plain would leave /dev/App.
    const auto projects = BuildProjects::workspaceProjects(
        "<Workspace version = \"1.0\">\n"
        "  <Group location = \"group:Apps\" name = \"Apps\">\n"
        "    <FileRef location = \"group:Demo/Demo.xcodeproj\"></FileRef>\n"
        "    <Group location = \"group:Empty\" name = \"Empty\"/>\n"
        "    <FileRef location = \"group:After.xcodeproj\"/>\n"
        "  </Group>\n"
        "  </Group>\n"
        "  <FileRef location = \"container:../Other/Other.xcodeproj\"/>\n"
        "  <FileRef location = \"absolute:/tmp/X.xcodeproj\"/>\n"
        "  <FileRef location = \"self:Nested.xcworkspace\"/>\n"
        "  <FileRef location = \"group:Sources/main.swift\"/>\n"
        "  <FileRef location = \"group:Pods/Pods.xcodeproj\"/>\n"
        "  <FileRef location=\"group:Plain.xcodeproj\"/>\n"
        "</Workspace>\n",
        workspace);
    // In document order. The ".." is resolved, the nested workspace and the Swift file are
    // dropped, and Pods is still present: leaving it out is the job of xcodeProjects, tested next.
    EXPECT_EQ(projects, (Paths{"/dev/App/Apps/Demo/Demo.xcodeproj", "/dev/App/Apps/After.xcodeproj",
                               "/dev/Other/Other.xcodeproj", "/tmp/X.xcodeproj", "/dev/App/Pods/Pods.xcodeproj",
                               "/dev/App/Plain.xcodeproj"}));

    // The container's own projects: Pods left out, a workspace without
    // readable contents has none, anything else stands for itself.
    testing::TempDir dir;
    // Neither project is written to disk; being referenced is enough to be returned.
    writeWorkspace(dir / "W.xcworkspace", "<FileRef location = \"group:A.xcodeproj\"/>\n"
                                          "<FileRef location = \"group:Pods/Pods.xcodeproj\"/>\n");
    EXPECT_EQ(BuildProjects::xcodeProjects((dir / "W.xcworkspace").string()), Paths{dir / "A.xcodeproj"});
    EXPECT_TRUE(BuildProjects::xcodeProjects((dir / "Gone.xcworkspace").string()).empty());
    // A project package, a plain folder and a missing path all come back unchanged, so callers
    // can't take a returned path as proof that it exists.
    for (const auto& path : {dir / "P.xcodeproj", dir.path(), dir / "missing"})
        EXPECT_EQ(BuildProjects::xcodeProjects(path.string()), Paths{path});

    // Unclosed tags read nothing; groups nested a few levels are followed,
    // a flood of them gives no projects, and quickly.
    const auto nested = [&](int depth) {
        // The groups are never closed, and the text ends in three broken tags. Only the complete
        // Deep reference may count, whatever the depth.
        std::string text;
        for (int i = 0; i < depth; ++i) text += "<Group location = \"group:g\">";
        return BuildProjects::workspaceProjects(
            text + "<FileRef location = \"group:Deep.xcodeproj\"/><FileRef <Group <FileRef location = \"", workspace);
    };
    ASSERT_EQ(nested(20).size(), 1u);
    // One g for each of the 20 groups shows that no level is dropped.
    EXPECT_EQ(nested(20)[0], fs::path("/dev/App/g/g/g/g/g/g/g/g/g/g/g/g/g/g/g/g/g/g/g/g/Deep.xcodeproj"));
    // Past the reader's depth limit the result is empty, not a path cut short.
    EXPECT_TRUE(nested(100000).empty());
}

TEST(BuildProjectsIdentifiers, ProjectFilesGradleScriptsAndTheDevicesApps) {
    // The plain and the quoted com.demo.app merge into one, and it comes before the widget though
    // it is written after it. A value with a build variable is no identifier, and a setting
    // without blanks around the equals sign isn't read.
    EXPECT_EQ(BuildProjects::bundleIdentifiers("PRODUCT_BUNDLE_IDENTIFIER = com.demo.app.widget;\n"
                                               "PRODUCT_BUNDLE_IDENTIFIER = com.demo.app;\n"
                                               "PRODUCT_BUNDLE_IDENTIFIER = \"com.demo.app\";\n"
                                               "PRODUCT_BUNDLE_IDENTIFIER = \"$(BASE).tests\";\n"
                                               "PRODUCT_BUNDLE_IDENTIFIER=com.no.blanks;\n"),
              (Strings{"com.demo.app", "com.demo.app.widget"}));

    testing::TempDir dir;
    // Two projects with the same identifier in one workspace: repeats are merged within a project
    // file but not across the files, so the result below has it twice.
    writeXcodeProject(dir / "App/App.xcodeproj", "PRODUCT_BUNDLE_IDENTIFIER = com.demo.app;");
    writeXcodeProject(dir / "App/Ext.xcodeproj", "PRODUCT_BUNDLE_IDENTIFIER = com.demo.app;");
    writeWorkspace(dir / "App/App.xcworkspace", "<FileRef location = \"group:App.xcodeproj\"/>\n"
                                                "<FileRef location = \"group:Ext.xcodeproj\"/>\n");
    EXPECT_EQ(BuildProjects::appIdentifiers({BuildProject::Kind::xcode, (dir / "App/App.xcworkspace").string(), "App",
                                             nullopt}),
              (Strings{"com.demo.app", "com.demo.app"}));

    // The script mixes the ways Gradle allows: with and without an equals sign, single and double
    // quotes, a suffix in parentheses. The flavour's own com.other is expected to be left out.
    writeAndroidProject(dir / "Shop", "Shop", true,
                        "plugins { id 'com.android.application' }\nandroid {\n"
                        "  defaultConfig { applicationId = \"com.shop\" }\n"
                        "  buildTypes { debug { applicationIdSuffix \".debug\" } }\n"
                        "  productFlavors { create(\"free\") { applicationIdSuffix(\".free\")\n"
                        "    applicationId 'com.other' } }\n}\n");
    // The base identifier, then each suffix alone, then the two together in both orders, since the
    // script's text doesn't tell which suffix is applied first: 1 + 2 + 2 = 5.
    EXPECT_EQ(BuildProjects::appIdentifiers({BuildProject::Kind::android, (dir / "Shop").string(), "Shop", nullopt}),
              (Strings{"com.shop", "com.shop.debug", "com.shop.free", "com.shop.debug.free", "com.shop.free.debug"}));

    // The identifier doubles as the second field, so two of these are equal exactly when their
    // identifiers are.
    const auto app = [](const std::string& id) { return DeviceCtl::AppInfo{id, id, nullopt, nullopt}; };
    const std::vector<DeviceCtl::AppInfo> apps{app("com.demo.app.widget"), app("com.demo.app")};
    // The order of the identifiers decides, not that of the installed apps: the widget is first on
    // the device, yet the app's identifier is first in the list.
    EXPECT_EQ(BuildProjects::installedApp({"com.demo.app", "com.demo.app.widget"}, apps), app("com.demo.app"));
    EXPECT_EQ(BuildProjects::installedApp({}, apps), nullopt);
    EXPECT_EQ(BuildProjects::installedApp({"com.x"}, apps), nullopt);
}

TEST(BuildProjectsFolders, AndroidFirstThenTheShallowestIOSContainer) {
    testing::TempDir dir;
    // A Gradle app with an iOS workspace in its "ios" folder: two projects.
    writeAndroidProject(dir / "Both", "Both App");
    // The workspace refers to this project, which is what makes it an iOS one. Both are in the
    // same folder, and only the workspace is to be reported.
    writeXcodeProject(dir / "Both/ios/Runner.xcodeproj");
    writeWorkspace(dir / "Both/ios/Runner.xcworkspace", "<FileRef location = \"group:Runner.xcodeproj\"/>\n");
    const auto both = BuildProjects::projects((dir / "Both").string());
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].kind, BuildProject::Kind::android);
    EXPECT_EQ(both[0].name, "Both App");
    EXPECT_EQ(both[1].path, (dir / "Both/ios/Runner.xcworkspace").string());
    // The two projects found in one folder carry the same date.
    EXPECT_EQ(both[1].lastOpened, both[0].lastOpened);
    // The single-project form gives the first of the list, so Android wins for a mixed folder.
    EXPECT_EQ(BuildProjects::project((dir / "Both").string())->kind, BuildProject::Kind::android);

    // Containers inside folders not searched, too deep, or for macOS only
    // are not found; the shallower one wins, workspaces before projects.
    const auto tree = dir / "Tree";
    // Six projects that must all be passed over: four lie in folders that are skipped, one is for
    // macOS, and Deep is in a/b/c, three levels down with a limit of two.
    writeXcodeProject(tree / "Pods/Pods.xcodeproj");
    writeXcodeProject(tree / "build/Built.xcodeproj");
    writeXcodeProject(tree / "node_modules/x/X.xcodeproj");
    writeXcodeProject(tree / "Tool.bundle/Inner.xcodeproj");
    writeXcodeProject(tree / "Mac.xcodeproj", "SDKROOT = macosx;");
    writeXcodeProject(tree / "a/b/c/Deep.xcodeproj");
    EXPECT_EQ(BuildProjects::iosContainer(tree, 2), nullopt);
    // At a/b, exactly the allowed depth. A list of platforms counts as iOS when one of them is.
    writeXcodeProject(tree / "a/b/Found.xcodeproj", "SUPPORTED_PLATFORMS = \"macosx iphonesimulator\";");
    writeXcodeProject(tree / "a/b/B.xcodeproj", "SUPPORTED_PLATFORMS = macosx iphonesimulator;");
    // B.xcodeproj sorts first by name but has its platform list without quotes; the one with the
    // quoted list is the one expected.
    EXPECT_EQ(BuildProjects::iosContainer(tree, 2), tree / "a/b/Found.xcodeproj");
    // One level down, so this folder beats a/b. Z and Y both target iOS, which leaves the choice
    // between them and the workspace to the kind of container.
    writeXcodeProject(tree / "z/Z.xcodeproj", "IPHONEOS_DEPLOYMENT_TARGET = 17.0;");
    writeXcodeProject(tree / "z/Y.xcodeproj");
    writeWorkspace(tree / "z/Work.xcworkspace", "<FileRef location = \"group:Y.xcodeproj\"/>\n");
    EXPECT_EQ(BuildProjects::iosContainer(tree, 2), tree / "z/Work.xcworkspace");

    // A container path is a project whether or not it exists; a tilde is
    // expanded and the path standardised.
    testing::ScopedEnv homeVariable("HOME", dir.path().string());
    // HOME replaces the tilde, x/.. cancels out though x doesn't exist, and the trailing slash is
    // dropped, leaving Gone.xcodeproj in the temporary home.
    const auto named = BuildProjects::projects("~/x/../Gone.xcodeproj/");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].path, (dir / "Gone.xcodeproj").string());
    EXPECT_EQ(named[0].name, "Gone");
    // A path with nothing behind it still gets a date, so it can be sorted among the others.
    EXPECT_TRUE(named[0].lastOpened.has_value());
    fs::create_directories(dir / "Empty");
    // A folder, unlike a container path, gives a project only when something is found in it.
    EXPECT_TRUE(BuildProjects::projects((dir / "Empty").string()).empty());
}

TEST(BuildProjectsLists, RecentAddedChosenAndHidden) {
    // HOME and XDG_CONFIG_HOME both have to point here before the locations are worked out, or the
    // machine's own projects would turn up in the lists.
    testing::TempDir home;
    testing::ScopedEnv homeVariable("HOME", home.path().string());
    testing::ScopedEnv config("XDG_CONFIG_HOME", (home / "xdg").string());
    const auto h = home.path().string();

    // Xcode recorded three containers: one iOS workspace (in two entries,
    // the later date wins), one for macOS only, one deleted since.
    writeXcodeProject(home / "dev/Shop/Shop.xcodeproj");
    writeWorkspace(home / "dev/Shop/Shop.xcworkspace", "<FileRef location = \"group:Shop.xcodeproj\"/>\n");
    // Dated later than either Shop entry, as is the deleted project, so only being filtered out
    // can keep them off the list.
    writeXcodeProject(home / "dev/Mac/Mac.xcodeproj", "SDKROOT = macosx;");
    const auto derived = home / "Library/Developer/Xcode/DerivedData";
    writeDerivedDataEntry(derived / "Shop-a", h + "/dev/Shop/Shop.xcworkspace", "2024-01-01T00:00:00Z");
    // The same workspace as Shop-a spelled with "/./", a double slash and a trailing slash. The
    // two must be compared in standard form, while the path reported is the newer record's own
    // spelling.
    writeDerivedDataEntry(derived / "Shop-b", h + "/dev/./Shop//Shop.xcworkspace/", "2024-03-01T00:00:00Z");
    writeDerivedDataEntry(derived / "Mac-a", h + "/dev/Mac/Mac.xcodeproj", "2024-05-01T00:00:00Z");
    writeDerivedDataEntry(derived / "Gone-a", h + "/dev/Gone/Gone.xcodeproj", "2024-06-01T00:00:00Z");
    // An existing folder but not a container, so the entry is ignored. Broken, next, ends in the
    // middle of its property list.
    writeDerivedDataEntry(derived / "NotAContainer", h + "/dev/Shop", "2024-06-01T00:00:00Z");
    writeFile(derived / "Broken/info.plist", "<plist><dict><key>WorkspacePath</key>");

    // Android Studio remembers an app (also added by hand) and a library.
    writeAndroidProject(home / "AndroidStudioProjects/Notes", "Notes");
    // Written with the library plugin: it has no app to run, so remembering it must not put it on
    // the list.
    writeAndroidProject(home / "AndroidStudioProjects/Lib", "Lib", false);
    writeFile(home / "xdg/Google/AndroidStudio2025.1/options/recentProjects.xml",
              recentProjectsXML({{"$USER_HOME$/AndroidStudioProjects/Notes",
                                  recentMeta("", recentOption("projectOpenTimestamp", "1700000000000"))},
                                 {"$USER_HOME$/AndroidStudioProjects/Lib", ""}}));
    // In the same parent folder but not named AndroidStudio, so it must not be among the
    // locations.
    writeFile(home / "xdg/Google/OtherTool/options/recentProjects.xml",
              recentProjectsXML({{"$USER_HOME$/AndroidStudioProjects/Lib", ""}}));
    // A project added by hand, found in its folder.
    writeXcodeProject(home / "code/Maps/Maps.xcodeproj");

    const auto locations = BuildProjects::Locations::standard(home.path());
    EXPECT_EQ(locations.androidStudio, Paths{home / "xdg/Google/AndroidStudio2025.1"});
    // Notes is both remembered and added with a trailing slash, and must appear once. The Maps
    // folder stands for the project inside it, and /nothing adds nothing. With Shop from Xcode's
    // records that makes three.
    const auto recent =
        BuildProjects::recent(locations, {h + "/AndroidStudioProjects/Notes/", h + "/code/Maps", h + "/nothing"});
    ASSERT_EQ(recent.size(), 3u);
    // The added folders carry their folders' dates (now), newer than the records.
    EXPECT_EQ(recent[2].path, h + "/dev/./Shop//Shop.xcworkspace/");
    // 1709251200 is 2024-03-01T00:00:00Z, the later of the two Shop dates.
    EXPECT_EQ(recent[2].lastOpened, projectsSeconds(1709251200));
    const Strings names{recent[0].name, recent[1].name};
    // Both folders were written moments ago, so their dates may fall either way; the test accepts
    // both orders.
    EXPECT_TRUE((names == Strings{"Notes", "Maps"} || names == Strings{"Maps", "Notes"}));
    // Holds because HOME is still the temporary folder, so the path can be shortened to a tilde.
    EXPECT_EQ(recent[0].displayFolder().rfind("~/", 0), 0u) << recent[0].displayFolder();

    // The text form has one path to a line, and blank lines count for nothing, so empty text is an
    // empty list and not one empty path.
    EXPECT_EQ(BuildProjects::paths(""), Strings{});
    EXPECT_EQ(BuildProjects::paths("\n\n"), Strings{});
    EXPECT_EQ(BuildProjects::paths("/a\n\n/b\n\n"), (Strings{"/a", "/b"}));
    // Kept as a list now: a path's line break is its own, empty paths and
    // what is no path are dropped.
    EXPECT_EQ(BuildProjects::paths(nlohmann::json::array({"/a\nb", "", 3, "/c"})), (Strings{"/a\nb", "/c"}));
    // What stored() writes, paths() must read back unchanged, even with a line break inside a
    // path, which the text form can't hold.
    EXPECT_EQ(BuildProjects::paths(BuildProjects::stored({"/a\nb", "/c"})), (Strings{"/a\nb", "/c"}));
    EXPECT_EQ(BuildProjects::paths(nlohmann::json()), Strings{});
    // An object isn't a list, so its values are not taken as paths.
    EXPECT_EQ(BuildProjects::paths(nlohmann::json::object({{"a", "/a"}})), Strings{});

    // Chosen paths follow, hidden ones go, empty and repeated ones are
    // ignored; a chosen container that is gone is still listed.
    const auto listed = BuildProjects::listed(h + "/code/Maps\n", h + "/AndroidStudioProjects/Notes\n" + h + "/hid.xcodeproj",
                                              {"", h + "/code/Maps/Maps.xcodeproj", h + "/deleted/Old.xcodeproj",
                                               h + "/hid.xcodeproj"});
    Strings listedPaths;
    for (const auto& project : listed) listedPaths.push_back(project.path);
    // Maps and Shop are the recent part; Notes was hidden from it. Of the chosen paths the empty
    // one is dropped, Maps is there already, and hid.xcodeproj is hidden, which outweighs being
    // chosen. Old.xcodeproj remains and goes last, though it has no date on record.
    EXPECT_EQ(listedPaths, (Strings{h + "/code/Maps/Maps.xcodeproj", h + "/dev/./Shop//Shop.xcworkspace/",
                                    h + "/deleted/Old.xcodeproj"}));
}

}  // namespace
}  // namespace tolvane
