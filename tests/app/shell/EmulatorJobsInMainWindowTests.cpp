// The main window while emulators are being made, as the new-emulator
// sheet starts them: the selected job's page in the detail column, the
// toolbar's downloads button while any job lasts, a failed job's reason on
// its page, and one sidebar row for the emulator while its finished job
// hands it over and after. The jobs run on the app model's own creator,
// made as the window starts the model, over a test installer that holds
// its downloads open; the finished job's AVD is really written and read
// back as the Android listing.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTreeView>
#include <future>

#include "AndroidJobSupport.h"
#include "QtTestSupport.h"
#include "ShellFixture.h"
#include "android/AVDFiles.h"
#include "android/AndroidEmulatorCreator.h"
#include "android/AndroidSource.h"
#include "appmodel/AndroidSDKService.h"
#include "appmodel/AppModel.h"
#include "appmodel/EmulatorCreationService.h"
#include "approvals/HandoffCenter.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/RoutedContent.h"
#include "shell/TolvaneApp.h"
#include "shell/WindowManager.h"
#include "sidebar/DeviceRow.h"
#include "sidebar/DownloadsButton.h"
#include "sidebar/EmulatorDownloadView.h"
#include "sidebar/EmulatorJobRow.h"
#include "sidebar/SidebarView.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace fs = std::filesystem;

namespace {

// The Android listing of a machine without adb: the AVDs written in the home.
class AVDHomeListing : public AndroidSource {
  public:
    explicit AVDHomeListing(fs::path home) : home_(std::move(home)) {}
    void watch(std::function<void()>) override {}
    void stopWatching() override {}
    AndroidList list() override {
        AndroidList list;
        list.emulators = AVDFiles::installed(home_);
        return list;
    }

  private:
    fs::path home_;
};

AndroidInstallItem package(const std::string& path) {
    return AndroidInstallItem(path, "Package " + path, "http://127.0.0.1:9/" + path, 8'000'000, path + "-sha",
                              path, std::nullopt, std::nullopt);
}

struct EmulatorJobsFixture : ShellFixture {
    AndroidSDK sdk;
    MainWindow* main = nullptr;

    std::shared_ptr<AppModel> makeModel() override {
        sdk.avdHome = dir / "avd";
        sdk.installRoot = dir / "sdk";
        fs::create_directories(sdk.avdHome);
        AppModel::Services services;
        services.defaults = defaults;
        DeviceRegistry::Sources sources;
        sources.defaults = defaults;
        sources.androidSource = std::make_shared<AVDHomeListing>(sdk.avdHome);
        services.registry = DeviceRegistry::create(std::move(sources));
        services.handoff = std::make_shared<HandoffCenter>();
        auto made = std::make_shared<AppModel>(false, std::move(services));
        const auto found = sdk;
        made->androidSDK().locateSDK = [found] { return found; };
        made->androidSDK().toolsInstaller = std::make_shared<HeldAndroidInstaller>();
        return made;
    }
    void TearDown() override {
        if (const auto creator = model ? model->emulatorCreation().creator : nullptr)
            while (!creator->jobs().get().empty()) creator->cancel(creator->jobs().get().front().id);
        ShellFixture::TearDown();
    }

    void openMain() {
        main = qobject_cast<MainWindow*>(windows().open("main"));
        ASSERT_TRUE(main);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
        ASSERT_TRUE(model->emulatorCreation().creator) << "the window's start makes the creator";
    }
    EmulatorDownloadView* page() const {
        return qobject_cast<EmulatorDownloadView*>(static_cast<RoutedContent*>(main->detail())->current());
    }
    DownloadsButton* downloadsButton() const { return main->findChild<DownloadsButton*>(); }
    bool buttonShows() const {
        auto* button = downloadsButton();
        return button && button->isVisible() && button->width() > 0 && button->height() > 0;
    }
    // The emulators section's rows with this tag, and the widgets they show.
    std::vector<QWidget*> rowsTagged(const std::string& tag) const {
        std::vector<QWidget*> widgets;
        auto* sidebar = main->sidebar();
        const auto parent = sidebar->rows()->sectionIndex(SidebarListModel::Section::emulators);
        for (int row = 0; row < sidebar->rows()->rowCount(parent); ++row) {
            const auto index = sidebar->rows()->index(row, 0, parent);
            if (sidebar->rows()->entry(index)->tag == tag) widgets.push_back(sidebar->list()->indexWidget(index));
        }
        return widgets;
    }
};

}  // namespace

