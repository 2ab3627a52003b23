#include "agent/ApprovalSheet.h"

#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtGui/QScreen>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "agent/ApprovalDetails.h"
#include "common/Announcement.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/ScreenRoom.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

// The details box: a faint fill of the text colour under the summary.
QString approvalDetailsStyle() {
    QColor fill = Theme::color(Theme::Color::primary);
    fill.setAlpha(13);
    return QStringLiteral(
               "QLabel#approvalDetails { background: rgba(%1, %2, %3, %4); border-radius: 8px; "
               "padding: %5px; }")
        .arg(fill.red())
        .arg(fill.green())
        .arg(fill.blue())
        .arg(fill.alpha())
        .arg(ApprovalSheet::detailsPadding);
}

}  // namespace

QString ApprovalSheet::alwaysAllowNote() {
    return tr("Always Allow lets any agent do this without asking.");
}

ApprovalSheet::ApprovalSheet(std::shared_ptr<ApprovalCenter> approvals,
                             std::shared_ptr<DeviceRegistry> registry, std::shared_ptr<Clock> clock,
                             ApprovalCenter::Request request, QWidget* parent)
    : QDialog(parent),
      approvals_(std::move(approvals)),
      registry_(std::move(registry)),
      request_(std::move(request)),
      clock_(clock ? std::move(clock) : Clock::shared()),
      state_(clock_->monotonic(), false),
      arming_(new QTimer(this)) {
    setObjectName(QStringLiteral("approvalSheet"));
    setWindowTitle(QStringLiteral("Tolvane"));
    setFixedWidth(sheetWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    addAnother(column);
    addTitle(column);
    addDetails(column);
    addButtons(column);
    addGoTo(column);

    connect(deny_, &QPushButton::clicked, this, [this] { answer(false, false); });
    connect(alwaysAllow_, &QPushButton::clicked, this, [this] { answer(true, true); });
    connect(allowOnce_, &QPushButton::clicked, this, [this] { answer(true, false); });

    // Every click and key on the sheet goes by its filter first.
    arming_->setSingleShot(true);
    connect(arming_, &QTimer::timeout, this, [this] { sync(); });
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    fill();
    sync();
}

void ApprovalSheet::addAnother(QVBoxLayout* column) {
    // Said once another request fills the sheet: it looks the same but
    // for who asks, and a Return pressed twice would answer it unseen.
    another_ = new QLabel(this);
    another_->setObjectName(QStringLiteral("approvalAnother"));
    another_->setTextFormat(Qt::PlainText);
    another_->setWordWrap(true);
    another_->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(another_, Theme::Color::accent);
    another_->hide();
    Announcement::mark(another_);
    column->addWidget(another_);
}

void ApprovalSheet::addTitle(QVBoxLayout* column) {
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(Icons::symbol("sparkles", Theme::color(Theme::Color::accent)).pixmap(16, 16));
    titleRow->addWidget(symbol, 0, Qt::AlignTop);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("approvalTitle"));
    title_->setFont(Theme::font(Theme::TextStyle::headline));
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    titleRow->addWidget(title_, 1);
    column->addLayout(titleRow);

    // The agent's own name: shown as text, cut to the sheet's width.
    agent_ = new OutsideTextLabel(this);
    agent_->setObjectName(QStringLiteral("approvalAgent"));
    agent_->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(agent_, Theme::Color::secondary);
    column->addWidget(agent_);
}

void ApprovalSheet::addDetails(QVBoxLayout* column) {
    details_ = new QLabel(this);
    details_->setObjectName(QStringLiteral("approvalDetails"));
    details_->setFont(Theme::monospacedFont(Theme::TextStyle::callout));
    // Shown exactly as the tool handler wrote it: never read as markup.
    details_->setTextFormat(Qt::PlainText);
    details_->setWordWrap(true);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details_->setStyleSheet(approvalDetailsStyle());
    details_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // As tall as its text, unless the screen is too short for the whole
    // sheet: then it scrolls, so that the buttons and the line under them
    // stay on the screen.
    detailsScroll_ = new QScrollArea(this);
    detailsScroll_->setObjectName(QStringLiteral("approvalDetailsScroll"));
    detailsScroll_->setFrameShape(QFrame::NoFrame);
    detailsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailsScroll_->setWidgetResizable(true);
    detailsScroll_->setFocusPolicy(Qt::NoFocus);
    detailsScroll_->setWidget(details_);
    detailsScroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(detailsScroll_);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("approvalNote"));
    note_->setFont(Theme::font(Theme::TextStyle::caption));
    note_->setWordWrap(true);
    Theme::setForeground(note_, Theme::Color::secondary);
    column->addWidget(note_);
}

