// The app model's Web Inspector windows: the one opener behind the web views
// window and the agents' open_web_inspector.
#include "analytics/AnalyticsEvent.h"
#include "appmodel/AppModel.h"
#include "foundation/Localization.h"
#include "foundation/TolvaneError.h"
#include "webview/WebDebugWindows.h"

namespace tolvane {

void AppModel::openWebInspector(const WebViewTarget& target, const DeviceRecord& device) {
    if (isHeadless)
        throw TolvaneError::localized(
            LocalizedString("Tolvane is running headless: it has no window to show the Web Inspector in."),
            ToolErrorCode::unsupported, false);
    if (featureUsed) featureUsed(std::string(rawValue(AnalyticsFeature::openWebInspector)));
    const auto windows = webInspectorWindows ? webInspectorWindows : WebInspectorWindows::shared();
    windows->open(target, device, deviceFiles());
}

}  // namespace tolvane
