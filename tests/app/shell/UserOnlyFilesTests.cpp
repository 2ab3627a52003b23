// The files the app writes about the user's window, devices and agents are
// the user's alone: each is 0600 in a 0700 folder of the user's own, judged
// by the modes the file system gives after the real code wrote them, with a
// umask that would leave them readable by everyone. Files and folders an
// older version left open to others are closed once written again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QtGui/QImage>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../devicepanel/ReportsTabRig.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "bugreport/BugReportDraft.h"
#include "devicepanel/AppsTab.h"
#include "diagnostics/Diagnostics.h"
#include "logging/LogFile.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace fs = std::filesystem;

namespace {

// A umask as open as most desktops set, so a file gets what the code asks
// for and no less.
struct OpenUmask {
    mode_t before = ::umask(022);
    ~OpenUmask() { ::umask(before); }
};

// A file or folder written, with the mode it must have and the mode it
// has, read while what wrote it is still there.
struct Written {
    Written(fs::path written, unsigned wanted) : path(std::move(written)), mode(wanted), shown(modeOf(path)) {}
    fs::path path;
    unsigned mode;
    unsigned shown;
};

struct UserOnlyFiles : ::testing::Test {
    OpenUmask umask;
    ReportsTabRig rig;
    TempDir tmp;
    ScopedEnv temporary{"TMPDIR", tmp.path().string()};
    TempDir out;

    void TearDown() override {
        BugReportDraft::setServices({});
        runEvents();
    }

    // Shows the test app's data container of a new simulator from its
    // cache, the cache's folders first opened to others when `older`: what
    // it wrote, with the modes each must have.
    std::vector<Written> showContainer(const std::string& name, bool older) {
        const auto udid = rig.addSimulator(name);
        rig.model->select(udid);
        const auto& files = *rig.model->deviceFiles();
        if (older) {
            // The cache's folders as an older version made them, for anyone to enter.
            const auto record = rig.model->registry()->device(udid);
            EXPECT_TRUE(record);
            if (!record) return {};
            const auto containers = files.deviceCache(*record) / "Containers";
            fs::create_directories(containers);
            for (auto folder = containers; folder != files.cache().parent_path(); folder = folder.parent_path())
                ::chmod(folder.c_str(), 0755);
        }
        AppsPane apps(rig.model);
        AppsPane::Panels panels;
        std::vector<fs::path> revealed;
        panels.reveal = [&](const fs::path& item) { revealed.push_back(item); };
        panels.alert = [](const QString& message, const QString& text) {
            ADD_FAILURE() << message.toStdString() << ": " << text.toStdString();
        };
        apps.setPanels(panels);
        apps.show();
        EXPECT_TRUE(runEventsUntil([&] { return !apps.loading() && !apps.allApps().empty(); }));
        for (const auto& app : apps.allApps())
            if (app.bundleID == ReportsTabRig::testApp) apps.showContainer(app);
        EXPECT_TRUE(runEventsUntil([&] { return !apps.transfer() && !revealed.empty(); }));
        if (revealed.empty()) return {};
        const auto package = revealed.front().parent_path();
        const auto containers = package.parent_path();
        EXPECT_EQ(containers.filename(), "Containers");
        std::vector<Written> written{{containers.parent_path(), 0700},
                                     {containers, 0700},
                                     {package, 0700},
                                     {package / "AppDataInfo.plist", 0600}};
        if (older) written.emplace_back(files.cache(), 0700);
        return written;
    }
};

}  // namespace

TEST_F(UserOnlyFiles, WhatTheAppWritesAboutTheUserIsTheirsAlone) {
    struct Case {
        const char* what;
        // Runs the real writer; gives what it wrote and the mode each must have.
        std::function<std::vector<Written>()> write;
    };
    const std::vector<Case> cases{
        {"Report a Bug's picture of the window",
         [&]() -> std::vector<Written> {
             QImage window(64, 48, QImage::Format_ARGB32);
             window.fill(Qt::darkCyan);
             BugReportDraft draft("", window);
             EXPECT_TRUE(runEventsUntil([&] { return !draft.preparingScreenshot(); }));
             EXPECT_EQ(draft.attachments().size(), 1u);
             if (draft.attachments().empty()) return {};
             const auto picture = draft.attachments().front().url;
             EXPECT_EQ(picture.filename(), BugReportDraft::pictureName);
             EXPECT_EQ(picture.parent_path(), draft.folder());
             EXPECT_EQ(draft.folder().parent_path(), tmp.path());
             return {{draft.folder(), 0700}, {picture, 0600}};
         }},
        {"Report a Bug's diagnostics shown in the file manager",
         [&]() -> std::vector<Written> {
             BugReportDraft::Services services;
             services.diagnostics = [](AppModel&) {
                 return BugReportDraft::Files{{"devices.txt", "Pat's iPhone 00008110-000A1B2C3D4E"}};
             };
             services.reveal = [](const std::vector<fs::path>&) { return true; };
             BugReportDraft::setServices(std::move(services));
             BugReportDraft draft("", std::nullopt);
             draft.showDiagnostics(rig.model);
             EXPECT_TRUE(runEventsUntil([&] { return draft.shownDiagnostics().has_value(); }));
             return {{draft.folder(), 0700},
                     {draft.folder() / "Diagnostics", 0700},
                     {draft.folder() / "Diagnostics" / "devices.txt", 0600}};
         }},
        {"the diagnostics archive, over an older one anyone could read",
         [&]() -> std::vector<Written> {
             const auto archive = out.path() / "Tolvane Diagnostics.zip";
             writeFile(archive, "an older export");
             ::chmod(archive.c_str(), 0644);
             Diagnostics::write(Diagnostics::snapshot(*rig.model, false), archive);
             return {{archive, 0600}};
         }},
        {"Tolvane.log, in a folder an older version left open",
         [&]() -> std::vector<Written> {
             const auto logs = out.path() / "Logs" / "Tolvane";
             fs::create_directories(logs);
             ::chmod(logs.c_str(), 0755);
             writeFile(logs / "Tolvane.log", "the last launch's lines");
             ::chmod((logs / "Tolvane.log").c_str(), 0644);
             {
                 LogFile file(logs, "Tolvane 1.0");
                 file.append("MCP agent connected: claude-code");
             }
             return {{logs, 0700}, {logs / "Tolvane.log", 0600}, {logs / "Tolvane.1.log", 0600}};
         }},
        {"Tolvane.log in a new folder",
         [&]() -> std::vector<Written> {
             const auto logs = out.path() / "fresh" / "Tolvane";
             LogFile file(logs, "Tolvane 1.0");
             return {{out.path() / "fresh", 0700}, {logs, 0700}, {logs / "Tolvane.log", 0600}};
         }},
        {"an app's data container shown from the cache",
         [&]() -> std::vector<Written> { return showContainer("Files Phone", false); }},
        {"an app's data container shown from a cache an older version left open",
         [&]() -> std::vector<Written> { return showContainer("Older Phone", true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto written = c.write();
        EXPECT_FALSE(written.empty());
        for (const auto& each : written) {
            SCOPED_TRACE(each.path.string());
            EXPECT_EQ(each.shown, each.mode) << std::oct << "mode 0" << each.shown;
        }
    }
}