void ApprovalSheet::addButtons(QVBoxLayout* column) {
    auto* buttons = new QHBoxLayout;
    deny_ = new QPushButton(tr("Deny"), this);
    deny_->setAccessibleName(tr("Deny"));
    // Return presses the button the user has moved to: Deny with the
    // keyboard on it denies, whatever the default.
    deny_->setAutoDefault(true);
    alwaysAllow_ = new QPushButton(tr("Always Allow"), this);
    alwaysAllow_->setAccessibleName(tr("Always Allow"));
    alwaysAllow_->setAccessibleDescription(alwaysAllowNote());
    alwaysAllow_->setAutoDefault(true);
    alwaysAllow_->setFlat(true);
    allowOnce_ = new QPushButton(tr("Allow Once"), this);
    allowOnce_->setAccessibleName(tr("Allow Once"));
    // Return allows once unless the keyboard is on another button; Escape
    // (reject) denies; neither while it arms, and Return only once the user
    // has looked at the sheet.
    allowOnce_->setDefault(true);
    buttons->addWidget(deny_);
    buttons->addStretch(1);
    buttons->addWidget(alwaysAllow_);
    buttons->addWidget(allowOnce_);
    column->addLayout(buttons);
}

void ApprovalSheet::addGoTo(QVBoxLayout* column) {
    // While it waits beside what the user does: how to go to it, heard as
    // it shows, since the sheet itself isn't given the keyboard to be
    // spoken by. Its room is kept once it goes, so that the buttons stay
    // where the click that brought the user found them.
    goTo_ = new QLabel(this);
    goTo_->setObjectName(QStringLiteral("approvalGoTo"));
    goTo_->setTextFormat(Qt::PlainText);
    goTo_->setWordWrap(true);
    goTo_->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(goTo_, Theme::Color::accent);
    QSizePolicy kept = goTo_->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    goTo_->setSizePolicy(kept);
    goTo_->hide();
    Announcement::mark(goTo_);
    column->addWidget(goTo_);
}

void ApprovalSheet::showRequest(const ApprovalCenter::Request& request) {
    if (request == request_) return;
    const bool another = request.id != request_.id;
    request_ = request;
    if (another) {
        // A new question: neither the click nor the look that answered the
        // one before answers this one.
        state_.newRequest(clock_->monotonic());
        moveFrom_.reset();
        // The keyboard leaves the button it answered with: a Space there
        // must not press the same button for the next agent.
        if (QWidget* focused = focusWidget(); focused && focused != this) focused->clearFocus();
        const QString text = tr("Another request came in. %1.").arg(ApprovalDetails::agentText(request_));
        if (another_->isVisible())
            Announcement::setText(another_, text);
        else
            another_->setText(text);
        another_->show();
    }
    fill();
    sync();
}

QString ApprovalSheet::goToText() const {
    return tr("%1. To answer, click here or press F6.").arg(title_->text());
}

QString ApprovalSheet::lookText() {
    return tr("To answer, press Tab to go to a button, or click one.");
}

void ApprovalSheet::showHint() {
    // While it awaits the user: how to go to it. Come to it and armed, with
    // Return and Space held back until the user has looked: how to answer,
    // for a keyboard's or a screen reader's user, who would otherwise press
    // them to no effect.
    const QString text = state_.awaitsUser() ? goToText()
                         : state_.armed() && !state_.lookedAt() ? lookText()
                                                                 : QString();
    if (text.isEmpty()) {
        goTo_->hide();
    } else {
        if (goTo_->text() != text) {
            if (goTo_->isVisible())
                Announcement::setText(goTo_, text);
            else
                goTo_->setText(text);
        }
        goTo_->show();
    }
    const QString another = another_->isHidden() ? QString() : another_->text() + QLatin1Char('\n');
    const QString hint = state_.awaitsUser() || text.isEmpty() ? QString() : QLatin1Char('\n') + text;
    const QString description =
        another + ApprovalDetails::held(registry_, request_) + QLatin1Char('\n') + agent_->wholeText() + hint;
    if (accessibleDescription() != description) setAccessibleDescription(description);
}

