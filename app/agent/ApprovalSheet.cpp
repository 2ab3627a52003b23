#include "agent/ApprovalSheet.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <vector>

#include "common/Announcement.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "devices/DeviceRecord.h"
#include "mcp/MCPActivity.h"
#include "registry/DeviceRegistry.h"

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

namespace {

// A request's details apart: the device the action is for, as the agent gave
// it (device=…) and the name of the known device a UDID there stands for,
// and the rest of the summary.
struct Details {
    std::optional<QString> given;
    std::optional<QString> name;
    QString rest;
};

Details detailsOf(const std::shared_ptr<DeviceRegistry>& registry, const ApprovalCenter::Request& request) {
    const auto& question = request.question;
    if (question.summary.empty()) return {std::nullopt, std::nullopt, QString::fromStdString(question.key)};
    const QString text = QString::fromStdString(question.summary);
    // The first device= pair: a bare value (a UDID, or a name without
    // blanks, left as the agent wrote it) or a quoted one.
    static const QRegularExpression named(QStringLiteral("(?:^| )device=(\"[^\"\n]*\"|[^\\s\"]+)(?= |$)"),
                                          QRegularExpression::MultilineOption);
    const auto match = named.match(text);
    if (!match.hasMatch()) return {std::nullopt, std::nullopt, text};
    Details details;
    details.given = match.captured(1);
    details.rest = text.left(match.capturedStart()) + text.mid(match.capturedEnd());
    if (match.capturedStart() == 0 && details.rest.startsWith(QLatin1Char(' '))) details.rest.remove(0, 1);
    if (!registry || details.given->startsWith(QLatin1Char('"'))) return details;
    const auto devices = registry->devices();
    const auto device = std::find_if(devices.begin(), devices.end(), [&](const DeviceRecord& record) {
        return !record.name.empty() &&
               details.given->compare(QString::fromStdString(record.udid), Qt::CaseInsensitive) == 0;
    });
    if (device != devices.end() && QString::fromStdString(device->name) != *details.given)
        details.name = QString::fromStdString(device->name);
    return details;
}

// The details' lines held in place, each value on its own and cut to
// `limit` characters (0: whole), the device's line first: its name held
// apart from the UDID beside it, so that neither an override in the name
// nor a cut reaches the UDID.
QStringList heldLines(const Details& details, int limit) {
    QStringList lines;
    if (details.given) {
        QString line = QStringLiteral("device=");
        if (details.name) {
            line += QLatin1Char('"') +
                    (limit > 0 ? OutsideText::quoted(*details.name, limit) : OutsideText::isolated(*details.name)) +
                    QStringLiteral("\" (") + OutsideText::isolated(*details.given) + QLatin1Char(')');
        } else {
            line = OutsideText::arguments(line + *details.given, limit);
        }
        lines.push_back(OutsideText::isolated(line));
    }
    if (!details.rest.isEmpty() || !details.given)
        for (const QString& line : details.rest.split(QLatin1Char('\n')))
            lines.push_back(OutsideText::isolated(OutsideText::arguments(line, limit)));
    return lines;
}

}  // namespace

QString ApprovalSheet::heldDetails(const std::shared_ptr<DeviceRegistry>& registry,
                                   const ApprovalCenter::Request& request) {
    return heldLines(detailsOf(registry, request), 0).join(QLatin1Char('\n'));
}

QString ApprovalSheet::shownDetails(const std::shared_ptr<DeviceRegistry>& registry,
                                    const ApprovalCenter::Request& request) {
    // Each value cut on its own, its isolate closed before the "…", so that
    // a long one neither hides what follows it (the device) nor runs its
    // override over the cut.
    QStringList each = heldLines(detailsOf(registry, request), detailsValueLimit);
    for (QString& line : each) line = approvalBreakable(line);
    return each.join(QLatin1Char('\n'));
}

QString ApprovalSheet::actionLabel(const std::string& tool) {
    const auto labels = ApprovalCenter::localizedRiskyActionLabels();
    const auto found = labels.find(tool);
    return QString::fromStdString(found == labels.end() ? tool : found->second);
}

QString ApprovalSheet::detailsText(const std::shared_ptr<DeviceRegistry>& registry,
                                   const ApprovalCenter::Request& request) {
    const Details details = detailsOf(registry, request);
    if (!details.given) return details.rest;
    QString device = QStringLiteral("device=");
    device += details.name ? QLatin1Char('"') + *details.name + QStringLiteral("\" (") + *details.given +
                                 QLatin1Char(')')
                           : *details.given;
    return details.rest.isEmpty() ? device : device + QLatin1Char('\n') + details.rest;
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
        const QString text = tr("Another request came in. %1.").arg(agentText(request_));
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
        another + heldDetails(registry_, request_) + QLatin1Char('\n') + agent_->wholeText() + hint;
    if (accessibleDescription() != description) setAccessibleDescription(description);
}

