#include "sidebar/SidebarSectionHeader.h"

#include <QtCore/QLocale>
#include <QtCore/QPropertyAnimation>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "common/Theme.h"

namespace tolvane {

SidebarSectionHeader::SidebarSectionHeader(const QString& title, int count, bool isExpanded, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    title_ = new QLabel(title, this);
    title_->setTextFormat(Qt::PlainText);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    Theme::setForeground(title_, Theme::Color::secondary);
    badge_ = new QLabel(this);
    badge_->setFont(Theme::monospacedFont(Theme::TextStyle::caption));
    badge_->setContentsMargins(6, 0, 6, 0);
    QColor fill = Theme::color(Theme::Color::primary);
    fill.setAlphaF(0.1f);
    badge_->setStyleSheet(
        QStringLiteral("QLabel { border-radius: 7px; background: %1; }").arg(fill.name(QColor::HexArgb)));
    Theme::setForeground(badge_, Theme::Color::secondary);
    fade_ = new QGraphicsOpacityEffect(badge_);
    badge_->setGraphicsEffect(fade_);
    fading_ = new QPropertyAnimation(fade_, "opacity", this);
    fading_->setDuration(200);
    connect(fading_, &QPropertyAnimation::finished, this, [this] {
        if (!showsBadge_) badge_->hide();
    });
    row->addWidget(title_);
    row->addStretch(1);
    row->addWidget(badge_);
    setAccessibleName(title);
    badge_->hide();
    fade_->setOpacity(0);
    set(count, isExpanded);
}

void SidebarSectionHeader::set(int count, bool isExpanded) {
    badge_->setText(QLocale().toString(count));
    badge_->setAccessibleName(tr("%1 items").arg(count));
    const bool shows = count >= 1 && !isExpanded;
    // A screen reader hears the capsule's count while the eye sees it.
    setAccessibleDescription(shows ? badge_->accessibleName() : QString());
    if (shows == showsBadge_) return;
    showsBadge_ = shows;
    fading_->stop();
    if (shows) badge_->show();
    fading_->setStartValue(fade_->opacity());
    fading_->setEndValue(shows ? 1.0 : 0.0);
    fading_->start();
}

}  // namespace tolvane
