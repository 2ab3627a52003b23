/*
 * Shows what holds a device up: symbol, title, hint, an optional waiting row, an optional adb
 * notice and the issue's buttons. refresh() rewrites the texts from device_ and issue_ and
 * replaces the buttons when their identity changes. While the page is visible and its key calls
 * for it, startChecking() runs a background loop that posts each answer to the main thread, where
 * setADBUpdate() adds or removes the notice. generation_ ties an answer to the check that asked
 * for it, so hiding the page or changing the key makes late answers void.
 */
#include "devicepanel/DeviceIssueView.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

#include "android/ADB.h"
#include "appmodel/AndroidSDKService.h"
#include "common/Announcement.h"
#include "common/Icons.h"
#include "common/MainQueueBridge.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "devicepanel/ADBUpdateNotice.h"
#include "foundation/Paths.h"

namespace tolvane {

namespace {

constexpr int issueColumnWidth = 440;
constexpr int issuePadding = 40;
constexpr int issueSymbolPoints = 44;

// A row that keeps `gap` points above itself, so that a row left out takes
// its gap along.
QWidget* issueRowHolder(QWidget* parent, int gap, QVBoxLayout** layout) {
    // The row's content must be a direct child of this holder: refresh() and setADBUpdate() find
    // the holder again through parentWidget() to remove it.
    auto* holder = new QWidget(parent);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, gap, 0, 0);
    column->setSpacing(0);
    *layout = column;
    return holder;
}

}  // namespace

DeviceIssueView::DeviceIssueView(Needs needs, DeviceRecord device, DeviceIssue issue, QWidget* parent)
    : QWidget(parent),
      model_(std::move(needs.model)),
      androidSDK_(std::move(needs.androidSDK)),
      device_(std::move(device)),
      issue_(std::move(issue)),
      environment_(std::move(needs.environment)) {
    setObjectName(QStringLiteral("deviceIssueView"));
    // What holds the device up is said as the page comes up.
    Announcement::cover("tolvane::DeviceIssueView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    auto* content = new QWidget(this);
    // The limit includes the padding: 440 + 2 * 40 = 520, which leaves 440 for the text.
    content->setMaximumWidth(issueColumnWidth + 2 * issuePadding);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(issuePadding, issuePadding, issuePadding, issuePadding);
    column_->setSpacing(0);
    // The stretch of 100 against 1 on either side gives the content nearly all the width until it
    // reaches its maximum; beyond that the side stretches share the rest and keep it centred.
    centred->addWidget(content, 100);
    centred->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(1);

    icon_ = new QLabel(content);
    icon_->setAlignment(Qt::AlignHCenter);
    column_->addWidget(icon_);
    column_->addSpacing(22);
    title_ = new QLabel(content);
    title_->setObjectName(QStringLiteral("issueTitle"));
    title_->setFont(Theme::font(Theme::TextStyle::title2, QFont::DemiBold));
    column_->addWidget(title_);
    column_->addSpacing(10);
    hint_ = new QLabel(content);
    hint_->setObjectName(QStringLiteral("issueHint"));
    hint_->setFont(Theme::font(Theme::TextStyle::body));
    Theme::setForeground(hint_, Theme::Color::secondary);
    column_->addWidget(hint_);
    for (auto* label : {title_, hint_}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignHCenter);
    }

    QVBoxLayout* waitingColumn = nullptr;
    waiting_ = issueRowHolder(content, 22, &waitingColumn);
    waiting_->setObjectName(QStringLiteral("waitingRow"));
    auto* waitingRow = new QHBoxLayout;
    waitingRow->setSpacing(8);
    waitingRow->addStretch(1);
    auto* spinner = new QProgressBar(waiting_);
    spinner->setRange(0, 0);  // indeterminate
    spinner->setTextVisible(false);
    spinner->setFixedSize(28, 6);
    waitingRow->addWidget(spinner, 0, Qt::AlignVCenter);
    // The device's name may be long: the sentence wraps onto a second line,
    // then is cut there, its whole text in the tooltip.
    auto* waitingText = new OutsideTextLabel(waiting_);
    waitingText->setLineLimit(2);
    waitingText->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    waitingText_ = waitingText;
    waitingText_->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(waitingText_, Theme::Color::secondary);
    waitingRow->addWidget(waitingText_, 0, Qt::AlignVCenter);
    waitingRow->addStretch(1);
    waitingColumn->addLayout(waitingRow);
    column_->addWidget(waiting_);
    // Needs the labels and column_ from above. It also creates the first buttons row, which lands
    // at the end of the column.
    refresh();
}