void ApprovalSheet::fill() {
    const QString title = tr("An agent wants to: %1").arg(actionLabel(request_.question.key));
    title_->setText(title);
    agent_->setOutsideText(agentText(request_));
    // Cut where a line runs long, the whole of it a hover away and in what
    // a screen reader reads.
    const QString whole = heldDetails(registry_, request_);
    details_->setText(shownDetails(registry_, request_));
    OutsideText::setToolTip(details_, details_->text() == whole ? QString() : whole);
    // A screen reader announces what is asked, with its details.
    setAccessibleName(title);
    showHint();
    const bool everyTime = alwaysAsked(request_.question.key);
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
    // As tall as its rows need at its width, whatever the font: a window's
    // adjustSize() stops at a share of the screen, and the layout would take
    // what is missing out of the details box, cutting its last lines (the
    // device the action is for) at a large font.
    setFixedHeight(heightForWidth(sheetWidth));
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
    sync();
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
            const auto outcome = state_.pressed(clock_->monotonic());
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
            if (!state_.armed()) return true;
            break;
        case QEvent::MouseButtonRelease:
            if (!state_.armed()) return true;
            break;
        case QEvent::Move:
            // What lies under the pointer changed: a press in the next
            // moment was aimed at what was there before.
            if (watched == this) {
                state_.moved(clock_->monotonic());
                sync();
            }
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

ApprovalSheet::Presenter* ApprovalSheet::follow(std::shared_ptr<ApprovalCenter> approvals,
                                                std::shared_ptr<DeviceRegistry> registry,
                                                std::shared_ptr<Clock> clock, QWidget* window) {
    return new Presenter(std::move(approvals), std::move(registry), std::move(clock), window);
}

ApprovalSheet::Presenter::Presenter(std::shared_ptr<ApprovalCenter> approvals,
                                    std::shared_ptr<DeviceRegistry> registry, std::shared_ptr<Clock> clock,
                                    QWidget* window)
    : QObject(window),
      approvals_(std::move(approvals)),
      registry_(std::move(registry)),
      clock_(std::move(clock)),
      window_(window) {
    setObjectName(QStringLiteral("approvalPresenter"));
    // The keyboard came to a window of the app: from another program, or
    // from another of the app's windows. Neither brings the user to the
    // sheet: they come back to what they were doing there (switched back,
    // or handed the keyboard by a window manager as another program's
    // window closed). In the window, a sheet not shown yet shows beside
    // what they do and waits. Nor is the awaiting sheet's having the
    // keyboard the user coming: a window manager that gives each new window
    // the keyboard gives it to the sheet as it shows, while the user goes
    // on typing where they were.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
            if (!focused) return;
            if (sheet_ && sheet_->awaitsUser() && focused == sheet_->windowHandle()) {
                handBackKeyboard();
                return;
            }
            keyboardWindow_ = QApplication::activeWindow();
            if (!sheet_) refresh();
        });
    keyboardWindow_ = QApplication::activeWindow();
    // Restored by the user from the taskbar, the window shows what waits.
    window->installEventFilter(this);
    // Watching the centre's list changes nothing of it.
    if (const auto& approvals = approvals_)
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

bool ApprovalSheet::Presenter::windowUp() const {
    return window_ && window_->isVisible() && !window_->isMinimized();
}

bool ApprovalSheet::Presenter::userInWindow() const {
    // The window itself, or a sheet of its own it shows.
    for (QWidget* at = QApplication::activeWindow(); at; at = at->parentWidget())
        if (at == window_) return true;
    return false;
}

const ApprovalCenter::Request* ApprovalSheet::Presenter::firstPending() const {
    const auto& approvals = approvals_;
    return approvals && !approvals->pending().get().empty() ? &approvals->pending().get().front() : nullptr;
}

void ApprovalSheet::Presenter::refresh() {
    const auto* first = firstPending();
    if (!first) {
        waitingForUser(false);
        if (sheet_) {
            // Closed without an answer of its own: the request was answered
            // (or timed out) already.
            QPointer<ApprovalSheet> closing = sheet_;
            sheet_ = nullptr;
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
    // Until the user comes, whatever they do goes by the filter: a click on
    // the sheet, or the key that goes to it.
    waitingForUser(true);
    // A minimised window stays so, and a window the user is not in stays
    // where it is: a sheet mapped over it would bring it up over what the
    // user works in (another program, or another of the app's windows, a
    // device's own), under a window manager that raises a window with its
    // new sheet, and the sheet alone would cover it anyway. The app asks
    // for attention meanwhile, and the sheet shows, waiting, once the user
    // brings the window up or goes to it.
    if (!windowUp() || !userInWindow()) return;
    present(false);
}

void ApprovalSheet::Presenter::present(bool userHere) {
    const auto* first = firstPending();
    if (!first || !window_) return;
    auto* sheet = new ApprovalSheet(approvals_, registry_, clock_, *first, host());
    sheet_ = sheet;
    // A sheet that goes with the sheet it was shown over comes back over
    // the window while its request still waits.
    connect(sheet, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, [this] { refresh(); }); });
    connect(sheet, &ApprovalSheet::userCameByPress, this,
            [this] { QTimer::singleShot(0, this, [this] { userCame(); }); });
    if (userHere) {
        sheet->setWindowModality(Qt::WindowModal);
        sheet->QDialog::open();
        waitingForUser(false);
        return;
    }
    // The user is in the app, perhaps typing in a field of it. A modal
    // window is given the keyboard as it shows, and the letters and the
    // Return meant for that field would land here: shown as a plain window
    // that doesn't ask for the keyboard as it maps (no time of a user's act
    // on it, which xfwm4 heeds) and says it takes none at all (for a window
    // manager that gives each new window the keyboard whatever that time,
    // or hands it on to this one as another window closes), it waits,
    // unarmed, for the user to go to it.
    sheet->setAwaitingUser(true);
    sheet->setAttribute(Qt::WA_ShowWithoutActivating);
    sheet->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    sheet->setWindowModality(Qt::NonModal);
    sheet->move(asidePosition(sheet->size()));
    sheet->show();
    if (QGuiApplication::focusWindow() == sheet->windowHandle()) handBackKeyboard();
}

