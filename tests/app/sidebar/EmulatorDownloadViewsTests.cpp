// The views of emulator creation jobs: the texts each state gives, the
// figures the downloads list sums up, and the page, row and list acting on
// a real creator whose downloads a test installer holds open.
#include <gtest/gtest.h>

#include <QtGui/QEnterEvent>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "QtTestSupport.h"
#include "TestSupport.h"
#include "android/AndroidEmulatorCreator.h"
#include "android/AndroidInstallItem.h"
#include "android/AndroidPackageInstalling.h"
#include "appmodel/AppModel.h"
#include "appmodel/EmulatorCreationService.h"
#include "appmodel/SharedMembers.h"
#include "common/Theme.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "sidebar/DownloadRing.h"
#include "sidebar/DownloadsButton.h"
#include "sidebar/DownloadsList.h"
#include "sidebar/EmulatorDownloadView.h"
#include "sidebar/EmulatorJobRow.h"
#include "sidebar/EmulatorJobTexts.h"
#include "Deadlines.h"
#include "AndroidJobSupport.h"

using namespace tolvane;
using namespace tolvane::testing;
using CreatorJob = AndroidEmulatorCreator::Job;
using JobState = CreatorJob::State;
namespace fs = std::filesystem;

namespace {

// The path picks how the item behaves in these tests: "system-images;" at its start marks the
// emulator's image, and "broken;package" gives a job that fails. The hash is also part of the URL,
// so items that share a path still differ in both.
AndroidInstallItem jobItem(const std::string& path, std::int64_t size, const std::string& sha1) {
    return AndroidInstallItem(path, "Package " + path, "http://127.0.0.1:9/" + sha1, size, sha1, path, std::nullopt,
                              std::nullopt);
}

// Builds a job by hand, without a creator, so the text tests can set exact figures. Without an
// estimate secondsLeft stays empty, which is not the same as zero seconds left.
CreatorJob jobIn(JobState state, std::int64_t done, std::int64_t total, double speed = 0,
          std::optional<double> left = std::nullopt) {
    CreatorJob job;
    job.id = "Pixel_9";
    job.spec = pixelJobSpec("Pixel 9", "Pixel_9");
    job.state = std::move(state);
    job.bytesDone = done;
    job.bytesTotal = total;
    job.bytesPerSecond = speed;
    job.secondsLeft = left;
    return job;
}

// The model and the tests share one creator. Views reach it through the model's emulator creation
// service, while tests drive it directly, so a change made on either side must show on the other
// once events have run.
struct JobViewsFixture : ::testing::Test {
    TempDir dir;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;
    std::shared_ptr<AndroidEmulatorCreator> creator;

    void SetUp() override {
        // Qt needs its application object before the first widget is made, so this comes before
        // everything else.
        qtApplication();
        AppModel::Services services;
        services.defaults = defaults;
        model = std::make_shared<AppModel>(false, std::move(services));
        AndroidSDK sdk;
        // Both folders lie in the test's temporary directory, so jobs don't touch an SDK or
        // emulators installed on the machine.
        sdk.avdHome = dir / "avd";
        sdk.installRoot = dir / "sdk";
        // The lambda holds its own copy of sdk, since the creator goes on using it after SetUp()
        // has returned.
        creator = AndroidEmulatorCreator::make(std::make_shared<HeldAndroidInstaller>(), [sdk] { return sdk; },
                                               [] { return 0.0; }, false);
        // Must happen before a view is built: views are handed only the service and find their
        // jobs through its creator.
        model->emulatorCreation().creator = creator;
    }
    // Cancels the first job until none is left, reading the list afresh each time because
    // cancelling changes it. No events run inside the loop, so it relies on cancel() taking the
    // job off the list before it returns.
    void TearDown() override {
        while (!creator->jobs().get().empty()) creator->cancel(creator->jobs().get().front().id);
        // Lets work already queued run while the model and the creator still exist.
        runEvents();
    }

    // Creates a job with one item and waits until its first bytes have arrived or it has failed.
    // The installer then holds the download open, at 2 MB of the default 8 MB, which is where the
    // 25% in the tests below comes from. The returned job is a copy and doesn't follow later
    // changes.
    CreatorJob start(const std::string& name, const std::string& avd, const std::string& path = "system-images;a",
              std::int64_t size = 8'000'000) {
        creator->create(pixelJobSpec(name, avd), {jobItem(path, size, avd + "1")}, false);
        // Not an ASSERT, which googletest allows only in functions that return void. The tick is
        // driven by hand on each pass, and a failure also ends the wait, so a broken package
        // doesn't run into the deadline.
        EXPECT_TRUE(runEventsUntil([&] {
            creator->tick();
            auto job = creator->job(avd);
            return job && (job->bytesDone > 0 || job->failure());
        }));
        return *creator->job(avd);
    }
};

}  // namespace

