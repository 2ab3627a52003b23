#include "devicepanel/ADBUpdateNotice.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "common/CopyButton.h"
#include "common/Icons.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

QColor noticeOrange(double opacity) {
    QColor orange = Theme::color(Theme::Color::orange);
    orange.setAlphaF(opacity);
    return orange;
}

// The command's box: a faint fill behind the selectable text.
class NoticeCommandLabel : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::color(Theme::Color::primary);
        fill.setAlphaF(0.05 * 0.6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
        painter.end();
        QLabel::paintEvent(event);
    }
};

}  // namespace

ADBUpdateNotice::ADBUpdateNotice(ADBUpdate update, QWidget* parent)
    : QWidget(parent), update_(std::move(update)) {
    setObjectName(QStringLiteral("adbUpdateNotice"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(
        Icons::symbol("exclamationmark.triangle.fill", Theme::color(Theme::Color::yellow)).pixmap(16, 16));
    title->addWidget(icon, 0, Qt::AlignVCenter);
    headline_ = new QLabel(tr("adb %1 Is Out of Date").arg(QString::fromStdString(update_.version)), this);
    headline_->setTextFormat(Qt::PlainText);
    headline_->setFont(Theme::font(Theme::TextStyle::headline));
    title->addWidget(headline_, 1);
    column->addLayout(title);

    explanation_ =
        new QLabel(tr("Phones on USB can stay offline with it. Run this in a terminal to update it: "
                      "Tolvane continues on its own."),
                   this);
    explanation_->setTextFormat(Qt::PlainText);
    explanation_->setWordWrap(true);
    explanation_->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(explanation_, Theme::Color::secondary);
    column->addWidget(explanation_);

    command_ = new NoticeCommandLabel(QString::fromStdString(update_.command), this);
    command_->setObjectName(QStringLiteral("adbUpdateCommand"));
    command_->setTextFormat(Qt::PlainText);
    command_->setWordWrap(true);
    command_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    command_->setContentsMargins(8, 8, 8, 8);
    command_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = Theme::monospacedFont(Theme::TextStyle::body);
    mono.setPointSizeF(11);
    command_->setFont(mono);
    command_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column->addWidget(command_);

    auto* copyRow = new QHBoxLayout;
    copyRow->addStretch(1);
    // Not a counted use: no feature.
    copy_ = new CopyButton(nullptr, update_.command, std::nullopt, this);
    copyRow->addWidget(copy_);
    column->addLayout(copyRow);
}

void ADBUpdateNotice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(noticeOrange(0.30), 1));
    painter.setBrush(noticeOrange(0.08));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

}  // namespace tolvane
