#include "detail/DeviceAction.h"

#include "foundation/Localization.h"

namespace tolvane {

void runDeviceAction(const std::shared_ptr<DeviceSession>& session, const std::string& verb,
                     AnalyticsFeature feature, DeviceSession::EngineOperation operation) {
    if (!session) return;
    const std::string phrase = Localization::lookup(verb);
    session->clearActionWarning();
    const std::string name(rawValue(feature));
    if (session->featureUsed) session->featureUsed(name);
    // The engine is the one of the moment of the click.
    session->perform(phrase, name, session->engine, std::move(operation));
}

}  // namespace tolvane
