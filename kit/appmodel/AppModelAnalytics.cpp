// Usage events of the app model, sent to the analytics recorder.
#include <nlohmann/json.hpp>

#include "analytics/Analytics.h"
#include "analytics/AnalyticsEvent.h"
#include "appmodel/AppModel.h"

namespace tolvane {

// Fills the model's reporting callbacks with closures that turn each call into an event for the
// recorder. They share one send closure that holds the recorder weakly, so the caller has to keep
// the recorder alive; once it is gone, events are dropped silently. The pair that reads and
// switches sharing goes to the recorder directly by the same weak pointer.
void AppModel::reportUsage(std::shared_ptr<Analytics> analytics) {
    std::weak_ptr<Analytics> weak = analytics;
    auto send = [weak](const AnalyticsEvent& event) {
        if (auto recorder = weak.lock()) recorder->track(event);
    };
    featureUsed = [send](const std::string& name) {
        // Only the fixed words of features leave the machine.
        if (auto feature = fromRawValue<AnalyticsFeature>(std::string_view(name)))
            send(AnalyticsEvent::featureUsed(*feature));
    };
    // Booleans keep their type, while whole numbers are sent as text, so 3 becomes "3". Fractions,
    // null, arrays and objects match no branch and send nothing.
    settingChanged = [send](const std::string& name, const nlohmann::json& value) {
        if (value.is_boolean())
            send(AnalyticsEvent::settingChanged(name, value.get<bool>()));
        else if (value.is_string())
            send(AnalyticsEvent::settingChanged(name, std::string_view(value.get_ref<const std::string&>())));
        else if (value.is_number_integer())
            send(AnalyticsEvent::settingChanged(name, std::string_view(std::to_string(value.get<std::int64_t>()))));
    };
    deviceConnectedReported = [send](const DeviceRecord& device) { send(AnalyticsEvent::deviceConnected(device)); };
    mirrorStartedReported = [send](const DeviceRecord& device) { send(AnalyticsEvent::mirrorStarted(device)); };
    deviceIssueReported = [send](const DeviceIssue& issue, const DeviceRecord& device) {
        send(AnalyticsEvent::deviceIssue(issue, device));
    };
    agentConnectedReported = [send](const std::string& client) { send(AnalyticsEvent::agentConnected(client)); };
    toolCallReported = [send](const std::string& tool, bool failed) { send(AnalyticsEvent::toolCalled(tool, failed)); };
    // A recorder that is gone counts as sharing switched off.
    sharesAnalytics = [weak] {
        auto recorder = weak.lock();
        return recorder && recorder->isEnabled();
    };
    setSharesAnalytics = [weak](bool on) {
        if (auto recorder = weak.lock()) recorder->setEnabled(on);
    };
    // The insert succeeds only the first time, so calling this again replaces the callbacks
    // without a second launch event.
    if (recorded.insert("launch").second) send(AnalyticsEvent::appLaunched());
}

}  // namespace tolvane
