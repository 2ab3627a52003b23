// The simulator engine's core against a virtual iPhone booted by the
// stand-in: its statuses from connecting to live and stopped, the input
// path, and what a failed start leaves; and, on hosted devices, its turns,
// panels and point scale.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HostedSimulatorPlatform.h"
#include "LoggedErrors.h"
#include "Refusal.h"
#include "TestSupport.h"
#include "EngineTestSupport.h"
#include "mirror/SampleBufferSurface.h"
#include "screentools/Screenshots.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/Offload.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Phase = EngineStatus::Phase;

// Every status the engine reported, in order.
class StatusLog {
public:
    // The returned lambda keeps a bare pointer to this log, so the log has to stand for as long as
    // the engine may report. The lock lets a report from another thread come in while the test
    // reads.
    DeviceEngine::StatusCallback callback() {
        return [this](const EngineStatus& status) {
            std::lock_guard guard(mutex_);
            statuses_.push_back(status);
        };
    }
    std::vector<EngineStatus> statuses() const {
        // A copy made under the lock, so a test can index into it while later reports go on being
        // added.
        std::lock_guard guard(mutex_);
        return statuses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<EngineStatus> statuses_;
};

// The simulator's real back end, but for its word that the simulator went:
// that is held until the test lets it through, so that the engine is left
// untold for as long as the test needs.
class HeldEndsBackend : public SimulatorBackend {
public:
    explicit HeldEndsBackend(std::shared_ptr<SimulatorBackend> real) : real_(std::move(real)) {}

    // Tells the engine what was held, and from now on as it comes.
    void release() {
        // Copies the reasons and the engine's callback under the lock and calls out after letting
        // it go, so a callback that comes back into this object doesn't deadlock. The reasons go
        // out in the order they came. Without an attach there is no callback and nothing is told.
        // Call it once: held_ isn't emptied, so a second call would tell the same reasons again.
        std::vector<std::string> told;
        std::function<void(const std::string&)> ended;
        {
            std::lock_guard guard(mutex_);
            released_ = true;
            told = held_;
            ended = ended_;
        }
        if (ended)
            for (const auto& why : told) ended(why);
    }

    // Keeps the engine's ended callback for itself and puts its own in that place; the other
    // events reach the real back end untouched. The callback is stored before the real attach, so
    // an end that comes while attaching already finds it.
    int attach(const std::string& udid, SimulatorScreenEvents events) override {
        {
            std::lock_guard guard(mutex_);
            ended_ = std::move(events.ended);
        }
        events.ended = [this](const std::string& why) {
            std::function<void(const std::string&)> ended;
            {
                std::lock_guard guard(mutex_);
                // Noted even after the release, though by then the reason is also passed on at
                // once.
                held_.push_back(why);
                // Read under the lock that release() takes to set it and copy held_. A reason that
                // comes before the release is in that copy, and one that comes after is passed on
                // here, so each is told once, with none lost between the two.
                if (released_) ended = ended_;
            }
            if (ended) ended(why);
        };
        return real_->attach(udid, std::move(events));
    }
    void stop() override { real_->stop(); }
    std::vector<DeviceOrientation> orientations() const override { return real_->orientations(); }
    SimulatorDisplayInfo displayInfo() override { return real_->displayInfo(); }
    void redraw() override { real_->redraw(); }
    bool showsInner() const override { return real_->showsInner(); }
    void connectInput() override { real_->connectInput(); }
    void send(const SimulatorHIDEvent& event) override { real_->send(event); }
    // Goes straight to the real back end, so a closed connection shows here while the word of it
    // is still held. The screenshot test lives on that gap.
    bool inputClosed() const override { return real_->inputClosed(); }
    SimulatorAccessibility::Reading readAccessibility(const std::string& udid) override {
        return real_->readAccessibility(udid);
    }
    std::optional<std::string> allowFrontmostPasting(const std::string& udid) override {
        return real_->allowFrontmostPasting(udid);
    }
    std::vector<std::string> allowRefusedPasting(Clock::WallTime since, const std::string& udid,
                                                 const std::string& askingApp) override {
        return real_->allowRefusedPasting(since, udid, askingApp);
    }
    std::shared_ptr<SimulatorGazeClient> gazeClient() override { return real_->gazeClient(); }
    std::optional<FoldPosture> foldPosture() const override { return real_->foldPosture(); }
    std::optional<double> hingeAngle() const override { return real_->hingeAngle(); }
    void setHinge(FoldPosture posture, const std::string& udid) override { real_->setHinge(posture, udid); }
    void moveHinge(double degrees) override { real_->moveHinge(degrees); }
    void moveHinge(const HingePosition& position, const std::string& udid) override {
        real_->moveHinge(position, udid);
    }
    void hingeArrival() override { real_->hingeArrival(); }
    void setOrientation(DeviceOrientation orientation) override { real_->setOrientation(orientation); }

private:
    const std::shared_ptr<SimulatorBackend> real_;
    mutable std::mutex mutex_;
    // Empty until attach() has run; guarded by mutex_, as are the two members below.
    std::function<void(const std::string&)> ended_;
    std::vector<std::string> held_;
    bool released_ = false;
};

// A booted virtual phone with an engine that isn't started yet, so that a test can decide what
// happens before the start.
class SimulatorEngineOnAPhone : public testing::VirtualPhoneEngine {
protected:
    StatusLog log;

