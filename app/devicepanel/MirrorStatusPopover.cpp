/*
 * Shows the state of a device's mirror session: cards while it is live, otherwise a warning,
 * actions and the stream's last figures. Both halves are built once; refresh() runs on each
 * watched change of the session, fills the half that applies and hides the other. Timers renew the
 * texts that age without such a change. Battery and storage are read off the main queue while the
 * popover is shown, come back through vitalsRead() and are kept in the session. A generation
 * number, raised by stopVitals(), tells results of an earlier showing from current ones.
 */
#include "devicepanel/MirrorStatusPopover.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/PaneToggle.h"
#include "common/StatusDot.h"
#include "common/StackingRow.h"
#include "common/Theme.h"
#include "devicedata/DeviceFiles.h"
#include "devicedata/DeviceVitals.h"
#include "devicepanel/FrameRateSparkline.h"
#include "devicepanel/LiveCard.h"
#include "devicepanel/MirrorStatusPopoverText.h"
#include "devicepanel/SlowWiFiNotice.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"

namespace tolvane {

namespace {

namespace Text = MirrorStatusPopoverText;

QString popoverQ(const std::string& text) {
    return QString::fromStdString(text);
}

// Orange at 14 % behind its content, in a rounded rectangle.
class PopoverTintedBox : public QWidget {
  public:
    explicit PopoverTintedBox(QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(0);
    }
    // The cast relies on the layout the constructor installs; giving the box another kind of
    // layout would break it.
    QVBoxLayout* column() const { return static_cast<QVBoxLayout*>(layout()); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QColor tint = Theme::color(Theme::Color::orange);
        tint.setAlphaF(0.14);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// Plain text, so a name or message holding < or & is shown as it is written instead of being taken
// for markup.
QLabel* popoverLabel(const QString& text, Theme::TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::font(style));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* popoverLinkButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setFont(Theme::font(Theme::TextStyle::callout));
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, Theme::color(Theme::Color::accent));
    button->setPalette(palette);
    return button;
}

}  // namespace

// build() comes first, since the timers' slots and refresh() write into its widgets without
// testing for null. The live and stats timers only get their intervals here; refresh() decides
// which of them runs. The vitals timer is single-shot because vitalsRead() arms it again after a
// read has ended, so a slow device doesn't pile up reads.
MirrorStatusPopover::MirrorStatusPopover(std::shared_ptr<DeviceSession> session, Environment environment,
                                         QWidget* parent)
    : QWidget(parent), session_(std::move(session)), environment_(std::move(environment)) {
    setFixedWidth(fixedWidth);
    build();

    liveForTimer_.setInterval(std::chrono::seconds(15));
    connect(&liveForTimer_, &QTimer::timeout, this, [this] { refreshLiveFor(); });
    statsTimer_.setInterval(std::chrono::seconds(1));
    connect(&statsTimer_, &QTimer::timeout, this, [this] { refreshStats(); });
    copiedTimer_.setSingleShot(true);
    connect(&copiedTimer_, &QTimer::timeout, this, [this] {
        copied_ = false;
        refreshCopy();
    });
    vitalsTimer_.setSingleShot(true);
    connect(&vitalsTimer_, &QTimer::timeout, this, [this] { readVitals(); });

    const auto again = [this] { refresh(); };
    watch_.on(session_->status().changed(), again);
    watch_.on(session_->device().changed(), again);
    watch_.on(session_->fps().changed(), again);
    watch_.on(session_->fpsHistory().changed(), again);
    watch_.on(session_->bitsPerSecond().changed(), again);
    watch_.on(session_->lastFrameAt().changed(), again);
    watch_.on(session_->liveSince().changed(), again);
    watch_.on(session_->vitals().changed(), again);
    refresh();
}

// A read may still be under way here. It holds a QPointer to the popover, which is null by the
// time the result reaches the main queue, so the result is dropped.
MirrorStatusPopover::~MirrorStatusPopover() {
    stopVitals();
}

// The one test that chooses between the two halves, the timers and the vitals' display; these have
// to agree, so ask here rather than looking at the status phase.
bool MirrorStatusPopover::isLive() const {
    return session_->acceptsInput();
}

void MirrorStatusPopover::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    column->addLayout(buildHeader());
    column->addWidget(buildLiveSection());
    column->addWidget(buildNotLiveSection());
    column->addWidget(buildFooter());
    // Needs the button that buildFooter() made. refresh() leaves the copy link alone, so its first
    // text and icon are set here.
    refreshCopy();
}

