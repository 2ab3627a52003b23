// The app's error alert over a real app model: an error the model holds
// raises a window-modal box with its title and message, dismissing it
// clears the error through the model, a new error raises it again; and a
// live-stream link that can't be served reaches the user this way.
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include "AppTestHome.h"
#include "QtTestSupport.h"
#include "WindowTestModel.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/HostPasteboard.h"
#include "appmodel/ScreenMediaService.h"
#include "appmodel/SharedMembers.h"
#include "approvals/HandoffCenter.h"
#include "common/ErrorAlert.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct ErrorAlertFixture : ::testing::Test, AppTestHome {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;
    std::unique_ptr<QWidget> window;

    void SetUp() override {
        qtApplication();
        model = windowTestModel(defaults);
        window = std::make_unique<QWidget>();
        window->resize(600, 400);
        window->show();
    }
    void TearDown() override {
        window.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }

    bool boxShows(ErrorAlert& alert) { return alert.box() && alert.box()->isVisible(); }
};

}  // namespace

TEST_F(ErrorAlertFixture, AnErrorOfTheModelShowsUntilDismissed) {
    auto* alert = new ErrorAlert(shareService(model, &AppModel::deviceJobs), model->registry(),
                                 model->selectedUDID(), window.get());
    EXPECT_FALSE(alert->box());

    model->deviceJobs().setError(std::string("The simulator didn't boot."),
                                 std::string("Couldn’t Start iPhone 17"));
    ASSERT_TRUE(runEventsUntil([&] { return boxShows(*alert); }));
    QMessageBox* box = alert->box();
    EXPECT_EQ(box->text(), "Couldn’t Start iPhone 17");
    EXPECT_EQ(box->informativeText(), "The simulator didn't boot.");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->parentWidget(), window.get());

    box->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(runEventsUntil([&] { return !model->deviceJobs().error().get(); }));
    EXPECT_FALSE(model->deviceJobs().errorTitle().get());
    ASSERT_TRUE(runEventsUntil([&] { return !boxShows(*alert); }));

    // A message without a title, with nothing selected, is a simulator's;
    // it comes up again.
    model->deviceJobs().setError(std::string("adb didn't restart."), std::nullopt);
    ASSERT_TRUE(runEventsUntil([&] { return boxShows(*alert); }));
    EXPECT_EQ(alert->box()->text(), "Simulator");
    EXPECT_EQ(alert->box()->informativeText(), "adb didn't restart.");
    // Cleared elsewhere, the box goes.
    model->deviceJobs().setError(std::nullopt, std::nullopt);
    EXPECT_TRUE(runEventsUntil([&] { return !boxShows(*alert); }));
}

TEST_F(ErrorAlertFixture, ALiveStreamLinkThatCantBeServedIsExplained) {
    auto* alert = new ErrorAlert(shareService(model, &AppModel::deviceJobs), model->registry(),
                                 model->selectedUDID(), window.get());
    auto pasteboard = std::make_shared<MemoryPasteboard>();
    HostPasteboard::setGeneral(pasteboard);
    // Before the model has started, no server comes up.
    model->media().copyLiveStreamLink("SIM-1", false);
    HostPasteboard::setGeneral(nullptr);
    ASSERT_TRUE(runEventsUntil([&] { return boxShows(*alert); }));
    EXPECT_EQ(alert->box()->text(), "Live Stream Didn’t Start");
    EXPECT_EQ(alert->box()->informativeText(), "Live Stream isn’t running.");
    // The link stays copied.
    EXPECT_EQ(pasteboard->string(), model->media().liveStreamURL("SIM-1", false));
}
