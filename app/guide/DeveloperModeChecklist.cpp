#include "guide/DeveloperModeChecklist.h"

#include <QtGui/QEnterEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "guide/GuideArt.h"
#include "guide/GuidePalette.h"

namespace tolvane {

namespace {

const QString settingsPath = QStringLiteral("Settings \u203A Privacy & Security");

// The mini spinner beside the waiting line; it turns while its window is
// active.
class ChecklistSpinner : public QWidget {
  public:
    explicit ChecklistSpinner(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }
    bool spins = true;
    double angle = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (spins) angle = GuideArt::spinAngle(Motion::now(), false);
        GuideArt::paintSpinner(painter, QRectF(rect()).adjusted(1, 1, -1, -1),
                               Theme::color(Theme::Color::secondary), angle);
    }
};

QFont chipFont() {
    return Theme::monospacedFont(Theme::TextStyle::callout);
}

}  // namespace

ChecklistRow::ChecklistRow(int index, QWidget* parent) : QWidget(parent), index_(index) {
    setObjectName(QStringLiteral("checklistRow%1").arg(index));
    setFont(Theme::font(Theme::TextStyle::body));
    setAccessibleName(text());
    setAccessibleDescription(accessibleValue());
}

void ChecklistRow::setState(StepState state, double now) {
    if (state == state_ && placed_) return;
    placed_ = true;
    state_ = state;
    due_.reset();
    switchedOn_.jump(state == StepState::done ? 1 : 0);
    turned_.jump(0);
    if (state == StepState::current) due_ = now + touchDelay;
    setAccessibleDescription(accessibleValue());
    update();
}

void ChecklistRow::tick(double now) {
    if (due_ && now >= *due_) {
        const double at = *due_;
        due_.reset();
        switchedOn_.set(1, at, Motion::spring(0.3, 0.85));
        if (!reduceMotion_) turned_.set(1, at, Motion::easeInOut(0.9));
    }
    update();
}

bool ChecklistRow::animating(double now) const {
    return switchedOn_.moving(now) || turned_.moving(now);
}

QString ChecklistRow::text() const {
    switch (index_) {
        case 0:
            return usesChip() ? tr("Open") + QStringLiteral(" ") + settingsPath
                              : tr("Open %1").arg(settingsPath);
        case 1:
            return tr("Scroll down, turn on Developer Mode");
        case 2:
            return tr("Tap Restart");
        default:
            return tr("Unlock, tap Turn On, enter the passcode");
    }
}

bool ChecklistRow::usesChip() const {
    if (index_ != 0) return false;
    // Both on one line at their natural size, beside the badge and the spacer.
    const QFontMetricsF words(font()), chip(chipFont());
    // The translator's note: "Open" is followed by the path Settings › Privacy & Security.
    const double needed = 8 + 20 + 10 + words.horizontalAdvance(tr("Open")) + 5 +
                          chip.horizontalAdvance(settingsPath) + 10 + 4 + 8;
    return width() >= needed;
}

QString ChecklistRow::accessibleValue() const {
    switch (state_) {
        case StepState::done:
            return tr("Done");
        case StepState::current:
            return tr("Now");
        default:
            return {};
    }
}

QSize ChecklistRow::sizeHint() const {
    return {340, heightForWidth(340)};
}
QSize ChecklistRow::minimumSizeHint() const {
    return {120, 32};
}

bool ChecklistRow::hasHeightForWidth() const {
    return true;
}

int ChecklistRow::heightForWidth(int width) const {
    // The text wraps beside the badge and the switch or arrow.
    const int trailing = index_ == 1 ? 30 : index_ == 2 ? 20 : 0;
    const int room = std::max(40, width - 8 - 20 - 10 - trailing - 8);
    const QRect words = QFontMetrics(font()).boundingRect(QRect(0, 0, room, 1000), Qt::TextWordWrap, text());
    return std::max(32, words.height() + 12);
}

void ChecklistRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double now = Motion::now();
    const bool current = state_ == StepState::current, done = state_ == StepState::done;
    const QColor accent = GuidePalette::shared().accent.color();
    const QColor secondary = Theme::color(Theme::Color::secondary);
    const QColor ink = current ? accent : secondary;
    if (current) {
        QColor wash = accent;
        wash.setAlphaF(0.14f);
        QPainterPath back;
        back.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(back, wash);
    }
    // The badge.
    const QRectF badge(8, (height() - 20) / 2.0, 20, 20);
    if (!done) {
        painter.setPen(QPen(current ? accent : GuidePalette::shared().faintInk.color(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(badge.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (done) {
        QColor green = Theme::color(Theme::Color::green);
        QColor wash = green;
        wash.setAlphaF(0.18f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawEllipse(badge);
        GuideArt::paintSymbol(painter, "checkmark", badge.adjusted(5.5, 5.5, -5.5, -5.5), green);
    } else {
        painter.setFont(Theme::font(Theme::TextStyle::caption));
        painter.setPen(ink);
        painter.drawText(badge, Qt::AlignCenter, QString::number(index_ + 1));
    }
    // The text.
    double x = badge.right() + 10;
    const double trailing = index_ == 1 ? 26 + 4 : index_ == 2 ? 16 + 4 : 0;
    const QRectF words(x, 0, width() - 8 - trailing - x, height());
    painter.setPen(ink);
    painter.setFont(font());
    if (usesChip()) {
        const QString open = tr("Open");
        painter.drawText(words, Qt::AlignVCenter | Qt::AlignLeft, open);
        x += QFontMetricsF(font()).horizontalAdvance(open) + 5;
        const QFontMetricsF metrics(chipFont());
        const QRectF chip(x, (height() - metrics.height() - 2) / 2.0,
                          metrics.horizontalAdvance(settingsPath) + 10, metrics.height() + 2);
        QColor quaternary = Theme::color(Theme::Color::primary);
        quaternary.setAlphaF(0.1f * 0.6f);
        QPainterPath back;
        back.addRoundedRect(chip, 4, 4);
        painter.fillPath(back, quaternary);
        painter.setFont(chipFont());
        painter.drawText(chip, Qt::AlignCenter, settingsPath);
    } else {
        painter.drawText(words, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text());
    }
    if (index_ == 1)
        GuideArt::paintSwitch(painter, QPointF(width() - 8 - 26, (height() - 15.6) / 2), 26, switchedOn(now));
    if (index_ == 2)
        GuideArt::paintSymbol(painter, "arrow.clockwise",
                              QRectF(width() - 8 - 14, (height() - 14) / 2.0, 14, 14), ink, turn(now));
}

DeveloperModeChecklist::DeveloperModeChecklist(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("developerModeChecklist"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 22, 14, 12);
    column->setSpacing(0);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* hammer = new QLabel(this);
    hammer->setFixedWidth(18);
    hammer->setPixmap(Icons::symbol("hammer.fill", Theme::color(Theme::Color::orange)).pixmap(16, 16));
    title_ = new QLabel(tr("Turn On Developer Mode"), this);
    title_->setFont(Theme::font(Theme::TextStyle::headline));
    titleRow->addWidget(hammer);
    titleRow->addWidget(title_, 1);
    column->addLayout(titleRow);

    lead_ = new QLabel(this);
    // It names the device: as text.
    OutsideText::plain(lead_);
    lead_->setWordWrap(true);
    lead_->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(lead_, Theme::Color::secondary);
    lead_->setContentsMargins(26, 2, 0, 0);
    column->addWidget(lead_);

    column->addSpacing(10);
    for (int i = 0; i < 4; ++i) {
        rows_[std::size_t(i)] = new ChecklistRow(i, this);
        column->addWidget(rows_[std::size_t(i)]);
        if (i < 3) column->addSpacing(2);
    }
    column->addSpacing(10);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    Theme::setForeground(divider, Theme::Color::separator);
    column->addWidget(divider);
    column->addSpacing(10);

    buttons_ = new QWidget(this);
    buttonRow_ = new QBoxLayout(QBoxLayout::LeftToRight, buttons_);
    buttonRow_->setContentsMargins(0, 0, 0, 8);
    buttonRow_->setSpacing(8);
    reveal_ = new QPushButton(tr("Show Developer Mode in Settings"), buttons_);
    reveal_->setToolTip(tr("Developer Mode stays hidden in Settings until a developer tool asks for it"));
    reconnect_ = new QPushButton(tr("Reconnect"), buttons_);
    buttonRow_->addWidget(reveal_);
    buttonRow_->addWidget(reconnect_);
    buttonRow_->addStretch(1);
    column->addWidget(buttons_);
    connect(reveal_, &QPushButton::clicked, this, [this] {
        if (revealAction_) revealAction_();
    });
    connect(reconnect_, &QPushButton::clicked, this, [this] {
        if (reconnectAction_) reconnectAction_();
    });

    auto* waitingRow = new QHBoxLayout;
    waitingRow->setSpacing(6);
    spinner_ = new ChecklistSpinner(this);
    waiting_ = new QLabel(this);
    OutsideText::plain(waiting_);
    waiting_->setObjectName(QStringLiteral("checklistWaiting"));
    waiting_->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(waiting_, Theme::Color::secondary);
    waitingRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    waitingRow->addWidget(waiting_, 1, Qt::AlignVCenter);
    column->addLayout(waitingRow);

    note_ = new QLabel(this);
    OutsideText::plain(note_);
    note_->setObjectName(QStringLiteral("checklistNote"));
    note_->setWordWrap(true);
    note_->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(note_, Theme::Color::secondary);
    note_->setContentsMargins(0, 6, 0, 0);
    column->addWidget(note_);

    setContent(content_, Motion::now());
}

ChecklistRow::StepState DeveloperModeChecklist::stateOf(int index, int step) {
    if (index < step) return ChecklistRow::StepState::done;
    if (index == step) return ChecklistRow::StepState::current;
    return ChecklistRow::StepState::pending;
}

void DeveloperModeChecklist::setContent(const Content& content, double now) {
    content_ = content;
    lead_->setText(tr("%1 needs it before this computer can mirror and control it.")
                       .arg(OutsideText::quoted(content.name)));
    for (int i = 0; i < 4; ++i) rows_[std::size_t(i)]->setState(stateOf(i, content.step), now);
    buttons_->setVisible(content.hasDevice);
    reveal_->setText(content.revealing ? tr("Showing\u2026") : tr("Show Developer Mode in Settings"));
    reveal_->setEnabled(!content.revealing);
    waiting_->setText(QString::fromStdString(content.waiting));
    note_->setVisible(content.revealNote.has_value());
    note_->setText(QString::fromStdString(content.revealNote.value_or(std::string())));
    placeButtons();
    fitHeight();
    update();
}

void DeveloperModeChecklist::setArrowX(double arrowX) {
    if (content_.arrowX == arrowX) return;
    content_.arrowX = arrowX;
    update();
}

void DeveloperModeChecklist::setActions(std::function<void()> reveal, std::function<void()> reconnect) {
    revealAction_ = std::move(reveal);
    reconnectAction_ = std::move(reconnect);
}

void DeveloperModeChecklist::setReduceMotion(bool reduce) {
    reduceMotion_ = reduce;
    for (auto* row : rows_) row->setReduceMotion(reduce);
}

void DeveloperModeChecklist::tick(double now) {
    for (auto* row : rows_) row->tick(now);
    auto* spinner = static_cast<ChecklistSpinner*>(spinner_);
    spinner->spins = spins_ && !reduceMotion_;
    spinner->update();
}

bool DeveloperModeChecklist::animating(double now) const {
    if (!isVisible()) return false;
    for (auto* row : rows_)
        if (row->animating(now)) return true;
    return spins_ && !reduceMotion_;
}

std::optional<double> DeveloperModeChecklist::nextDeadline() const {
    std::optional<double> next;
    for (auto* row : rows_)
        if (auto due = row->nextDeadline(); due && (!next || *due < *next)) next = due;
    return next;
}

bool DeveloperModeChecklist::buttonsSideBySide() const {
    return buttonRow_->direction() == QBoxLayout::LeftToRight;
}

void DeveloperModeChecklist::placeButtons() {
    const int available = width() - 28;
    const int needed = reveal_->sizeHint().width() + 8 + reconnect_->sizeHint().width();
    buttonRow_->setDirection(needed <= available ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    buttonRow_->setAlignment(reveal_, Qt::AlignLeft);
    buttonRow_->setAlignment(reconnect_, Qt::AlignLeft);
}

void DeveloperModeChecklist::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButtons();
    fitHeight();
}

void DeveloperModeChecklist::fitHeight() {
    // Wrapped texts take the height they need at the width given.
    if (auto* column = layout()) setMinimumHeight(column->totalHeightForWidth(width()));
}

void DeveloperModeChecklist::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (hovered) hovered(true);
}

void DeveloperModeChecklist::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (hovered) hovered(false);
}

void DeveloperModeChecklist::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -2.5);
    const QPainterPath shape = GuideArt::calloutPath(box, content_.arrowX, 12);
    painter.fillPath(shape.translated(0, 2), QColor(0, 0, 0, 31));
    painter.fillPath(shape, Theme::color(Theme::Color::windowBackground));
    QColor quaternary = Theme::color(Theme::Color::primary);
    quaternary.setAlphaF(0.1f * 0.5f);
    painter.fillPath(shape, quaternary);
    painter.setPen(QPen(Theme::color(Theme::Color::separator), 1));
    painter.drawPath(shape);
}

}  // namespace tolvane
