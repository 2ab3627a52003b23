// The routing rules of the windows' device areas, as plain rules over the
// model's values: which view the main window's detail column shows for the
// selection and the selected device's state, with its derived flags, and
// which content a device window shows for its device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/DetailRoute.h"

using namespace tolvane;
using namespace tolvane::DetailRoute;

namespace {

// The flags are told apart by position alone. The rows below differ in one place each: the first
// is true for the simulators, the second false when shut down, the third false for a phone not yet
// identified, the fourth true for the watch.
constexpr RecordFacts bootedSimulator{true, true, true, false};
constexpr RecordFacts shutDownSimulator{true, false, true, false};
constexpr RecordFacts readyPhone{false, true, true, false};
constexpr RecordFacts unknownPhone{false, true, false, false};
constexpr RecordFacts watch{false, true, true, true};

// The starting point of nearly every row: a selected device with its record, and all else at its
// default. A case then sets just the flags it is about.
MainFacts selecting(RecordFacts record) {
    MainFacts facts;
    facts.selected = "UDID-1";
    facts.record = record;
    return facts;
}

// Sets the session's entry and the session together, as a running mirror has both. The facts are
// taken by value, so the caller's own stay as they were.
MainFacts withSession(MainFacts facts, bool waiting = false) {
    facts.selectedHasSessionEntry = true;
    facts.selectedSession = true;
    facts.waitingForFirstPicture = waiting;
    return facts;
}

}  // namespace

// Most of these facts satisfy several rules at once, so the table fixes the order of the rules and
// not just their outcomes. Moving one rule ahead of another should break a row here.
TEST(DetailRouteTests, TheMainWindowShowsTheFirstViewWhoseRuleApplies) {
    struct Case {
        const char* what;
        MainFacts facts;
        Detail detail;
    };
    // Has a session and a connection stage besides the canvas, so the canvas has to win over both.
    auto canvas = withSession(selecting(readyPhone));
    canvas.showsCanvas = true;
    canvas.connectionStage = true;
    // The session would ask for the device detail and the stage for the guide; being detached
    // comes before either.
    auto detachedWithSession = withSession(selecting(readyPhone));
    detachedWithSession.selectedDetached = true;
    detachedWithSession.connectionStage = true;
    // A device still being created has no record yet, so the creation job has to be looked at
    // before the record. It also beats the connection stage.
    auto creating = selecting(bootedSimulator);
    creating.record.reset();
    creating.creationJob = true;
    creating.connectionStage = true;
    // Without the stage the same phone gives "connecting", as a later row shows.
    auto guide = selecting(unknownPhone);
    guide.connectionStage = true;
    // With its record this waiting session gives the start view. Without a record nothing says
    // that the device is virtual, so the detail view is shown.
    auto waitingNoRecord = withSession(selecting(bootedSimulator), true);
    waitingNoRecord.record.reset();
    auto stoppedOnAuto = selecting(readyPhone);
    stoppedOnAuto.stopped = true;
    stoppedOnAuto.autoMirror = true;
    // Being shut down is weighed before being stopped: the user gets the start view here, while a
    // booted simulator that was stopped gets "view screen".
    auto shutDownStopped = selecting(shutDownSimulator);
    shutDownStopped.stopped = true;
    // These three simulators separate the flags: Auto Mirror or a request is enough for the start
    // view, but a stop outweighs Auto Mirror.
    auto bootedStoppedOnAuto = selecting(bootedSimulator);
    bootedStoppedOnAuto.stopped = true;
    bootedStoppedOnAuto.autoMirror = true;
    auto bootedAuto = selecting(bootedSimulator);
    bootedAuto.autoMirror = true;
    auto bootedRequested = selecting(bootedSimulator);
    bootedRequested.requested = true;
    auto withIssue = selecting(readyPhone);
    withIssue.hasIssue = true;
    // A request changes a watch from "view screen" to "connecting", where a booted simulator would
    // go to the start view.
    auto watchRequested = selecting(watch);
    watchRequested.requested = true;
    // A UDID without a record ends in the same empty view as no selection at all.
    auto unknownSelection = selecting(readyPhone);
    unknownSelection.record.reset();

    const std::vector<Case> cases = {
        {"the canvas, whatever is selected", canvas, Detail::canvas},
        {"a device in its own window, even with a session", detachedWithSession, Detail::detached},
        {"an emulator being created", creating, Detail::emulatorDownload},
        {"a stage of the connection guide", guide, Detail::guide},
        {"a virtual device's session before its first picture", withSession(selecting(bootedSimulator), true),
         Detail::startView},
        {"a session with its picture", withSession(selecting(bootedSimulator)), Detail::deviceDetail},
        {"a waiting session of a device the registry doesn't list", waitingNoRecord, Detail::deviceDetail},
        {"a shut-down simulator", selecting(shutDownSimulator), Detail::startView},
        {"a shut-down simulator the user stopped", shutDownStopped, Detail::startView},
        {"a device the user stopped, though Auto Mirror is on", stoppedOnAuto, Detail::viewScreen},
        {"a booted simulator the user stopped, though Auto Mirror is on", bootedStoppedOnAuto, Detail::viewScreen},
        {"a booted simulator with Auto Mirror off", selecting(bootedSimulator), Detail::viewScreen},
        {"a booted simulator with Auto Mirror on", bootedAuto, Detail::startView},
        {"a booted simulator whose mirror was asked for", bootedRequested, Detail::startView},
        {"a device still being identified", selecting(unknownPhone), Detail::connecting},
        {"a device with an issue", withIssue, Detail::issue},
        {"a watch whose mirror was asked for", watchRequested, Detail::connecting},
        {"a watch otherwise", selecting(watch), Detail::viewScreen},
        {"a ready phone", selecting(readyPhone), Detail::viewScreen},
        {"a UDID the registry doesn't know", unknownSelection, Detail::empty},
        {"no selection", MainFacts{}, Detail::empty},
    };
    for (const auto& c : cases) EXPECT_EQ(mainDetail(c.facts), c.detail) << c.what;
}