TEST(EmulatorJobTexts, EachStateHasItsWords) {
    struct Case {
        const char* what;
        CreatorJob job;
        std::string status, amount, timeLeft, speed;
    };
    // Sizes use decimal units, so 920'000'000 bytes are 920 MB. The percentage is cut, not
    // rounded: 920 of 2200 is 41.8 and reads 41%. Minutes are rounded up: 500 seconds are 8.3
    // minutes and read 9. A speed of 0.5, below one byte a second, counts as none yet and reads
    // "Connecting…". A failed job's status stays general; its own message is shown elsewhere.
    const std::vector<Case> cases = {
        {"downloading with an estimate", jobIn(JobState::downloading(), 920'000'000, 2'200'000'000, 2'500'000, 500),
         "41% · 9 min left", "920 MB of 2.2 GB", "About 9 min left", "2.5 MB/s"},
        {"downloading before a speed", jobIn(JobState::downloading(), 920'000'000, 2'200'000'000, 0.5),
         "41%", "920 MB of 2.2 GB", "Calculating…", "Connecting…"},
        {"nothing to fetch", jobIn(JobState::downloading(), 0, 0), "Creating…", "0 MB of 0 MB", "Calculating…",
         "Connecting…"},
        {"paused", jobIn(JobState::paused(), 440'000'000, 2'200'000'000), "Paused · 20%", "440 MB of 2.2 GB",
         "Paused", "Paused"},
        {"installing", jobIn(JobState::installing(), 2'200'000'000, 2'200'000'000), "Installing…",
         "2.2 GB of 2.2 GB", "Installing…", "Checking and unpacking"},
        {"failed", jobIn(JobState::failed("Couldn't create Pixel 9: disk full"), 1'000'000, 2'200'000'000),
         "Download failed", "1 MB of 2.2 GB", "Stopped", "Stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EmulatorJobTexts::statusText(c.job), c.status);
        EXPECT_EQ(EmulatorJobTexts::amountText(c.job), c.amount);
        EXPECT_EQ(EmulatorJobTexts::timeLeftText(c.job), c.timeLeft);
        EXPECT_EQ(EmulatorJobTexts::speedText(c.job), c.speed);
        EXPECT_EQ(EmulatorJobTexts::imageText(c.job), "Android 16 · Google Play");
    }
    const auto empty = jobIn(JobState::downloading(), 0, 0);
    // With nothing to fetch the job counts as fully downloaded, and the percentage must not divide
    // by a total of zero.
    EXPECT_EQ(empty.percent(), 100);
    // The question can be asked without a job, and then speaks of "the emulator" instead of a
    // name.
    EXPECT_EQ(EmulatorJobTexts::cancelTitle(std::nullopt), "Stop downloading the emulator?");
    // The amount is what has arrived, 920 MB, not the total of 2.2 GB, since only that is lost.
    EXPECT_EQ(EmulatorJobTexts::cancelMessage(jobIn(JobState::paused(), 920'000'000, 2'200'000'000)),
              "The 920 MB downloaded so far is deleted, and Pixel 9 isn't created. Other downloads keep going.");
}

TEST(EmulatorJobTexts, ItemsNameTheImageAndCountTheirOwnBytes) {
    auto job = jobIn(JobState::downloading(), 0, 100);
    const auto image = jobItem("system-images;android-36;google_apis_playstore;x86_64", 100, "aa");
    const auto tiny = jobItem("platform-tools", 1, "bb");
    const auto done = jobItem("emulator", 50, "cc");
    // Bytes are kept by item id, and the finished item has no entry, only its id among the
    // installed ones.
    job.itemBytes = {{image.id(), 25}, {tiny.id(), 1}};
    job.installed = {done.id()};
    // For a system image the words come from the job's spec, not from the package path: the page
    // test below gets the same label for the path "system-images;a". Other packages show their own
    // name.
    EXPECT_EQ(EmulatorJobTexts::itemLabel(job, image), "Android 16 system image (Google Play)");
    EXPECT_EQ(EmulatorJobTexts::itemLabel(job, tiny), "Package platform-tools");
    EXPECT_DOUBLE_EQ(EmulatorJobTexts::itemFraction(job, image), 0.25);
    // Under two bytes the received count is divided by one.
    EXPECT_DOUBLE_EQ(EmulatorJobTexts::itemFraction(job, tiny), 1.0);
    // The fraction looks at received bytes alone: an installed item without an entry gives 0, so
    // being installed has to be read from the job's installed set.
    EXPECT_DOUBLE_EQ(EmulatorJobTexts::itemFraction(job, done), 0.0);
}

TEST(EmulatorJobTexts, TheDownloadsListSumsUpEveryJob) {
    // Each of these has a total of 1 GB and 60 seconds left; only the bytes done and the speed
    // vary.
    const auto downloading = [](std::int64_t done, double speed) {
        return jobIn(JobState::downloading(), done, 1'000'000'000, speed, 60);
    };
    const auto paused = jobIn(JobState::paused(), 250'000'000, 1'000'000'000);
    const auto failed = jobIn(JobState::failed("No network"), 0, 500'000'000);
    // Complete but not yet gone from the list: counts nothing, not less.
    const auto over = jobIn(JobState::installing(), 1'200'000'000, 1'000'000'000);
    using Bulk = EmulatorJobTexts::BulkAction;
    struct Case {
        const char* what;
        std::vector<CreatorJob> jobs;
        std::string summary;
        Bulk bulk;
    };
    // What is left is summed over all jobs, failed ones too: two paused at 250 MB of 1 GB leave
    // 750 MB each, 1.5 GB together. A paused one beside one just started leaves 1750 MB, rounded
    // to 1.8 GB. The job past its total would be 200 MB below zero, but counts as 0, so 750 MB
    // stay. One running download is enough for "Pause All"; "Resume All" needs a paused job and
    // none running, and installing doesn't count as running. A lone job shows neither speed nor
    // "paused".
    const std::vector<Case> cases = {
        {"one downloading", {downloading(0, 2'000'000)}, "1 download · 1.0 GB to go", Bulk::pauseAll},
        {"one failed", {failed}, "1 download · 500 MB to go", Bulk::none},
        {"two paused", {paused, paused}, "2 downloads at once · paused · 1.5 GB to go", Bulk::resumeAll},
        {"two downloading", {downloading(500'000'000, 1'500'000), downloading(0, 1'000'000)},
         "2 downloads at once · 2.5 MB/s in total · 1.5 GB to go", Bulk::pauseAll},
        {"one paused, one downloading", {paused, downloading(0, 300)},
         "2 downloads at once · 0 KB/s in total · 1.8 GB to go", Bulk::pauseAll},
        {"a finished one among paused", {over, paused}, "2 downloads at once · paused · 750 MB to go",
         Bulk::resumeAll},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EmulatorJobTexts::summaryText(c.jobs), c.summary);
        EXPECT_EQ(EmulatorJobTexts::bulkAction(c.jobs), c.bulk);
    }
    // Here the failure's own message is shown, where statusText() says just "Download failed".
    EXPECT_EQ(EmulatorJobTexts::listLine(failed), "No network");
    EXPECT_EQ(EmulatorJobTexts::listLine(downloading(500'000'000, 2'500'000)), "50% · 2.5 MB/s · About 1 min left");
    EXPECT_EQ(EmulatorJobTexts::listLine(paused), "Paused");
    EXPECT_EQ(EmulatorJobTexts::listLine(over), "Installing…");
    // Weighted by size: 250 MB of 1500 MB in all, about 0.17. Averaging the two jobs' fractions,
    // 0.25 and 0, would give 0.125.
    EXPECT_DOUBLE_EQ(EmulatorJobTexts::overallFraction({paused, failed}), 250.0 / 1500.0);
    // A total of zero gives an empty ring, though percent() calls the same job 100.
    EXPECT_DOUBLE_EQ(EmulatorJobTexts::overallFraction({jobIn(JobState::downloading(), 0, 0)}), 0.0);
    EXPECT_EQ(EmulatorJobTexts::buttonHelp(1), "Downloads: 1 emulator being made");
    EXPECT_EQ(EmulatorJobTexts::buttonHelp(3), "Downloads: 3 emulators being made");
}

TEST(DownloadRing, AJustStartedJobStillShowsADot) {
    qtApplication();
    // Anything below 0.02 is drawn as 0.02, so 0 and 0.01 look alike; larger fractions pass
    // unchanged, up to the full ring.
    for (const auto& [fraction, shown] : std::vector<std::pair<double, double>>{{0, 0.02}, {0.01, 0.02}, {0.5, 0.5}, {1, 1}}) {
        DownloadRing ring(fraction, false, 2);
        EXPECT_DOUBLE_EQ(ring.shownFraction(), shown) << fraction;
    }
}

TEST_F(JobViewsFixture, ThePagePausesResumesAndStopsItsJob) {
    start("Pixel 9", "Pixel_9");
    // Selected first, so that the last check sees the selection really go when the job is stopped.
    model->select(std::string("Pixel_9"));
    EmulatorDownloadView page(shareService(model, &AppModel::emulatorCreation), *creator->job("Pixel_9"));
    page.resize(700, 900);
    // Qt calls a widget visible only once its window is shown, so the isVisible() checks below
    // depend on this.
    page.show();
    EXPECT_EQ(page.windowTitle(), "Pixel 9");
    EXPECT_EQ(page.subtitle(), "Downloading Android 16 · Google Play");
    EXPECT_EQ(page.amountLabel()->text(), "2 MB of 8 MB");
    EXPECT_EQ(page.percentLabel()->text(), "25%");
    ASSERT_EQ(page.steps().size(), 1u);
    EXPECT_EQ(page.steps()[0].label->text(), "Android 16 system image (Google Play)");
    EXPECT_TRUE(page.card()->isVisible());
    EXPECT_FALSE(page.failureBlock()->isVisible());

    EXPECT_EQ(page.pauseButton()->text(), "Pause");
    QTest::mouseClick(page.pauseButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return creator->job("Pixel_9")->isPaused(); }));
    // The creator changes first and the page follows through events, so the button's text has a
    // wait of its own after the job's state.
    ASSERT_TRUE(runEventsUntil([&] { return page.pauseButton()->text() == "Resume"; }));
    EXPECT_EQ(page.subtitle(), "Download paused");
    EXPECT_EQ(page.timeLeftLabel()->text(), "Paused");
    QTest::mouseClick(page.pauseButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return creator->job("Pixel_9")->state == JobState::downloading(); }));

    // Keeping the download changes nothing; stopping it removes the job and
    // hands the selection on.
    for (const bool stop : {false, true}) {
        QTest::mouseClick(page.cancelButton(), Qt::LeftButton);
        QMessageBox* box = nullptr;
        // The click returns while the question is still open, so the box is looked up among the
        // page's children as events run.
        ASSERT_TRUE(runEventsUntil([&] { return (box = page.findChild<QMessageBox*>()) != nullptr; }));
        EXPECT_EQ(box->text(), "Stop downloading Pixel 9?");
        EXPECT_EQ(box->informativeText(),
                  "The 2 MB downloaded so far is deleted, and Pixel 9 isn't created. Other downloads keep going.");
        // Buttons are found by their words, so the test doesn't depend on their order in the box.
        for (auto* button : box->buttons())
            if (button->text() == (stop ? "Stop Download" : "Keep Downloading")) button->click();
        // The first box must be gone before the next pass, or findChild() could return it in place
        // of the new one.
        ASSERT_TRUE(runEventsUntil([&] { return page.findChild<QMessageBox*>() == nullptr; }));
        EXPECT_EQ(creator->job("Pixel_9").has_value(), !stop);
    }
    // No other job is left to take the selection, so it ends up empty.
    EXPECT_EQ(model->selectedUDID().get(), std::nullopt);
}

TEST_F(JobViewsFixture, AFailedJobOffersRemoveAndTryAgain) {
    start("Broken Phone", "Broken_Phone", "broken;package");
    // start() may return on the first bytes, before the failure arrives, so the failure is awaited
    // here.
    ASSERT_TRUE(runEventsUntil([&] { return creator->job("Broken_Phone")->failure().has_value(); }));
    EmulatorDownloadView page(shareService(model, &AppModel::emulatorCreation),
                              *creator->job("Broken_Phone"));
    page.show();
    EXPECT_EQ(page.subtitle(), "Download failed");
    // The progress card and the failure block take turns: the first test sees the card alone, this
    // one the block alone.
    EXPECT_FALSE(page.card()->isVisible());
    EXPECT_TRUE(page.failureBlock()->isVisible());
    // The message comes from the failed job and isn't fixed here, only that there is one.
    EXPECT_FALSE(page.failureLabel()->text().isEmpty());

    EmulatorJobRow row(*creator->job("Broken_Phone"), false, [] {});
    row.show();
    EXPECT_EQ(row.statusLabel()->text(), "Download failed");
    EXPECT_EQ(row.statusLabel()->palette().color(QPalette::WindowText), Theme::color(Theme::Color::orange));

    // Unlike stopping a download, removing a failed job asks nothing: the job is gone as soon as
    // the click returns, with no events run between.
    QTest::mouseClick(page.removeButton(), Qt::LeftButton);
    EXPECT_FALSE(creator->job("Broken_Phone"));
}

TEST_F(JobViewsFixture, TheRowOffersToStopOnlyWhenHoveredOrSelected) {
    const auto job = start("Pixel 9", "Pixel_9");
    int asked = 0;
    // The row works on a copy of the job and has no creator. Its button only calls the callback,
    // so asking and cancelling are left to whoever owns the row.
    EmulatorJobRow row(job, false, [&] { ++asked; });
    row.show();
    EXPECT_EQ(row.nameLabel()->text(), "Pixel 9");
    EXPECT_EQ(row.statusLabel()->text(), "25%");
    EXPECT_FALSE(row.cancelButton()->isVisible());
    // Enter and leave events are sent straight to the row, so the result doesn't depend on where
    // the real pointer is. sendEvent() delivers before it returns, so the button can be checked at
    // once.
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.cancelButton()->isVisible());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&row, &leave);
    EXPECT_FALSE(row.cancelButton()->isVisible());
    // The pointer has already left, so from here on the selection alone keeps the button visible.
    row.setSelected(true);
    ASSERT_TRUE(row.cancelButton()->isVisible());
    EXPECT_EQ(row.cancelButton()->accessibleName(), "Cancel downloading Pixel 9");
    QTest::mouseClick(row.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    // Being written, the emulator can't be stopped, selected or not.
    auto installing = job;
    installing.state = JobState::installing();
    // The row is still selected, so it is the new state that hides the button.
    row.setJob(installing);
    EXPECT_FALSE(row.cancelButton()->isVisible());
}

TEST_F(JobViewsFixture, TheListFollowsTheJobsAndPausesThemAll) {
    start("Pixel 9", "Pixel_9");
    start("Pixel 8", "Pixel_8");
    start("Broken Phone", "Broken_Phone", "broken;package");
    // One job is now running, one paused and one failed. The button is made after this, so it must
    // pick up jobs that already exist.
    creator->pause("Pixel_8");
    DownloadsButton button(shareService(model, &AppModel::emulatorCreation),
                           [this](const std::string& udid) { model->select(udid); });
    button.show();
    // Paused and failed jobs are counted as well as the running one.
    EXPECT_EQ(button.toolTip(), "Downloads: 3 emulators being made");
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(button.showsList());
    auto* list = button.list();
    ASSERT_EQ(list->rows().size(), 3u);
    // Rows keep the order the jobs were started in, so the failed one is last; its state button
    // offers another try.
    EXPECT_EQ(list->rows()[2].state->toolTip(), "Try Again");
    EXPECT_EQ(list->rows()[0].name->text(), "Pixel 9");
    EXPECT_EQ(list->rows()[1].line->text(), "Paused");
    // Pixel 9 still runs, and one running job is enough for "Pause All" although Pixel 8 is
    // already paused.
    EXPECT_EQ(list->bulkButton()->text(), "Pause All");

    QTest::mouseClick(list->bulkButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return list->bulkButton()->text() == "Resume All"; }));
    EXPECT_TRUE(creator->job("Pixel_9")->isPaused());
    EXPECT_TRUE(creator->job("Pixel_8")->isPaused());
    // The two held downloads have 6 MB of 8 MB left each and the failed one all of its 8 MB: 6 + 6
    // + 8 = 20.
    EXPECT_EQ(list->summaryLabel()->text(), "3 downloads at once · paused · 20 MB to go");
    // Resuming all leaves the failed one to be tried on its own.
    QTest::mouseClick(list->bulkButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return list->bulkButton()->text() == "Pause All"; }));
    EXPECT_FALSE(creator->job("Pixel_9")->isPaused());
    EXPECT_FALSE(creator->job("Pixel_8")->isPaused());
    EXPECT_TRUE(creator->job("Broken_Phone")->failure().has_value());

    // A name selects its job; a job that leaves takes its row along.
    QTest::mouseClick(list->rows()[1].name, Qt::LeftButton);
    EXPECT_EQ(model->selectedUDID().get(), std::optional<std::string>("Pixel_8"));
    creator->cancel("Pixel_9");
    creator->cancel("Broken_Phone");
    creator->pause("Pixel_8");
    // The open list drops the rows as events run, so its size is awaited and not read straight
    // after the cancels.
    ASSERT_TRUE(runEventsUntil([&] { return list->rows().size() == 1; }));
    EXPECT_EQ(list->rows()[0].name->text(), "Pixel 8");
    // Resuming and pausing again kept the first 2 MB, so 6 MB are left. With a single job the
    // summary leaves out "paused".
    EXPECT_EQ(list->summaryLabel()->text(), "1 download · 6 MB to go");
    EXPECT_EQ(button.toolTip(), "Downloads: 1 emulator being made");
}