DeviceIssueView::~DeviceIssueView() {
    // The loop ends by cancellation and doesn't look at the guard, which only keeps an answer from
    // reaching a deleted view.
    stopChecking();
}

void DeviceIssueView::setIssue(DeviceRecord device, DeviceIssue issue) {
    device_ = std::move(device);
    issue_ = std::move(issue);
    refresh();
    // A hidden page only stores the new values; showEvent() starts the check and sets the title
    // when it comes up.
    if (isVisible()) {
        startChecking();
        titleWindow();
    }
}

void DeviceIssueView::refresh() {
    symbol_ = issue_.symbolName();
    const QColor secondary = Theme::color(Theme::Color::secondary);
    QIcon icon = Icons::symbol(symbol_, secondary);
    // A symbol name without an icon falls back to the warning triangle, so the page isn't left
    // without a picture.
    if (icon.isNull()) icon = Icons::symbol("exclamationmark.triangle.fill", secondary);
    // 44 * 1.2 is 52.8, cut to 52 by the cast.
    const int side = static_cast<int>(issueSymbolPoints * 1.2);
    icon_->setPixmap(icon.pixmap(side, side));
    // Worded around the device's own name: quoted, as text.
    const DeviceRecord named = OutsideText::named(device_);
    title_->setText(OutsideText::isolated(issue_.title(named).localized));
    hint_->setText(OutsideText::isolated(issue_.hint(named).localized));
    setAccessibleName(title_->text());
    setAccessibleDescription(hint_->text());
    // The cast holds because the constructor creates this label as an OutsideTextLabel.
    static_cast<OutsideTextLabel*>(waitingText_)
        ->setOutsideText(tr("Waiting for %1…").arg(OutsideText::quoted(device_.name)));
    waiting_->setVisible(issue_.resolvesOnDevice());

    // The buttons' own state belongs to one device and one issue.
    const QString identity = IssueActions::identity(device_, issue_);
    // Keeps the buttons, and whatever state they hold, when only texts such as the name changed.
    // Code added below this line is skipped in that case.
    if (actions_ && identity == actionsIdentity_) return;
    // Read before the old row is removed, since indexOf() would give -1 afterwards. It is also -1
    // on the first call, when there is no row yet.
    const int at = actions_ ? column_->indexOf(actions_->parentWidget()) : -1;
    if (actions_) {
        auto* holder = actions_->parentWidget();
        column_->removeWidget(holder);
        // Deletion waits for the event loop, so a refresh reached from one of these buttons
        // doesn't destroy it during its own signal.
        holder->deleteLater();
    }
    QVBoxLayout* holderColumn = nullptr;
    auto* holder = issueRowHolder(column_->parentWidget(), 28, &holderColumn);
    holder->setObjectName(QStringLiteral("issueActionsRow"));
    actions_ =
        new IssueActions({model_, environment_}, device_, issue_, IssueActions::ControlSize::large, holder);
    holderColumn->addWidget(actions_);
    actionsIdentity_ = identity;
    if (at >= 0)
        column_->insertWidget(at, holder);
    else
        column_->addWidget(holder);
}

DeviceIssueView::CheckKey DeviceIssueView::checkKey() const {
    // The name is not part of the key, so renaming a device doesn't restart its check.
    return {device_.udid.text(), issue_, device_.isUSB()};
}

void DeviceIssueView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startChecking();
    titleWindow();
}

void DeviceIssueView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopChecking();
}