void ApprovalSheet::fill() {
    const QString title = tr("An agent wants to: %1").arg(ApprovalDetails::actionLabel(request_.question.key));
    title_->setText(title);
    agent_->setOutsideText(ApprovalDetails::agentText(request_));
    // Cut where a line runs long, the whole of it a hover away and in what
    // a screen reader reads.
    const QString whole = ApprovalDetails::held(registry_, request_);
    details_->setText(ApprovalDetails::shown(registry_, request_));
    OutsideText::setToolTip(details_, details_->text() == whole ? QString() : whole);
    // A screen reader announces what is asked, with its details.
    setAccessibleName(title);
    showHint();
    const bool everyTime = ApprovalDetails::alwaysAsked(request_.question.key);
    // Always Allow is kept for the action, whichever agent asks next: said
    // where the button is offered.
    note_->setText(everyTime ? tr("Tolvane asks every time an agent wants to do this.")
                             : alwaysAllowNote() + QLatin1Char(' ') + tr("You can change this in Settings › MCP."));
    alwaysAllow_->setVisible(!everyTime);
    allowOnce_->setDefault(true);
    // The line below the buttons says one of two things, and is as tall as
    // the taller at any time, so that the buttons stay where the click that
    // brought the user found them whichever it says.
    const QFontMetrics metrics(goTo_->font());
    const QRect room(0, 0, sheetWidth - 44, 100000);
    goTo_->setMinimumHeight(std::max(metrics.boundingRect(room, Qt::TextWordWrap, goToText()).height(),
                                     metrics.boundingRect(room, Qt::TextWordWrap, lookText()).height()));
    fitHeight();
}

void ApprovalSheet::fitHeight() {
    // As tall as its rows need at its width, whatever the font: a window's
    // adjustSize() stops at a share of the screen, and the layout would take
    // what is missing out of the details box, cutting its last lines (the
    // device the action is for) at a large font. Where that is taller than
    // the screen leaves, the details box gives up the difference and
    // scrolls, down to a few of its lines.
    const QMargins margins = layout()->contentsMargins();
    const int whole = details_->heightForWidth(sheetWidth - margins.left() - margins.right());
    detailsScroll_->setFixedHeight(whole);
    layout()->invalidate();
    const int natural = heightForWidth(sheetWidth);
    const int room = roomOnScreen();
    if (room > 0 && natural > room) {
        const int least = std::min(whole, 3 * details_->fontMetrics().lineSpacing() + 2 * detailsPadding);
        detailsScroll_->setFixedHeight(std::max(least, whole - (natural - room)));
        layout()->invalidate();
    }
    setFixedHeight(heightForWidth(sheetWidth));
}

int ApprovalSheet::roomOnScreen() const {
    // The screen of the window it shows over; framed as that window is
    // until it is framed itself.
    const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* shownOn = over ? over->screen() : screen();
    if (!shownOn) return 0;
    QMargins frame = ScreenRoom::frameOf(this);
    if (frame.isNull() && over) frame = ScreenRoom::frameOf(over);
    return ScreenRoom::inside(shownOn->availableGeometry(), frame, this).height();
}

void ApprovalSheet::answer(bool allow, bool always) {
    // The centre resumes the call and drops the request; the presenter then
    // shows the next one or closes the sheet. A request answered a moment
    // earlier elsewhere is ignored there.
    const Uuid id = request_.id;
    if (approvals_) approvals_->answer(id, allow, always);
}

void ApprovalSheet::reject() {
    answer(false, false);
}

void ApprovalSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Counted from when the user can first see it.
    state_.shown(clock_->monotonic());
    notePointer();
    // Framed now: its own title bar is known.
    fitHeight();
    sync();
}