QPoint ApprovalSheet::Presenter::asidePosition(const QSize& size) const {
    QWidget* over = host();
    const QRect area = over->isWindow() ? over->geometry() : QRect(over->mapToGlobal(QPoint()), over->size());
    std::vector<QRect> avoid;
    for (QWidget* mirror : window_->findChildren<QWidget*>())
        if (mirror->inherits("tolvane::DeviceScreenView") && mirror->isVisible())
            avoid.emplace_back(mirror->mapToGlobal(QPoint()), mirror->size());
    const QPoint pointer = QCursor::pos();
    constexpr int margin = 8;
    const int left = area.left() + margin;
    const int right = area.right() - margin - size.width() + 1;
    const int middle = area.left() + (area.width() - size.width()) / 2;
    const int top = area.top() + margin;
    const int bottom = area.bottom() - margin - size.height() + 1;
    // The top edge first, where a sheet is looked for; the bottom edge when
    // the top's places are all in the way.
    const std::vector<QPoint> places{{middle, top}, {right, top}, {left, top}, {right, bottom}, {left, bottom}};
    const auto clearOfPointer = [&](const QPoint& at) { return !QRect(at, size).contains(pointer); };
    const auto clearOfMirrors = [&](const QPoint& at) {
        return std::none_of(avoid.begin(), avoid.end(),
                            [&](const QRect& mirror) { return mirror.intersects(QRect(at, size)); });
    };
    for (const QPoint& at : places)
        if (clearOfPointer(at) && clearOfMirrors(at)) return at;
    // No place clear of every mirror: one clear of the pointer at least.
    for (const QPoint& at : places)
        if (clearOfPointer(at)) return at;
    return places.front();
}

void ApprovalSheet::Presenter::handBackKeyboard() {
    // Given the keyboard all the same (a platform or window manager that
    // gives each new window the keyboard): it goes back to the app's window
    // the user had it in a moment ago.
    if (keyboardWindow_ && keyboardWindow_ != sheet_ && keyboardWindow_->isVisible())
        keyboardWindow_->activateWindow();
}

void ApprovalSheet::Presenter::waitingForUser(bool waiting) {
    if (waiting == filtering_) return;
    filtering_ = waiting;
    if (waiting)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
}

bool ApprovalSheet::Presenter::goesToSheet(int key) {
    // F6, which moves the keyboard between a window's parts and its sheet.
    // Not Tab: it moves on to the next field of the window the user is in.
    return key == Qt::Key_F6;
}

bool ApprovalSheet::Presenter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Show) {
        // Opened with a request already waiting (the sheet couldn't show
        // over a window not yet on screen).
        QTimer::singleShot(0, this, [this] { refresh(); });
        return QObject::eventFilter(watched, event);
    }
    if (watched == window_ && event->type() == QEvent::WindowStateChange) {
        // Brought up again: what waits shows beside what the window shows,
        // once the user is in it. Bringing the window up is no answer to
        // the sheet: the user may have come for something else there.
        QTimer::singleShot(0, this, [this] {
            if (windowUp()) refresh();
        });
        return QObject::eventFilter(watched, event);
    }
    if (!filtering_) return QObject::eventFilter(watched, event);
    // A press on the sheet that brings the user is the sheet's to tell
    // (userCameByPress); one anywhere else in the app (a device's row, the
    // mirror, a device's window) is the user doing what they came to do.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && sheet_ &&
               sheet_->awaitsUser() && goesToSheet(static_cast<QKeyEvent*>(event)->key()) &&
               static_cast<QWidget*>(watched)->window() != sheet_) {
        // The key that takes the user to the sheet goes nowhere else.
        userCame();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ApprovalSheet::Presenter::userCameToSheets() {
    for (QWidget* window : QApplication::topLevelWidgets())
        for (auto* presenter : window->findChildren<Presenter*>(QString(), Qt::FindDirectChildrenOnly))
            presenter->userCame();
}

void ApprovalSheet::Presenter::userCame() {
    if (!firstPending()) return;
    if (!sheet_) {
        if (windowUp()) present(true);
        return;
    }
    if (!sheet_->awaitsUser()) return;
    waitingForUser(false);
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
