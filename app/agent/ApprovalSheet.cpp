#include "agent/ApprovalSheet.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "appmodel/AppModel.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "mcp/MCPActivity.h"

namespace tolvane {

namespace {

// The details box: a faint fill of the text colour under the summary.
QString approvalDetailsStyle() {
    QColor fill = Theme::color(Theme::Color::primary);
    fill.setAlpha(13);
    return QStringLiteral(
               "QLabel#approvalDetails { background: rgba(%1, %2, %3, %4); border-radius: 8px; "
               "padding: 10px; }")
        .arg(fill.red())
        .arg(fill.green())
        .arg(fill.blue())
        .arg(fill.alpha());
}

// A long run without a blank (a name of thousands of letters) may break
// anywhere: a break chance goes after every few characters of it, never
// inside one.
QString approvalBreakable(const QString& text) {
    constexpr int longestRun = 40;
    QString out;
    out.reserve(text.size() + text.size() / longestRun);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    int run = 0;
    for (qsizetype at = characters.toNextBoundary(); at > 0; at = characters.toNextBoundary()) {
        const QString character = text.mid(from, at - from);
        from = at;
        out += character;
        run = character.front().isSpace() ? 0 : run + 1;
        if (run == longestRun) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

}  // namespace

QString ApprovalSheet::heldDetails(const ApprovalCenter::Request& request) {
    return OutsideText::argumentLines(detailsText(request));
}

QString ApprovalSheet::shownDetails(const ApprovalCenter::Request& request) {
    QStringList each = detailsText(request).split(QLatin1Char('\n'));
    for (QString& line : each)
        line = approvalBreakable(OutsideText::quoted(OutsideText::arguments(line), detailsLineLimit));
    return each.join(QLatin1Char('\n'));
}

QString ApprovalSheet::actionLabel(const std::string& tool) {
    const auto labels = ApprovalCenter::localizedRiskyTools();
    const auto found = labels.find(tool);
    return QString::fromStdString(found == labels.end() ? tool : found->second);
}

QString ApprovalSheet::detailsText(const ApprovalCenter::Request& request) {
    const auto& question = request.question;
    return QString::fromStdString(question.summary.empty() ? question.key : question.summary);
}

QString ApprovalSheet::alwaysAllowNote() {
    return tr("Always Allow lets any agent do this without asking.");
}

bool ApprovalSheet::alwaysAsked(const std::string& tool) {
    return ApprovalCenter::alwaysAsk().count(tool) > 0;
}

QString ApprovalSheet::agentText(const ApprovalCenter::Request& request) {
    if (!request.client) return tr("Asked by an agent that gave no name");
    return tr("Asked by %1").arg(OutsideText::quoted(MCPActivity::agentName(*request.client)));
}

ApprovalSheet::ApprovalSheet(std::shared_ptr<AppModel> model, ApprovalCenter::Request request,
                             QWidget* parent)
    : QDialog(parent),
      model_(std::move(model)),
      request_(std::move(request)),
      clock_(model_->clock() ? model_->clock() : Clock::shared()),
      arming_(new QTimer(this)) {
    setObjectName(QStringLiteral("approvalSheet"));
    setWindowTitle(QStringLiteral("Tolvane"));
    setFixedWidth(sheetWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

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

    details_ = new QLabel(this);
    details_->setObjectName(QStringLiteral("approvalDetails"));
    details_->setFont(Theme::monospacedFont(Theme::TextStyle::callout));
    // Shown exactly as the tool handler wrote it: never read as markup.
    details_->setTextFormat(Qt::PlainText);
    details_->setWordWrap(true);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details_->setStyleSheet(approvalDetailsStyle());
    details_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column->addWidget(details_);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("approvalNote"));
    note_->setFont(Theme::font(Theme::TextStyle::caption));
    note_->setWordWrap(true);
    Theme::setForeground(note_, Theme::Color::secondary);
    column->addWidget(note_);

    auto* buttons = new QHBoxLayout;
    deny_ = new QPushButton(tr("Deny"), this);
    deny_->setAccessibleName(tr("Deny"));
    deny_->setAutoDefault(false);
    alwaysAllow_ = new QPushButton(tr("Always Allow"), this);
    alwaysAllow_->setAccessibleName(tr("Always Allow"));
    alwaysAllow_->setAccessibleDescription(alwaysAllowNote());
    alwaysAllow_->setAutoDefault(false);
    alwaysAllow_->setFlat(true);
    allowOnce_ = new QPushButton(tr("Allow Once"), this);
    allowOnce_->setAccessibleName(tr("Allow Once"));
    // Return allows once; Escape (reject) denies; neither while it arms.
    allowOnce_->setDefault(true);
    buttons->addWidget(deny_);
    buttons->addStretch(1);
    buttons->addWidget(alwaysAllow_);
    buttons->addWidget(allowOnce_);
    column->addLayout(buttons);

    connect(deny_, &QPushButton::clicked, this, [this] { answer(false, false); });
    connect(alwaysAllow_, &QPushButton::clicked, this, [this] { answer(true, true); });
    connect(allowOnce_, &QPushButton::clicked, this, [this] { answer(true, false); });

    // Every click and key on the sheet goes by its filter first.
    arming_->setSingleShot(true);
    connect(arming_, &QTimer::timeout, this, [this] { checkArming(); });
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    startArming();
    fill();
}

void ApprovalSheet::showRequest(const ApprovalCenter::Request& request) {
    if (request == request_) return;
    request_ = request;
    // A new question: the click that answered the one before (a double
    // click, say) must not answer this one too.
    startArming();
    fill();
}

void ApprovalSheet::fill() {
    const QString title = tr("An agent wants to: %1").arg(actionLabel(request_.question.key));
    title_->setText(title);
    agent_->setOutsideText(agentText(request_));
    // Cut where a line runs long, the whole of it a hover away and in what
    // a screen reader reads.
    const QString whole = heldDetails(request_);
    details_->setText(shownDetails(request_));
    OutsideText::setToolTip(details_, details_->text() == whole ? QString() : whole);
    // A screen reader announces what is asked, with its details.
    setAccessibleName(title);
    setAccessibleDescription(whole + QLatin1Char('\n') + agent_->wholeText());
    const bool everyTime = alwaysAsked(request_.question.key);
    // Always Allow is kept for the action, whichever agent asks next: said
    // where the button is offered.
    note_->setText(everyTime ? tr("Tolvane asks every time an agent wants to do this.")
                             : alwaysAllowNote() + QLatin1Char(' ') + tr("You can change this in Settings › MCP."));
    alwaysAllow_->setVisible(!everyTime);
    allowOnce_->setDefault(true);
    adjustSize();
}

void ApprovalSheet::answer(bool allow, bool always) {
    // The centre resumes the call and drops the request; the presenter then
    // shows the next one or closes the sheet. A request answered a moment
    // earlier elsewhere is ignored there.
    const Uuid id = request_.id;
    if (auto approvals = model_->approvals()) approvals->answer(id, allow, always);
}

void ApprovalSheet::reject() {
    answer(false, false);
}

void ApprovalSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Counted from when the user can first see it.
    startArming();
}

void ApprovalSheet::setAwaitingUser(bool awaiting) {
    if (awaiting == awaitingUser_) return;
    awaitingUser_ = awaiting;
    // Counted from when the user is here to answer.
    startArming();
}

void ApprovalSheet::startArming() {
    armsAt_ = clock_->monotonic() + armingInterval;
    setArmed(false);
    if (awaitingUser_)
        arming_->stop();
    else
        arming_->start(armingInterval);
}

bool ApprovalSheet::checkArming() {
    if (armed_) return true;
    if (awaitingUser_) return false;
    const auto now = clock_->monotonic();
    if (now >= armsAt_) {
        setArmed(true);
        return true;
    }
    // Not yet on the clock: looked at again when it could be.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(armsAt_ - now);
    arming_->start(std::max<std::chrono::milliseconds>(left, std::chrono::milliseconds(1)));
    return false;
}

void ApprovalSheet::setArmed(bool armed) {
    armed_ = armed;
    if (armed) arming_->stop();
    for (QPushButton* button : {deny_, alwaysAllow_, allowOnce_}) button->setEnabled(armed);
    // The keyboard comes back to the default action once it can answer.
    if (armed && isVisible() && (!focusWidget() || !focusWidget()->isEnabled())) allowOnce_->setFocus();
}

bool ApprovalSheet::answersOrMoves(int key) {
    switch (key) {
        // The answers: the default button, the cancel button, the button
        // with the focus.
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Space:
        // Going from one button to another on the way to an answer.
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            return true;
        default:
            return false;
    }
}

bool ApprovalSheet::isModifier(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return true;
        default:
            return false;
    }
}

bool ApprovalSheet::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            // A key held down since before anything here was pressed.
            if (key->isAutoRepeat()) {
                if (!armed_) startArming();
                return true;
            }
            // A modifier alone says nothing yet: the key it goes with does.
            if (isModifier(key->key())) return !armed_;
            // A letter or any other key that answers nothing is someone
            // still typing, whose pause between words or lines armed the
            // sheet: their next Return is meant for what they type in. (The
            // key itself still goes on: Ctrl+C copies the details.)
            if (armed_ && !answersOrMoves(key->key())) {
                startArming();
                break;
            }
            if (checkArming()) break;
            startArming();
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (checkArming()) break;
            // Someone still typing or clicking away: meant for something else.
            startArming();
            return true;
        case QEvent::KeyRelease:
        case QEvent::MouseButtonRelease:
            if (!armed_) return true;
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

ApprovalSheet::Presenter* ApprovalSheet::follow(std::shared_ptr<AppModel> model, QWidget* window) {
    return new Presenter(std::move(model), window);
}

ApprovalSheet::Presenter::Presenter(std::shared_ptr<AppModel> model, QWidget* window)
    : QObject(window), model_(std::move(model)), window_(window) {
    setObjectName(QStringLiteral("approvalPresenter"));
    // A window of the app has the keyboard: the user came. (The app's state
    // can stay "active" after the window that had the keyboard closed and
    // the user went elsewhere, so it doesn't tell.) Not the awaiting sheet
    // itself, though: a window manager that gives each new window the
    // keyboard gives it to the sheet as it shows, while the user goes on
    // typing in their program.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
            if (!focused) return;
            if (sheet_ && sheet_->awaitsUser() && focused == sheet_->windowHandle()) return;
            userCame();
        });
    // Watching the centre's list changes nothing of it.
    if (auto approvals = model_->approvals())
        watch_.on(const_cast<Signal<std::vector<ApprovalCenter::Request>>&>(approvals->pending().changed),
                  [this] { refresh(); });
    refresh();
}

