#include "agent/ApprovalNotifications.h"

#include <QtCore/QCoreApplication>

#include "agent/ApprovalDetails.h"
#include "agent/ApprovalSheet.h"
#include "agent/ApprovalSheetPresenter.h"
#include "appmodel/AppModel.h"
#include "appmodel/ToolCallService.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "foundation/TextDisplay.h"
#include "foundation/Uuid.h"
#include "platform/UserNotifications.h"

namespace tolvane {

// The sheet and the notification arm alike.
static_assert(ApprovalSheet::armingInterval == ApprovalCenter::armingInterval);

namespace {

std::string approvalText(const char* source) {
    return QCoreApplication::translate("ApprovalSheet", source).toStdString();
}

std::optional<Uuid> requestOf(const std::string& identifier) {
    const std::string prefix = ApprovalNotifications::identifierPrefix;
    if (identifier.rfind(prefix, 0) != 0) return std::nullopt;
    return Uuid::parse(std::string_view(identifier).substr(prefix.size()));
}

}  // namespace

void ApprovalNotifications::install(const std::shared_ptr<AppModel>& model,
                                    std::shared_ptr<UserNotifications> notifications) {
    auto approvals = model->approvals();
    auto handoff = model->handoff();
    if (!approvals || !handoff || !notifications) return;

    const NotificationAction allow{allowAction, approvalText("Allow Once")};
    const NotificationAction always{alwaysAction, approvalText("Always Allow")};
    const NotificationAction deny{denyAction, approvalText("Deny")};
    handoff->otherCategories.push_back({category, {allow, always, deny}});
    handoff->otherCategories.push_back({alwaysAskedCategory, {allow, deny}});

    std::weak_ptr<AppModel> weakModel = model;
    std::weak_ptr<ApprovalCenter> weakApprovals = approvals;
    handoff->otherResponse = [weakModel, weakApprovals](const std::string& from, const std::string& action,
                                                        const std::string& identifier) {
        if (from != category && from != alwaysAskedCategory) return;
        const auto id = requestOf(identifier);
        auto center = weakApprovals.lock();
        if (!id || !center) return;
        // A request answered meanwhile (on the sheet, or timed out) is no
        // longer pending; the centre then ignores these.
        if (action == allowAction) {
            center->answer(*id, true, false);
        } else if (action == alwaysAction) {
            center->answer(*id, true, from != alwaysAskedCategory);
        } else if (action == denyAction) {
            center->answer(*id, false, false);
        } else if (auto model = weakModel.lock();
                   model && (model->toolCalls().openApprovals || model->toolCalls().showApprovals)) {
            // The notification itself: the user comes to where the sheet is,
            // the main window opened for them if they had closed it.
            if (model->toolCalls().openApprovals)
                model->toolCalls().openApprovals();
            else
                model->toolCalls().showApprovals();
            if (center->attention) center->attention->activate();
            ApprovalSheet::Presenter::userCameToSheets();
        }
    };

    std::weak_ptr<UserNotifications> weakNotifications = notifications;
    approvals->onAsk = [weakNotifications, weakModel](const ApprovalCenter::Request& request) {
        auto service = weakNotifications.lock();
        auto model = weakModel.lock();
        if (!service || !model) return;
        UserNotification notification;
        notification.identifier = identifierPrefix + request.id.string();
        notification.title = QCoreApplication::translate("ApprovalSheet", "An agent wants to: %1")
                                 .arg(ApprovalDetails::actionLabel(request.question.key))
                                 .toStdString();
        // The details as the sheet holds them: what the agent and the device
        // sent written out (its overrides and isolates as \u{202E}, a line
        // break in a value as \u{A}), the app's own lines kept as lines.
        notification.body = text::escapedForDisplay(ApprovalDetails::text(model->registry(), request).toStdString(),
                                                    true);
        notification.bodyWrittenOut = true;
        notification.categoryIdentifier =
            ApprovalDetails::alwaysAsked(request.question.key) ? alwaysAskedCategory : category;
        notification.timeSensitive = true;
        notification.armingInterval = ApprovalCenter::armingInterval;
        service->add(std::move(notification));
    };
    approvals->onResolve = [weakNotifications](const ApprovalCenter::Request& request,
                                               ApprovalCenter::Answer) {
        if (auto service = weakNotifications.lock())
            service->removeDelivered({identifierPrefix + request.id.string()});
    };
}

}  // namespace tolvane
