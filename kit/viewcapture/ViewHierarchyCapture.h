#pragma once
// Reading the views of the app in front of a device into one snapshot: the
// debugger and the parser where the app can be debugged, the accessibility
// elements where it can't, the view dump on Android phones.
#include <functional>
#include <memory>
#include <string>

#include "foundation/TolvaneError.h"
#include "media/RGBAImage.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"

namespace tolvane {

class DeviceEngine;

namespace ViewHierarchyCapture {

// Why no snapshot came; every case carries a finished sentence for agents
// and one for the app.
class Failure : public std::exception, public AppLocalizedError {
public:
    enum class Kind { noApp, appleAppInSimulator, failed };

    static Failure noApp(AgentText text) { return Failure(Kind::noApp, std::move(text)); }
    // The app in front can't be debugged and the accessibility service gave
    // `reason` (a clause) instead of elements.
    static Failure appleAppInSimulator(const AgentText& reason);
    static Failure failed(AgentText text) { return Failure(Kind::failed, std::move(text)); }

    Kind kind() const { return kind_; }
    const AgentText& text() const { return text_; }
    const char* what() const noexcept override { return text_.english.c_str(); }
    std::string localizedMessage() const override { return text_.localized; }

private:
    Failure(Kind kind, AgentText text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    AgentText text_;
};

// Short status texts while a capture runs; callable from any thread.
using Progress = std::function<void(const std::string&)>;

// Reads the views of the app in front: the debugger where the app can be
// debugged, else the accessibility elements over a screenshot with a note
// saying why; Android phones through their view dump. Times the capture,
// sets the snapshot's duration and logs one line. Throws Failure,
// CancellationError, and what the fallbacks throw.
ViewHierarchySnapshot capture(DeviceEngine& engine, bool pictures, const Progress& progress = nullptr);

// "Run your own app's Debug build…", the tip of snapshots of apps that can't
// be debugged.
const std::string& debugBuildTip();

// An error text made fit for parentheses: white space off both ends, then
// every final "." or "…".
std::string reason(std::string_view message);

// Hands every user app running in the simulator to the debugger, which reads
// the one in front. `reason` is why the app in front stayed unknown; when no
// app can be read, the failure is appleAppInSimulator with that reason.
ViewHierarchySnapshot captureRunningApps(DeviceEngine& engine, const std::exception& reason, bool pictures,
                                         const Progress& progress);

// The Android path: every view the engine's view dump gives, over a
// screenshot.
ViewHierarchySnapshot captureAndroid(DeviceEngine& engine, const Progress& progress = nullptr);

// "Couldn't take a screenshot of <device>."
Failure noScreenshot(const std::string& deviceName);
// The engine's own screenshot, else its mirror's latest picture unturned;
// null when neither has one.
std::shared_ptr<const RGBAImage> deviceScreenshot(DeviceEngine& engine);

// The engine's latest picture, upright; null before the first frame.
std::shared_ptr<const RGBAImage> screenPicture(DeviceEngine& engine);

// A message made a clause: white space off both ends, then every final
// full stop.
std::string withoutFinalStop(std::string_view message);

}  // namespace ViewHierarchyCapture

}  // namespace tolvane
