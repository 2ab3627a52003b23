// list_projects through the app's own host: the projects come from the
// places other tools record them in a temporary home (Android Studio's
// recent-projects list under the configuration folder) and from the build
// pane's stored lists in the user defaults.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "appmodel/AppModel.h"
#include "build/BuildProjects.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "TestSupport.h"
#include "toolbase/AgentHost.h"
#include "tools/AppTools.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Runs the list_projects tool against a real model's host and compares the text it answers with.
// The environment variables point into a temporary home, so projects recorded on the machine
// running the test stay out of the list. `home` is declared first because the variables take their
// values from it, and being destroyed last it outlives them. The model shares `defaults` with the
// fixture, so a key set in mid-test counts for the next listing without a new model.
struct AppAgentHostProjectsFixture : ::testing::Test {
    TempDir home;
    ScopedEnv homeVariable{"HOME", home.path().string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (home / "config").string()};
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (home / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();

    void SetUp() override {
        MainQueue::resetForTesting();
        MainQueue::drain();
    }
    void TearDown() override { MainQueue::resetForTesting(); }

    std::unique_ptr<AppModel> makeModel() {
        AppModel::Services services;
        services.defaults = defaults;
        return std::make_unique<AppModel>(true, std::move(services));
    }
    // Returns the text of the answer's first part. An answer with no parts throws at at(0) and so
    // fails the test.
    std::string listed(AgentHost& host, const nlohmann::json& arguments = nlohmann::json::object()) {
        return TolvaneTools::listProjects(arguments, host).at(0).text;
    }
};

void writeHostAndroidProject(const std::filesystem::path& folder, const std::string& name) {
    writeFile(folder / "gradlew", "#!/bin/sh\n");
    writeFile(folder / "settings.gradle", "rootProject.name = '" + name + "'\ninclude ':app'\n");
    writeFile(folder / "app/build.gradle", "plugins { id 'com.android.application' }\n");
}

}  // namespace

TEST_F(AppAgentHostProjectsFixture, RecentAddedAndHiddenProjectsReachListProjects) {
    auto model = makeModel();
    auto& host = model->agentHost();
    EXPECT_EQ(listed(host).rfind("No projects: ", 0), 0u);

    // Android Studio remembers one project; the user added an Xcode one.
    writeHostAndroidProject(home / "AndroidStudioProjects/Notes", "Notes");
    // $USER_HOME$ stands for the home folder, which HOME sets to the temporary one. The timestamp
    // counts milliseconds: 1700000000000 is 1700000000 seconds after the epoch, which falls on
    // 2023-11-14 in UTC, the date expected for Notes below.
    writeFile(home / "config/Google/AndroidStudio2025.1/options/recentProjects.xml",
              "<application><component name=\"RecentProjectsManager\"><option name=\"additionalInfo\"><map>"
              "<entry key=\"$USER_HOME$/AndroidStudioProjects/Notes\"><value><RecentProjectMetaInfo>"
              "<option name=\"projectOpenTimestamp\" value=\"1700000000000\"/>"
              "</RecentProjectMetaInfo></value></entry></map></option></component></application>");
    // Written before the folder's date is set further down, because creating an entry in a folder
    // changes that folder's modification time.
    writeFile(home / "code/Maps/Maps.xcodeproj/project.pbxproj", "{ SDKROOT = iphoneos; }\n");
    // Names the folder that holds the project, not the project itself; the listing shows the
    // Maps.xcodeproj found inside it.
    defaults->set(BuildProjects::addedKey, (home / "code/Maps").string());
    // An added folder is dated by its own modification date.
    std::filesystem::last_write_time(home / "code/Maps",
                                     std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::sys_days(
                                         std::chrono::year(2024) / 3 / 1))));

    const auto h = home.path().string();
    EXPECT_EQ(listed(host), "Maps \u00B7 Xcode \u00B7 opened 2024-03-01\n  " + h +
                                "/code/Maps/Maps.xcodeproj\n"
                                "Notes \u00B7 Android Studio \u00B7 opened 2023-11-14\n  " + h +
                                "/AndroidStudioProjects/Notes");
    // The filter drops Maps and leaves the entry for Notes exactly as in the full list.
    EXPECT_EQ(listed(host, {{"kind", "android"}}),
              "Notes \u00B7 Android Studio \u00B7 opened 2023-11-14\n  " + h + "/AndroidStudioProjects/Notes");

    // The chosen Android project that is hidden is not listed again.
    defaults->set(BuildProjects::hiddenKey, h + "/AndroidStudioProjects/Notes");
    // Hiding wins over choosing: with the same path under both keys, the project stays out.
    defaults->set(BuildProjects::androidPathKey, h + "/AndroidStudioProjects/Notes");
    // Maps is still added at this point, but as an Xcode project it doesn't count for this kind.
    // The answer therefore speaks of Android Studio projects only, unlike the "No projects: "
    // given for the empty home.
    EXPECT_EQ(listed(host, {{"kind", "android"}}),
              "No Android Studio projects on this computer. build_and_run takes a project's path all the same.");
}
