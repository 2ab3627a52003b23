#pragma once
// What an approval says about the request it asks about, as text: the
// action's label, the details with the device the action is for named
// whole, held in place and cut as the sheet shows them, and who asks. The
// sheet and the request's notification both word it here; none of it needs
// a widget or a display.
//
//   notification.body = ApprovalDetails::text(registry, request).toStdString();
//   details->setText(ApprovalDetails::shown(registry, request));
#include <QtCore/QString>
#include <memory>
#include <string>

#include "approvals/ApprovalCenter.h"

namespace tolvane {

class DeviceRegistry;

namespace ApprovalDetails {

// The action's label in the user's language, or the key itself when it has
// none.
QString actionLabel(const std::string& tool);
// Whether the action is asked about every time, never allowed for good.
bool alwaysAsked(const std::string& tool);
// "Asked by " and the agent's name, or that it gave none.
QString agentText(const ApprovalCenter::Request& request);
// The summary, or the key when the summary is empty: what the sheet and the
// request's notification show. The device the action is for (device=…)
// comes first, on a line of its own; one the agent named by its UDID is
// named as the sidebar names it, with the UDID beside, so the user can tell
// which device the action is for.
QString text(const std::shared_ptr<DeviceRegistry>& registry, const ApprovalCenter::Request& request);
// text() whole, each line held in place, and each argument's value in it on
// its own (OutsideText::arguments), the device's name apart from its UDID:
// an override in one value reorders neither the values after it nor the
// device the app names.
QString held(const std::shared_ptr<DeviceRegistry>& registry, const ApprovalCenter::Request& request);
// held() as the details box shows it: each value cut to valueLimit
// characters, its isolate closed before the "…", and free to break within a
// long run of letters, so that no name widens the sheet or makes it taller
// than a screen, and none hides the device.
QString shown(const std::shared_ptr<DeviceRegistry>& registry, const ApprovalCenter::Request& request);
constexpr int valueLimit = 200;

}  // namespace ApprovalDetails

}  // namespace tolvane
