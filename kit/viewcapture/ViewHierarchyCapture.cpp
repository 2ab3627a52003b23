/*
 * Captures the views of the app in front through the debugger, and builds a snapshot from the
 * accessibility tree and a screenshot when the debugger can't read them. capture() picks the flow
 * by engine kind. The simulator and device flows first read the accessibility tree to learn the
 * front process. If that read fails, a substitute flow hands the debugger the pids of the running
 * apps and names the snapshot after the one it answers for. A note, at times with a tip, travels
 * in the snapshot to say why only accessibility elements show.
 */
#include "viewcapture/ViewHierarchyCapture.h"

#include <utility>
#include <variant>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Json.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "logging/Log.h"
#include "media/FrameRotator.h"
#include "media/ImageEncoding.h"
#include "mirror/SampleBufferSurface.h"
#include "viewcapture/SimulatorApps.h"
#include "viewhierarchy/AccessibilitySnapshot.h"
#include "viewhierarchy/ViewDebugger.h"
#include "viewhierarchy/ViewHierarchyParser.h"
#include "xcode/DeviceCtl.h"

namespace tolvane::ViewHierarchyCapture {

namespace {

std::string unknownAppName() { return Localization::lookup("App"); }

void report(const Progress& progress, const char* text) {
    if (progress) progress(Localization::lookup(text));
}

// The text without any of the endings at its end, repeatedly, after
// trimming white space.
std::string withoutEndings(std::string_view message, std::initializer_list<std::string_view> endings) {
    auto clause = text::trimmed(message);
    // Passes repeat until one cuts nothing, so mixed endings go in any order: with "." and "…",
    // "Timed out.…." loses "." and "…" in the first pass, "." in the second, and the third ends
    // the loop. The endings must not be empty, because an empty one matches each time and the loop
    // would not finish.
    for (bool cut = true; cut;) {
        cut = false;
        for (auto ending : endings) {
            if (clause.ends_with(ending)) {
                clause.resize(clause.size() - ending.size());
                cut = true;
            }
        }
    }
    return clause;
}

AgentText fixedNote(const char* text) { return AgentText(LocalizedString(text)); }

// A sentence around another text, each language around its own form.
AgentText noteAround(const char* pattern, const AgentText& detail) {
    // The pattern is filled twice, so the English text holds the English detail and the translated
    // text the translated one.
    return AgentText(Localization::format(pattern, {detail.english}),
                     Localization::lookup(LocalizedString(pattern, {detail.localized})));
}

AgentText readFailureNote(const std::exception& error) {
    // reason() takes the stop off the error's text because it lands inside parentheses: "Timed
    // out." reads "(Timed out)".
    return noteAround("Couldn't read the views (%@), so only accessibility elements show.",
                      AgentText(reason(error.what()), reason(displayDescription(error))));
}

// The first node that is an app: one with a process, or an "Application".
const AccessibilityTree::Node* appInFront(const AccessibilityTree& tree) {
    // The answer points into `tree`, which must outlive it. A node of type "Application" counts
    // even without a process, so callers still have to test `pid`.
    for (const auto& node : tree.nodes) {
        if (node.pid || node.type == "Application") return &node;
    }
    return nullptr;
}

// An error becomes none, which the callers treat as one more case of the verdict instead of ending
// the capture.
std::optional<std::string> processPathOf(DeviceEngine& engine, std::int64_t pid) {
    try {
        return engine.processPath(pid);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ViewDebugger::Progress stagesTo(const Progress& progress) {
    // Holds its own copy of the progress function, so the result doesn't depend on the argument's
    // lifetime.
    return [progress](const ViewDebugger::Stage& stage) {
        if (progress) progress(stage.message());
    };
}

// The debugger's answers as a snapshot, named after the app when the
// debugger read the process asked for.
ViewHierarchySnapshot parsed(const ViewDebugger::Capture& capture, const std::shared_ptr<const RGBAImage>& composite,
                             ViewHierarchyParser::Context context, const Progress& progress) {
    report(progress, "Building the 3D view…");
    auto snapshot = ViewHierarchyParser::parse(capture.hierarchy, capture.snapshots, composite, capture.undrawn, context);
    // The debugger's own notes go after those the parser has put in.
    snapshot.noteTexts.insert(snapshot.noteTexts.end(), capture.notes.begin(), capture.notes.end());
    return snapshot;
}

// What a capture does when the tree that names the app in front can't be
// read: it lists the apps that run instead, from that failure.
using WithoutTree = ViewHierarchySnapshot (*)(DeviceEngine&, const std::exception&, bool, const Progress&);

// The tree that names the app in front, or the capture without it.
std::variant<AccessibilityTree, ViewHierarchySnapshot> frontTree(DeviceEngine& engine, bool pictures,
                                                                 const Progress& progress, WithoutTree without) {
    report(progress, "Finding the app in front…");
    try {
        return engine.accessibilityTree(true);
    } catch (const std::exception& error) {
        // Called inside the handler, so the error is still alive while the substitute flow quotes
        // it. What that flow throws goes straight to the caller.
        return without(engine, error, pictures, progress);
    }
}

ViewHierarchySnapshot captureSimulator(DeviceEngine& engine, bool pictures, const Progress& progress) {
    const auto device = engine.device();
    auto read = frontTree(engine, pictures, progress, captureRunningApps);
    // A snapshot in the variant means the substitute flow has already done the whole capture.
    if (auto* without = std::get_if<ViewHierarchySnapshot>(&read)) return std::move(*without);
    const auto& tree = std::get<AccessibilityTree>(read);
    const auto* front = appInFront(tree);
    // A tree that was read but names no process is handled like a failed read. The made-up error
    // supplies the reason, which can end up in the message as "(it named no app in front)".
    if (!front || !front->pid)
        return captureRunningApps(engine, TolvaneError(AgentText(LocalizedString("it named no app in front"))),
                                  pictures, progress);

    const auto path = processPathOf(engine, *front->pid);
    auto verdict = SimulatorApps::frontApp(*front->pid, front->label, path);
    AgentText note;
    std::optional<std::string> tip;
    if (auto* app = std::get_if<SimulatorApps::App>(&verdict)) {
        try {
            // This picture may be null and is passed on as it is. The accessibility snapshot
            // further down throws without one.
            auto composite = screenPicture(engine);
            auto capture = ViewDebugger::capture(ViewDebugger::Target::simulator(), static_cast<int>(app->pid),
                                                 pictures, std::nullopt, stagesTo(progress));
            // The debugger may answer for another process than the one asked for. If 812 was asked
            // and 815 answers, the app's name and bundle id would be wrong, so the snapshot gets
            // the general name, no bundle id and pid 815.
            const bool same = capture.pid == app->pid;
            return parsed(capture, composite,
                          {device.name, same ? app->name : unknownAppName(),
                           same ? std::optional(app->bundleID) : std::nullopt, capture.pid},
                          progress);
        } catch (const CancellationError&) {
            // This handler stands before the one for std::exception. Otherwise a cancelled capture
            // could be taken for a failed read and go on to build the accessibility snapshot.
            throw CancellationError();
        } catch (const std::exception& error) {
            // The error ends here: the note is set and control runs on to the accessibility
            // snapshot below.
            note = readFailureNote(error);
        }
    } else {
        note = std::get<AgentText>(verdict);
        // Without a path the verdict is just that the app is unknown, so the tip about Debug
        // builds is left out.
        if (path) tip = debugBuildTip();
    }

    report(progress, "Building the 3D view…");
    auto picture = screenPicture(engine);
    if (!picture) throw noScreenshot(device.name);
    auto snapshot = AccessibilitySnapshot::build(tree, picture, device.name, {note}, std::nullopt);
    snapshot.tip = tip;
    return snapshot;
}

// A real device whose accessibility service doesn't answer: the debugger
// is handed every process of the development apps that run, and keeps the
// one in front.
ViewHierarchySnapshot captureDeviceApps(DeviceEngine& engine, const std::exception& because, bool pictures,
                                        const Progress& progress) {
    const auto device = engine.device();
    auto developerApps = [](std::vector<DeviceCtl::AppInfo> apps) {
        std::erase_if(apps, [](const DeviceCtl::AppInfo& app) { return !app.isDeveloperApp; });
        return apps;
    };
    std::vector<DeviceCtl::AppInfo> apps;
    try {
        apps = developerApps(DeviceCtl::apps(device.udid.text()));
    } catch (const std::exception&) {
    }
    // The engine's list is asked when the first one failed or held no development app. Errors of
    // both are dropped, since an empty list leads to the "no development app is running" failure
    // below.
    if (apps.empty()) {
        try {
            apps = developerApps(engine.listApps(false));
        } catch (const std::exception&) {
        }
    }
    std::vector<DeviceCtl::ProcessInfo> processes;
    try {
        processes = DeviceCtl::processes(device.udid.text());
    } catch (const std::exception&) {
    }

    // The pairs point into `apps`, which must not change from here on.
    std::vector<std::pair<std::int64_t, const DeviceCtl::AppInfo*>> matches;
    for (const auto& process : processes) {
        for (const auto& app : apps) {
            if (!app.path) continue;
            // The app's path may be a URL; when urlPath() has no answer, the text is compared as
            // it stands.
            const auto bundle = DeviceCtl::urlPath(*app.path).value_or(*app.path);
            // A prefix match also takes the helpers and extensions inside the bundle: for
            // "/x/Demo.app/", both "/x/Demo.app/Demo" and "/x/Demo.app/PlugIns/W.appex/W" match.
            // The first matching app wins, so a process is entered once.
            if (process.executable.starts_with(bundle)) {
                matches.emplace_back(process.pid, &app);
                break;
            }
        }
    }
    const std::string description = because.what();
    if (matches.empty())
        throw Failure::failed(AgentText(LocalizedString(
            "Couldn't tell which app is in front (%@), and no development app is running. Restarting %@ brings its "
            "accessibility service back.",
            {description, device.name})));
    // Higher pids go first, so 455, 1020, 812 are handed over as 1020, 812, 455. No start times
    // are read in this flow.
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    auto composite = screenPicture(engine);
    std::vector<int> pids;
    for (const auto& match : matches) pids.push_back(static_cast<int>(match.first));
    ViewDebugger::Capture capture;
    try {
        capture = ViewDebugger::capture(ViewDebugger::Target::device(device.udid), pids, pictures,
                                        std::nullopt, stagesTo(progress));
    } catch (const ViewDebugger::Failure& failure) {
        // Just this kind is reworded, because it means that none of the pids offered belongs to
        // the app in front. Other kinds go to the caller unchanged.
        if (failure.kind() != ViewDebugger::Failure::Kind::notInFront) throw;
        throw Failure::failed(AgentText(LocalizedString(
            "The app in front isn't a development build, and %@'s accessibility service isn't answering (%@). "
            "Restart %@ to inspect it.",
            {device.name, description, device.name})));
    }
    // Stays null when the debugger answers with a pid that isn't among the matches; the snapshot
    // then has the general name and no bundle id.
    const DeviceCtl::AppInfo* found = nullptr;
    for (const auto& match : matches) {
        if (match.first == capture.pid) {
            found = match.second;
            break;
        }
    }
    return parsed(capture, composite,
                  {device.name, found ? found->name : unknownAppName(),
                   found ? std::optional(found->bundleID) : std::nullopt, capture.pid},
                  progress);
}

// The debugger is tried when the app in front has a process that doesn't look like the Home
// Screen. In the other cases, and when the debugger fails without a cancellation, a note is set
// and the flow ends in the accessibility snapshot. With no app in front at all it throws.
ViewHierarchySnapshot captureDevice(DeviceEngine& engine, bool pictures, const Progress& progress) {
    const auto device = engine.device();
    auto read = frontTree(engine, pictures, progress, captureDeviceApps);
    if (auto* without = std::get_if<ViewHierarchySnapshot>(&read)) return std::move(*without);
    const auto& tree = std::get<AccessibilityTree>(read);
    const auto* front = appInFront(tree);
    if (!front) throw Failure::noApp(AgentText(LocalizedString("No app is in front on %@.", {device.name})));
    // An empty label counts as none, here and in the Home Screen test below.
    const bool labelled = front->label && !front->label->empty();
    // The tree gives a label and a process but no bundle id, so that field stays empty on this
    // path.
    const ViewHierarchyParser::Context context{device.name, labelled ? *front->label : unknownAppName(), std::nullopt,
                                               front->pid};
    const auto homeScreen = fixedNote("The Home Screen can't be debugged, so only accessibility elements show.");

    AgentText note;
    std::optional<std::string> tip;
    bool debug = false;
    if (!front->pid) {
        if (labelled) {
            note = fixedNote("Couldn't tell which process the app in front is, so only accessibility elements show.");
        } else {
            note = homeScreen;
            tip = debugBuildTip();
        }
    } else {
        const auto path = processPathOf(engine, *front->pid);
        // Two signs stand for the Home Screen: a program inside SpringBoard.app, or neither a path
        // nor a label. A labelled app whose path can't be read still goes to the debugger, and a
        // failure there supplies the note.
        if ((path && path->find("/SpringBoard.app/") != std::string::npos) || (!path && !labelled)) {
            note = homeScreen;
            tip = debugBuildTip();
        } else {
            debug = true;
        }
    }
    if (debug) {
        try {
            auto composite = screenPicture(engine);
            auto capture = ViewDebugger::capture(ViewDebugger::Target::device(device.udid),
                                                 static_cast<int>(*front->pid), pictures, std::nullopt,
                                                 stagesTo(progress));
            return parsed(capture, composite, context, progress);
        } catch (const CancellationError&) {
            throw CancellationError();
        } catch (const ViewDebugger::Failure& failure) {
            // Each kind gets its own note. The tip goes with notDebuggable alone, the case that
            // running a Debug build would change.
            if (failure.kind() == ViewDebugger::Failure::Kind::unreachable) {
                note = noteAround("The debugger couldn't reach the app (%@), so only accessibility elements show.",
                                  failure.payload());
            } else if (failure.kind() == ViewDebugger::Failure::Kind::notDebuggable) {
                note = fixedNote("This app isn't a development build, so only accessibility elements show.");
                tip = debugBuildTip();
            } else {
                note = readFailureNote(failure);
            }
        } catch (const std::exception& error) {
            note = readFailureNote(error);
        }
    }

    report(progress, "Taking a screenshot…");
    auto picture = deviceScreenshot(engine);
    if (!picture) throw noScreenshot(device.name);
    report(progress, "Building the 3D view…");
    // Stays empty when the surface isn't a SampleBufferSurface, so the snapshot is built with no
    // turn count, as in the simulator flow.
    std::optional<std::int64_t> turns;
    auto surface = engine.surface();
    if (auto* video = dynamic_cast<SampleBufferSurface*>(surface.get())) turns = video->quarterTurns();
    auto snapshot = AccessibilitySnapshot::build(tree, picture, device.name, {note}, turns);
    snapshot.tip = tip;
    return snapshot;
}

}  // namespace

const std::string& debugBuildTip() {
    // Looked up at the first call and kept for the life of the program, so the reference stays
    // valid and a later change of language doesn't alter the text.
    static const std::string tip = Localization::lookup("Run your own app's Debug build to see every view and its constraints.");
    return tip;
}

Failure noScreenshot(const std::string& deviceName) {
    return Failure::failed(AgentText(LocalizedString("Couldn't take a screenshot of %@.", {deviceName})));
}

// Prefers the device's own screenshot. No PNG, one that can't be decoded and an error all lead to
// the surface's picture instead, and the answer is null when there is no surface or it has no
// picture.
std::shared_ptr<const RGBAImage> deviceScreenshot(DeviceEngine& engine) {
    try {
        if (auto png = engine.screenshotPNG()) {
            if (auto picture = ImageEncoding::decodePNG(*png)) return picture;
        }
    } catch (const std::exception&) {
        // The mirror's picture stands in.
    }
    auto surface = engine.surface();
    return surface ? surface->snapshot() : nullptr;
}

std::string reason(std::string_view message) { return withoutEndings(message, {".", "…"}); }

ViewHierarchySnapshot capture(DeviceEngine& engine, bool pictures, const Progress& progress) {
    const auto clock = Clock::shared();
    const auto start = clock->now();
    ViewHierarchySnapshot snapshot;
    // The android flow takes no `pictures` argument, so the flag has no effect there. An error
    // from any flow skips the duration and the log line.
    switch (engine.kind()) {
        case EngineKind::simulator: snapshot = captureSimulator(engine, pictures, progress); break;
        case EngineKind::native: snapshot = captureDevice(engine, pictures, progress); break;
        case EngineKind::android: snapshot = captureAndroid(engine, progress); break;
    }
    // Set on the finished snapshot, so the time includes a failed debugger read and the fallback
    // after it.
    snapshot.duration = std::chrono::duration<double>(clock->now() - start).count();
    Log::info("View hierarchy: " + snapshot.appName + " on " + snapshot.deviceName + ", " +
              std::to_string(snapshot.nodes.size()) + " nodes (" +
              (snapshot.source == ViewHierarchySnapshot::Source::accessibility ? "accessibility" : "views") + ") in " +
              formatFixed(snapshot.duration, 1) + " s");
    return snapshot;
}

// The pattern puts the reason in parentheses and adds its own full stop, so callers pass a reason
// without one.
Failure Failure::appleAppInSimulator(const AgentText& reason) {
    constexpr const char* key =
        "The app in front can't be debugged, and the simulator's accessibility service didn't answer (%@).";
    return Failure(Kind::appleAppInSimulator,
                   AgentText(Localization::format(key, {reason.english}),
                             Localization::lookup(LocalizedString(key, {reason.localized}))));
}

// Differs from reason() in the endings: it cuts the ideographic full stop as well as ".", and
// leaves "…" in place. Several stops in a row all go, so "Wait..." becomes "Wait".
std::string withoutFinalStop(std::string_view message) { return withoutEndings(message, {".", "\u3002"}); }

// Takes the picture from the surface and asks the device for nothing. It is null when there is no
// surface or the surface has no picture yet.
std::shared_ptr<const RGBAImage> screenPicture(DeviceEngine& engine) {
    auto surface = engine.surface();
    if (!surface) return nullptr;
    auto picture = surface->snapshot();
    if (!picture) return nullptr;
    if (auto* video = dynamic_cast<SampleBufferSurface*>(surface.get())) {
        // The remainder of a negative number is negative in C++, so 4 is added and the remainder
        // taken again to land in 0 to 3. With quarterTurns 0 and frameTurns 1, -1 becomes 3; with
        // 3 and 1, the result is 2.
        const int turns = ((video->quarterTurns() - video->frameTurns()) % 4 + 4) % 4;
        if (turns != 0) {
            // If the rotation gives nothing, the picture is returned as it came.
            if (auto turned = rotatedImage(picture, turns)) return turned;
        }
    }
    return picture;
}

ViewHierarchySnapshot captureRunningApps(DeviceEngine& engine, const std::exception& reason, bool pictures,
                                         const Progress& progress) {
    // Stands outside the try, so a failed listing reaches the caller as its own error.
    const auto apps = SimulatorApps::running(engine.device().udid.text());
    try {
        // Thrown to reach the handler below, so that no user app running and no user app in front
        // end in the same failure.
        if (apps.empty()) throw ViewDebugger::Failure::notInFront();
        auto composite = screenPicture(engine);
        std::vector<int> pids;
        // Keeps the order of running(), newest first.
        for (const auto& app : apps) pids.push_back(static_cast<int>(app.pid));
        auto capture = ViewDebugger::capture(ViewDebugger::Target::simulator(), pids, pictures, std::nullopt,
                                             [&](const ViewDebugger::Stage& stage) {
                                                 if (progress) progress(stage.message());
                                             });
        // Stays null when the debugger's pid isn't in the list, which leaves the general name and
        // no bundle id for the snapshot.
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
        // Other debugger failures are passed on, since they don't show that the app in front is
        // missing from the list.
        if (failure.kind() != ViewDebugger::Failure::Kind::notInFront) throw;
        // `reason` is why the tree gave no app, not the debugger's failure caught here. Its final
        // stop is cut from both language forms because the message encloses it in parentheses.
        throw Failure::appleAppInSimulator(
            AgentText(withoutFinalStop(reason.what()), withoutFinalStop(displayDescription(reason))));
    }
}

}  // namespace tolvane::ViewHierarchyCapture
