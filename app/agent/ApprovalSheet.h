#pragma once
// The sheet that asks the user about a risky agent action: which action the
// agent wants, with what details, and Deny, Allow Once and (where the action
// may be allowed for good) Always Allow. Each button answers the request in
// the app model's approval centre, which lets the waiting tool call go on or
// refuses it; the sheet keeps nothing of its own.
//
// The window's presenter shows the oldest waiting request, over the window or
// over the sheet the window has open, so that it is always the topmost one; it
// shows the next request in the same sheet once the first is answered, and
// closes the sheet once none waits, wherever the answer came from.
//
//   ApprovalSheet::follow(model, mainWindow);  // once, for the window
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <memory>

#include "approvals/ApprovalCenter.h"
#include "common/MainQueueBridge.h"

class QLabel;
class QPushButton;

namespace tolvane {

class AppModel;

class ApprovalSheet : public QDialog {
    Q_OBJECT
  public:
    ApprovalSheet(std::shared_ptr<AppModel> model, ApprovalCenter::Request request,
                  QWidget* parent = nullptr);

    // The presenter of `window`'s sheet: made once for the window, it lives
    // as long as the window does.
    class Presenter;
    static Presenter* follow(std::shared_ptr<AppModel> model, QWidget* window);

    const ApprovalCenter::Request& request() const { return request_; }
    // Another request in the same sheet.
    void showRequest(const ApprovalCenter::Request& request);

    // The action's label in the user's language, or the key itself when it
    // has none.
    static QString actionLabel(const std::string& tool);
    // The summary, or the key when the summary is empty.
    static QString detailsText(const ApprovalCenter::Request& request);
    static bool alwaysAsked(const std::string& tool);

    QLabel* titleLabel() const { return title_; }
    QLabel* detailsLabel() const { return details_; }
    QLabel* noteLabel() const { return note_; }
    QPushButton* denyButton() const { return deny_; }
    QPushButton* alwaysAllowButton() const { return alwaysAllow_; }
    QPushButton* allowOnceButton() const { return allowOnce_; }

    static constexpr int sheetWidth = 460;

  public Q_SLOTS:
    // Escape and the window's close button deny, as the cancel button does.
    void reject() override;

  private:
    void fill();
    void answer(bool allow, bool always);

    std::shared_ptr<AppModel> model_;
    ApprovalCenter::Request request_;
    QLabel* title_;
    QLabel* details_;
    QLabel* note_;
    QPushButton* deny_;
    QPushButton* alwaysAllow_;
    QPushButton* allowOnce_;
};

class ApprovalSheet::Presenter : public QObject {
    Q_OBJECT
  public:
    Presenter(std::shared_ptr<AppModel> model, QWidget* window);

    // The sheet on screen now; null while no request waits.
    ApprovalSheet* sheet() const { return sheet_; }

  private:
    void refresh();
    // The window's topmost open sheet other than ours, or the window.
    QWidget* host() const;

    std::shared_ptr<AppModel> model_;
    QPointer<QWidget> window_;
    QPointer<ApprovalSheet> sheet_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
