// The Android path of the view capture: Android apps can't be debugged yet,
// so the snapshot is the engine's view dump, every view of the screen, laid
// over a screenshot.
#include "androidengine/AndroidEngine.h"
#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "viewcapture/ViewHierarchyCapture.h"
#include "viewhierarchy/AccessibilitySnapshot.h"

namespace tolvane::ViewHierarchyCapture {

ViewHierarchySnapshot captureAndroid(DeviceEngine& engine, const Progress& progress) {
    auto* android = dynamic_cast<AndroidEngine*>(&engine);
    if (!android) throw Failure::failed(AgentText(LocalizedString("This Android device can't describe its views.")));
    const auto device = engine.device();
    auto tell = [&](const char* text) {
        if (progress) progress(Localization::lookup(text));
    };
    tell("Reading the views…");
    auto tree = android->everyView();
    tell("Taking a screenshot…");
    auto picture = deviceScreenshot(engine);
    if (!picture) throw noScreenshot(device.name);
    tell("Building the 3D view…");
    return AccessibilitySnapshot::build(
        tree, picture, device.name,
        {AgentText(LocalizedString("Android apps can't be debugged yet, so only each view's basic properties show."))},
        std::nullopt);
}

}  // namespace tolvane::ViewHierarchyCapture
