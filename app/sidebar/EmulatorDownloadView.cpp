/*
 * Shows one creation job in full, from a copy of the job that is replaced whenever the creator's
 * list changes. The constructor builds every section once, for working and failed jobs alike, and
 * refresh then decides which of them are visible and writes the changing values. Package rows are
 * the exception: rebuildSteps makes them anew when the job's items change, and it must run before
 * refresh, which pairs rows with items by index. Buttons only call the creator or the creation
 * service; the page changes when the resulting job arrives through watchJob.
 */
#include "sidebar/EmulatorDownloadView.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include "android/AndroidInstallItem.h"
#include "appmodel/EmulatorCreationService.h"
#include "common/Announcement.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "devices/DeviceRecord.h"
#include "sidebar/CancelDownloadConfirmation.h"
#include "sidebar/DownloadRing.h"
#include "sidebar/EmulatorJobTexts.h"
#include "sidebar/SimulatorFramePicture.h"

namespace tolvane {

namespace {

using JobCase = AndroidEmulatorCreator::Job::State::Case;

// Monospaced is meant for figures that change while shown, so the text beside them doesn't shift
// with each digit.
QLabel* jobPageLabel(QWidget* parent, Theme::TextStyle style, bool monospaced = false) {
    auto* label = new QLabel(parent);
    label->setFont(monospaced ? Theme::monospacedFont(style) : Theme::font(style));
    return label;
}

QString jobPageText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The job is taken by value and moved into job_, which the section builders read, so it has to be
// set before any of them runs.
EmulatorDownloadView::EmulatorDownloadView(std::shared_ptr<EmulatorCreationService> creation,
                                           AndroidEmulatorCreator::Job job, QWidget* parent)
    : QScrollArea(parent), creation_(std::move(creation)), job_(std::move(job)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setWindowTitle(jobPageText(job_.name()));
    // Has no parent yet; setWidget below hands it to the scroll area, which then owns it.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(14);
    column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(pictureSection(content), 0, Qt::AlignHCenter);
    column->addLayout(titleRows(content));
    column->addWidget(progressCard(content), 0, Qt::AlignHCenter);
    explanation_ = jobPageLabel(content, Theme::TextStyle::caption);
    explanation_->setText(
        tr("Downloads run side by side and keep going when you close this window. Tolvane "
           "tells you when each one is ready."));
    explanation_->setWordWrap(true);
    explanation_->setAlignment(Qt::AlignCenter);
    explanation_->setMaximumWidth(420);
    Theme::setForeground(explanation_, Theme::Color::secondary);
    // Centred between stretches rather than by the column's alignment, so
    // the column asks the label its height at the width it really gets and
    // its last line isn't cut off.
    auto* explained = new QHBoxLayout;
    explained->addStretch(1);
    // The stretch of 100 against 1 on either side gives the label nearly all the width until it
    // reaches its 420 px maximum; from there the two sides share the rest equally.
    explained->addWidget(explanation_, 100);
    explained->addStretch(1);
    column->addLayout(explained);
    column->addWidget(failureSection(content), 0, Qt::AlignHCenter);
    column->addStretch(1);
    setWidget(content);
    watchJob();
    // Runs after all sections are built, since it writes to labels, rings and buttons from each of
    // them. Until then the card and the failure block are both set to show.
    refresh();
}

// The emulator to be, greyed, with the job's ring and percentage over it.
QWidget* EmulatorDownloadView::pictureSection(QWidget* content) {
    auto* pictureBox = new QWidget(content);
    auto* stack = new QStackedLayout(pictureBox);
    stack->setStackingMode(QStackedLayout::StackAll);
    // Chosen once from the job's device, 170 for a tablet and 270 otherwise; refresh doesn't touch
    // the picture.
    const double height = EmulatorJobTexts::isTablet(job_) ? 170 : 270;
    auto* picture = new SimulatorFramePicture(DeviceRecord(job_.spec.emulator()), false, height);
    auto* grey = new QGraphicsColorizeEffect(picture);
    grey->setColor(Qt::gray);
    grey->setStrength(1.0);
    picture->setGraphicsEffect(grey);
    // A widget can carry only one graphics effect, and a second would replace the first. The grey
    // therefore sits on the picture and the fading on this holder around it.
    auto* pictureHolder = new QWidget;
    auto* holderLayout = new QVBoxLayout(pictureHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(picture, 0, Qt::AlignCenter);
    auto* faded = new QGraphicsOpacityEffect(pictureHolder);
    faded->setOpacity(0.5);
    pictureHolder->setGraphicsEffect(faded);
    auto* overlay = new QWidget;
    auto* overlayColumn = new QVBoxLayout(overlay);
    overlayColumn->setSpacing(8);
    overlayColumn->setAlignment(Qt::AlignCenter);
    // Starts at the job's present fraction, so a page opened at 60 % shows 60 % at once instead of
    // sliding up from zero.
    bigRing_ = new DownloadRing(job_.fraction(), EmulatorJobTexts::ringIsPaused(job_), 5, overlay);
    bigRing_->setFixedSize(60, 60);
    bigPercent_ = jobPageLabel(overlay, Theme::TextStyle::headline, true);
    bigPercent_->setAlignment(Qt::AlignCenter);
    overlayColumn->addWidget(bigRing_, 0, Qt::AlignCenter);
    overlayColumn->addWidget(bigPercent_, 0, Qt::AlignCenter);
    stack->addWidget(pictureHolder);
    stack->addWidget(overlay);
    // The stacked layout makes the first widget added the current one and puts later ones beneath
    // it. Without this the ring and percentage would lie behind the picture.
    overlay->raise();
    return pictureBox;
}

// The emulator's name, and its Android version and services.
QLayout* EmulatorDownloadView::titleRows(QWidget* content) {
    auto* title = jobPageLabel(content, Theme::TextStyle::title2);
    title->setFont(Theme::font(Theme::TextStyle::title2, QFont::DemiBold));
    title->setText(jobPageText(job_.name()));
    title->setAlignment(Qt::AlignCenter);
    auto* image = jobPageLabel(content, Theme::TextStyle::body);
    // Both values go into one arg call, so a percent sign and digit inside the first can't be
    // taken for the second placeholder.
    image->setText(tr("%1 Emulator · %2")
                       .arg(jobPageText(job_.spec.image.versionName()),
                            jobPageText(AndroidSystemImage::title(job_.spec.image.services))));
    image->setAlignment(Qt::AlignCenter);
    Theme::setForeground(image, Theme::Color::secondary);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(title);
    titles->addWidget(image);
    return titles;
}

// How much is fetched and how fast, each package's step, creating the
// emulator, and the buttons.
QWidget* EmulatorDownloadView::progressCard(QWidget* content) {
    // card_ is assigned first because cardButtons and rebuildSteps use it as the parent of what
    // they make.
    card_ = new QFrame(content);
    card_->setObjectName("jobCard");
    card_->setFixedWidth(440);
    // The selector names this one frame; a bare rule would pass the background and rounded corners
    // on to the labels and buttons inside.
    card_->setStyleSheet(QStringLiteral("#jobCard { background: palette(alternate-base); border-radius: 12px; }"));
    auto* cardColumn = new QVBoxLayout(card_);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(10);
    auto* amounts = new QHBoxLayout;
    amount_ = jobPageLabel(card_, Theme::TextStyle::body, true);
    timeLeft_ = jobPageLabel(card_, Theme::TextStyle::body, true);
    Theme::setForeground(timeLeft_, Theme::Color::secondary);
    amounts->addWidget(amount_);
    amounts->addStretch(1);
    amounts->addWidget(timeLeft_);
    cardColumn->addLayout(amounts);
    bar_ = new QProgressBar(card_);
    // Same scale as the list's bars: 0.425 is shown as 425 of 1000.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setAccessibleName(tr("Downloading %1").arg(jobPageText(job_.name())));
    cardColumn->addWidget(bar_);
    auto* rates = new QHBoxLayout;
    speed_ = jobPageLabel(card_, Theme::TextStyle::caption, true);
    cardPercent_ = jobPageLabel(card_, Theme::TextStyle::caption, true);
    Theme::setForeground(speed_, Theme::Color::secondary);
    Theme::setForeground(cardPercent_, Theme::Color::secondary);
    rates->addWidget(speed_);
    rates->addStretch(1);
    rates->addWidget(cardPercent_);
    cardColumn->addLayout(rates);
    auto* divider = new QFrame(card_);
    divider->setFrameShape(QFrame::HLine);
    cardColumn->addWidget(divider);
    // An empty slot in the card for the package rows. They can be thrown away and made again later
    // without moving the creation line and the buttons below.
    stepsLayout_ = new QVBoxLayout;
    stepsLayout_->setSpacing(7);
    cardColumn->addLayout(stepsLayout_);
    auto* creation = new QHBoxLayout;
    creation->setSpacing(8);
    creationMark_ = new QLabel(card_);
    auto* creationText = jobPageLabel(card_, Theme::TextStyle::callout);
    creationText->setText(tr("Create the emulator"));
    Theme::setForeground(creationText, Theme::Color::secondary);
    creation->addWidget(creationMark_);
    creation->addWidget(creationText);
    creation->addStretch(1);
    auto* buttons = cardButtons();
    // Needs card_ and stepsLayout_, both set above. The rows go into their own layout, so calling
    // this before the creation line is added doesn't affect where they appear.
    rebuildSteps();
    cardColumn->addLayout(creation);
    cardColumn->addLayout(buttons);
    return card_;
}

// Pause (or Resume) and Cancel Download.
QLayout* EmulatorDownloadView::cardButtons() {
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 0);
    buttons->addStretch(1);
    pause_ = new QPushButton(card_);
    cancel_ = new QPushButton(tr("Cancel Download"), card_);
    buttons->addWidget(pause_);
    buttons->addWidget(cancel_);
    // The lambda reads job_ through this, so it acts on the job as last received, the same copy
    // that gave the button its text. Whatever is not paused is asked to pause; installing and
    // failed jobs don't get here, as the button is disabled for one and its card hidden for the
    // other.
    connect(pause_, &QPushButton::clicked, this, [this] {
        const auto& creator = creation_->creator;
        if (!creator) return;
        if (job_.isPaused())
            creator->resume(job_.id);
        else
            creator->pause(job_.id);
    });
    // Passes job_ as it is at the click, not as it was when the button was made.
    connect(cancel_, &QPushButton::clicked, this,
            [this] { CancelDownloadConfirmation::present(this, creation_, job_); });
    return buttons;
}

// Why the job failed, with Remove and Try Again.
QWidget* EmulatorDownloadView::failureSection(QWidget* content) {
    failureBlock_ = new QWidget(content);
    auto* failureColumn = new QVBoxLayout(failureBlock_);
    failureColumn->setSpacing(12);
    auto* failureRow = new QHBoxLayout;
    auto* warning = new QLabel(failureBlock_);
    warning->setPixmap(Icons::symbol("exclamationmark.triangle.fill", Theme::color(Theme::Color::yellow)).pixmap(16, 16));
    failure_ = jobPageLabel(failureBlock_, Theme::TextStyle::body);
    failure_->setWordWrap(true);
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setMaximumWidth(420);
    Announcement::mark(failure_);
    failureRow->addStretch(1);
    failureRow->addWidget(warning);
    failureRow->addWidget(failure_);
    failureRow->addStretch(1);
    failureColumn->addLayout(failureRow);
    auto* failureButtons = new QHBoxLayout;
    failureButtons->addStretch(1);
    remove_ = new QPushButton(tr("Remove"), failureBlock_);
    tryAgain_ = new QPushButton(tr("Try Again"), failureBlock_);
    tryAgain_->setDefault(true);
    failureButtons->addWidget(remove_);
    failureButtons->addWidget(tryAgain_);
    failureButtons->addStretch(1);
    failureColumn->addLayout(failureButtons);
    // Removes the job directly, without the confirmation that Cancel Download asks for.
    connect(remove_, &QPushButton::clicked, this,
            [this] { creation_->cancelEmulatorCreation(job_.id); });
    // Retrying a failed job is the same resume call that continues a paused one.
    connect(tryAgain_, &QPushButton::clicked, this, [this] {
        if (const auto& creator = creation_->creator) creator->resume(job_.id);
    });
    return failureBlock_;
}

// The job as the creator has it now, its steps made again when its
// packages change.
void EmulatorDownloadView::watchJob() {
    const auto& creator = creation_->creator;
    if (!creator) return;
    auto& jobs = const_cast<Observable<std::vector<AndroidEmulatorCreator::Job>>&>(creator->jobs());
    watch_.on(jobs.changed, [this] {
        // A job that is no longer in the list gives nothing here, and the page keeps its last
        // copy.
        if (auto now = creation_->creator->job(job_.id)) {
            // Compared before the move below overwrites job_, since afterwards the old items are
            // gone. Most of a job's changes can then update the existing rows and let their rings
            // slide on.
            const bool itemsChanged = now->items != job_.items;
            job_ = std::move(*now);
            // Comes before refresh, which chooses between check and ring on the new rows.
            if (itemsChanged) rebuildSteps();
            refresh();
        }
    });
}

// Installing shares the downloading text, so the subtitle doesn't change when a job passes from
// one to the other.
QString EmulatorDownloadView::subtitle() const {
    switch (job_.state.kind) {
        case JobCase::downloading:
        case JobCase::installing:
            return tr("Downloading %1").arg(jobPageText(EmulatorJobTexts::imageText(job_)));
        case JobCase::paused: return tr("Download paused");
        case JobCase::failed: return tr("Download failed");
    }
    return {};
}

void EmulatorDownloadView::rebuildSteps() {
    for (auto& step : steps_) {
        // StepLine doesn't hold the row widget, but the label's parent is that widget. Deleting it
        // takes the label, check, ring and size along.
        delete step.label->parentWidget();
    }
    // The entries now point at deleted widgets and must go before new ones are added.
    steps_.clear();
    for (const auto& item : job_.items) {
        auto* line = new QWidget(card_);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* check = new QLabel(line);
        check->setPixmap(Icons::symbol("checkmark.circle.fill", Theme::color(Theme::Color::green)).pixmap(14, 14));
        // A new ring starts at the item's fraction, so a rebuild doesn't make it slide up from
        // zero.
        auto* ring = new DownloadRing(EmulatorJobTexts::itemFraction(job_, item), job_.isPaused(), 2, line);
        ring->setFixedSize(16, 16);
        auto* label = jobPageLabel(line, Theme::TextStyle::callout);
        label->setText(jobPageText(EmulatorJobTexts::itemLabel(job_, item)));
        auto* size = jobPageLabel(line, Theme::TextStyle::callout, true);
        // Label and size are written only here; a change to them shows when the items differ and
        // the rows are rebuilt.
        size->setText(jobPageText(TransferRate::sizeText(item.size)));
        Theme::setForeground(size, Theme::Color::secondary);
        row->addWidget(check);
        row->addWidget(ring);
        row->addWidget(label);
        row->addStretch(1);
        row->addWidget(size);
        stepsLayout_->addWidget(line);
        // One entry per item, in the order of job_.items; refresh depends on that pairing.
        steps_.push_back({label, check, ring});
    }
}

// Writes the whole changing state from job_ every time, so it can be called after any change
// without knowing what changed.
void EmulatorDownloadView::refresh() {
    const bool failed = job_.state.kind == JobCase::failed;
    const bool installing = job_.state.kind == JobCase::installing;
    // For the large ring only; the bar, the step rings and the pause button go by isPaused().
    const bool paused = EmulatorJobTexts::ringIsPaused(job_);
    const auto percent = QStringLiteral("%1%").arg(job_.percent());
    bigRing_->setFraction(job_.fraction());
    bigRing_->setPaused(paused);
    bigPercent_->setText(percent);
    // The card with its explanation and the failure block take turns: exactly one side is shown,
    // depending on whether the job failed.
    card_->setVisible(!failed);
    explanation_->setVisible(!failed);
    failureBlock_->setVisible(failed);
    amount_->setText(jobPageText(EmulatorJobTexts::amountText(job_)));
    timeLeft_->setText(jobPageText(EmulatorJobTexts::timeLeftText(job_)));
    bar_->setValue(static_cast<int>(job_.fraction() * 1000));
    bar_->setStyleSheet(job_.isPaused() ? QStringLiteral("QProgressBar::chunk { background: gray; }") : QString());
    speed_->setText(jobPageText(EmulatorJobTexts::speedText(job_)));
    cardPercent_->setText(percent);
    // Bounded by both lists, so a difference in length leaves the extra entries alone instead of
    // reading past an end.
    for (std::size_t index = 0; index < steps_.size() && index < job_.items.size(); ++index) {
        const auto& item = job_.items[index];
        const bool done = job_.installed.contains(item.id());
        // Check and ring share one place in the row, so exactly one of them is visible: the ring
        // until the item's id is among the installed ones, then the check.
        steps_[index].check->setVisible(done);
        steps_[index].ring->setVisible(!done);
        steps_[index].ring->setFraction(EmulatorJobTexts::itemFraction(job_, item));
        steps_[index].ring->setPaused(job_.isPaused());
    }
    creationMark_->setPixmap(Icons::symbol(installing ? "circle.dotted" : "circle", Theme::color(Theme::Color::tertiary))
                                 .pixmap(14, 14));
    pause_->setText(job_.isPaused() ? tr("Resume") : tr("Pause"));
    // An installing job can be neither paused nor cancelled from here; the list's row buttons
    // follow the same rule.
    pause_->setEnabled(!installing);
    cancel_->setEnabled(!installing);
    Announcement::setText(failure_, jobPageText(job_.failure().value_or("")));
    // A hidden page must not put its title on a window that is showing something else. showEvent
    // catches up when the page appears.
    if (isVisible()) titleWindow();
    // Emitted on every refresh, whether or not the text differs from before.
    Q_EMIT subtitleChanged();
}

// Sets the title that refresh passes over while the page is hidden.
void EmulatorDownloadView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    titleWindow();
}

// For a paused job the result is its name, the dash and "Download paused". A page without an
// enclosing window is its own window and keeps the plain name set in the constructor.
void EmulatorDownloadView::titleWindow() {
    // On Linux the window's subtitle goes after its title.
    if (window() != this) window()->setWindowTitle(OutsideText::quoted(job_.name()) + QStringLiteral(" — ") + subtitle());
}

}  // namespace tolvane
