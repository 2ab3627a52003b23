// The mirror status popover over a real app model and a real session whose
// engine reports as a device's would and whose surface is fed frames: the
// live figures, the frame-rate line from the session's samples of the frame
// counter, the vitals read, what it offers while the mirror is not live,
// its actions (reconnect, copy diagnostics, the way into the inspector),
// and the status chip opening it through the shell's hook.
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "StandardDefaults.h"
#include "XvfbDisplay.h"
#include "app/shell/LabelsFit.h"
#include "RecordingMirrorEngine.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "approvals/HandoffCenter.h"
#include "common/ClipboardPasteboard.h"
#include "common/PaneToggle.h"
#include "detail/MirrorStatusChip.h"
#include "devicedata/DeviceFiles.h"
#include "foundation/UserDefaults.h"
#include "devicepanel/FrameRateSparkline.h"
#include "devicepanel/InfoTab.h"
#include "devicepanel/FrameRateSparklinePath.h"
#include "devicepanel/LiveCard.h"
#include "devicepanel/MirrorStatusPopover.h"
#include "devicepanel/MirrorStatusPopoverText.h"
#include "devicepanel/SlowWiFiNotice.h"
#include "logging/LogFile.h"
#include "support/ImageSurface.h"
#include "registry/DeviceRegistry.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using testing::qtApplication;
using testing::RecordingMirrorEngine;
using testing::runEvents;
using testing::runEventsUntil;
using testing::bootedPhoneRecord;
using testing::unlockedUSBPhone;
using Phase = EngineStatus::Phase;

// The device's battery and storage as the device would answer them; no
// answer set: the device can't be reached.
class PopoverVitalsFiles : public DeviceFiles {
  public:
    // Only vitals() is replaced; other calls still go to DeviceFiles, over a folder below the
    // system's temporary directory.
    PopoverVitalsFiles() : DeviceFiles(std::filesystem::temp_directory_path() / "tolvane-popover-files") {}
    // The udid is noted before the answer is looked at, so a read that fails is still counted in
    // reads(). With no answer it throws instead of returning empty vitals: that is what drives the
    // popover into vitalsFailed(). The lock lets the read come from another thread than the
    // test's.
    DeviceVitals vitals(const DeviceRecord& device) override {
        std::lock_guard lock(mutex_);
        reads_.push_back(device.udid.text());
        if (!answer_) throw std::runtime_error("The device didn't answer.");
        return *answer_;
    }
    // Give the answer before the popover is shown, since showing it starts the read. A nullopt
    // puts the device out of reach again.
    void answer(std::optional<DeviceVitals> vitals) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(vitals);
    }
    // Hands out a copy made under the lock, so a test can compare it while another read appends.
    std::vector<std::string> reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

  private:
    // Guards answer_ and reads_; mutable because the const reads() locks it too.
    mutable std::mutex mutex_;
    // Empty from the start, so on a rig where answer() was never called each read fails.
    std::optional<DeviceVitals> answer_;
    // One udid per call of vitals(), in call order and with repeats kept, so a test can tell one
    // read from two.
    std::vector<std::string> reads_;
};

// The recording engine with a received byte rate.
class PopoverEngine : public RecordingMirrorEngine {
  public:
    using RecordingMirrorEngine::RecordingMirrorEngine;
    // A rate of 0 stands for "not known" and gives nullopt, which leaves the connection card with
    // the codec alone. The value is loaded once, so the number tested is the number returned even
    // if a test stores a new one meanwhile. 312'500 bytes a second are 2'500'000 bits, shown as
    // "2.5 Mbps".
    std::optional<std::int64_t> bytesPerSecond() const override {
        const auto rate = bytes.load();
        return rate > 0 ? std::optional(rate) : std::nullopt;
    }
    // Tests set this directly. It stays 0 until then, so a rig that doesn't touch it reports no
    // rate.
    std::atomic<std::int64_t> bytes{0};
};

// The expected texts and the bar follow from these figures: "85%", "Charging · health 92%", and
// (128 - 32) / 128 = 0.75 of the storage used, which the bar holds as 750. Change one here and the
// tests that read it must change with it.
DeviceVitals popoverVitals() {
    DeviceVitals vitals;
    vitals.batteryLevel = 85;
    vitals.isCharging = true;
    vitals.batteryHealth = 92;
    vitals.storageCapacity = 128'000'000'000;
    vitals.storageAvailable = 32'000'000'000;
    return vitals;
}

// Streaming with inputReady true is what the popover counts as live; streaming without it, or
// another phase, is not. "USB" is passed whatever the device is, yet the cards of a simulator and
// of an Android phone on Wi-Fi show their own word: that word comes from the device record, not
// from the status.
EngineStatus popoverStatus(Phase phase, bool inputReady, std::string message = "Waiting for the picture",
                           std::optional<DeviceIssue> issue = std::nullopt) {
    // The slow Wi-Fi flag keeps its default here; a test that wants the notice sets it on the
    // returned copy.
    EngineStatus status(phase, std::move(message), inputReady, "USB", "", std::move(issue));
    status.codec = "HEVC";
    return status;
}