QWidget* ApprovalSheet::Presenter::host() const {
    QWidget* top = window_;
    for (bool deeper = true; top && deeper;) {
        deeper = false;
        const auto dialogs = top->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly);
        for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
            QDialog* dialog = *it;
            if (dialog == sheet_ || !dialog->isVisible() || !dialog->isModal()) continue;
            top = dialog;
            deeper = true;
            break;
        }
    }
    return top;
}

void ApprovalSheet::Presenter::refresh() {
    auto approvals = model_->approvals();
    const auto* first =
        approvals && !approvals->pending().get().empty() ? &approvals->pending().get().front() : nullptr;
    if (!first) {
        if (sheet_) {
            // Closed without an answer of its own: the request was answered
            // (or timed out) already.
            QPointer<ApprovalSheet> closing = sheet_;
            sheet_ = nullptr;
            QCoreApplication::instance()->removeEventFilter(this);
            // The keyboard it had goes back to the window it was shown over,
            // before it goes: once it is gone the X server gives it to no
            // window of ours, and the user would count as elsewhere.
            if (closing->isActiveWindow() && closing->parentWidget())
                closing->parentWidget()->activateWindow();
            closing->hide();
            closing->deleteLater();
        }
        return;
    }
    if (sheet_) {
        sheet_->showRequest(*first);
        return;
    }
    if (!window_) return;
    auto* sheet = new ApprovalSheet(model_, *first, host());
    sheet->setWindowModality(Qt::WindowModal);
    sheet_ = sheet;
    // A sheet that goes with the sheet it was shown over comes back over
    // the window while its request still waits.
    connect(sheet, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, [this] { refresh(); }); });
    present(sheet);
}

