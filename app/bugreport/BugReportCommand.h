#pragma once
// The main window's report-bug action: it starts a bug report with the
// remembered reply address and the window's picture, holds the one draft
// while its sheet is open, and closes the draft when the sheet goes,
// however it goes. The window publishes the action to the Help menu's
// "Report a Bug…" and the device list's Bug button.
//
//   auto* command = new BugReportCommand(model, contentView);
//   values.reportBug = command->action();
//
// It does nothing while a draft is held, while another sheet asks the user
// something (a new emulator, an Apple TV's pairing) or while an approval
// waits.
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <functional>
#include <memory>

class QWidget;

namespace tolvane {

class AppModel;
class BugReportDraft;
class BugReportSheet;

class BugReportCommand : public QObject {
    Q_OBJECT
  public:
    // `content` is the view whose window the report pictures and owns the sheet.
    BugReportCommand(std::shared_ptr<AppModel> model, QWidget* content);
    ~BugReportCommand() override;

    // Whether a sheet of the window that is not the model's own asks
    // something now (the content's to say).
    std::function<bool()> otherSheetShown;

    void run();
    // The action, holding the command weakly.
    std::function<void()> action();

    BugReportDraft* draft() const;
    BugReportSheet* sheet() const;

  private:
    void sheetGone();

    std::shared_ptr<AppModel> model_;
    QPointer<QWidget> content_;
    QPointer<BugReportDraft> draft_;
    QPointer<BugReportSheet> sheet_;
};

}  // namespace tolvane
