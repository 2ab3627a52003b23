#include <gtest/gtest.h>

#include <mutex>

#include "HostedSimulatorPlatform.h"
#include "LoggedErrors.h"
#include "ManualClockRunner.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/Offload.h"
#include "simulator/SimulatorDisplayInfo.h"
#include "simulator/SimulatorGazeClient.h"
#include "simulator/SimDisplay.h"

namespace tolvane {
namespace {

using priv::XpcValue;
using testing::HostedDisplay;
using testing::HostedSurface;

// What the back end told its owner, in order.
struct Told {
    std::mutex mutex;
    std::vector<std::pair<int, std::optional<double>>> frames;  // picture width, draw time
    std::vector<std::pair<int, bool>> panels;                    // picture width, inner
    std::vector<int> turns;
    std::vector<std::string> ended;

    SimulatorScreenEvents events(bool withPanels = true) {
        SimulatorScreenEvents e;
        e.frame = [this](std::shared_ptr<const PixelBuffer> b, std::optional<double> at) {
            std::lock_guard guard(mutex);
            frames.emplace_back(b->width, at);
        };
        if (withPanels)
            e.panel = [this](std::shared_ptr<const PixelBuffer> b, bool inner) {
                std::lock_guard guard(mutex);
                panels.emplace_back(b->width, inner);
            };
        e.orientation = [this](int t) {
            std::lock_guard guard(mutex);
            turns.push_back(t);
        };
        e.ended = [this](const std::string& why) {
            std::lock_guard guard(mutex);
            ended.push_back(why);
        };
        return e;
    }
    template <class F>
    auto read(F f) {
        std::lock_guard guard(mutex);
        return f();
    }
};

std::shared_ptr<HostedDisplay> display(testing::HostedSimulatorPlatform& platform, testing::HostedDevice& device,
                                       int width, int height, std::uint32_t screenID, bool content,
                                       std::uint32_t orientation = 1) {
    auto made = platform.addDisplay(device, width, height, 0, screenID);
    auto surface = std::static_pointer_cast<HostedSurface>(made->surface());
    surface->fill(0xFF000000);
    if (content) surface->setPixel(width - 1, height - 1, 0xFFFFFFFF);
    if (orientation != 1) {
        auto properties = *made->screenProperties();
        properties.uiOrientation = orientation;
        made->changeProperties(properties);
    }
    return made;
}

// The device's display-information service: it says `shown` is the active
// display, and counts the questions.
void answerActiveDisplay(testing::HostedDevice& device, std::atomic<std::int64_t>& shown, std::atomic<int>& queries) {
    device.addService(SimulatorDisplayInfo::service)->setAnswer([&](const XpcValue&, testing::HostedReply reply) {
        ++queries;
        auto display = XpcValue::dictionary({{"displayId", XpcValue::int64(shown)},
                                             {"active", XpcValue::boolean(true)},
                                             {"type", XpcValue::dictionary({{"integrated", XpcValue::dictionary()}})},
                                             {"currentOrientation", XpcValue::string("rot0")}});
        reply({priv::XpcEvent::message,
               XpcValue::dictionary({{"CoreDevice.output", XpcValue::dictionary({{"displays", XpcValue::array({display})}})}})});
    });
}

// CoreSimulator's queue has run everything given to it so far.
void drainCoreSimulator() {
    offload([] {});
}

struct BackendRig : testing::InstalledHostedPlatform {
    std::shared_ptr<testing::HostedDevice> hosted = platform->addDevice();
    std::string udid = hosted->udid().string();
    Told told;
    std::shared_ptr<CoreSimulatorBackend> backend = CoreSimulatorBackend::make(SimulatorPlatform::iOS);
    // The platform goes only after the back end's release has reached it.
    ~BackendRig() {
        backend->stop();
        drainCoreSimulator();
    }
};

TEST(CoreSimulatorBackendAttach, OnlyABootedSimulatorIsAttachedAndItsScreensNotReadOtherwise) {
    struct Case {
        const char* name;
        std::function<void(BackendRig&)> arrange;
    } cases[] = {
        {"creating", [](auto& r) { r.hosted->setState(0); }},
        {"shut down", [](auto& r) { r.hosted->setState(1); }},
        {"booting", [](auto& r) { r.hosted->setState(2); }},
        {"shutting down", [](auto& r) { r.hosted->setState(4); }},
        {"unknown", [](auto& r) { r.hosted->setState(9); }},
        {"raising", [](auto& r) { r.platform->faults.raise("state", priv::PlatformException("NSException", "x")); }},
    };
    for (const auto& c : cases) {
        BackendRig rig;
        display(*rig.platform, *rig.hosted, 8, 16, 1, true);
        c.arrange(rig);
        EXPECT_EQ(testing::errorMessage([&] { rig.backend->attach(rig.udid, rig.told.events()); }),
                  "The simulator isn't running")
            << c.name;
        EXPECT_EQ(rig.hosted->portReads(), 0) << c.name;
    }
    BackendRig rig;
    EXPECT_EQ(testing::errorMessage([&] { rig.backend->attach("0000", rig.told.events()); }), "No simulator 0000");
}

TEST(CoreSimulatorBackendAttach, WaitsForAScreenATenthOfASecondAtATime) {
    testing::ScopedManualClock clock;
    {
        BackendRig rig;
        display(*rig.platform, *rig.hosted, 8, 16, 1, true, 4);
        rig.hosted->showPortsAfter(4);
        testing::ManualClockRunner runner(clock.get());
        EXPECT_EQ(rig.backend->attach(rig.udid, rig.told.events()), 3) << "turns of the active display";
        EXPECT_EQ(rig.hosted->portReads(), 5);
        rig.backend->stop();
    }
    BackendRig rig;
    rig.hosted->showPortsAfter(1000);
    testing::ManualClockRunner runner(clock.get());
    EXPECT_EQ(testing::errorMessage([&] { rig.backend->attach(rig.udid, rig.told.events()); }),
              "The simulator has no screen yet");
    EXPECT_EQ(rig.hosted->portReads(), 100);
    EXPECT_EQ(runner.advanced(), std::chrono::milliseconds(9900));
}

TEST(CoreSimulatorBackendAttach, AFoldableStartsOpenOnlyWhenJustItsInnerScreenShows) {
    struct Case {
        bool coverContent, innerContent;
        bool open;
    } cases[] = {{false, true, true}, {true, true, false}, {false, false, false}, {true, false, false}};
    for (const auto& c : cases) {
        BackendRig rig;
        display(*rig.platform, *rig.hosted, 20, 30, 1, c.coverContent);
        auto inner = display(*rig.platform, *rig.hosted, 30, 40, 2, c.innerContent);
        rig.backend->attach(rig.udid, rig.told.events());
        EXPECT_EQ(rig.backend->showsInner(), c.open) << c.coverContent << c.innerContent;
        // Both panels' first pictures reach the panel handler; only the active one the mirror.
        ASSERT_TRUE(testing::waitUntil([&] { return rig.told.read([&] { return rig.told.panels.size() == 2; }); }));
        ASSERT_TRUE(testing::waitUntil([&] { return rig.told.read([&] { return rig.told.frames.size() == 1; }); }));
        EXPECT_EQ(rig.told.read([&] { return rig.told.frames[0].first; }), c.open ? 30 : 20);
        rig.backend->stop();
    }
}

TEST(CoreSimulatorBackendFeed, FramesReachTheMirrorAndPanelsTaggedByPanel) {
    BackendRig rig;
    auto cover = display(*rig.platform, *rig.hosted, 20, 30, 1, true);
    auto inner = display(*rig.platform, *rig.hosted, 30, 40, 2, false);
    rig.backend->attach(rig.udid, rig.told.events());  // closed: the cover is active
    auto panelsAre = [&](std::size_t n) {
        return testing::waitUntil([&] { return rig.told.read([&] { return rig.told.panels.size() == n; }); });
    };
    // One frame at a time, so that no two merge into one copy.
    ASSERT_TRUE(panelsAre(2));
    ASSERT_TRUE(testing::waitUntil([&] { return rig.told.read([&] { return rig.told.frames.size() == 1; }); }));
    EXPECT_EQ(rig.told.read([&] { return rig.told.frames[0].second; }), std::nullopt) << "a surface, not a frame";
    inner->drawFrame();
    ASSERT_TRUE(panelsAre(3));
    cover->drawFrame();
    ASSERT_TRUE(panelsAre(4));
    ASSERT_TRUE(testing::waitUntil([&] { return rig.told.read([&] { return rig.told.frames.size() == 2; }); }));
    rig.told.read([&] {
        EXPECT_EQ(rig.told.frames[1].first, 20) << "the inactive panel never reaches the mirror";
        EXPECT_TRUE(rig.told.frames[1].second) << "a drawn frame carries its time";
        for (auto [width, isInner] : rig.told.panels) EXPECT_EQ(isInner, width == 30);
    });
    rig.backend->stop();
    cover->drawFrame();
    rig.backend->redraw();
    drainCoreSimulator();
    EXPECT_TRUE(cover->registrations().empty());
    EXPECT_TRUE(inner->registrations().empty());
    EXPECT_EQ(rig.platform->set->handlers(), 0u);
    EXPECT_EQ(rig.told.read([&] { return rig.told.frames.size(); }), 2u) << "nothing after stop";
}

TEST(CoreSimulatorBackendFeed, APropertiesChangeOfTheInactivePanelIsKeptForItsSwitch) {
    BackendRig rig;
    display(*rig.platform, *rig.hosted, 20, 30, 1, true);
    auto inner = display(*rig.platform, *rig.hosted, 30, 40, 2, false);
    rig.backend->attach(rig.udid, rig.told.events());
    auto properties = *inner->screenProperties();
    properties.uiOrientation = 3;
    inner->changeProperties(properties);
    const auto foldable = *rig.backend->foldableScreens();
    EXPECT_TRUE(rig.backend->show(true, foldable, false));
    rig.told.read([&] { EXPECT_EQ(rig.told.turns, std::vector<int>{1}); });
    EXPECT_TRUE(rig.backend->showsInner());
    ASSERT_TRUE(testing::waitUntil(
        [&] { return rig.told.read([&] { return !rig.told.frames.empty() && rig.told.frames.back().first == 30; }); }))
        << "the new panel's picture at once";
    // A followed switch to the panel already shown, or without a foldable, changes nothing.
    EXPECT_FALSE(rig.backend->show(true, foldable, true));
    EXPECT_TRUE(rig.backend->show(true, foldable, false)) << "a switch the user asked for to the active panel";
    rig.told.read([&] { EXPECT_EQ(rig.told.turns, std::vector<int>{1}); });
    rig.backend->stop();
    EXPECT_FALSE(rig.backend->show(false, foldable, true));
}

TEST(CoreSimulatorBackendFeed, TheOrientationOfTheActiveDisplayTurnsTheMirror) {
    struct Case {
        std::uint32_t orientation;
        int turns;
    } cases[] = {{2, 2}, {3, 1}, {4, 3}, {1, 0}, {0, 0}, {7, 0}};
    for (const auto& c : cases) EXPECT_EQ(quarterTurnsOfScreenOrientation(c.orientation), c.turns) << c.orientation;

    BackendRig rig;
    auto only = display(*rig.platform, *rig.hosted, 20, 30, 1, true);
    EXPECT_EQ(rig.backend->attach(rig.udid, rig.told.events()), 0);
    for (std::uint32_t orientation : {4u, 4u, 2u, 1u}) {
        auto properties = *only->screenProperties();
        properties.uiOrientation = orientation;
        only->changeProperties(properties);
    }
    ASSERT_TRUE(testing::waitUntil([&] { return rig.told.read([&] { return rig.told.turns.size() == 3; }); }));
    rig.told.read([&] { EXPECT_EQ(rig.told.turns, (std::vector<int>{3, 2, 0})); });
    rig.backend->stop();
}

TEST(CoreSimulatorBackendState, AShutDownSimulatorEndsTheFeedOnEachNotification) {
    BackendRig rig;
    display(*rig.platform, *rig.hosted, 8, 16, 1, true);
    rig.backend->attach(rig.udid, rig.told.events());
    auto note = [&](const char* name) {
        rig.platform->set->post(XpcValue::dictionary({{"notification", XpcValue::string(name)}}));
    };
    note("device_state");  // still booted
    rig.hosted->setState(4);
    note("device_booted");  // not one of the watched names
    note("device_state");
    rig.hosted->setState(1);
    note("device_renamed");
    rig.platform->faults.raise("state", priv::PlatformException("NSException", "gone"));
    note("device_state");  // a state that can't be read says nothing
    rig.told.read([&] {
        EXPECT_EQ(rig.told.ended, (std::vector<std::string>{"The simulator shut down", "The simulator shut down"}));
    });
    rig.backend->stop();
}

TEST(CoreSimulatorBackendState, StopBeforeAttachingReleasesNothing) {
    BackendRig rig;
    rig.backend->stop();
    rig.backend->stop();
    drainCoreSimulator();
    EXPECT_EQ(rig.platform->faults.calls("unregisterScreenCallbacks"), 0);
    EXPECT_EQ(rig.platform->faults.calls("unregisterNotificationHandler"), 0);
    EXPECT_EQ(CoreSimulatorBackend::make(SimulatorPlatform::tvOS)->orientations(), std::vector<DeviceOrientation>{});
    EXPECT_EQ(CoreSimulatorBackend::make(SimulatorPlatform::visionOS)->orientations(), std::vector<DeviceOrientation>{});
    EXPECT_EQ(CoreSimulatorBackend::make(SimulatorPlatform::watchOS)->orientations().size(), 4u);
}

TEST(CoreSimulatorBackendFeed, AFailedRegistrationUndoesTheOnesBefore) {
    BackendRig rig;
    auto cover = display(*rig.platform, *rig.hosted, 20, 30, 1, true);
    auto inner = display(*rig.platform, *rig.hosted, 30, 40, 2, false);
    inner->refusesCallbacks = priv::PlatformException("NSException", "no more");
    EXPECT_EQ(testing::errorMessage([&] { rig.backend->attach(rig.udid, rig.told.events()); }),
              "CoreSimulator failed to watch the screen: no more");
    EXPECT_TRUE(cover->registrations().empty());
    rig.backend->stop();
}

// ---- Following a foldable's panels ---------------------------------------

TEST(CoreSimulatorBackendFollowing, TheMirrorFollowsThePanelTheSimulatorTurnsOn) {
    testing::ScopedManualClock clock;
    BackendRig rig;
    auto cover = display(*rig.platform, *rig.hosted, 20, 30, 1, false);
    auto inner = display(*rig.platform, *rig.hosted, 30, 40, 2, true);
    std::atomic<int> queries{0};
    std::atomic<std::int64_t> shown{2};
    answerActiveDisplay(*rig.hosted, shown, queries);
    rig.backend->attach(rig.udid, rig.told.events());
    ASSERT_TRUE(rig.backend->showsInner());
    testing::LoggedInfo logged;
    testing::ManualClockRunner runner(clock.get());

    // The simulator turns its cover on and its inner screen dark.
    auto coverSurface = std::make_shared<HostedSurface>(20, 30);
    coverSurface->setPixel(3, 3, 0xFFFFFFFF);
    cover->replaceSurface(coverSurface);
    inner->replaceSurface(std::make_shared<HostedSurface>(30, 40));
    cover->drawFrame();
    ASSERT_TRUE(testing::waitUntil([&] { return !logged.lines().empty(); }));
    EXPECT_FALSE(rig.backend->showsInner());
    EXPECT_EQ(logged.lines(), std::vector<std::string>{"simulator: its cover screen turned on: following it"});
    EXPECT_EQ(queries, 0) << "a dark panel needs no question";
    rig.backend->stop();
}

TEST(CoreSimulatorBackendFollowing, BothPanelsLitAskTheSimulatorOnlyWhileTheOtherDrewRecently) {
    testing::ScopedManualClock clock;
    BackendRig rig;
    display(*rig.platform, *rig.hosted, 20, 30, 1, true);
    auto inner = display(*rig.platform, *rig.hosted, 30, 40, 2, true);
    std::atomic<int> queries{0};
    std::atomic<std::int64_t> shown{1};
    answerActiveDisplay(*rig.hosted, shown, queries);
    rig.backend->attach(rig.udid, rig.told.events());  // both lit: starts closed on the cover
    ASSERT_FALSE(rig.backend->showsInner());
    testing::LoggedInfo logged;
    // The following loop sleeps; the inner panel draws, and a quick check
    // sleeps too. Both wake only 5 s later: too late to ask.
    ASSERT_TRUE(clock->waitForSleepers(1));
    inner->drawFrame();
    ASSERT_TRUE(clock->waitForSleepers(2));
    clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(clock->waitForSleepers(1)) << "the loop checked and sleeps again";
    EXPECT_EQ(queries, 0);
    EXPECT_FALSE(rig.backend->showsInner());

    // It draws again, and the simulator says it shows the inner panel.
    shown = 2;
    testing::ManualClockRunner runner(clock.get());
    ASSERT_TRUE(testing::waitUntil([&] {
        inner->drawFrame();
        return !logged.lines().empty();
    }));
    EXPECT_TRUE(rig.backend->showsInner());
    EXPECT_EQ(logged.lines(), std::vector<std::string>{"simulator: its inner screen turned on: following it"});
    rig.backend->stop();
}

TEST(CoreSimulatorBackendDisplayInfo, AsksTheSimulatorOnlyWhileAttached) {
    BackendRig rig;
    std::atomic<int> queries{0};
    std::atomic<std::int64_t> shown{5};
    EXPECT_EQ(testing::errorMessage([&] { rig.backend->displayInfo(); }), "Not connected to the simulator");
    display(*rig.platform, *rig.hosted, 20, 30, 1, true);
    rig.backend->attach(rig.udid, rig.told.events());
    EXPECT_EQ(testing::errorMessage([&] { rig.backend->displayInfo(); }),
              "The simulator doesn't offer " + std::string(SimulatorDisplayInfo::service));
    answerActiveDisplay(*rig.hosted, shown, queries);
    const auto info = rig.backend->displayInfo();
    EXPECT_EQ(info.activeDisplayID, 5);
    EXPECT_EQ(info.quarterTurns, 0);
    const auto request = rig.hosted->service(SimulatorDisplayInfo::service)->received().at(0);
    EXPECT_EQ(request["CoreDevice.deviceIdentifier"], XpcValue::string(rig.udid));

    rig.hosted->service(SimulatorDisplayInfo::service)->setAnswer([](const XpcValue&, testing::HostedReply reply) {
        reply({priv::XpcEvent::message, XpcValue::dictionary({{"CoreDevice.error", XpcValue::string("no")}})});
    });
    EXPECT_EQ(testing::errorMessage([&] { rig.backend->displayInfo(); }),
              "The simulator's display information came back empty");
    rig.backend->stop();
    EXPECT_EQ(testing::errorMessage([&] { rig.backend->displayInfo(); }), "Not connected to the simulator");
}

// ---- Input --------------------------------------------------------------

TEST(CoreSimulatorBackendInput, InputIsReadyOnlyAfterConnectingAndTargetsTheShownPanel) {
    testing::ScopedManualClock clock;
    BackendRig rig;
    auto digitizer = rig.hosted->addService(digitizerService);
    const SimulatorHIDEvent touch{SimulatorHIDEvent::Digitizer{0.5, 0.5}};
    EXPECT_EQ(testing::errorMessage([&] { rig.backend->connectInput(); }), "Not connected to the simulator");
    display(*rig.platform, *rig.hosted, 20, 30, 1, false);
    display(*rig.platform, *rig.hosted, 30, 40, 7, true);
    rig.backend->attach(rig.udid, rig.told.events());  // open on the inner panel, screen ID 7
    EXPECT_EQ(testing::errorMessage([&] { rig.backend->send(touch); }), "The simulator's input isn't ready yet");
    EXPECT_EQ(digitizer->received().size(), 0u);

    {
        // Only the connection's pauses pass: the panel checks stay asleep.
        testing::ManualClockRunner runner(clock.get());
        rig.backend->connectInput();
    }
    rig.backend->send(touch);
    EXPECT_EQ(digitizer->received().back(), touch.message(7, digitizerService));
    rig.backend->show(false, *rig.backend->foldableScreens(), false);
    rig.backend->send(touch);
    EXPECT_EQ(digitizer->received().back(), touch.message(0, digitizerService))
        << digitizer->received().back().description();
    EXPECT_EQ(testing::errorMessage([&] { rig.backend->send({SimulatorHIDEvent::Gaze{}}); }),
              "The simulator's input isn't ready yet");

    EXPECT_FALSE(rig.backend->inputClosed());
    rig.hosted->endConnections(digitizerService, priv::XpcEvent::connectionInvalid);
    ASSERT_TRUE(testing::waitUntil([&] {
        return testing::errorMessage([&] { rig.backend->send(touch); }) ==
               "The simulator's " + std::string(digitizerService) + " connection closed";
    }));
    EXPECT_TRUE(rig.backend->inputClosed());
    // Its owner hears of it as of a simulator that went, once.
    EXPECT_TRUE(testing::waitUntil([&] { return rig.told.read([&] { return !rig.told.ended.empty(); }); }));
    rig.told.read([&] {
        EXPECT_EQ(rig.told.ended, std::vector<std::string>{"The connection to the simulator closed"});
    });
    rig.backend->stop();
    EXPECT_FALSE(rig.backend->inputClosed());
    EXPECT_EQ(testing::errorMessage([&] { rig.backend->send(touch); }), "The simulator's input isn't ready yet");
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST(CoreSimulatorBackendInput, AHeadsetWithoutItsGazeClientStillTakesTouchesAndSaysWhyLooksFail) {
    testing::ScopedManualClock clock;
    const SimulatorHIDEvent touch{SimulatorHIDEvent::Digitizer{0.25, 0.75}};
    const SimulatorHIDEvent look{SimulatorHIDEvent::Gaze{{0.1f, 0.2f, -1, 0}, {0, 0, 0, 0}, true}};
    const std::string why =
        "Apple Vision Pro input needs Xcode's SimulatorKit: this Xcode's SimulatorKit has no SimDeviceLegacyHIDClient";
    for (bool kitHasClient : {false, true}) {
        BackendRig rig;
        rig.backend = CoreSimulatorBackend::make(SimulatorPlatform::visionOS);
        auto button = rig.hosted->addService(buttonService);
        rig.platform->kit.hasClientClass = kitHasClient;
        display(*rig.platform, *rig.hosted, 20, 30, 1, true);
        rig.backend->attach(rig.udid, rig.told.events());
        testing::LoggedErrors errors;
        {
            testing::ManualClockRunner runner(clock.get());
            rig.backend->connectInput();
        }
        rig.backend->send(touch);
        EXPECT_EQ(button->received().back(), touch.message(0, buttonService));
        if (!kitHasClient) {
            EXPECT_EQ(errors.lines(), std::vector<std::string>{"Apple Vision Pro simulator: no looks and pinches: " + why});
            EXPECT_EQ(testing::errorMessage([&] { rig.backend->send(look); }), why);
            EXPECT_EQ(testing::errorMessage([&] { rig.backend->gazeClient(); }), why);
            EXPECT_TRUE(rig.platform->kit.client->sent().empty());
            continue;
        }
        EXPECT_TRUE(errors.lines().empty());
        rig.backend->send(look);
        ASSERT_EQ(rig.platform->kit.client->sent().size(), 1u);
        EXPECT_EQ(rig.platform->kit.client->sent()[0].size(), SimulatorGazeClient::messageSize);
        EXPECT_EQ(rig.platform->kit.loadedPaths,
                  std::vector<std::string>{SimulatorGazeClient::simulatorKitPath(CoreSimulator::developerFolder())});
        rig.backend->stop();
        EXPECT_EQ(testing::errorMessage([&] { rig.backend->send(look); }), "The simulator's input isn't ready yet");
    }
}

}  // namespace
}  // namespace tolvane