void DeviceIssueView::startChecking() {
    const auto key = checkKey();
    // Showing the page and setting an issue both come here; an unchanged key keeps the running
    // loop and its timing.
    if (checking_ && *checking_ == key) return;
    stopChecking();
    // Set after stopChecking(), which clears it. It is kept even when no loop starts below, so a
    // repeated call with that key returns early.
    checking_ = key;
    // The check concerns an offline Android device on USB; for other keys a notice left from an
    // earlier one is taken down.
    if (!key.issue.is(DeviceIssue::Case::androidOffline) || !key.isUSB) {
        setADBUpdate(std::nullopt);
        return;
    }
    // Taken after stopChecking() has raised the number. If this check carries 4 and the page is
    // then hidden, generation_ becomes 5 and an answer still carrying 4 is dropped.
    const int generation = generation_;
    // The lookup function and the home path are copied here so that the background loop doesn't
    // reach into the view's members.
    const auto locate = androidSDK_->locateSDK;
    const std::string home = paths::home().string();
    QPointer<QObject> guard(this);
    check_ = Task<>::detached(
        [guard, generation, locate, home] {
            for (;;) {
                if (this_task::isCancelled()) return;
                // Located anew in each round, so an SDK installed while the page is up is
                // considered in the next one.
                const AndroidSDK sdk = locate ? locate() : AndroidSDK::locate();
                auto update = ADBUpdate::check(sdk, home);
                // A check that answers after its key changed stores nothing.
                onMainThread(guard, [guard, generation, update = std::move(update)]() mutable {
                    auto* view = static_cast<DeviceIssueView*>(guard.data());
                    if (!view || view->generation_ != generation) return;
                    // Counted before the update is stored, so an answer that changes nothing on
                    // the page counts as well.
                    ++view->checksAnswered_;
                    view->setADBUpdate(std::move(update));
                });
                try {
                    // A cancel during the wait arrives as CancellationError and ends the loop
                    // without another round.
                    this_task::sleep(checkInterval);
                } catch (const CancellationError&) {
                    return;
                }
            }
        },
        "tolvane.adb-version-check");
}

void DeviceIssueView::stopChecking() {
    // Cancelling can't recall an answer already posted to the main thread; the raised number makes
    // that answer void.
    ++generation_;
    check_.cancel();
    check_ = {};
    // Lets the same key start again, as when the page is hidden and then shown.
    checking_.reset();
}

void DeviceIssueView::setADBUpdate(std::optional<ADBUpdate> update) {
    // An equal answer returns here, so the notice isn't rebuilt every round. The second test also
    // asks that a notice exists exactly when there is an update.
    if (update == adbUpdate_ && (notice_ != nullptr) == update.has_value()) return;
    adbUpdate_ = std::move(update);
    if (notice_) {
        auto* holder = notice_->parentWidget();
        column_->removeWidget(holder);
        holder->deleteLater();
        // Cleared at once, because the old holder lives on until the event loop deletes it.
        notice_ = nullptr;
    }
    if (!adbUpdate_) return;
    QVBoxLayout* holderColumn = nullptr;
    // Its place is found through the buttons row, which exists from the constructor's refresh()
    // on. When refresh() later replaces that row it reuses the same index, so the notice stays
    // above the buttons.
    auto* holder = issueRowHolder(column_->parentWidget(), 28, &holderColumn);
    holder->setObjectName(QStringLiteral("adbUpdateRow"));
    notice_ = new ADBUpdateNotice(*adbUpdate_, holder);
    holderColumn->addWidget(notice_);
    // Between the waiting row and the buttons.
    column_->insertWidget(column_->indexOf(actions_->parentWidget()), holder);
}

void DeviceIssueView::titleWindow() {
    // On Linux the window's subtitle goes after its title.
    const QString subtitle = OutsideText::quoted(device_.subtitle());
    window()->setWindowTitle(OutsideText::quoted(device_.name) +
                             (subtitle.isEmpty() ? QString() : QStringLiteral(" — ") + subtitle));
}

}  // namespace tolvane