TEST_F(EmulatorJobsFixture, TheSelectedJobHasItsPageAndTheToolbarItsButtonAndAFailureSaysWhy) {
    openMain();
    EXPECT_FALSE(buttonShows()) << "no job yet";

    auto& creation = model->emulatorCreation();
    creation.createEmulator(pixelJobSpec("Pixel 9", "Pixel_9"), {package("system-images;a")}, {}, false);
    ASSERT_TRUE(runEventsUntil([&] { return page() && page()->job().bytesDone > 0; }));
    EXPECT_EQ(page()->job().id, "Pixel_9");
    EXPECT_TRUE(page()->card()->isVisible());
    EXPECT_FALSE(page()->failureBlock()->isVisible());
    EXPECT_EQ(main->windowTitle(), "Pixel 9 — Downloading Android 16 · Google Play");
    ASSERT_TRUE(runEventsUntil([&] { return buttonShows(); })) << "the toolbar's button shows while a job runs";
    EXPECT_EQ(downloadsButton()->accessibleName(), "Downloads, 1 in progress");

    // A job whose download fails says why on its page.
    creation.createEmulator(pixelJobSpec("Broken Phone", "Broken_Phone"), {package("broken;b")}, {}, false);
    ASSERT_TRUE(runEventsUntil([&] {
        return page() && page()->job().id == "Broken_Phone" && page()->failureBlock()->isVisible();
    }));
    EXPECT_NE(page()->failureLabel()->text().indexOf("The server closed the connection"), -1)
        << page()->failureLabel()->text().toStdString();
    EXPECT_TRUE(page()->failureLabel()->isVisible());
    EXPECT_FALSE(page()->card()->isVisible());
    EXPECT_EQ(main->windowTitle(), "Broken Phone — Download failed");
    EXPECT_EQ(downloadsButton()->accessibleName(), "Downloads, 2 in progress");

    // Both gone, the page and the button go.
    creation.cancelEmulatorCreation("Broken_Phone");
    creation.cancelEmulatorCreation("Pixel_9");
    ASSERT_TRUE(runEventsUntil([&] { return !buttonShows() && !page(); }));
}

TEST_F(EmulatorJobsFixture, AMadeEmulatorHasOneRowWhileItsJobHandsItOverAndAfter) {
    openMain();
    // The hand-over is held once the app has listed the new AVD.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto& creator = model->emulatorCreation().creator;
    auto handOver = creator->onReady();
    creator->setOnReady([handOver, released](const AndroidEmulatorCreator::Job& job) {
        handOver(job);
        released.wait();
    });

    // Nothing to download: the AVD is written at once.
    model->emulatorCreation().createEmulator(pixelJobSpec("Pixel 9 API 35", "Pixel_9_API_35_2"), {}, {},
                                             false);
    ASSERT_TRUE(runEventsUntil([&] { return model->registry()->device("Pixel_9_API_35_2").has_value(); }));
    runEvents();
    EXPECT_TRUE(fs::is_directory(sdk.avdHome / "Pixel_9_API_35_2.avd"));
    auto rows = rowsTagged("Pixel_9_API_35_2");
    ASSERT_EQ(rows.size(), 1u) << "the job's row stands for the emulator it hands over";
    EXPECT_TRUE(qobject_cast<EmulatorJobRow*>(rows[0]));

    release.set_value();
    ASSERT_TRUE(runEventsUntil([&] { return creator->jobs().get().empty(); }));
    runEvents();
    rows = rowsTagged("Pixel_9_API_35_2");
    ASSERT_EQ(rows.size(), 1u) << "one row for the emulator once its job has gone";
    auto* row = qobject_cast<DeviceRow*>(rows[0]);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->device().udid.text(), "Pixel_9_API_35_2");
}
