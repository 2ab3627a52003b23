#pragma once
// The approvals that wait for the user, also as desktop notifications with
// the sheet's buttons (Allow Once, Always Allow where the action allows it,
// Deny). Each request is answered once, wherever the user answers first:
// the notification's button answers it in the approval centre, which closes
// the sheet; an answer on the sheet (or the time-out) withdraws the
// notification. A click on the notification itself brings the main window,
// where the sheet shows.
//
// The notification service is the hand-off centre's: the categories join
// its own, so install this before the app model starts.
//
//   ApprovalNotifications::install(model, notifications);
#include <memory>
#include <string>

namespace tolvane {

class AppModel;
class UserNotifications;
struct NotificationCategory;

class ApprovalNotifications {
  public:
    // Hooks the model's approval centre and hand-off centre for as long as
    // the model lives.
    static void install(const std::shared_ptr<AppModel>& model,
                        std::shared_ptr<UserNotifications> notifications);

    static constexpr const char* category = "TOLVANE_APPROVAL";  // Allow Once, Always Allow, Deny
    static constexpr const char* alwaysAskedCategory = "TOLVANE_APPROVAL_ONCE";  // Allow Once, Deny
    static constexpr const char* allowAction = "TOLVANE_ALLOW";
    static constexpr const char* alwaysAction = "TOLVANE_ALWAYS";
    static constexpr const char* denyAction = "TOLVANE_DENY";
    // A request's notification is this followed by the request's id.
    static constexpr const char* identifierPrefix = "approval-";
};

}  // namespace tolvane
