/*
 * Runs one bug report from the click to the end of its sheet. run() refuses while something else
 * needs the user, then pictures the window, makes the draft and opens the sheet on it; sheetGone()
 * closes and releases both. draft_ doubles as the mark that a report is under way, so run() does
 * nothing until it is cleared.
 */
#include "bugreport/BugReportCommand.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/AppModel.h"
#include "appmodel/AppleTVPairingService.h"
#include "approvals/ApprovalCenter.h"
#include "bugreport/BugReportDraft.h"
#include "bugreport/BugReportSheet.h"
#include "bugreport/WindowPicture.h"
#include "foundation/UserDefaults.h"

namespace tolvane {

BugReportCommand::BugReportCommand(std::shared_ptr<AppModel> model, QWidget* content)
    : QObject(content), model_(std::move(model)), content_(content) {}

// Closes the draft at once if the command goes while a sheet is still open, which cancels an
// upload and removes the folder.
BugReportCommand::~BugReportCommand() {
    if (draft_) draft_->close(false);
}

BugReportDraft* BugReportCommand::draft() const {
    return draft_;
}
BugReportSheet* BugReportCommand::sheet() const {
    return sheet_;
}

std::function<void()> BugReportCommand::action() {
    QPointer<BugReportCommand> self(this);
    return [self] {
        // A menu may keep this function longer than the command lives; calling it then does
        // nothing.
        if (self) self->run();
    };
}

void BugReportCommand::run() {
    // The refusals come before the feature is counted, so a click that opens nothing is not
    // recorded as a use.
    if (draft_) return;
    if (otherSheetShown && otherSheetShown()) return;
    if (model_->appleTVPairing().pairing().get()) return;
    if (const auto& approvals = model_->approvals(); approvals && !approvals->pending().get().empty()) return;
    if (model_->featureUsed) model_->featureUsed(std::string(rawValue(AnalyticsFeature::reportBug)));
    const std::string email = model_->defaults()
                                  ? model_->defaults()->string(BugReportDraft::emailKey).value_or("")
                                  : std::string();
    // The window the content sits in; while it sits in none, the one in front.
    QWidget* window = content_ && content_->isVisible() ? content_->window() : QApplication::activeWindow();
    // Taken before the sheet exists, so the sheet cannot appear in the picture.
    auto picture = captureWindowImage(window);
    draft_ = new BugReportDraft(email, std::move(picture), this);
    QWidget* host = window ? window : content_.data();
    sheet_ = new BugReportSheet(model_, draft_, host);
    connect(sheet_, &QDialog::finished, this, [this] { sheetGone(); });
    // Covers a sheet deleted without being finished, for example along with its host window. After
    // a normal finish this arrives second and finds the draft already released.
    connect(sheet_, &QObject::destroyed, this, [this] { sheetGone(); });
    sheet_->open();
}

void BugReportCommand::sheetGone() {
    if (sheet_) sheet_->deleteLater();
    sheet_ = nullptr;
    if (!draft_) return;
    // A draft the sheet closed already ("Open GitHub Issue") keeps its folder.
    draft_->close(false);
    draft_->deleteLater();
    draft_ = nullptr;
}

}  // namespace tolvane
