#pragma once
// One step handed to the user on a device's mirror: what the agent (or the
// app, having seen a system prompt) needs done, with "I'm Done", the dismiss
// button, the field that saves the passcode or Apple Account password the
// step needs, or the offer to let Tolvane act for the user from now on. Every
// button acts through the hand-off centre, which ends the request and tells
// the waiting call; the banner then goes away with it.
//
// The typed secret lives only in the field, is never shown, and is cleared
// as soon as it has been handed to the centre.
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>

#include "approvals/HandoffCenter.h"
#include "common/OpenWindowAction.h"

class QGraphicsDropShadowEffect;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QShortcut;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

namespace tolvane {

class UserDefaults;

class HandoffBanner : public QWidget {
    Q_OBJECT
  public:
    // `defaults` are the ones the Settings window opens on.
    HandoffBanner(std::shared_ptr<HandoffCenter> handoff, std::shared_ptr<UserDefaults> defaults,
                  HandoffRequest request, OpenWindowAction openWindow, QWidget* parent = nullptr);
    ~HandoffBanner() override;

    const HandoffRequest& request() const { return request_; }
    // Reads again whether the request is abandoned and whether the offer to
    // act for the user holds.
    void refresh();
    // The request as the centre has it now: built anew when another agent
    // came to wait on it.
    void showRequest(const HandoffRequest& request);

    // What the banner shows for a request: its symbol and title.
    static std::string symbolName(const HandoffRequest& request, bool abandoned);
    static QString title(const HandoffRequest& request, bool abandoned);
    // Which agents ask, and how many wait; empty when no agent is named.
    static QString askedBy(const HandoffRequest& request);

    bool abandoned() const { return abandoned_; }
    QLabel* titleLabel() const { return title_; }
    // The reason (a request without a guide); null otherwise.
    QLabel* reasonLabel() const { return reason_; }
    QScrollArea* reasonScroll() const { return reasonScroll_; }
    // The guide's why and numbered steps; null without a guide.
    QWidget* guideView() const { return guide_; }
    QLineEdit* secretField() const { return secretField_; }
    QPushButton* saveButton() const { return save_; }
    QToolButton* actForUserButton() const { return actForUser_; }
    QLabel* abandonedNote() const { return abandonedNote_; }
    QPushButton* doneButton() const { return done_; }
    QToolButton* dismissButton() const { return dismiss_; }
    const QString& symbolShown() const { return symbolShown_; }

    static QColor bannerColor();
    static QColor abandonedColor();
    static constexpr int maximumBannerWidth = 560;
    static constexpr int reasonHeightLimit = 150;

    // As wide as a banner may be: the list centres it and the space it
    // stands in narrows it, never its words.
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // The banner anew, one section after the other.
    void build();
    // Empties the banner; gives what was typed in its secret field.
    QString clear();
    QWidget* buildSymbol();
    QWidget* buildGuide(QWidget* column);
    QWidget* buildReason(QWidget* column);
    // Takes over `typed` and blanks it.
    QWidget* buildSecretRow(QWidget* column, QString& typed);
    QLayout* buildOffer(QWidget* column);
    QWidget* buildAbandonedNote(QWidget* column);
    QWidget* buildDoneButton();
    void buildDismissButton();
    void saveSecret();
    void fitReason();
    void setGlow(double v);
    void startMotion();
    void stopMotion();

    std::shared_ptr<HandoffCenter> handoff_;
    std::shared_ptr<UserDefaults> defaults_;
    HandoffRequest request_;
    OpenWindowAction openWindow_;
    bool abandoned_ = false;
    bool offers_ = false;
    bool reducesMotion_ = false;
    double glow_ = 1;
    QString symbolShown_;

    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* reason_ = nullptr;
    QScrollArea* reasonScroll_ = nullptr;
    QWidget* guide_ = nullptr;
    QWidget* secretRow_ = nullptr;
    QLineEdit* secretField_ = nullptr;
    QPushButton* save_ = nullptr;
    QToolButton* actForUser_ = nullptr;
    QLabel* abandonedNote_ = nullptr;
    QPushButton* done_ = nullptr;
    QToolButton* dismiss_ = nullptr;
    QVBoxLayout* text_ = nullptr;
    QGraphicsDropShadowEffect* shadow_ = nullptr;
    QPointer<QVariantAnimation> glowMotion_;
    QPointer<QVariantAnimation> bounce_;
    QPointer<QObject> bounceTimer_;
    QPointer<QShortcut> returnKey_;
    bool focusedOnce_ = false;
};

}  // namespace tolvane