// Header: the dot, the title and how long it has been live; the device below.
QVBoxLayout* MirrorStatusPopover::buildHeader() {
    auto* header = new QVBoxLayout;
    header->setSpacing(3);
    // How long it has been live goes under the title where the two don't
    // fit side by side (a large desktop font), rather than past the edge.
    auto* titleLine = new QWidget(this);
    auto* titleRow = new QHBoxLayout(titleLine);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(8);
    auto* dotAndTitle = new QHBoxLayout;
    dotAndTitle->setSpacing(8);
    dot_ = new StatusDot(std::nullopt, titleLine);
    dotAndTitle->addWidget(dot_, 0, Qt::AlignVCenter);
    title_ = popoverLabel({}, Theme::TextStyle::headline, titleLine);
    title_->setWordWrap(true);
    // Wraps to two lines at most: with a line spacing of 18 the label stops at 36 pixels, and a
    // longer title doesn't push the rest down.
    title_->setMaximumHeight(2 * QFontMetrics(title_->font()).lineSpacing());
    dotAndTitle->addWidget(title_);
    titleRow->addLayout(dotAndTitle);
    liveFor_ = popoverLabel({}, Theme::TextStyle::body, titleLine);
    Theme::setForeground(liveFor_, Theme::Color::secondary);
    titleRow->addWidget(liveFor_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    titleRow->addStretch(1);
    StackingRow::follow(titleLine, titleRow);
    header->addWidget(titleLine);
    subtitle_ = popoverLabel({}, Theme::TextStyle::callout, this);
    Theme::setForeground(subtitle_, Theme::Color::secondary);
    // The text's width has no say in the layout; refresh() cuts the subtitle to the popover's
    // inner width.
    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(subtitle_);
    return header;
}

// Live: the slow Wi-Fi notice when it applies, and the four cards.
QWidget* MirrorStatusPopover::buildLiveSection() {
    live_ = new QWidget(this);
    auto* liveColumn = new QVBoxLayout(live_);
    liveColumn->setContentsMargins(0, 0, 0, 0);
    liveColumn->setSpacing(14);
    auto* slowBox = new PopoverTintedBox(live_);
    slowNotice_ = new SlowWiFiNotice(slowBox);
    slowBox->column()->addWidget(slowNotice_);
    slowBox_ = slowBox;
    liveColumn->addWidget(slowBox_);
    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    frameCard_ = new LiveCard(tr("Frame rate"), live_);
    sparkline_ = new FrameRateSparkline(frameCard_);
    // Replaces, and thereby deletes, the empty text label each card starts with.
    frameCard_->setDetail(sparkline_);
    connectionCard_ = new LiveCard(tr("Connection"), live_);
    batteryCard_ = new LiveCard(tr("Battery"), live_);
    storageCard_ = new LiveCard(tr("Storage"), live_);
    // Bar and text together form the card's detail. The text is therefore written through
    // storageDetail_: calling setDetailText() on this card would delete the whole stack, and
    // storageBar_ and storageDetail_ would dangle.
    auto* storageStack = new QWidget(storageCard_);
    auto* storageColumn = new QVBoxLayout(storageStack);
    storageColumn->setContentsMargins(0, 0, 0, 0);
    storageColumn->setSpacing(4);
    storageBar_ = new QProgressBar(storageStack);
    // Thousandths rather than percent, so the bar moves in finer steps; refreshVitals() scales by
    // maximum(), so the range can change here alone.
    storageBar_->setRange(0, 1000);
    storageBar_->setTextVisible(false);
    storageBar_->setAccessibleName(tr("Storage used"));
    storageBar_->setMaximumHeight(6);
    QPalette barPalette = storageBar_->palette();
    barPalette.setColor(QPalette::Highlight, Theme::color(Theme::Color::secondary));
    storageBar_->setPalette(barPalette);
    storageColumn->addWidget(storageBar_);
    storageDetail_ = popoverLabel({}, Theme::TextStyle::caption, storageStack);
    Theme::setForeground(storageDetail_, Theme::Color::secondary);
    storageColumn->addWidget(storageDetail_);
    storageCard_->setDetail(storageStack);
    grid->addWidget(frameCard_, 0, 0);
    grid->addWidget(connectionCard_, 0, 1);
    grid->addWidget(batteryCard_, 1, 0);
    grid->addWidget(storageCard_, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    liveColumn->addLayout(grid);
    return live_;
}

// Not live: why, what to do, and the stream's figures.
QWidget* MirrorStatusPopover::buildNotLiveSection() {
    notLive_ = new QWidget(this);
    auto* notLiveColumn = new QVBoxLayout(notLive_);
    notLiveColumn->setContentsMargins(0, 0, 0, 0);
    notLiveColumn->setSpacing(12);
    auto* warningBox = new PopoverTintedBox(notLive_);
    warning_ = popoverLabel({}, Theme::TextStyle::callout, warningBox);
    warning_->setWordWrap(true);
    Theme::setForeground(warning_, Theme::Color::orange);
    warningBox->column()->addWidget(warning_);
    notLiveColumn->addWidget(warningBox);
    // Stays empty until refreshActions() puts in the issue's buttons or a plain Reconnect button.
    actionsSlot_ = new QVBoxLayout;
    actionsSlot_->setContentsMargins(0, 0, 0, 0);
    notLiveColumn->addLayout(actionsSlot_);
    auto* divider = new QFrame(notLive_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    notLiveColumn->addWidget(divider);
    auto* stats = new QGridLayout;
    stats->setHorizontalSpacing(16);
    stats->setVerticalSpacing(4);
    // Adds a name and an empty value label to the grid and hands back the value, which
    // refreshStats() fills.
    const auto statRow = [&](int row, const QString& name) {
        auto* label = popoverLabel(name, Theme::TextStyle::callout, notLive_);
        Theme::setForeground(label, Theme::Color::secondary);
        stats->addWidget(label, row, 0, Qt::AlignLeft);
        auto* value = popoverLabel({}, Theme::TextStyle::callout, notLive_);
        stats->addWidget(value, row, 1, Qt::AlignLeft);
        return value;
    };
    statsFps_ = statRow(0, tr("Frame rate"));
    statsConnection_ = statRow(1, tr("Connection"));
    statsLastFrame_ = statRow(2, tr("Last frame"));
    stats->setColumnStretch(1, 1);
    notLiveColumn->addLayout(stats);
    return notLive_;
}

// Footer: its links side by side, or, where their whole texts don't
// fit so (a large desktop font), one under the other.
QWidget* MirrorStatusPopover::buildFooter() {
    auto* footerBox = new QWidget(this);
    auto* footer = new QHBoxLayout(footerBox);
    footer->setContentsMargins(0, 0, 0, 0);
    copy_ = popoverLinkButton(this);
    copy_->setToolTip(tr("Copy the stream's and the device's details, for a bug report"));
    connect(copy_, &QPushButton::clicked, this, [this] { copyDiagnostics(); });
    footer->addWidget(copy_, 0, Qt::AlignLeft);
    footer->addStretch(1);
    // Without an inspector to open, the link isn't made and the footer holds just the copy link.
    if (environment_.inspectorPresented) {
        deviceInfo_ = popoverLinkButton(this);
        deviceInfo_->setText(tr("Device Info"));
        deviceInfo_->setIcon(Icons::symbol("arrow.right", Theme::color(Theme::Color::accent)));
        deviceInfo_->setLayoutDirection(Qt::RightToLeft);  // the arrow after the words
        deviceInfo_->setToolTip(tr("Show the device's details in the inspector"));
        connect(deviceInfo_, &QPushButton::clicked, this, [this] { showDeviceInfo(); });
        footer->addWidget(deviceInfo_, 0, Qt::AlignRight);
    }
    StackingRow::follow(footerBox, footer);
    return footerBox;
}

// Brings the widgets in line with the session and may run at any time and as often as wanted: it
// reads the present values and keeps nothing from the change that caused it. Only the visible half
// is filled, so whatever changed while a half was hidden is caught up when it comes back.
void MirrorStatusPopover::refresh() {
    const auto& status = session_->status().get();
    const auto& device = session_->device().get();
    const bool live = isLive();
    dot_->setPhase(status.phase);
    title_->setText(popoverQ(Text::title(*session_)));
    // One line across the popover, cut at its end.
    const QString subtitle = popoverQ(Text::subtitle(device));
    // The 16 is the side margin set in build(), taken off on both sides; change the two together,
    // or the line is cut too early or too late. The tooltip below keeps the uncut text.
    subtitle_->setText(
        QFontMetrics(subtitle_->font()).elidedText(subtitle, Qt::ElideRight, fixedWidth - 2 * 16));
    OutsideText::setToolTip(subtitle_, subtitle);
    // Heard as it reads: its title, then the device.
    if (accessibleName() != title_->text()) setAccessibleName(title_->text());
    if (accessibleDescription() != subtitle) setAccessibleDescription(subtitle);
    refreshLiveFor();

    live_->setVisible(live);
    notLive_->setVisible(!live);
    if (live) {
        slowBox_->setVisible(status.slowWiFi);
        frameCard_->value()->setText(popoverQ(Text::frameRate(session_->fps().get())));
        sparkline_->setValues(session_->fpsHistory().get());
        // The connection the Info tab tells, in the same words.
        connectionCard_->value()->setText(popoverQ(device.localizedConnectionLabel()));
        const auto symbol = Text::connectionSymbol(device);
        connectionCard_->value()->setSymbol(
            symbol ? Icons::symbol(*symbol, Theme::color(Theme::Color::primary)) : QIcon());
        connectionCard_->setDetailText(
            popoverQ(Text::connectionDetail(status, session_->bitsPerSecond().get())));
        refreshVitals();
        // Forgetting the shown issue makes refreshActions() build new buttons when the session
        // next stops being live, even for the same issue, so an old result text doesn't come back.
        shownActions_.reset();
        if (actions_) {
            delete actions_;
            actions_ = nullptr;
        }
        // May point to the same widget as actions_, so it must be cleared along with it.
        reconnect_ = nullptr;
    } else {
        warning_->setText(popoverQ(Text::warning(*session_)));
        refreshActions();
        refreshStats();
    }
    // The isActive() test matters: start() on a running QTimer begins its interval again, and with
    // changes arriving more often than every 15 seconds the timer would never fire. The same holds
    // for the stats timer and its one second.
    if (live && !liveForTimer_.isActive()) liveForTimer_.start();
    if (!live) liveForTimer_.stop();
    if (!live && !statsTimer_.isActive()) statsTimer_.start();
    if (live) statsTimer_.stop();
    // A popover of its own takes its content's new size; in a popup, the
    // popup does once its layout has heard of it (see eventFilter).
    if (window() == this) adjustSize();
}

// The session may have no duration to tell even while live; the label is then hidden like in the
// other half, so it takes no room beside the title.
void MirrorStatusPopover::refreshLiveFor() {
    std::optional<std::string> duration;
    if (isLive()) duration = session_->liveDurationText(std::chrono::system_clock::now());
    liveFor_->setText(duration ? tr("for %1").arg(popoverQ(*duration)) : QString());
    liveFor_->setVisible(duration.has_value());
}

// Also called each second while not live, since the age of the last frame grows without any change
// in the session. The codec is added only when known: "USB" and "H.264" give "USB · H.264", an
// empty codec leaves "USB".
void MirrorStatusPopover::refreshStats() {
    const auto& status = session_->status().get();
    statsFps_->setText(popoverQ(Text::frameRate(session_->fps().get())));
    std::string connection = Text::connectionWord(session_->device().get());
    if (!status.codec.empty()) connection += " \u00B7 " + status.codec;
    statsConnection_->setText(popoverQ(connection));
    statsLastFrame_->setText(
        popoverQ(Text::lastFrame(session_->lastFrameAt().get(), std::chrono::system_clock::now())));
}

// Called by refresh() and by vitalsRead() itself, because a failed read changes vitalsFailed_ and
// nothing in the session that would trigger a refresh. Vitals may be wholly absent or lack single
// values, such as the battery level, so each is tested before use.
void MirrorStatusPopover::refreshVitals() {
    const auto& vitals = session_->vitals().get();
    batteryCard_->value()->setText(popoverQ(Text::batteryValue(vitals)));
    batteryCard_->value()->setSymbol(
        vitals && vitals->batteryLevel
            ? Icons::symbol(vitals->batterySymbol(), Theme::color(Theme::Color::primary))
            : QIcon());
    batteryCard_->setDetailText(popoverQ(Text::batteryDetail(vitals, vitalsFailed_)));
    storageCard_->value()->setText(popoverQ(Text::storageValue(vitals)));
    const auto used = Text::storageUsed(vitals);
    storageBar_->setVisible(used.has_value());
    // Adding 0.5 rounds to the nearest step: a used share of 0.4567 gives 457.2 and so 457 of
    // 1000. With no share known the bar is hidden and keeps its old value.
    if (used) storageBar_->setValue(int(*used * storageBar_->maximum() + 0.5));
    storageDetail_->setText(popoverQ(Text::storageDetail(vitals, vitalsFailed_)));
}

void MirrorStatusPopover::refreshActions() {
    const auto issue = Text::actionsIssue(*session_);
    // The same issue keeps its widget. Building a new one at each refresh would lose the state
    // that lives in it, such as a running action or the text it left under the buttons.
    if (shownActions_ && *shownActions_ == issue) return;
    shownActions_ = issue;
    if (actions_) {
        delete actions_;
        actions_ = nullptr;
    }
    reconnect_ = nullptr;
    if (issue && environment_.issueActions) {
        actions_ = environment_.issueActions(session_->device().get(), *issue, notLive_);
    }
    // Reached when there is no issue, no factory for its buttons, or the factory returned null;
    // the user then still has a way to reconnect. Here actions_ and reconnect_ are one widget,
    // deleted once through actions_.
    if (!actions_) {
        reconnect_ = new QPushButton(Icons::symbol("arrow.clockwise"), tr("Reconnect"), notLive_);
        connect(reconnect_, &QPushButton::clicked, this, [this] { reconnect(); });
        actions_ = reconnect_;
    }
    actionsSlot_->addWidget(actions_, 0, Qt::AlignLeft);
}

void MirrorStatusPopover::refreshCopy() {
    copy_->setText(copied_ ? tr("Copied") : tr("Copy Diagnostics"));
    copy_->setIcon(Icons::symbol(copied_ ? "checkmark" : "doc.on.doc", Theme::color(Theme::Color::accent)));
}

void MirrorStatusPopover::copyDiagnostics() {
    if (auto pasteboard = HostPasteboard::general()) {
        pasteboard->clearContents();
        // The text is made at the press, so it tells the stream's figures of that moment, not
        // those of the last refresh.
        pasteboard->writeString(session_->diagnosticsText(std::chrono::system_clock::now()));
    }
    // A second press while "Copied" shows writes again but keeps the first 2 seconds.
    if (copied_) return;
    copied_ = true;
    copiedTimer_.start(copiedSpan);
    refreshCopy();
}

// The tab is stored before the inspector is presented, so that it can open on the right one.
// Dismissing comes last, as it may take this popover down and no member may be touched after it.
void MirrorStatusPopover::showDeviceInfo() {
    if (environment_.defaults) environment_.defaults->set(inspectorTabKey, infoTab);
    if (environment_.inspectorPresented) environment_.inspectorPresented->set(true);
    if (environment_.dismiss) environment_.dismiss();
}

void MirrorStatusPopover::reconnect() {
    // The popover stays open: it shows the session coming back.
    if (environment_.reconnect) environment_.reconnect(session_->udid);
}

// Watches the popup that holds the popover, once showEvent() has installed it there. QRect's
// bottom() is y + height - 1, hence the + 1 in the move: with the bottom at 599, a popup growing
// from 300 to 340 moves from y 300 to 260 and still ends at 599. The move sends no further resize,
// so this doesn't loop.
bool MirrorStatusPopover::eventFilter(QObject* watched, QEvent* event) {
    auto* popup = window();
    // The popup follows its content, growing and shrinking, to the height
    // the content takes at the popup's width. What the content wants reaches
    // the popup's layout a step at a time, after a text has changed (a
    // card's line that now wraps): the popup hears of it last.
    if (watched == popup && event->type() == QEvent::LayoutRequest) popup->adjustSize();
    // The popup stands above the button that opened it: its lower edge stays
    // where it was first shown, so the button stays in view.
    if (watched == popup && event->type() == QEvent::Resize && anchoredBottom_ &&
        popup->geometry().bottom() != *anchoredBottom_)
        popup->move(popup->x(), *anchoredBottom_ - popup->height() + 1);
    // The event is passed on, not swallowed: the popup must still handle its own layout requests
    // and resizes.
    return QWidget::eventFilter(watched, event);
}

void MirrorStatusPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Done once, at the first showing inside another window: the lower edge is kept from then on
    // and the filter isn't installed again. As a window of its own the popover needs neither,
    // since refresh() adjusts its size.
    if (auto* popup = window(); popup != this && !anchoredBottom_) {
        anchoredBottom_ = popup->geometry().bottom();
        popup->installEventFilter(this);
    }
    // Starts the chain of reads; a further show event with no hide between must not start it
    // again.
    if (!vitalsRunning_) {
        vitalsRunning_ = true;
        readVitals();
    }
}

void MirrorStatusPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopVitals();
    copiedTimer_.stop();
}

// At most one read at a time, and none while hidden. If the popover is hidden and shown again
// during a read, this returns at once; the old result, once in, makes vitalsRead() start the new
// read.
void MirrorStatusPopover::readVitals() {
    if (!vitalsRunning_ || readingVitals_) return;
    auto files = environment_.deviceFiles;
    if (!files) {
        // No files to read from counts as a failed read and takes the same way, so the cards show
        // it and the next try is scheduled.
        vitalsRead(vitalsGeneration_, std::nullopt);
        return;
    }
    readingVitals_ = true;
    const int generation = vitalsGeneration_;
    QPointer<MirrorStatusPopover> self = this;
    // The read can block, so it runs away from the main queue. The task gets copies of the device
    // and the generation, taken here, and doesn't touch the session or the popover; self is tested
    // only back on the main queue, where the popover lives.
    Task<>::detached(
        [files, device = session_->device().get(), self, generation] {
            const auto read = [&]() -> std::optional<DeviceVitals> {
                try {
                    return files->vitals(device);
                } catch (...) {
                    // Shown as "Not available" where nothing is known; no message.
                    return std::nullopt;
                }
            }();
            MainQueue::post([self, generation, read] {
                if (self) self->vitalsRead(generation, read);
            });
        },
        "tolvane.popover.vitals");
}

// Runs on the main queue. The mark of a running read is cleared before anything else, even for an
// outdated result, or readVitals() would refuse to start from then on. Example: a read begins with
// generation 0, a hide raises it to 1 and a show follows; the result arrives with 0, is dropped,
// and a new read starts with 1.
void MirrorStatusPopover::vitalsRead(int generation, std::optional<DeviceVitals> vitals) {
    readingVitals_ = false;
    if (generation != vitalsGeneration_) {
        // A read of an earlier showing: this one reads afresh.
        if (vitalsRunning_) readVitals();
        return;
    }
    if (vitals) {
        // Cleared before the session is told, since setting the vitals can run refresh(), which
        // reads this flag. On failure the session's earlier vitals are left standing.
        vitalsFailed_ = false;
        session_->setVitals(std::move(vitals));
    } else {
        vitalsFailed_ = true;
    }
    // While not live the cards are hidden; refresh() fills them when the session is live again.
    if (isLive()) refreshVitals();
    // Counted from the end of the read.
    vitalsTimer_.start(vitalsInterval);
}

// For hiding and destruction. A read under way can't be called back, so raising the generation
// makes its result outdated instead. readingVitals_ stays set on purpose: it tells the truth until
// that result arrives, and keeps a quick reopening from starting a second read beside it.
void MirrorStatusPopover::stopVitals() {
    vitalsRunning_ = false;
    ++vitalsGeneration_;
    vitalsTimer_.stop();
}

}  // namespace tolvane
