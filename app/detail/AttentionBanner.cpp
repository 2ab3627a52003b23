#include "detail/AttentionBanner.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "appmodel/DeviceSession.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

AttentionBanner::IssueActionsMaker& bannerIssueActionsMaker() {
    static AttentionBanner::IssueActionsMaker maker;
    return maker;
}

}  // namespace

void AttentionBanner::setIssueActions(IssueActionsMaker maker) {
    bannerIssueActionsMaker() = std::move(maker);
}

AttentionBanner::AttentionBanner(std::shared_ptr<DeviceSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    setObjectName(QStringLiteral("attentionBanner"));
    setMaximumWidth(600);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    icon_ = new QLabel(this);
    icon_->setFixedWidth(18);
    icon_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(this);
    title_->setFont(Theme::font(Theme::TextStyle::callout, QFont::DemiBold));
    hint_ = new QLabel(this);
    for (auto* label : {title_, hint_}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        texts->addWidget(label);
    }
    row->addLayout(texts, 1);
    row->addSpacing(8);
    row_ = row;

    watch_.on(session_->status().changed(), [this] { refresh(); });
    watch_.on(session_->device().changed(), [this] { refresh(); });
    refresh();
}

QString AttentionBanner::title() const {
    return title_->isHidden() ? QString() : title_->text();
}

QString AttentionBanner::hint() const {
    return hint_->text();
}

void AttentionBanner::refresh() {
    const auto& status = session_->status().get();
    const DeviceIssue issue = status.issue.value_or(DeviceIssue::unknown(status.message));
    // Worded around the device's own name: quoted, as text.
    const DeviceRecord device = OutsideText::named(session_->device().get());
    symbol_ = issue.symbolName();
    const QColor orange = Theme::color(Theme::Color::orange);
    QIcon icon = Icons::symbol(symbol_, orange);
    if (icon.isNull()) icon = Icons::symbol("exclamationmark.triangle.fill", orange);
    icon_->setPixmap(icon.pixmap(16, 16));
    hint_->setText(QString::fromStdString(issue.hint(device).localized));
    if (issue.isUnknown()) {
        // An unknown issue's hint is the whole story: no title over it.
        title_->clear();
        title_->hide();
        hint_->setFont(Theme::font(Theme::TextStyle::callout));
        Theme::setForeground(hint_, Theme::Color::primary);
    } else {
        title_->setText(QString::fromStdString(issue.title(device).localized));
        title_->show();
        hint_->setFont(Theme::font(Theme::TextStyle::callout));
        Theme::setForeground(hint_, Theme::Color::secondary);
    }
    // A screen reader hears the banner as the eye reads it: its title (the
    // hint alone for an unknown issue), then its hint.
    setAccessibleName(title_->isHidden() ? hint_->text() : title_->text());
    setAccessibleDescription(title_->isHidden() ? QString() : hint_->text());
    // The buttons start afresh for another device or issue.
    auto wanted = std::make_pair(device.udid, issue);
    if (actionsFor_ != wanted) {
        if (actions_) actions_->deleteLater();
        actions_ = nullptr;
        actionsFor_ = std::move(wanted);
        if (const auto& maker = bannerIssueActionsMaker()) actions_ = maker(device, issue, this);
        if (actions_) row_->addWidget(actions_, 0, Qt::AlignVCenter);
    }
    adjustSize();
}

void AttentionBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor material = Theme::color(Theme::Color::windowBackground);
    material.setAlphaF(0.94);
    painter.setPen(QPen(Theme::color(Theme::Color::separator), 1));
    painter.setBrush(material);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

}  // namespace tolvane