void ApprovalSheet::notePointer() {
    // Shown or moved with the pointer off it: what comes onto it next is
    // the pointer coming back.
    if (!frameGeometry().contains(QCursor::pos())) state_.pointerLeft();
}

void ApprovalSheet::setAwaitingUser(bool awaiting) {
    if (awaiting == state_.awaitsUser()) return;
    state_.setAwaitingUser(awaiting, clock_->monotonic());
    sync();
}

void ApprovalSheet::sync() {
    const auto now = clock_->monotonic();
    const bool armed = state_.checkArmed(now);
    for (QPushButton* button : {deny_, alwaysAllow_, allowOnce_}) button->setEnabled(armed);
    showHint();
    // No button takes the keyboard by itself as it arms: a Space then would
    // press it, whoever it was meant for.
    if (armed || state_.awaitsUser()) {
        arming_->stop();
        return;
    }
    // Not yet on the clock: looked at again when it could be.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(state_.armsAt() - now);
    arming_->start(std::max<std::chrono::milliseconds>(left, std::chrono::milliseconds(1)));
}

void ApprovalSheet::settleMove() {
    if (!moveFrom_) return;
    QWidget* from = *moveFrom_;
    moveFrom_.reset();
    QWidget* to = focusWidget();
    const bool onButton = to == deny_ || to == alwaysAllow_ || to == allowOnce_;
    if (onButton && to != from) {
        state_.keyboardOnButton();
        showHint();
    }
}

ApprovalSheetState::Key ApprovalSheet::kindOf(int key) {
    using Key = ApprovalSheetState::Key;
    switch (key) {
        // The answers: the default button, the button with the focus.
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            return Key::answer;
        case Qt::Key_Escape:
            return Key::escape;
        // Going from one button to another on the way to an answer.
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            return Key::move;
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return Key::modifier;
        default:
            return Key::other;
    }
}

bool ApprovalSheet::eventFilter(QObject* watched, QEvent* event) {
    using Outcome = ApprovalSheetState::Outcome;
    switch (event->type()) {
        case QEvent::KeyPress: {
            // A move key before this one has been dealt with by now.
            settleMove();
            const auto* key = static_cast<QKeyEvent*>(event);
            const auto kind = kindOf(key->key());
            const auto outcome = state_.key(kind, key->isAutoRepeat(), clock_->monotonic());
            sync();
            if (outcome != Outcome::passed) return true;
            if (kind == ApprovalSheetState::Key::move) moveFrom_ = QPointer<QWidget>(focusWidget());
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            settleMove();
            const bool onButton = watched == deny_ || watched == alwaysAllow_ || watched == allowOnce_;
            const auto outcome = state_.pressed(clock_->monotonic(), onButton);
            sync();
            if (outcome == Outcome::bringsUser) {
                // Once the press is dealt with (the awaiting sheet takes
                // none): the sheet shows again, as the window's own.
                Q_EMIT userCameByPress();
                return true;
            }
            if (outcome != Outcome::passed) return true;
            break;
        }
        case QEvent::KeyRelease:
            settleMove();
            if (state_.released() != Outcome::passed) return true;
            break;
        case QEvent::MouseButtonRelease:
            if (state_.released() != Outcome::passed) return true;
            break;
        case QEvent::Move:
            // What lies under the pointer changed: a press in the next
            // moment was aimed at what was there before.
            if (watched == this) {
                state_.moved(clock_->monotonic());
                notePointer();
                sync();
            }
            break;
        case QEvent::Leave:
            // Only the pointer going off it: the sheet unmapped and mapped
            // again under a pointer that stays still (shown again as the
            // window's own once the user came) is told the pointer left and
            // came back all the same.
            if (watched == this && !geometry().contains(QCursor::pos())) state_.pointerLeft();
            break;
        case QEvent::Enter:
            if (watched == this) state_.pointerCame();
            break;
        case QEvent::WindowDeactivate:
            // The user went to another window: what they do there is no
            // look at this one.
            if (watched == this && !state_.awaitsUser()) {
                moveFrom_.reset();
                state_.keyboardLeft(clock_->monotonic());
            }
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}


}  // namespace tolvane