// Builds an app model with one stored device and that device's session, and keeps what the tests
// look at afterwards: engines made, features used, issues offered, dismissals counted. Several
// hooks capture this, so a rig must stay where it was built, and a popover made from it must be
// destroyed first. The tests get that by declaring the popover after the rig.
struct PopoverRig {
    // The order matters: the Qt application exists before anything that uses it, the hooks are set
    // before session() is called so that the session's engine is a PopoverEngine kept in engines,
    // and the record is in the registry before its session is asked for.
    explicit PopoverRig(DeviceRecord record = unlockedUSBPhone("00008140-POPOVER", "Popover iPhone")) {
        qtApplication();
        // A process-wide setting, backed here by Qt's clipboard so a test can read a copied text
        // through QGuiApplication::clipboard(). The destructor takes it away again.
        HostPasteboard::setGeneral(std::make_shared<ClipboardPasteboard>());
        AppModel::Services services;
        // The model and the registry share one in-memory store, so a key set through rig.defaults
        // is the one the popover sees, and nothing is written to a user's settings.
        services.defaults = defaults;
        DeviceRegistry::Sources sources;
        sources.defaults = defaults;
        services.registry = DeviceRegistry::create(std::move(sources));
        services.handoff = std::make_shared<HandoffCenter>();
        services.deviceFiles = files;
        // The services are moved into the model here, so anything added to them has to be set
        // above this line.
        model = std::make_shared<AppModel>(false, std::move(services));
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        // Called again when a reconnect makes a new session, so engines grows by one each time and
        // its last entry is the newest. The engines all draw on the same surface, so showFrames()
        // needn't know which one is current.
        model->engineFactory = [this](const DeviceRecord& device) {
            auto engine = std::make_shared<PopoverEngine>(surface, device);
            engines.push_back(engine);
            return engine;
        };
        model->registry()->store(record);
        udid = record.udid.text();
        session = model->session(record);
    }
    // Sessions are stopped while the model still holds them, then the rig lets go of the model.
    // Running the events after that delivers what the teardown has queued while the surface, the
    // files and the defaults still exist, as members go only after this body. The process-wide
    // pasteboard and handoff centre are cleared last, so the next rig doesn't inherit them.
    ~PopoverRig() {
        for (auto& [key, open] : model->sessions()) open->stop();
        model.reset();
        runEvents();
        HostPasteboard::setGeneral(nullptr);
        HandoffCenter::install(nullptr);
    }

    // The newest engine; there has to be at least one. After a reconnect this is the new session's
    // engine while session still names the old one, so report() would speak to one and wait for
    // the other.
    std::shared_ptr<PopoverEngine> engine() const { return engines.back(); }

    // The engine tells of a new status; true once the session holds it.
    bool report(const EngineStatus& status) {
        // The session takes the status over through the event loop, hence the wait. It compares
        // the whole status, so a change of slowWiFi or inputReady alone is waited for as well. The
        // popover may follow a turn later, which is why tests wait once more for its widgets.
        if (auto callback = engine()->onStatusChange()) callback(status);
        return runEventsUntil([&] { return session->status().get() == status; });
    }

    // Frames reach the surface from a thread of the engine's.
    void showFrames(int count) {
        // Joined at once: when showFrames() returns, all the frames have been handed to the
        // surface, and the captured references can't outlive the call.
        tolvane::testing::EndingThread([&] {
            for (int i = 0; i < count; ++i) {
                // A new image for each frame, since the surface is given a shared pointer and a
                // reused image would change under whoever still holds it.
                auto picture = std::make_shared<RGBAImage>();
                picture->width = 4;
                picture->height = 8;
                // Width times height times 4 bytes a pixel, 128 bytes in all. The fill differs
                // from frame to frame: 0, 20, 40 and so on, wrapping past 255, so frame 13 (260)
                // is filled with 4.
                picture->pixels.assign(4 * 8 * 4, std::uint8_t(i * 20));
                surface->display(picture);
            }
        }).join();
    }

    // Each call builds a new popover on the same session, showing what the session holds at that
    // moment. Without an inspector switch it has no Device Info button. The switch is passed as a
    // bare pointer, so it must outlive the popover.
    std::unique_ptr<MirrorStatusPopover> popover(VisibilitySwitch* inspector = nullptr) {
        MirrorStatusPopover::Environment environment;
        environment.defaults = model->defaults();
        environment.deviceFiles = model->deviceFiles();
        // The closure holds its own shared pointer to the model rather than the rig, so the model
        // lives on for as long as this popover does.
        environment.reconnect = [model = model](const std::string& udid) { model->reconnect(udid); };
        environment.inspectorPresented = inspector;
        // Only counts the request and closes nothing, so a test can tell "asked to close" (1) from
        // "stays open" (0).
        environment.dismiss = [this] { ++dismissed; };
        // Stands in for the app's fixing actions: it notes which device and issue the popover
        // asked about and returns a label owned by the given parent. A Reconnect case must leave
        // the list empty.
        environment.issueActions = [this](const DeviceRecord& device, const DeviceIssue& issue,
                                          QWidget* parent) {
            offered.push_back({device.udid.text(), issue});
            return new QLabel(QStringLiteral("fixing actions"), parent);
        };
        return std::make_unique<MirrorStatusPopover>(session, std::move(environment));
    }

    // Comes first because the members below and the constructor use it; members are initialised in
    // the order they are declared.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<PopoverVitalsFiles> files = std::make_shared<PopoverVitalsFiles>();
    std::shared_ptr<tolvane::testing::ImageSurface> surface = std::make_shared<tolvane::testing::ImageSurface>();
    std::shared_ptr<AppModel> model;
    // Kept for the rig's whole life, so a test can count how many engines a reconnect added.
    std::vector<std::shared_ptr<PopoverEngine>> engines;
    std::string udid;
    // The session made in the constructor. A reconnect doesn't replace it, so a test can compare
    // it with the model's new one and see that it was stopped.
    std::shared_ptr<DeviceSession> session;
    std::vector<std::string> features;
    struct Offered {
        std::string udid;
        DeviceIssue issue;
    };
    std::vector<Offered> offered;
    int dismissed = 0;
};