void ApprovalSheet::Presenter::present(ApprovalSheet* sheet) {
    if (QGuiApplication::focusWindow()) {
        sheet->setWindowModality(Qt::WindowModal);
        sheet->QDialog::open();
        return;
    }
    // The user is typing in another program. A modal window is given the
    // keyboard as it shows, and the next Return meant for that program
    // would land here: shown as a plain window that doesn't ask for the
    // keyboard and says it takes none (so that a window manager that gives
    // each new window the keyboard leaves it where it is), it waits while
    // the app asks for attention.
    sheet->setAwaitingUser(true);
    sheet->setAttribute(Qt::WA_ShowWithoutActivating);
    sheet->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    sheet->setWindowModality(Qt::NonModal);
    sheet->show();
    // A click in any window of the app is the user coming, the sheet
    // itself included, which the keyboard can't reach meanwhile.
    QCoreApplication::instance()->installEventFilter(this);
}

bool ApprovalSheet::Presenter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        // After the click is dealt with (the awaiting sheet takes none):
        // the sheet it may have landed on shows again as it goes.
        QTimer::singleShot(0, this, [this] { userCame(); });
    }
    return QObject::eventFilter(watched, event);
}

void ApprovalSheet::Presenter::userCame() {
    QCoreApplication::instance()->removeEventFilter(this);
    if (!sheet_ || !sheet_->awaitsUser()) return;
    // A window becomes modal as it shows: shown again, now as the window's
    // sheet, it takes the keyboard, and its interval starts.
    ApprovalSheet* sheet = sheet_;
    sheet->hide();
    sheet->setAttribute(Qt::WA_ShowWithoutActivating, false);
    sheet->setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
    sheet->setAwaitingUser(false);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->QDialog::open();
}

}  // namespace tolvane
