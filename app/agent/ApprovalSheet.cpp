#include "agent/ApprovalSheet.h"

#include <QtGui/QFontMetrics>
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
      request_(std::move(request)) {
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
    look_ = new ApprovalLookFilter(this, {deny_, alwaysAllow_, allowOnce_}, std::move(clock));
    connect(look_, &ApprovalLookFilter::changed, this, [this] { showState(); });
    connect(look_, &ApprovalLookFilter::userCameByPress, this, &ApprovalSheet::userCameByPress);
    fill();
    showState();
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
        look_->newRequest();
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
    showState();
}

QString ApprovalSheet::goToText() const {
    return tr("%1. To answer, click here or press F6.").arg(title_->text());
}

QString ApprovalSheet::lookText() {
    return tr("To answer, press Tab to go to a button, or click one.");
}

QString ApprovalSheet::pointText() {
    return tr("Move the pointer onto a button, or press Tab");
}

std::vector<QRect> ApprovalSheet::answerAreas() {
    // Laid out at its size, as it will show.
    layout()->activate();
    std::vector<QRect> areas;
    for (const QPushButton* button : {deny_, alwaysAllow_, allowOnce_})
        if (!button->isHidden()) areas.emplace_back(button->mapTo(this, QPoint()), button->size());
    return areas;
}

void ApprovalSheet::showHint() {
    // While it awaits the user: how to go to it. Come to it and armed, with
    // Return and Space held back until the user has looked: how to answer,
    // for a keyboard's or a screen reader's user, who would otherwise press
    // them to no effect; and once a click over a picture was no look, what
    // is, while the sheet arms again.
    const ApprovalSheetState& state = look_->state();
    const QString text = state.awaitsUser()                  ? goToText()
                         : state.lookedAt()                  ? QString()
                         : state.clickMissed()               ? pointText()
                         : state.armed()                     ? lookText()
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
    const QString hint = state.awaitsUser() || text.isEmpty() ? QString() : QLatin1Char('\n') + text;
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
    int tallest = 0;
    for (const QString& said : {goToText(), lookText(), pointText()})
        tallest = std::max(tallest, metrics.boundingRect(room, Qt::TextWordWrap, said).height());
    goTo_->setMinimumHeight(tallest);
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
    look_->shown();
    // Framed now: its own title bar is known.
    fitHeight();
}

void ApprovalSheet::setAwaitingUser(bool awaiting) {
    look_->setAwaitingUser(awaiting);
}

void ApprovalSheet::showState() {
    const bool armed = look_->state().armed();
    // No button takes the keyboard by itself as it arms: a Space then would
    // press it, whoever it was meant for.
    for (QPushButton* button : {deny_, alwaysAllow_, allowOnce_}) button->setEnabled(armed);
    showHint();
}

}  // namespace tolvane