// The four flags are derived from the same facts as the view, so this table guards the
// combinations: banners, for instance, are off wherever the mirror is on.
TEST(DetailRouteTests, TheMainWindowsFlagsFollowTheSelectedSession) {
    struct Case {
        const char* what;
        MainFacts facts;
        bool sessionDetail, mirror, guide, banners;
    };
    // The canvas turns on the first two flags without any session, and it hides the guide although
    // a stage is set.
    auto canvas = selecting(unknownPhone);
    canvas.showsCanvas = true;
    canvas.connectionStage = true;
    auto detached = withSession(selecting(readyPhone));
    detached.selectedDetached = true;
    detached.connectionStage = true;
    // A celebrated device has a session, yet its mirror stays hidden and the banners are shown;
    // compare the row of the plain mirrored device.
    auto celebrating = withSession(selecting(readyPhone));
    celebrating.selectedCelebrating = true;
    auto guide = selecting(unknownPhone);
    guide.connectionStage = true;
    // Dropping the record turns the waiting row around: the mirror is shown and the banners go,
    // because no start view takes the picture's place.
    auto waitingNoRecord = withSession(selecting(bootedSimulator), true);
    waitingNoRecord.record.reset();

    const std::vector<Case> cases = {
        {"the canvas: no toggle in the toolbar, nothing over the detail, no guide", canvas, true, true, false, false},
        {"a detached device: the toolbar toggle, no banners, no guide", detached, false, false, false, false},
        {"the celebrated device", celebrating, false, false, false, true},
        {"a mirrored device", withSession(selecting(readyPhone)), true, true, false, false},
        {"a session waiting for its first picture: banners over the start view",
         withSession(selecting(bootedSimulator), true), true, false, false, true},
        {"a waiting session of an unlisted device shows its mirror", waitingNoRecord, true, true, false, false},
        {"the guide", guide, false, false, true, true},
        {"nothing selected", MainFacts{}, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(showsSessionDetail(c.facts), c.sessionDetail) << c.what;
        EXPECT_EQ(showsMirror(c.facts), c.mirror) << c.what;
        EXPECT_EQ(showsGuide(c.facts), c.guide) << c.what;
        EXPECT_EQ(showsBanners(c.facts), c.banners) << c.what;
    }
}

// A device window has its own order of rules. Where the main window would pick a view for a device
// that is to be mirrored, this one answers openSession.
TEST(DetailRouteTests, ADeviceWindowShowsWhatItsDevicesStateCallsFor) {
    struct Case {
        const char* what;
        WindowFacts facts;
        WindowContent content;
    };
    // Passing nullopt makes a device without a record. The next case adds the removed flag to
    // that, which is all that separates "removed" from "disconnected".
    auto facts = [](std::optional<RecordFacts> record) {
        WindowFacts made;
        made.record = record;
        return made;
    };
    auto removed = facts(std::nullopt);
    removed.removed = true;
    // An existing session wins over the stop, so the window goes on showing the device.
    auto sessionWhileStopped = facts(readyPhone);
    sessionWhileStopped.hasSession = true;
    sessionWhileStopped.stopped = true;
    auto shutDownStopped = facts(shutDownSimulator);
    shutDownStopped.stopped = true;
    // Auto Mirror is on here and in the next two cases to prove that a stop, a missing
    // identification and an issue each keep the session from being opened.
    auto stopped = facts(bootedSimulator);
    stopped.stopped = true;
    stopped.autoMirror = true;
    auto unknownOnAuto = facts(unknownPhone);
    unknownOnAuto.autoMirror = true;
    auto issue = facts(readyPhone);
    issue.hasIssue = true;
    issue.autoMirror = true;
    // This and the next case show that either wish alone opens the session; the ready phone with
    // neither stays at "view screen".
    auto automatic = facts(readyPhone);
    automatic.autoMirror = true;
    auto requested = facts(bootedSimulator);
    requested.requested = true;

    const std::vector<Case> cases = {
        {"a removed device", removed, WindowContent::removed},
        {"a device gone from the registry", facts(std::nullopt), WindowContent::disconnected},
        {"a session, even of a stopped device", sessionWhileStopped, WindowContent::deviceDetail},
        {"a shut-down simulator, even when stopped", shutDownStopped, WindowContent::startView},
        {"a stopped device", stopped, WindowContent::viewScreen},
        {"a device still being identified", unknownOnAuto, WindowContent::connecting},
        {"a device with an issue", issue, WindowContent::issue},
        {"Auto Mirror off and nothing asked", facts(readyPhone), WindowContent::viewScreen},
        {"Auto Mirror on", automatic, WindowContent::openSession},
        {"its mirror asked for", requested, WindowContent::openSession},
    };
    for (const auto& c : cases) EXPECT_EQ(windowContent(c.facts), c.content) << c.what;
}