std::string popoverText(const QLabel* label) {
    return label->text().toStdString();
}
// Takes text(), not shownText(): the full value, even where the card had to draw it cut.
std::string popoverText(const LiveCard* card) {
    return card->value()->text().toStdString();
}
// Only for cards whose detail is a label, such as connection and battery. The frame-rate card
// holds the sparkline there, for which the cast gives null.
std::string popoverDetail(const LiveCard* card) {
    return qobject_cast<QLabel*>(card->detail())->text().toStdString();
}

// The popover tells the connection the Info tab tells of the same device,
// on its live card (with the link's symbol where there is one) and in its
// figures while not live: a simulator is no Wi-Fi device.
TEST(MirrorStatusPopoverTest, TheConnectionIsTheOneTheInfoTabTells) {
    // The false in the link means it isn't a USB one; the texts test below builds the same kind of
    // link with true and gets "USB".
    AndroidPhone phone("pixel-popover", {AndroidPhone::Link{false, "10.0.0.2:5555", AndroidPhone::State::online}});
    phone.model = "Pixel 9";
    phone.androidVersion = "15";
    struct Case {
        const char* what;
        DeviceRecord device;
        std::string word;
        bool symbol;
    };
    const std::vector<Case> cases{
        {"a simulator", bootedPhoneRecord("SIM-POPOVER", "iPhone 17"), "Simulator", false},
        {"an iPhone on USB", unlockedUSBPhone("00008140-POPOVER", "Popover iPhone"), "USB", true},
        {"an Android phone on Wi-Fi", DeviceRecord(phone), "Wi-Fi", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PopoverRig rig(c.device);
        ASSERT_TRUE(rig.session);
        // The Info pane shows the selected device, so the selection has to be made before its
        // value is read.
        rig.model->select(c.device.udid.text());
        DeviceInfoPane info(rig.model);
        const auto told = info.shownValue(info.deviceSection(), QStringLiteral("Connection"));
        ASSERT_TRUE(told);
        EXPECT_EQ(told->toStdString(), c.word);

        ASSERT_TRUE(rig.report(popoverStatus(Phase::streaming, true)));
        auto live = rig.popover();
        ASSERT_TRUE(live->isLive());
        EXPECT_EQ(popoverText(live->connectionCard()), told->toStdString());
        EXPECT_EQ(live->connectionCard()->value()->hasSymbol(), c.symbol);

        // The same session now stops being live, and a second popover is built that starts out in
        // that state. The engine has no byte rate, so the figure is the word and the codec alone,
        // for example "Simulator · HEVC".
        ASSERT_TRUE(rig.report(popoverStatus(Phase::connecting, false)));
        auto notLive = rig.popover();
        ASSERT_FALSE(notLive->isLive());
        EXPECT_EQ(popoverText(notLive->statsConnection()), told->toStdString() + " · HEVC");
    }
}

// Walks one popover from live, through its vitals read, to slow Wi-Fi and then to not live.
// Status, byte rate and frames are in place before it is built, and the vitals' answer before it
// is shown, since show() is what starts the read.
TEST(MirrorStatusPopoverTest, ALiveMirrorShowsItsFiguresAndTheDevicesVitals) {
    PopoverRig rig;
    ASSERT_TRUE(rig.session);
    ASSERT_TRUE(rig.report(popoverStatus(Phase::streaming, true)));
    rig.engine()->bytes = 312'500;  // 2.5 Mbps
    rig.showFrames(3);
    // Sampled by hand once the bytes and frames are in, so the popover built below already finds
    // figures on the session.
    rig.session->sampleStats();
    rig.files->answer(popoverVitals());

    auto popover = rig.popover();
    EXPECT_EQ(popover->width(), 330);
    EXPECT_TRUE(popover->isLive());
    EXPECT_EQ(popoverText(popover->titleLabel()), "Live");
    EXPECT_EQ(popoverText(popover->liveForLabel()), "for less than a minute");
    const auto& device = rig.session->device().get();
    // The name is dereferenced just below; the assertion ends the test first if there is none.
    ASSERT_TRUE(device.marketingName());
    // One line: the whole of it in the tooltip, cut at its end where it doesn't fit.
    const QString subtitle =
        QString::fromStdString("Popover iPhone · " + *device.marketingName() + " · iOS 27.0");
    EXPECT_EQ(popover->subtitleLabel()->toolTip(), subtitle);
    // Dropping the last character takes off the ellipsis of a cut line, or just the last letter of
    // a whole one. Either way the rest must be the beginning of the full subtitle.
    EXPECT_TRUE(subtitle.startsWith(popover->subtitleLabel()->text().chopped(1)));
    // The popover isn't shown yet, so isVisible() would be false for each of its children.
    // isHidden() tells which section is itself switched off.
    EXPECT_FALSE(popover->liveSection()->isHidden());
    EXPECT_TRUE(popover->notLiveSection()->isHidden());
    EXPECT_TRUE(popover->slowWiFiBox()->isHidden());

    EXPECT_EQ(popover->frameRateCard()->titleLabel()->text(), "Frame rate");
    // The rate isn't a fixed number, so the expected text is built from the session's own fps().
    EXPECT_EQ(popoverText(popover->frameRateCard()), std::to_string(rig.session->fps().get()) + " fps");
    EXPECT_EQ(popover->frameRateCard()->detail(), popover->sparkline());
    EXPECT_EQ(popoverText(popover->connectionCard()), "USB");
    EXPECT_TRUE(popover->connectionCard()->value()->hasSymbol());
    EXPECT_EQ(popoverDetail(popover->connectionCard()), "HEVC · 2.5 Mbps");

    // Before the first read: nothing known, being read.
    EXPECT_EQ(popoverText(popover->batteryCard()), "—");
    EXPECT_EQ(popoverDetail(popover->batteryCard()), "Reading…");
    EXPECT_EQ(popoverText(popover->storageCard()), "—");
    // Without a capacity there is no share to draw, so the bar stays away instead of standing at
    // 0.
    EXPECT_TRUE(popover->storageBar()->isHidden());
    EXPECT_EQ(popoverText(popover->storageDetailLabel()), "Reading…");

    // Shown, it reads the device's vitals at once and keeps them on the session.
    popover->show();
    ASSERT_TRUE(runEventsUntil([&] { return rig.session->vitals().get().has_value(); }));
    // Exactly one entry: showing the popover reads this device once, not twice.
    EXPECT_EQ(rig.files->reads(), std::vector<std::string>{rig.udid});
    EXPECT_EQ(*rig.session->vitals().get(), popoverVitals());
    EXPECT_EQ(popoverText(popover->batteryCard()), "85%");
    EXPECT_TRUE(popover->batteryCard()->value()->hasSymbol());
    EXPECT_EQ(popoverDetail(popover->batteryCard()), "Charging · health 92%");
    // Every line whole in the popover's fixed width.
    runEvents();
    testing::keepShot(popover.get(), QStringLiteral("status-popover"));
    // Compared with an empty list rather than counted, so a failure prints the labels that don't
    // fit.
    EXPECT_EQ(testing::labelsThatDontFit(popover.get()), std::vector<std::string>{});
    // Formatted by the app's own function, so the test depends on the amount and not on how byte
    // counts are written.
    EXPECT_EQ(popoverText(popover->storageCard()), fileByteCountText(32'000'000'000) + " free");
    EXPECT_FALSE(popover->storageBar()->isHidden());
    EXPECT_EQ(popover->storageBar()->value(), 750);  // 96 of 128 GB used
    EXPECT_EQ(popoverText(popover->storageDetailLabel()), "of " + fileByteCountText(128'000'000'000));
    EXPECT_FALSE(popover->vitalsFailed());

    // Slow Wi-Fi while live: the notice above the cards.
    auto slow = popoverStatus(Phase::streaming, true);
    slow.slowWiFi = true;
    ASSERT_TRUE(rig.report(slow));
    ASSERT_TRUE(runEventsUntil([&] { return !popover->slowWiFiBox()->isHidden(); }));
    EXPECT_EQ(popover->slowWiFiNotice()->headline()->text(), "Slow Wi-Fi");
    // Not live, the notice goes with the live section, even with the flag up.
    auto slowBlocked = slow;
    // The phase stays streaming and slowWiFi stays true; taking inputReady away is enough to end
    // the live state.
    slowBlocked.inputReady = false;
    ASSERT_TRUE(rig.report(slowBlocked));
    ASSERT_TRUE(runEventsUntil([&] { return popover->liveSection()->isHidden(); }));
    EXPECT_FALSE(popover->notLiveSection()->isHidden());
}

// Checks the way from the frame counter through the session's history to the points drawn, with
// the popover only listening. The expected points come from the same path function the line is
// meant to use, given the history and the line's real size.
TEST(MirrorStatusPopoverTest, TheFrameRateLineFollowsTheSessionsSamplesOfTheFrameCounter) {
    PopoverRig rig;
    ASSERT_TRUE(rig.report(popoverStatus(Phase::streaming, true)));
    auto popover = rig.popover();
    // Gives the layout its full size, so that the line gets a width. At width 0 all points would
    // share one x and the comparison would say little.
    popover->resize(popover->sizeHint());
    popover->show();
    auto* line = popover->sparkline();
    ASSERT_TRUE(runEventsUntil([&] { return line->width() > 0; }));

    // Frames shown: the session's next samples carry the counter's rate,
    // and the line and the card follow them without sampling of their own.
    ASSERT_TRUE(runEventsUntil([&] {
        // Feeds and samples again on each turn until a sample above 0 turns up, as a single round
        // isn't sure to give one.
        rig.showFrames(6);
        rig.session->sampleStats();
        return !rig.session->fpsHistory().get().empty() && rig.session->fpsHistory().get().back() > 0;
    }));
    // One more sample makes at least two. With fewer the line is drawn flat along the bottom from
    // two fixed points, which no longer match the history one to one. This last sample may be 0,
    // so the check further down looks at the whole history.
    rig.session->sampleStats();
    runEvents();
    // A copy, so a later sample can't change what the line is compared with.
    const auto history = rig.session->fpsHistory().get();
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(line->values(), history);
    EXPECT_EQ(popoverText(popover->frameRateCard()), std::to_string(rig.session->fps().get()) + " fps");
    const auto expected =
        FrameRateSparklinePath::points(history, Rect(0, 0, double(line->width()), double(line->height())));
    const auto drawn = line->points();
    ASSERT_EQ(drawn.size(), expected.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_DOUBLE_EQ(drawn[i].x(), expected[i].x) << i;
        EXPECT_DOUBLE_EQ(drawn[i].y(), expected[i].y) << i;
    }
    // The newest sample on the right edge, a sample with frames above the bottom.
    EXPECT_DOUBLE_EQ(drawn.back().x(), line->width());
    // y grows downwards, so a point above the bottom edge has a y smaller than the height. One
    // such point, at a sample with frames, is enough.
    bool above = false;
    for (std::size_t i = 0; i < history.size(); ++i)
        if (history[i] > 0) above = above || drawn[i].y() < line->height();
    EXPECT_TRUE(above);
}

// Each not-live state leads to one of two ways out: the actions for an issue, or a plain Reconnect
// button. A known issue takes title and warning from its label and hint, not from the message
// "Locked". An unknown issue shows the message in both places, and a failure without an issue is
// treated as an unknown one made from its message.
TEST(MirrorStatusPopoverTest, ANotLiveMirrorSaysWhyAndOffersAWayOut) {
    struct Case {
        const char* what;
        EngineStatus status;
        std::string title;  // empty: the session's status text
        std::string warning;
        std::optional<DeviceIssue> offered;  // none: "Reconnect"
    };
    // The same udid and name as the rig's default device, because label() and hint() are worded
    // for a device and the texts must come out equal.
    const DeviceRecord phone = unlockedUSBPhone("00008140-POPOVER", "Popover iPhone");
    const auto locked = DeviceIssue(DeviceIssue::Case::locked);
    const std::vector<Case> cases{
        {"streaming, input not ready", popoverStatus(Phase::streaming, false, "Waiting for input"),
         "Waiting for input", "The picture is live, but taps and typing can't reach Popover iPhone yet.",
         std::nullopt},
        {"still connecting", popoverStatus(Phase::connecting, false, "Connecting to the device"),
         "Connecting to the device", "Connecting to the device", std::nullopt},
        {"an unknown issue",
         popoverStatus(Phase::needsAttention, false, "The stream stopped", DeviceIssue::unknown("x")),
         "The stream stopped", "The stream stopped", DeviceIssue::unknown("x")},
        {"a known issue", popoverStatus(Phase::needsAttention, false, "Locked", locked),
         locked.label(phone).localized, locked.hint(phone).localized, locked},
        {"failed without an issue", popoverStatus(Phase::failed, false, "The engine ended"),
         "The engine ended", "The engine ended", DeviceIssue::unknown("The engine ended")},
    };
    for (const auto& c : cases) {
        // A new rig for each case, so the offered issues and the session's state start empty.
        PopoverRig rig;
        ASSERT_TRUE(rig.report(c.status)) << c.what;
        auto popover = rig.popover();
        EXPECT_FALSE(popover->isLive()) << c.what;
        EXPECT_TRUE(popover->liveSection()->isHidden()) << c.what;
        EXPECT_EQ(popoverText(popover->titleLabel()), c.title) << c.what;
        EXPECT_EQ(popoverText(popover->titleLabel()), rig.session->statusText()) << c.what;
        EXPECT_TRUE(popover->liveForLabel()->isHidden()) << c.what;
        EXPECT_EQ(popoverText(popover->warningLabel()), c.warning) << c.what;
        if (c.offered) {
            // Also guards the index below: with no issue offered the test ends here instead of
            // reading past the list.
            ASSERT_EQ(rig.offered.size(), 1u) << c.what;
            EXPECT_EQ(rig.offered[0].udid, rig.udid) << c.what;
            EXPECT_EQ(rig.offered[0].issue, *c.offered) << c.what;
            EXPECT_FALSE(popover->reconnectButton()) << c.what;
            ASSERT_TRUE(popover->issueActionsView()) << c.what;
        } else {
            EXPECT_TRUE(rig.offered.empty()) << c.what;
            ASSERT_TRUE(popover->reconnectButton()) << c.what;
            EXPECT_EQ(popover->reconnectButton()->text(), "Reconnect") << c.what;
        }
        // The stream's figures: no frames came in yet.
        EXPECT_EQ(popoverText(popover->statsFrameRate()), "0 fps") << c.what;
        EXPECT_EQ(popoverText(popover->statsConnection()), "USB · HEVC") << c.what;
        EXPECT_EQ(popoverText(popover->statsLastFrame()), "None yet") << c.what;
    }
}

// The text functions by themselves, with neither rig nor window: what goes in is a time, a device
// record, a status or vitals, and what comes out is compared as it stands.
TEST(MirrorStatusPopoverTest, TheTextsOfConnectionAndLastFrame) {
    using namespace MirrorStatusPopoverText;
    // Taken once and passed in, so the ages are exact however long the test runs. "Just now"
    // covers anything under 2 seconds: 1999 ms still does, 2 s reads "2s ago". 3607 s reads "1h 7s
    // ago", the 0 minutes being left out.
    const auto now = std::chrono::system_clock::now();
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    struct Case {
        std::optional<WallTime> at;
        std::string text;
    };
    const std::vector<Case> cases{
        {std::nullopt, "None yet"},
        {now, "Just now"},
        {now - seconds(1), "Just now"},
        {now - milliseconds(1999), "Just now"},
        {now + seconds(30), "Just now"},  // the clock went back
        {now - seconds(2), "2s ago"},
        {now - seconds(65), "1m 5s ago"},
        {now - seconds(3600 + 7), "1h 7s ago"},
    };
    for (const auto& c : cases) EXPECT_EQ(lastFrame(c.at, now), c.text) << c.text;

    // A simulator is a simulator, as the Info tab says; a phone by its link.
    SimulatorInfo simulator;
    simulator.udid = DeviceIdentifier("SIM-1");
    simulator.name = "iPhone 17";
    EXPECT_EQ(connectionWord(DeviceRecord(simulator)), "Simulator");
    // No symbol at all for a simulator, which is why its connection card reports hasSymbol() as
    // false.
    EXPECT_EQ(connectionSymbol(DeviceRecord(simulator)), std::nullopt);
    EXPECT_EQ(connectionSymbol(unlockedUSBPhone("USB-1", "Cabled")), "cable.connector");
    EXPECT_EQ(connectionWord(unlockedUSBPhone("USB-1", "Cabled")), "USB");
    AndroidPhone overWiFi("pixel", {AndroidPhone::Link{false, "10.0.0.2:5555", AndroidPhone::State::online}});
    EXPECT_EQ(connectionWord(DeviceRecord(overWiFi)), "Wi-Fi");
    AndroidPhone onUSB("pixel", {AndroidPhone::Link{true, "ABC", AndroidPhone::State::online}});
    EXPECT_EQ(connectionWord(DeviceRecord(onUSB)), "USB");

    EngineStatus status(Phase::streaming, "", true, "", "");
    EXPECT_EQ(connectionDetail(status, std::nullopt), "");
    // A rate of 0 is left out just like an unknown one, and without a codec nothing remains.
    EXPECT_EQ(connectionDetail(status, 0), "");
    status.codec = "H.264";
    EXPECT_EQ(connectionDetail(status, std::nullopt), "H.264");
    // This rate is in bits a second, unlike the engine's bytesPerSecond(): 12'000'000 gives 12
    // Mbps with no factor of 8.
    EXPECT_EQ(connectionDetail(status, 12'000'000), "H.264 · 12 Mbps");

    // Storage: a bar only with a capacity above 0; more free than capacity draws as none used.
    DeviceVitals storage;
    // A capacity of 0 can't be divided by, so there is no used share even though a free amount is
    // given.
    storage.storageCapacity = 0;
    storage.storageAvailable = 10;
    EXPECT_FALSE(storageUsed(storage));
    EXPECT_EQ(storageDetail(storage, false), "Not available");
    storage.storageCapacity = 100;
    // 100 - 150 would be -50 used; the share is held at 0.0. With 25 free it is (100 - 25) / 100 =
    // 0.75.
    storage.storageAvailable = 150;
    EXPECT_EQ(storageUsed(storage), 0.0);
    storage.storageAvailable = 25;
    EXPECT_EQ(storageUsed(storage), 0.75);
    EXPECT_EQ(batteryDetail(DeviceVitals{}, false), "Not available");
}

// No rig here calls answer(), so both reads throw. The two blocks differ only in whether the
// session had vitals before.
TEST(MirrorStatusPopoverTest, AFailedVitalsReadKeepsWhatIsKnown) {
    // Nothing known: both lines read "Not available" once the read failed.
    {
        // In a block of its own, so this rig is torn down before the next one sets the
        // process-wide pasteboard again.
        PopoverRig rig;
        ASSERT_TRUE(rig.report(popoverStatus(Phase::streaming, true)));
        auto popover = rig.popover();
        popover->show();
        ASSERT_TRUE(runEventsUntil([&] { return popover->vitalsFailed(); }));
        EXPECT_EQ(popoverText(popover->batteryCard()), "—");
        EXPECT_EQ(popoverDetail(popover->batteryCard()), "Not available");
        EXPECT_EQ(popoverText(popover->storageCard()), "—");
        EXPECT_EQ(popoverText(popover->storageDetailLabel()), "Not available");
    }
    // Known from an earlier read: shown at once and kept.
    {
        PopoverRig rig;
        ASSERT_TRUE(rig.report(popoverStatus(Phase::streaming, true)));
        // Put on the session before the popover is built: the figures must be there before any
        // read has begun, and survive the one that fails.
        rig.session->setVitals(popoverVitals());
        auto popover = rig.popover();
        EXPECT_EQ(popoverText(popover->batteryCard()), "85%");
        popover->show();
        ASSERT_TRUE(runEventsUntil([&] { return popover->vitalsFailed(); }));
        EXPECT_EQ(*rig.session->vitals().get(), popoverVitals());
        EXPECT_EQ(popoverText(popover->batteryCard()), "85%");
        EXPECT_EQ(popoverDetail(popover->batteryCard()), "Charging · health 92%");
        EXPECT_FALSE(popover->storageBar()->isHidden());
    }
}

// A reconnect replaces the session instead of restarting it in place: the model's entry for the
// udid becomes another object with one new engine, and the old session ends up stopped.
TEST(MirrorStatusPopoverTest, ReconnectRestartsTheDevicesSession) {
    PopoverRig rig;
    ASSERT_TRUE(rig.report(popoverStatus(Phase::connecting, false, "Connecting")));
    auto popover = rig.popover();
    popover->show();
    ASSERT_TRUE(popover->reconnectButton());
    const auto before = rig.engines.size();
    popover->reconnectButton()->click();
    // The feature is noted during the click itself, while the new session is waited for below.
    EXPECT_EQ(rig.features, std::vector<std::string>{"reconnect"});
    ASSERT_TRUE(runEventsUntil([&] {
        // The entry may be missing between the old session and the new one, so the end of the map
        // is checked before its session is compared.
        auto found = rig.model->sessions().find(rig.udid);
        return found != rig.model->sessions().end() && found->second != rig.session;
    }));
    EXPECT_EQ(rig.engines.size(), before + 1);
    EXPECT_TRUE(rig.session->stopped());
    // The popover stays open.
    EXPECT_EQ(rig.dismissed, 0);
    EXPECT_TRUE(popover->isVisible());
}

TEST(MirrorStatusPopoverTest, CopyDiagnosticsPutsTheReportOnTheClipboard) {
    PopoverRig rig;
    ASSERT_TRUE(rig.report(popoverStatus(Phase::streaming, true)));
    auto popover = rig.popover();
    popover->show();
    EXPECT_EQ(popover->copyButton()->text(), "Copy Diagnostics");
    EXPECT_EQ(popover->copyButton()->toolTip(),
              "Copy the stream's and the device's details, for a bug report");
    // A known text first, so the wait below can tell that the clipboard was written, whatever it
    // held before.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The report depends on the time it is made at, so one is taken on either side of the click,
    // and the copied text has to equal one of them.
    const auto before = rig.session->diagnosticsText(std::chrono::system_clock::now());
    popover->copyButton()->click();
    const auto after = rig.session->diagnosticsText(std::chrono::system_clock::now());
    // The button changes its words at once; the clipboard's text is waited for.
    EXPECT_TRUE(popover->copied());
    EXPECT_EQ(popover->copyButton()->text(), "Copied");
    ASSERT_TRUE(runEventsUntil([] { return QGuiApplication::clipboard()->text() != "before"; }));
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_TRUE(copied == before || copied == after) << copied;
    EXPECT_NE(copied.find("Status: "), std::string::npos) << copied;
    // A second press writes again without a new 2 seconds.
    QGuiApplication::clipboard()->setText(QStringLiteral("between"));
    // Pressed while the button still reads "Copied": the text must be written again even so.
    popover->copyButton()->click();
    ASSERT_TRUE(runEventsUntil([] { return QGuiApplication::clipboard()->text() != "between"; }));
    EXPECT_TRUE(popover->copied());
    // Back to its own words after 2 seconds.
    ASSERT_TRUE(runEventsUntil([&] { return !popover->copied(); }));
    EXPECT_EQ(popover->copyButton()->text(), "Copy Diagnostics");
}

TEST(MirrorStatusPopoverTest, DeviceInfoOpensTheInspectorOnItsInfoTab) {
    PopoverRig rig;
    ASSERT_TRUE(rig.report(popoverStatus(Phase::streaming, true)));
    // A window without an inspector: only Copy Diagnostics.
    EXPECT_FALSE(rig.popover()->deviceInfoButton());

    // Starts on another tab, so that finding "Info" afterwards proves the click wrote it.
    rig.defaults->set(MirrorStatusPopover::inspectorTabKey, "Apps");
    // Declared before the popover that points to it, so it is destroyed after it.
    VisibilitySwitch inspector(false);
    auto popover = rig.popover(&inspector);
    ASSERT_TRUE(popover->deviceInfoButton());
    EXPECT_EQ(popover->deviceInfoButton()->text(), "Device Info");
    EXPECT_EQ(popover->deviceInfoButton()->toolTip(), "Show the device's details in the inspector");
    popover->deviceInfoButton()->click();
    // Read back under the key spelled out, not through inspectorTabKey, so a changed key name,
    // which would lose the tab users have stored, fails here.
    EXPECT_EQ(rig.defaults->string("inspectorTab"), "Info");
    EXPECT_TRUE(inspector.value());
    EXPECT_EQ(rig.dismissed, 1);
}

// Goes through the chip instead of building the popover directly: the chip asks the views set on
// its class for a widget, puts it in a popup of its own and passes on a way to dismiss it. One
// window is taken through opening, a change of height, closing by Device Info, and the notice that
// opens without a click.
TEST(MirrorStatusPopoverTest, TheStatusChipOpensThePopoversTheShellGivesIt) {
    PopoverRig rig;
    ASSERT_TRUE(rig.report(popoverStatus(Phase::streaming, true)));
    MirrorStatusChip::PopoverViews views;
    // Weak, because the views are kept by the chip's class and not by this rig: a shared pointer
    // there would hold the model past the rig's end.
    std::weak_ptr<AppModel> model = rig.model;
    views.details = [model](const std::shared_ptr<DeviceSession>& session, VisibilitySwitch* inspector,
                            std::function<void()> dismiss, QWidget* parent) -> QWidget* {
        auto held = model.lock();
        // Filled by position, in the order of the environment's fields. The last one, the issue
        // actions, is left empty; no status in this test carries an issue.
        MirrorStatusPopover::Environment environment{
            held->defaults(), held->deviceFiles(), [held](const std::string& udid) { held->reconnect(udid); },
            inspector,        std::move(dismiss),  {}};
        return new MirrorStatusPopover(session, std::move(environment), parent);
    };
    views.slowWiFiNotice = [](QWidget* parent) -> QWidget* { return new SlowWiFiNotice(parent); };
    MirrorStatusChip::setPopoverViews(std::move(views));

    // A window with an inspector: the chip finds its switch.
    QWidget window;
    // Declared after the window it is a child of, so it is destroyed first and leaves its parent
    // by itself. In the other order the window would delete an object that lives on the stack.
    VisibilitySwitch inspector(false, &window);
    setInspectorSwitch(&window, &inspector);
    // Owned by the window, which deletes it. The inspector switch is set on the window before the
    // chip is made.
    auto* chip = new MirrorStatusChip(rig.session, true, &window);
    // At the foot of its window, as in the control bar: room above for the popover.
    window.setGeometry(40, 40, 420, 760);
    chip->move(20, 700);
    window.show();
    chip->click();
    ASSERT_EQ(chip->popover(), MirrorStatusChip::Popover::details);
    auto* popover = chip->popoverWindow()->findChild<MirrorStatusPopover*>();
    ASSERT_TRUE(popover);
    EXPECT_EQ(popoverText(popover->titleLabel()), "Live");
    // When the mirror stops being live the popup changes height upwards,
    // its lower edge staying above the chip.
    QWidget* popup = chip->popoverWindow();
    // A copy of the place it opened at, to compare with after the popup has moved.
    const QRect opened = popup->geometry();
    ASSERT_TRUE(rig.report(popoverStatus(Phase::connecting, false, "Connecting to the device")));
    ASSERT_TRUE(runEventsUntil([&] { return !popover->notLiveSection()->isHidden(); }));
    // (It takes its new height once its layout has heard of the change.)
    EXPECT_TRUE(runEventsUntil([&] { return popup->height() != opened.height(); }));
    // A changed height with the same bottom means the top edge moved, so the popup can't have
    // grown down over the chip.
    EXPECT_EQ(popup->geometry().bottom(), opened.bottom());
    ASSERT_TRUE(rig.report(popoverStatus(Phase::streaming, true)));
    ASSERT_TRUE(runEventsUntil([&] { return popover->isLive(); }));
    ASSERT_TRUE(popover->deviceInfoButton());
    popover->deviceInfoButton()->click();
    EXPECT_TRUE(inspector.value());
    // The chip holds no popover once the button's dismiss has gone through, which also leaves it
    // free for the notice below.
    ASSERT_TRUE(runEventsUntil([&] { return !chip->popover(); }));

    // Slow Wi-Fi in the active window: the notice opens by itself, once.
    window.activateWindow();
    // Activation arrives as an event from the window system. The notice is expected in an active
    // window, so the flag is raised only after that.
    ASSERT_TRUE(runEventsUntil([&] { return window.isActiveWindow(); }));
    auto slow = popoverStatus(Phase::streaming, true);
    slow.slowWiFi = true;
    ASSERT_TRUE(rig.report(slow));
    ASSERT_TRUE(runEventsUntil([&] { return chip->popover() == MirrorStatusChip::Popover::slowWiFi; }));
    auto* notice = chip->popoverWindow()->findChild<SlowWiFiNotice*>();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->texts().front(), "Slow Wi-Fi");
    chip->popoverWindow()->close();
    ASSERT_TRUE(runEventsUntil([&] { return !chip->popover(); }));
    // The views belong to the class, so they are emptied for the tests that run after this one in
    // the same process.
    MirrorStatusChip::setPopoverViews({});
}

}  // namespace
}  // namespace tolvane

// At the usual font and at a large desktop font, the popover's links and
// the title's "for …" show their whole texts inside it, side by side where
// they fit and one under the other where they don't.
TEST(MirrorStatusPopoverTest, TheLinksShowWholeAtAnyFont) {
    // The application's font is process-wide: it is remembered here and put back at the end, so
    // later tests measure with the usual one.
    const QFont usual = QApplication::font();
    QFont large = usual;
    large.setPointSizeF(15);
    for (const bool isLarge : {false, true}) {
        SCOPED_TRACE(isLarge ? "at 15 pt" : "at the usual font");
        // Set before the rig and the popover are built, so that their size hints are worked out
        // with this font.
        QApplication::setFont(isLarge ? large : usual);
        PopoverRig rig;
        ASSERT_TRUE(rig.report(popoverStatus(Phase::streaming, true)));
        VisibilitySwitch inspector(false);
        auto popover = rig.popover(&inspector);
        popover->show();
        runEvents();
        for (QPushButton* link : {popover->copyButton(), popover->deviceInfoButton()}) {
            ASSERT_TRUE(link);
            SCOPED_TRACE(link->text().toStdString());
            EXPECT_GE(link->width(), link->sizeHint().width()) << "narrower than its text";
            // Mapped into the popover's own coordinates, since a link may sit inside another
            // widget and its position alone would be relative to that one.
            const QRect place(link->mapTo(popover.get(), QPoint()), link->size());
            EXPECT_TRUE(popover->rect().contains(place)) << "past the popover's edge";
        }
        QLabel* liveFor = popover->liveForLabel();
        ASSERT_TRUE(liveFor->isVisible()) << "a live mirror says for how long";
        for (QLabel* label : {popover->titleLabel(), liveFor}) {
            SCOPED_TRACE(label->text().toStdString());
            const QRect place(label->mapTo(popover.get(), QPoint()), label->size());
            EXPECT_TRUE(popover->rect().contains(place)) << "past the popover's edge";
        }
        EXPECT_GE(liveFor->width(), liveFor->sizeHint().width()) << "narrower than its text";
        // geometry() is relative to the parent, so comparing the two counts on both buttons having
        // the same one. Side by side or one under the other both pass; only an overlap fails.
        const QRect copy = popover->copyButton()->geometry();
        const QRect info = popover->deviceInfoButton()->geometry();
        EXPECT_FALSE(copy.intersects(info));
        // The font is part of the file's name, so the second round doesn't overwrite the first
        // one's picture.
        popover->grab().save(QString::fromStdString(
            artifactPath(std::string("status-popover-") + (isLarge ? "15pt" : "usual") + ".png").string()));
    }
    QApplication::setFont(usual);
}
