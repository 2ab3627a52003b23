#pragma once
// How a button or menu item of the device window drives the device: the
// last action's warning goes away at once, the feature is counted, and the
// engine operation runs through the session, which shows a failure as
// "Couldn't <verb>" over the control bar. The click returns at once.
//
//   runDeviceAction(session, "press Home", AnalyticsFeature::home,
//                   [](DeviceEngine& engine) { engine.press(HardwareButton::home); });
#include <memory>
#include <string>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/DeviceSession.h"

namespace tolvane {

// `verb` is the English phrase that follows "Couldn't"; it is localised here.
void runDeviceAction(const std::shared_ptr<DeviceSession>& session, const std::string& verb,
                     AnalyticsFeature feature, DeviceSession::EngineOperation operation);

}  // namespace tolvane
