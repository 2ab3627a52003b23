// The windowed app announces a created emulator on the desktop, as the
// headless one does: one notification, by the job, naming the emulator and
// its Android version, saying whether it is starting, with the sound.
#include <gtest/gtest.h>

#include <mutex>

#include "PostedNotifications.h"
#include "QtTestSupport.h"
#include "WindowTestModel.h"
#include "android/AndroidEmulatorCreator.h"
#include "appmodel/AppModel.h"
#include "appmodel/EmulatorCreationService.h"
#include "approvals/HandoffCenter.h"
#include "foundation/UserDefaults.h"
#include "platform/UserNotifications.h"
#include "shell/TolvaneApp.h"

using namespace tolvane;
using namespace tolvane::testing;

// The test calls the model's callback directly with a hand-built job, so no emulator is made; the
// recording notifier keeps what would be shown.
TEST(EmulatorReadyNotification, ACreatedEmulatorIsAnnouncedOnTheDesktop) {
    qtApplication();
    auto defaults = UserDefaults::inMemory();
    auto notifications = std::make_shared<PostedNotifications>();
    auto model = windowTestModel(defaults);
    {
        // The app shares the model and notifier with the test, which is how the posts can be read
        // back below.
        TolvaneApp app(TolvaneApp::Services{defaults, notifications, model});
        ASSERT_TRUE(model->emulatorCreation().notifyEmulatorReady);
        AndroidEmulatorCreator::Job job;
        job.id = "Pixel_9";
        job.spec.name = "Pixel 9";
        job.spec.image = AndroidSystemImage(36, 0, AndroidSystemImage::Services::googlePlay, "x86_64");
        // The order matters: the starting job is posted first, so posted[0] has "It's starting"
        // and posted[1] "Start it".
        for (const bool starts : {true, false}) {
            job.startWhenReady = starts;
            model->emulatorCreation().notifyEmulatorReady(job);
        }
        // The guard is declared after the app, so the lock is released before the app is
        // destroyed.
        std::lock_guard guard(notifications->lock);
        // Both jobs share one id yet give two entries; the count is asserted before the list is
        // indexed.
        ASSERT_EQ(notifications->posted.size(), 2u);
        EXPECT_EQ(notifications->posted[0].identifier, "emulator-ready-Pixel_9");
        EXPECT_EQ(notifications->posted[0].title, "Pixel 9 is ready");
        EXPECT_EQ(notifications->posted[0].body, "Android 16 is installed. It's starting in Tolvane.");
        EXPECT_EQ(notifications->posted[1].body, "Android 16 is installed. Start it in Tolvane.");
        EXPECT_TRUE(notifications->posted[0].sound);
    }
    // Events still queued run here, after the app has gone but while the model and notifier live.
    runEvents();
    HandoffCenter::install(nullptr);
}
