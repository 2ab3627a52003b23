#include "viewcapture/ViewHierarchyCapture.h"

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "media/FrameRotator.h"
#include "mirror/SampleBufferSurface.h"
#include "viewcapture/SimulatorApps.h"
#include "viewhierarchy/ViewDebugger.h"
#include "viewhierarchy/ViewHierarchyParser.h"

namespace tolvane::ViewHierarchyCapture {

namespace {

std::string unknownAppName() { return Localization::lookup("App"); }

}  // namespace

Failure Failure::appleAppInSimulator(const AgentText& reason) {
    constexpr const char* key =
        "The app in front can't be debugged, and the simulator's accessibility service didn't answer (%@).";
    return Failure(Kind::appleAppInSimulator,
                   AgentText(Localization::format(key, {reason.english}),
                             Localization::lookup(LocalizedString(key, {reason.localized}))));
}

std::string withoutFinalStop(std::string_view message) {
    auto clause = text::trimmed(message);
    while (true) {
        if (clause.ends_with(".")) {
            clause.pop_back();
        } else if (clause.ends_with("\u3002")) {
            clause.resize(clause.size() - std::string_view("\u3002").size());
        } else {
            return clause;
        }
    }
}

std::shared_ptr<const RGBAImage> screenPicture(DeviceEngine& engine) {
    auto surface = engine.surface();
    if (!surface) return nullptr;
    auto picture = surface->snapshot();
    if (!picture) return nullptr;
    if (auto* video = dynamic_cast<SampleBufferSurface*>(surface.get())) {
        const int turns = ((video->quarterTurns() - video->frameTurns()) % 4 + 4) % 4;
        if (turns != 0) {
            if (auto turned = rotatedImage(picture, turns)) return turned;
        }
    }
    return picture;
}

ViewHierarchySnapshot captureRunningApps(DeviceEngine& engine, const std::exception& reason, bool pictures,
                                         const Progress& progress) {
    const auto apps = SimulatorApps::running(engine.device().udid);
    try {
        if (apps.empty()) throw ViewDebugger::Failure::notInFront();
        auto composite = screenPicture(engine);
        std::vector<int> pids;
        for (const auto& app : apps) pids.push_back(static_cast<int>(app.pid));
        auto capture = ViewDebugger::capture(ViewDebugger::Target::simulator(), pids, pictures, std::nullopt,
                                             [&](const ViewDebugger::Stage& stage) {
                                                 if (progress) progress(stage.message());
                                             });
        const SimulatorApps::App* found = nullptr;
        for (const auto& app : apps) {
            if (app.pid == capture.pid) found = &app;
        }
        if (progress) progress(Localization::lookup("Building the 3D view…"));
        ViewHierarchyParser::Context context{engine.device().name, found ? found->name : unknownAppName(),
                                             found ? std::optional(found->bundleID) : std::nullopt, capture.pid};
        auto snapshot =
            ViewHierarchyParser::parse(capture.hierarchy, capture.snapshots, composite, capture.undrawn, context);
        snapshot.noteTexts.insert(snapshot.noteTexts.end(), capture.notes.begin(), capture.notes.end());
        return snapshot;
    } catch (const ViewDebugger::Failure& failure) {
        if (failure.kind() != ViewDebugger::Failure::Kind::notInFront) throw;
        throw Failure::appleAppInSimulator(
            AgentText(withoutFinalStop(reason.what()), withoutFinalStop(displayDescription(reason))));
    }
}

}  // namespace tolvane::ViewHierarchyCapture
