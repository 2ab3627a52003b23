#include "sidebar/SimulatorStartView.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QShortcut>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceSession.h"
#include "common/ContentUnavailableView.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/SimulatorFramePicture.h"

namespace tolvane {

namespace {

using Shows = SimulatorStartState::Shows;

constexpr int startPictureGap = 18;  // between the small picture and the name

QWidget* placeholderIssueView(const DeviceRecord& device, const DeviceIssue& issue) {
    const DeviceRecord named = OutsideText::named(device);
    return new ContentUnavailableView(QString::fromStdString(issue.title(named).localized),
                                      issue.symbolName(),
                                      QString::fromStdString(issue.hint(named).localized));
}

}  // namespace

SimulatorStartView::SimulatorStartView(std::shared_ptr<AppModel> model, DeviceRecord device, IssueView issueView,
                                       QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      device_(std::move(device)),
      makeIssueView_(issueView ? std::move(issueView) : IssueView(placeholderIssueView)) {
    setObjectName(QStringLiteral("startView"));
    if (auto listed = model_->registry()->device(device_.udid.text())) device_ = std::move(*listed);
    const auto facts = SimulatorStartState::read(*model_, device_);
    booting_ = SimulatorStartState::isBooting(device_, facts);
    progress_ = booting_ ? 1 : 0;

    normal_ = new QWidget(this);
    picture_ = new SimulatorFramePicture(device_, booting_, targetPictureHeight(), normal_);
    picture_->setObjectName(QStringLiteral("framePicture"));

    rows_ = new QWidget(normal_);
    rows_->setObjectName(QStringLiteral("rows"));
    rowsOpacity_ = new QGraphicsOpacityEffect(rows_);
    rowsOpacity_->setOpacity(booting_ ? 0 : 1);
    rows_->setGraphicsEffect(rowsOpacity_);
    rows_->setVisible(!booting_);

    name_ = new OutsideTextLabel(rows_);
    name_->setObjectName(QStringLiteral("name"));
    name_->setFont(Theme::font(Theme::TextStyle::title2, QFont::DemiBold));
    name_->setAlignment(Qt::AlignCenter);
    kind_ = new QLabel(rows_);
    OutsideText::plain(kind_);
    kind_->setObjectName(QStringLiteral("kind"));
    kind_->setAlignment(Qt::AlignCenter);
    Theme::setForeground(kind_, Theme::Color::secondary);
    idle_ = new QLabel(rows_);
    idle_->setObjectName(QStringLiteral("idleNote"));
    idle_->setAlignment(Qt::AlignCenter);
    idle_->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(idle_, Theme::Color::tertiary);

    actions_ = new QStackedWidget(rows_);
    actions_->setFixedHeight(36);
    shuttingDown_ = new QWidget(actions_);
    auto* spinnerRow = new QHBoxLayout(shuttingDown_);
    spinnerRow->setContentsMargins(0, 0, 0, 0);
    spinnerRow->setSpacing(8);
    auto* spinner = new QProgressBar(shuttingDown_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 8);
    shuttingDownText_ = new QLabel(tr("Shutting Down…"), shuttingDown_);
    Theme::setForeground(shuttingDownText_, Theme::Color::secondary);
    spinnerRow->addStretch(1);
    spinnerRow->addWidget(spinner, 0, Qt::AlignVCenter);
    spinnerRow->addWidget(shuttingDownText_, 0, Qt::AlignVCenter);
    spinnerRow->addStretch(1);
    missing_ = new QLabel(
        tr("The Android Emulator isn't installed. Create an emulator with + › New Emulator… to install it."),
        actions_);
    missing_->setObjectName(QStringLiteral("emulatorMissing"));
    missing_->setAlignment(Qt::AlignCenter);
    missing_->setWordWrap(true);
    Theme::setForeground(missing_, Theme::Color::secondary);
    auto* startPage = new QWidget(actions_);
    auto* startRow = new QHBoxLayout(startPage);
    startRow->setContentsMargins(0, 0, 0, 0);
    start_ = new QPushButton(tr("Start"), startPage);
    start_->setObjectName(QStringLiteral("start"));
    start_->setDefault(true);
    start_->setMinimumSize(96, 32);
    QFont large = start_->font();
    large.setPointSizeF(Theme::pointSize(Theme::TextStyle::title3));
    start_->setFont(large);
    connect(start_, &QPushButton::clicked, this, [this] { start(); });
    startRow->addWidget(start_, 0, Qt::AlignCenter);
    actions_->addWidget(shuttingDown_);
    actions_->addWidget(missing_);
    actions_->addWidget(startPage);
    // The window's default action while "Start" shows: Return anywhere in it.
    returnKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
    enterKey_ = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    for (auto* key : {returnKey_, enterKey_}) {
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, [this] {
            if (shown_ == Shows::shutDown && isVisible()) start();
        });
    }

    auto* rowsColumn = new QVBoxLayout(rows_);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(6);
    rowsColumn->addWidget(name_);
    rowsColumn->addWidget(kind_);
    rowsColumn->addWidget(idle_);
    rowsColumn->addSpacing(16);
    rowsColumn->addWidget(actions_);

    column_ = new QVBoxLayout(normal_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(6);
    column_->addStretch(1);
    column_->addWidget(picture_, 0, Qt::AlignHCenter);
    pictureGap_ = new QSpacerItem(0, booting_ ? 0 : startPictureGap, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column_->addItem(pictureGap_);
    column_->addWidget(rows_);
    column_->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(normal_);

    motion_ = new QVariantAnimation(this);
    motion_->setStartValue(0.0);
    motion_->setEndValue(SimulatorStartState::springSeconds);
    motion_->setDuration(static_cast<int>(SimulatorStartState::springSeconds * 1000));
    connect(motion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double target = booting_ ? 1 : 0;
        applyProgress(motionFrom_ + (target - motionFrom_) * SimulatorStartState::springProgress(value.toDouble()));
    });
    connect(motion_, &QVariantAnimation::finished, this, [this] { applyProgress(booting_ ? 1 : 0); });

    const auto& registry = model_->registry();
    auto again = [this] { refresh(); };
    watch_.on(model_->simulatorsStarting().changed(), again);
    watch_.on(model_->simulatorsStopping().changed(), again);
    watch_.on(model_->idleShutDowns().changed(), again);
    watch_.on(model_->sessionsChanged, again);
    watch_.on(registry->allDevicesChanged(), again);
    watch_.on(registry->androidListChanged(), again);
    refresh();
}

SimulatorStartView::~SimulatorStartView() = default;

double SimulatorStartView::targetPictureHeight() const {
    return SimulatorStartState::pictureHeight(booting_, SimulatorStartState::isWide(device_), width(), height());
}

void SimulatorStartView::refresh() {
    if (auto listed = model_->registry()->device(device_.udid.text())) {
        const bool renamed = listed->name != device_.name || listed->subtitle() != device_.subtitle();
        device_ = std::move(*listed);
        if (renamed && isVisible() && !shownIssue_) titleWindow();
    }
    watchSession();
    const auto facts = SimulatorStartState::read(*model_, device_);
    shown_ = SimulatorStartState::shows(device_, facts);
    picture_->setDevice(device_);

    if (shown_ == Shows::issue) {
        showIssue(DeviceIssue::emulatorNotInADB(*device_.emulator->notInADB,
                                               device_.emulator->restartADB.value_or(std::string())));
        return;
    }
    if (issue_) {
        issue_->deleteLater();
        issue_ = nullptr;
        shownIssue_.reset();
        normal_->show();
        if (isVisible()) titleWindow();
    }

    name_->setOutsideText(device_.name);
    kind_->setText(OutsideText::isolated(SimulatorStartState::kindLine(device_)));
    const auto note = SimulatorStartState::idleNote(device_, facts);
    idle_->setText(note ? QString::fromStdString(*note) : QString());
    idle_->setVisible(note.has_value());
    switch (shown_) {
        case Shows::shuttingDown: actions_->setCurrentIndex(0); break;
        case Shows::emulatorMissing: actions_->setCurrentIndex(1); break;
        default: actions_->setCurrentIndex(2); break;
    }
    moveTo(SimulatorStartState::isBooting(device_, facts), isVisible());
}

void SimulatorStartView::watchSession() {
    const auto found = model_->sessions().find(device_.udid.text());
    const std::shared_ptr<DeviceSession> session = found == model_->sessions().end() ? nullptr : found->second;
    sessionWatch_.follow(session, [this](ModelWatch& watch, DeviceSession& followed) {
        auto again = [this] { refresh(); };
        watch.on(followed.frameSize().changed(), again);
        watch.on(followed.status().changed(), again);
    });
}

void SimulatorStartView::showIssue(const DeviceIssue& issue) {
    if (issue_ && shownIssue_ == issue) return;
    if (issue_) issue_->deleteLater();
    shownIssue_ = issue;
    issue_ = makeIssueView_(device_, issue);
    issue_->setParent(this);
    issue_->setObjectName(QStringLiteral("issue"));
    layout()->addWidget(issue_);
    normal_->hide();
    issue_->show();
}

void SimulatorStartView::moveTo(bool booting, bool animated) {
    const bool changed = booting != booting_;
    booting_ = booting;
    picture_->setBooting(booting);
    pictureGap_->changeSize(0, booting ? 0 : startPictureGap, QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (!booting) rows_->show();
    if (!changed) {
        if (motion_->state() != QAbstractAnimation::Running) applyProgress(booting ? 1 : 0);
        return;
    }
    motion_->stop();
    if (!animated) {
        applyProgress(booting ? 1 : 0);
        return;
    }
    motionFrom_ = progress_;
    motion_->start();
}

void SimulatorStartView::applyProgress(double progress) {
    progress_ = progress;
    const bool wide = SimulatorStartState::isWide(device_);
    const double small = SimulatorStartState::pictureHeight(false, wide, width(), height());
    const double large = SimulatorStartState::pictureHeight(true, wide, width(), height());
    picture_->setHeight(std::max(0.0, small + (large - small) * progress));
    rowsOpacity_->setOpacity(std::clamp(1 - progress, 0.0, 1.0));
    // Settled while booting: the rows leave the column to the picture.
    if (booting_ && motion_->state() != QAbstractAnimation::Running) rows_->hide();
    column_->invalidate();
}

void SimulatorStartView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyProgress(progress_);
}

void SimulatorStartView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownIssue_) titleWindow();
}

void SimulatorStartView::titleWindow() {
    // On Linux the window's subtitle goes after its title.
    const QString subtitle = OutsideText::quoted(device_.subtitle());
    window()->setWindowTitle(OutsideText::quoted(device_.name) +
                             (subtitle.isEmpty() ? QString() : QStringLiteral(" — ") + subtitle));
}

void SimulatorStartView::start() { model_->deviceJobs().startVirtualDevice(device_.udid.text()); }

}  // namespace tolvane
