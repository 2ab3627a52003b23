/*
 * Chooses a view in two steps: a read() overload copies what matters from the model into a plain
 * struct, and the rules then work on that struct alone. Each rule that names a view returns at its
 * first match, so the order of its tests is the priority between states that hold at once. Moving
 * a test changes what the user sees.
 */
#include "shell/DetailRoute.h"

#include "android/AndroidEmulatorCreator.h"
#include "appmodel/AppModel.h"
#include "appmodel/ConnectionGuideService.h"
#include "appmodel/ConnectionStage.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/EmulatorCreationService.h"
#include "devices/DeviceRecord.h"
#include "foundation/DeviceIdentifier.h"
#include "registry/DeviceRegistry.h"

namespace tolvane::DetailRoute {

RecordFacts factsOf(const DeviceRecord& record) {
    return {record.isVirtual(), record.isConnected(), record.isKnown(), record.isWatch() || record.isTV()};
}

MainFacts read(const AppModel& model) {
    MainFacts facts;
    facts.showsCanvas = model.showsCanvas().get();
    facts.selected = model.selectedUDID().get();
    facts.autoMirror = model.autoMirror().get();
    facts.connectionStage = model.connectionGuide().stage().has_value();
    const auto session = model.selectedSession();
    facts.selectedSession = session != nullptr;
    facts.waitingForFirstPicture = session && session->isWaitingForFirstPicture();
    // With nothing selected, the facts below keep their defaults, false and no record. The session
    // facts are already filled in by now, so a rule can't take a session to mean a selection.
    if (!facts.selected) return facts;
    const auto& udid = *facts.selected;
    facts.selectedDetached = model.detachedUDIDs.count(udid) > 0;
    facts.selectedHasSessionEntry = model.sessions().count(udid) > 0;
    facts.selectedCelebrating = model.connectionGuide().celebratingUDID().get() == udid;
    const auto& creator = model.emulatorCreation().creator;
    facts.creationJob = creator && creator->job(udid).has_value();
    facts.stopped = model.stoppedUDIDs().get().count(udid) > 0;
    facts.requested = model.mirrorRequested().get().count(udid) > 0;
    if (const auto record = model.registry()->device(udid)) {
        facts.record = factsOf(*record);
        facts.hasIssue = model.issue(*record).has_value();
    }
    return facts;
}

bool showsSessionDetail(const MainFacts& facts) {
    if (facts.showsCanvas) return true;
    return facts.selected && facts.selectedHasSessionEntry && !facts.selectedDetached && !facts.selectedCelebrating;
}

bool showsMirror(const MainFacts& facts) {
    if (facts.showsCanvas) return true;
    // Agrees with mainDetail(): a session waiting for its first picture gives way to the start
    // view only if the device has a record. Waiting with a record gives false here and startView
    // there; waiting without one gives true and deviceDetail.
    return showsSessionDetail(facts) && facts.selectedSession && (!facts.record || !facts.waitingForFirstPicture);
}

bool showsGuide(const MainFacts& facts) {
    if (facts.showsCanvas || (facts.selected && facts.selectedDetached)) return false;
    return facts.connectionStage;
}

bool showsBanners(const MainFacts& facts) {
    // A selected device still waiting for its first picture counts as without a mirror, so its
    // banners show.
    return facts.selected && !showsMirror(facts) && !facts.selectedDetached;
}

Detail mainDetail(const MainFacts& facts) {
    if (facts.showsCanvas) return Detail::canvas;
    if (facts.selected && facts.selectedDetached) return Detail::detached;
    if (facts.selected && facts.creationJob) return Detail::emulatorDownload;
    if (facts.connectionStage) return Detail::guide;
    if (facts.selectedSession && facts.selected && facts.record && facts.waitingForFirstPicture)
        return Detail::startView;
    if (facts.selectedSession) return Detail::deviceDetail;
    if (facts.selected && facts.record) {
        const auto& record = *facts.record;
        const bool mirrorsByItself = facts.autoMirror || facts.requested;
        // Tested before the stopped state: a virtual device that isn't running gets its start view
        // even if it is also in the stopped set.
        if (record.isVirtual && !record.isConnected) return Detail::startView;
        // Stopping outranks automatic mirroring: a running emulator with autoMirror on and stopped
        // set gets viewScreen, not startView.
        if (facts.stopped) return Detail::viewScreen;
        if (record.isVirtual && mirrorsByItself) return Detail::startView;
        if (!record.isKnown) return Detail::connecting;
        if (facts.hasIssue) return Detail::issue;
        // A known watch without an issue shows connecting when autoMirror is on, and viewScreen
        // when it is off and nothing was requested. A phone in the same state falls through to
        // viewScreen either way.
        if (record.isWatchOrTV && mirrorsByItself) return Detail::connecting;
        return Detail::viewScreen;
    }
    return Detail::empty;
}

WindowFacts read(const AppModel& model, const std::string& udid) {
    WindowFacts facts;
    facts.hasSession = model.sessions().count(udid) > 0;
    facts.stopped = model.stoppedUDIDs().get().count(udid) > 0;
    facts.autoMirror = model.autoMirror().get();
    facts.requested = model.mirrorRequested().get().count(udid) > 0;
    if (const auto record = model.registry()->device(udid)) {
        facts.record = factsOf(*record);
        facts.hasIssue = model.issue(*record).has_value();
    } else {
        // Looked up only without a record, so removed stays false for a device the registry still
        // holds. Comparing as DeviceIdentifier rather than as strings lets the letter case differ.
        const DeviceIdentifier device(udid);
        for (const auto& removed : model.registry()->removedDevices())
            if (removed.udid == device) facts.removed = true;
    }
    return facts;
}

WindowContent windowContent(const WindowFacts& facts) {
    // The record is tested before the session, so a device that has left the registry shows
    // removed or disconnected even if a session remains. mainDetail() differs: there a selected
    // session can show without a record.
    if (!facts.record) return facts.removed ? WindowContent::removed : WindowContent::disconnected;
    const auto& record = *facts.record;
    if (facts.hasSession) return WindowContent::deviceDetail;
    if (record.isVirtual && !record.isConnected) return WindowContent::startView;
    if (facts.stopped) return WindowContent::viewScreen;
    if (!record.isKnown) return WindowContent::connecting;
    if (facts.hasIssue) return WindowContent::issue;
    if (!facts.autoMirror && !facts.requested) return WindowContent::viewScreen;
    // Reached only by a known device without a session, stopped mark or issue, once autoMirror or
    // a request calls for mirroring. A running emulator gets here too, where mainDetail() would
    // give startView.
    return WindowContent::openSession;
}

}  // namespace tolvane::DetailRoute