    void SetUp() override {
        bootWithEngine("Engine Phone");
        // Set before any start, so the log also catches the first status, connecting.
        engine->setOnStatusChange(log.callback());
    }
    // A tap at a point of the upright screen, in points.
    void tap(Point points) {
        // Both the scale and the frame size have to be known, so this needs a live engine that has
        // shown a frame. At scale 3 on a frame of 1206 by 2622, the point (201, 437) is the pixel
        // (603, 1311), which is (0.5, 0.5) of the picture.
        const double scale = *engine->pointScale();
        const auto frame = engine->video()->frameSize();
        // Events given to sendInput are in the upright digitizer's own coordinates, so the place
        // in the picture is converted first.
        const auto [x, y] = engine->digitizerPoint({points.x * scale / frame.width, points.y * scale / frame.height});
        // 0 puts the finger down and 2 lifts it, sent as two messages at the same place.
        for (std::uint8_t type : {0, 2}) {
            SimulatorHIDEvent::Digitizer touch;
            touch.x = x;
            touch.y = y;
            touch.eventType = type;
            engine->sendInput({touch});
        }
    }
};

TEST_F(SimulatorEngineOnAPhone, StartsLiveTakesInputAndStopsForGood) {
    EXPECT_EQ(engine->status(), EngineStatus::idle());
    EXPECT_EQ(testing::errorMessage([&] { engine->requireInput(); }), "Input isn't ready on Engine Phone yet");
    engine->start();

    const auto statuses = log.statuses();
    // Read straight after start() with no waiting, so start() has to have made all three reports
    // by the time it returns. The assertion also keeps the loop below within the vector.
    ASSERT_EQ(statuses.size(), 3u);
    struct Expected {
        Phase phase;
        const char* message;
        // The picture comes before the input: the second status is already streaming but refuses
        // input, so the phase alone doesn't tell whether a gesture can be sent.
        bool inputReady;
        const char* quality;
    } expected[] = {
        {Phase::connecting, "Connecting to the simulator…", false, ""},
        {Phase::streaming, "Live · starting input…", false, "Lossless · native resolution"},
        {Phase::streaming, "Live", true, "Lossless · native resolution"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(statuses[i].phase, expected[i].phase) << i;
        EXPECT_EQ(statuses[i].message, expected[i].message) << i;
        EXPECT_EQ(statuses[i].inputReady, expected[i].inputReady) << i;
        EXPECT_EQ(statuses[i].mirrorPath, "CoreSimulator framebuffer") << i;
        EXPECT_EQ(statuses[i].mirrorQuality, expected[i].quality) << i;
    }
    EXPECT_NO_THROW(engine->requireInput());
    EXPECT_EQ(engine->pointScale(), 3) << "from the display information";
    EXPECT_EQ(engine->orientationTurns(), 0);
    // Being live doesn't mean a frame has come yet, and the frame size checked next and used by
    // tap() needs one.
    ASSERT_TRUE(testing::waitUntil([&] { return engine->video()->frameSerial() > 0; }));
    // With the scale of 3 this is a screen of 402 by 874 points.
    EXPECT_EQ(engine->video()->frameSize(), (Size{1206, 2622}));

    // Input through the engine's path reaches the device: the home screen's
    // icon opens the test app, whose counter then counts.
    auto icon = element("Tolvane Test");
    // Stops the test before an absent icon, or one without a frame, is dereferenced.
    ASSERT_TRUE(icon && icon->frame);
    tap(icon->frame->center());
    // The app opens some time after the tap, so its counter is looked for until it turns up.
    ASSERT_TRUE(testing::waitUntil([&] { return element("counter").has_value(); }, 10s));
    tap(element("counter")->frame->center());
    // The element is read afresh on each pass, as the value of one read earlier wouldn't change.
    EXPECT_TRUE(testing::waitUntil([&] {
        auto counter = element("counter");
        return counter && counter->value == "1";
    }, 10s));

    engine->stop();
    EXPECT_EQ(engine->status().phase, Phase::stopped);
    EXPECT_EQ(engine->status().message, "Stopped");
    // Three statuses from the start and one from the stop: stopping reports once.
    EXPECT_EQ(log.statuses().size(), 4u);
    EXPECT_EQ(testing::errorMessage([&] { engine->requireInput(); }), "Input isn't ready on Engine Phone yet");

    // A start after the stop tells nobody anything and leaves the back end stopped.
    engine->start();
    EXPECT_EQ(log.statuses().size(), 4u);
    EXPECT_EQ(engine->status().phase, Phase::stopped);
    // Asks the back end itself, since the log and the engine's status alone wouldn't show an
    // attach made behind them.
    EXPECT_FALSE(backend->foldableScreens().has_value());
}

// A simulator killed under its engine leaves the surface its last picture:
// once the simulator's side of the input connection has gone with it, a
// screenshot is refused as a device that isn't ready, not answered with
// that picture, whether or not the engine has been told yet. Here the
// telling is held back until the refusal, then let through.
TEST_F(SimulatorEngineOnAPhone, AScreenshotOfASimulatorThatWentIsRefusedNotAnsweredWithItsLastPicture) {
    // The fixture's back end is wrapped, and a second engine built on the wrapper takes the place
    // of the fixture's. The test's own pointer still leads to the real back end, so it can see the
    // connection close for itself. The log isn't connected to this engine.
    const auto held = std::make_shared<HeldEndsBackend>(backend);
    engine = SimulatorEngine::make(testing::bootedSimulatorRecord(udid, "Engine Phone"), held);
    engine->start();
    ASSERT_TRUE(engine->status().inputReady);
    // A picture has to be there before the kill, or the refusal below could come from having none.
    ASSERT_TRUE(testing::waitUntil([&] { return engine->video()->frameSerial() > 0; }));
    // The same call answers while the simulator runs, so what changes later is due to the kill.
    ASSERT_TRUE(TolvaneTools::screenImage(*engine, false)->isValid());

    // Hands back the error itself, so that both its code and its message can be checked. A
    // screenshot that is answered gives no value, and an exception of another type goes through
    // and fails the test.
    const auto refusal = [&]() -> std::optional<TolvaneError> {
        try {
            TolvaneTools::screenImage(*engine, false);
        } catch (const TolvaneError& e) {
            return e;
        }
        return std::nullopt;
    };
    const auto record = nlohmann::json::parse(
        testing::readFile(sims.home() / "devices" / udid / "runtime" / "simdevice.json"));
    // SIGKILL can't be caught, so the process ends without any orderly shutdown of its own.
    ASSERT_EQ(::kill(record["pid"].get<pid_t>(), SIGKILL), 0);
    // The refusal depends on the closed connection, which shows a moment after the process has
    // gone.
    ASSERT_TRUE(testing::waitUntil([&] { return backend->inputClosed(); }));
    // If the engine had failed already, the refusal below would prove nothing about one that
    // hasn't been told.
    ASSERT_NE(engine->status().phase, Phase::failed) << "the engine was told: " << engine->status().message;
    auto refused = refusal();
    ASSERT_TRUE(refused) << "the picture of a simulator that went was answered";
    EXPECT_EQ(refused->code(), ToolErrorCode::deviceNotReady);
    EXPECT_EQ(refused->message(), "Engine Phone: The connection to the simulator closed. Call list_devices to see its state: if it shut down, call start_simulator (simulator=\"Engine Phone\") to start it again; if it still runs, Tolvane connects to it again, so try again in about 10 seconds.");
    // The ended callback is still held here, so the engine came to failed without it.
    EXPECT_EQ(engine->status().phase, Phase::failed);
    EXPECT_EQ(engine->status().message, "The connection to the simulator closed");

    // Told at last, the engine goes on refusing.
    held->release();
    refused = refusal();
    ASSERT_TRUE(refused) << "the picture of a simulator that went was answered once the engine was told";
    EXPECT_EQ(refused->code(), ToolErrorCode::deviceNotReady);
    // Only the device's name in front is checked; the reason after it is left open.
    EXPECT_TRUE(refused->message().starts_with("Engine Phone: ")) << refused->message();
    EXPECT_EQ(engine->status().phase, Phase::failed);
}

TEST_F(SimulatorEngineOnAPhone, AStartThatCantAttachFailsWithTheReasonAndTakesNoInput) {
    // Shut down before the start, so that the attach finds no running simulator.
    sims.shutdown(udid);
    // In place before the start, so that it catches the line the failure logs.
    testing::LoggedErrors errors;
    engine->start();
    const auto status = engine->status();
    EXPECT_EQ(status.phase, Phase::failed);
    EXPECT_EQ(status.message, "The simulator isn't running");
    EXPECT_FALSE(status.inputReady);
    EXPECT_EQ(status.mirrorQuality, "");
    // The whole list is compared, so the failure has to be logged once, under the device's own
    // tag.
    EXPECT_EQ(errors.lines(),
              std::vector<std::string>{"[" + engine->device().logTag() + "] simulator: The simulator isn't running"});
    EXPECT_EQ(testing::errorMessage([&] { engine->requireInput(); }), "Input isn't ready on Engine Phone yet");
    // A send without input is dropped, not thrown.
    EXPECT_NO_THROW(engine->sendInput({SimulatorHIDEvent::Digitizer{0.5, 0.5}}));
}

// ---- Turns, panels and scale, on hosted devices -------------------------------

struct HostedEngine : testing::InstalledHostedPlatform {
    // The base class is built before the members, so the platform is there to add the device to.
    std::shared_ptr<testing::HostedDevice> hosted = platform->addDevice();
    std::shared_ptr<CoreSimulatorBackend> backend;
    std::shared_ptr<SimulatorEngine> engine;

    // Builds a device with one display per size given and attaches the back end directly. The
    // engine isn't started, so the tests hand it turns and frames themselves. Two sizes make a
    // foldable, the cover first and the inner panel second.
    HostedEngine(SimulatorPlatform kind, const char* family, std::vector<std::pair<int, int>> displays,
                 bool innerLit = true) {
        // Screens are numbered from 1 in the order given, so on a foldable 2 is the inner panel.
        std::uint32_t screenID = 1;
        for (const auto& [width, height] : displays) {
            auto display = platform->addDisplay(*hosted, width, height, 0, screenID);
            auto surface = std::static_pointer_cast<testing::HostedSurface>(display->surface());
            // Opaque black counts as a panel that shows nothing, and the one white pixel set below
            // is enough to make it count as lit. With innerLit false both panels stay black, and
            // the device is taken as closed with its cover shown.
            surface->fill(0xFF000000);
            // On a foldable only the inner (second) panel shows anything.
            if (displays.size() == 1 || (screenID == 2 && innerLit)) surface->setPixel(0, 0, 0xFFFFFFFF);
            ++screenID;
        }
        backend = CoreSimulatorBackend::make(kind);
        engine = SimulatorEngine::make(testing::bootedSimulatorRecord(hosted->udid().string(), "Hosted", family), backend);
        // Attached with empty events, so nothing the back end notices reaches the engine by
        // itself.
        backend->attach(hosted->udid().string(), {});
    }
    ~HostedEngine() {
        // A destructor's body runs before the members and the base are destroyed, so the engine
        // stops while its device and platform still stand.
        engine->stop();
        offload([] {});
    }
};

TEST(SimulatorEngineTurns, AFoldablesPanelSwitchTurnsTheDeviceAndTheChassisCountsFromTheCover) {
    HostedEngine rig(SimulatorPlatform::iOS, "iPhone", {{20, 30}, {30, 40}});  // attaches open, inner shown
    auto& engine = *rig.engine;
    EXPECT_EQ(engine.chassisTurns(std::nullopt), std::nullopt) << "no turns known yet";
    engine.turnsChanged(1);
    EXPECT_EQ(engine.orientationTurns(), 1);
    // With the inner panel shown the chassis is one turn behind the report: 1 gives 0, and the 2
    // passed in below gives 1. With the cover shown the two are equal.
    EXPECT_EQ(engine.chassisTurns(std::nullopt), 0) << "turns 1 with the inner panel shown";
    EXPECT_EQ(engine.chassisTurns(2), 1);

    // The device turns by what the panel that comes on reports: the cover
    // reporting one turn less turns it back by one, the inner one reporting
    // one more forward again; a cover that reports the inner panel's turns
    // leaves the device as it was, drawn as it reports.
    struct Switch {
        // The panel that is switched on before the report.
        bool inner;
        int reported;
        int deviceTurns;
        int chassisTurns;
    };
    // The steps run on one engine and build on each other. The device starts at 1; the cover
    // reporting 0 takes it to 0, the inner panel reporting 1 brings it back to 1, and the last two
    // switches, both reporting 1, leave it there. The chassis then differs by the panel alone: 1
    // on the cover, 0 on the inner one.
    for (const Switch& step : {Switch{false, 0, 0, 0}, Switch{true, 1, 1, 0}, Switch{false, 1, 1, 1},
                               Switch{true, 1, 1, 0}}) {
        // The panel goes on before its turns are reported, because the report is judged by the
        // panel shown at that moment.
        rig.backend->show(step.inner, *rig.backend->foldableScreens(), false);
        engine.turnsChanged(step.reported);
        EXPECT_EQ(engine.deviceTurns(), step.deviceTurns) << step.inner << " " << step.reported;
        EXPECT_EQ(engine.chassisTurns(std::nullopt), step.chassisTurns) << step.inner << " " << step.reported;
    }
}

TEST(SimulatorEngineTurns, WithoutAHingeAReportedTurnThatDisagreesForgetsTheDeviceTurns) {
    HostedEngine rig(SimulatorPlatform::iOS, "iPhone", {{30, 40}});
    auto& engine = *rig.engine;
    engine.turnsChanged(0);
    // The device's turns stay unknown after this report and the next, while the orientation's
    // turns follow what is reported.
    EXPECT_EQ(engine.deviceTurns(), std::nullopt);
    EXPECT_EQ(engine.screenKeptOn(), std::nullopt) << "no hinge";
    engine.turnsChanged(1);
    EXPECT_EQ(engine.deviceTurns(), std::nullopt);
    EXPECT_EQ(engine.orientationTurns(), 1);
    EXPECT_EQ(rig.engine->video()->quarterTurns(), 1) << "the surface turns the pictures";
}

TEST(SimulatorEngineTurns, APanelKeptOnAgainstTheHinge) {
    HostedEngine open(SimulatorPlatform::iOS, "iPhone", {{20, 30}, {30, 40}});
    EXPECT_EQ(open.engine->screenKeptOn(), std::nullopt) << "open at 180 with the inner panel";
    // Its inner panel is left black, which makes this one start closed.
    HostedEngine closed(SimulatorPlatform::iOS, "iPhone", {{20, 30}, {30, 40}}, false);
    EXPECT_EQ(closed.engine->screenKeptOn(), std::nullopt) << "closed at 0 with the cover panel";
    // Switches the panel and leaves the hinge at 0. A value comes back only where the two
    // disagree; in the two cases above they agree.
    closed.backend->show(true, *closed.backend->foldableScreens(), false);
    EXPECT_EQ(closed.engine->screenKeptOn(), "inner") << "the hinge calls for the cover";
}

TEST(SimulatorEngineScale, ATVsScaleComesFromItsPictureAndEachPlatformHasAFallback) {
    HostedEngine tv(SimulatorPlatform::tvOS, "Apple TV", {{3840, 2160}});
    // The display is already 3840 wide here, so its size alone doesn't give the scale.
    EXPECT_EQ(tv.engine->pointScale(), std::nullopt) << "before the first frame";
    // A frame of 1920 by 1080 gives 1 and one with both sides doubled gives 2, so the scale
    // follows the latest frame.
    tv.engine->video()->enqueue(PixelBufferPool::make(1920, 1080, pixelFormatBGRA)->take(), std::nullopt);
    EXPECT_EQ(tv.engine->pointScale(), 1);
    // The fallback is a fixed value for the platform, whatever the frame.
    EXPECT_EQ(tv.engine->defaultPointScale(), 1);
    tv.engine->video()->enqueue(PixelBufferPool::make(3840, 2160, pixelFormatBGRA)->take(), std::nullopt);
    EXPECT_EQ(tv.engine->pointScale(), 2);

    // The iPhone and the iPad share a platform and differ in scale, so the family counts as well.
    struct Case {
        SimulatorPlatform platform;
        const char* family;
        double scale;
    } cases[] = {{SimulatorPlatform::iOS, "iPhone", 3},
                 {SimulatorPlatform::iOS, "iPad", 2},
                 {SimulatorPlatform::watchOS, "Apple Watch", 2},
                 {SimulatorPlatform::visionOS, "Apple Vision", 2}};
    for (const auto& c : cases) {
        HostedEngine rig(c.platform, c.family, {{30, 40}});
        EXPECT_EQ(rig.engine->platform(), c.platform) << c.family;
        EXPECT_EQ(rig.engine->defaultPointScale(), c.scale) << c.family;
    }
}

TEST(SimulatorEngineTurns, MirrorPointsBecomeDigitizerPointsOfTheUnturnedScreen) {
    HostedEngine rig(SimulatorPlatform::iOS, "iPhone", {{30, 40}});
    // Places outside the picture are first brought back to its border: (1.2, -0.5) becomes (1, 0).
    // Then (x, y) becomes (y, 1 - x) for one turn, (1 - x, 1 - y) for two and (1 - y, x) for
    // three, so (0.25, 0.1) gives (0.1, 0.75), (0.75, 0.9) and (0.9, 0.25). The pairs are compared
    // exactly, which is why the last row spells out 1 - 0.999 as a double gives it.
    struct Case {
        int turns;
        NormalizedPoint mirror;
        std::pair<double, double> digitizer;
    } cases[] = {
        {0, {1.2, -0.5}, {1, 0}},
        {1, {0.25, 0.1}, {0.1, 0.75}},
        {2, {0.25, 0.1}, {0.75, 0.9}},
        {3, {0.25, 0.1}, {0.9, 0.25}},
        {1, {0.999, 0.5}, {0.5, 0.0010000000000000009}},
    };
    for (const auto& c : cases) {
        // The turns count once a frame was shown with them.
        rig.engine->video()->setQuarterTurns(c.turns);
        rig.engine->video()->enqueue(PixelBufferPool::make(40, 30, pixelFormatBGRA)->take(), std::nullopt);
        // Makes sure that the frame carries the turns, since the conversion goes by the frame
        // shown and not by the turns last set.
        ASSERT_EQ(rig.engine->video()->frameTurns(), c.turns);
        EXPECT_EQ(rig.engine->digitizerPoint(c.mirror), c.digitizer) << c.turns;
    }
}

}  // namespace
}  // namespace tolvane
