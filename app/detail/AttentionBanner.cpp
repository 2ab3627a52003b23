/*
 * Shows a session's current trouble and keeps it up to date: each change of the status or the
 * device runs the same refresh, which rewords the labels, decides whether there is a detail to
 * open, and replaces the fix-it buttons when they no longer fit. The detail's visibility depends
 * on both its text and the toggle, so the toggle's handler and the refresh apply the same rule.
 * The buttons come from one maker shared by all banners.
 */
#include "detail/AttentionBanner.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "appmodel/DeviceSession.h"
#include "common/Announcement.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

// A static inside the function exists from its first use, so the maker can be set before or after
// any banner is made.
AttentionBanner::IssueActionsMaker& bannerIssueActionsMaker() {
    static AttentionBanner::IssueActionsMaker maker;
    return maker;
}

}  // namespace

// Banners already up keep the buttons they have; the new maker is asked when their device or issue
// next changes.
void AttentionBanner::setIssueActions(IssueActionsMaker maker) {
    bannerIssueActionsMaker() = std::move(maker);
}

AttentionBanner::AttentionBanner(std::shared_ptr<DeviceSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    // Heard as it comes up: what holds the device up.
    Announcement::cover("tolvane::AttentionBanner");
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
    detailsToggle_ = new QToolButton(this);
    detailsToggle_->setObjectName(QStringLiteral("attentionDetailsToggle"));
    detailsToggle_->setText(tr("Details"));
    detailsToggle_->setCheckable(true);
    detailsToggle_->setAutoRaise(true);
    detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    detailsToggle_->setArrowType(Qt::RightArrow);
    detailsToggle_->setFont(Theme::font(Theme::TextStyle::footnote));
    detailsToggle_->setFocusPolicy(Qt::StrongFocus);
    detailsToggle_->setAccessibleName(tr("Details"));
    detailsToggle_->setAccessibleDescription(tr("Shows what went wrong, as the connection reported it"));
    texts->addWidget(detailsToggle_, 0, Qt::AlignLeft);
    detail_ = new QLabel(this);
    detail_->setObjectName(QStringLiteral("attentionDetail"));
    OutsideText::plain(detail_);
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    detail_->setFont(Theme::font(Theme::TextStyle::footnote));
    Theme::setForeground(detail_, Theme::Color::secondary);
    detail_->hide();
    texts->addWidget(detail_);
    connect(detailsToggle_, &QToolButton::toggled, this, [this](bool open) {
        detailsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        // An empty detail stays hidden even when the toggle is on.
        detail_->setVisible(open && !detail_->text().isEmpty());
        adjustSize();
    });
    row->addLayout(texts, 1);
    row->addSpacing(8);
    // Kept because refresh() adds the buttons to the end of this row, after the texts and the
    // spacing.
    row_ = row;

    watch_.on(session_->status().changed(), [this] { refresh(); });
    watch_.on(session_->device().changed(), [this] { refresh(); });
    // The labels are still empty here. The first refresh fills them, and comes last because it
    // uses every label, the toggle and row_.
    refresh();
}

// isHidden() asks whether the label itself was hidden, so the title can be read before the banner
// is on screen.
QString AttentionBanner::title() const {
    return title_->isHidden() ? QString() : title_->text();
}

QString AttentionBanner::hint() const {
    return hint_->text();
}

QString AttentionBanner::detail() const {
    return detail_->text();
}

// Asked relative to the banner, so an open detail counts even while the banner itself is not
// showing.
bool AttentionBanner::showsDetail() const {
    return detail_->isVisibleTo(this);
}

void AttentionBanner::refresh() {
    const auto& status = session_->status().get();
    // A status without an issue is treated as an unknown issue that carries the status message, so
    // the rest of the refresh has a single case to handle.
    const DeviceIssue issue = status.issue.value_or(DeviceIssue::unknown(status.message));
    // Worded around the device's own name: quoted, as text.
    const DeviceRecord device = OutsideText::named(session_->device().get());
    symbol_ = issue.symbolName();
    const QColor orange = Theme::color(Theme::Color::orange);
    QIcon icon = Icons::symbol(symbol_, orange);
    // A symbol that yields no icon falls back to the warning triangle, while symbol() still
    // answers the name the issue gave.
    if (icon.isNull()) icon = Icons::symbol("exclamationmark.triangle.fill", orange);
    icon_->setPixmap(icon.pixmap(16, 16));
    // An unknown issue's message tells what broke, in the words of the
    // layer that broke: the banner says what it means for the user, and
    // keeps the message as the detail.
    const DeviceIssue shown = issue.isUnknown() ? DeviceIssue::unknown({}) : issue;
    title_->setText(QString::fromStdString(shown.title(device).localized));
    hint_->setText(QString::fromStdString(shown.hint(device).localized));
    hint_->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(hint_, Theme::Color::secondary);
    const QString detail = issue.isUnknown() ? OutsideText::lines(issue.text()) : QString();
    // The same text is left alone, so a refresh that changes nothing here keeps an open detail
    // open and the user's selection in it.
    if (detail != detail_->text()) {
        detail_->setText(detail);
        // Another detail starts closed.
        detailsToggle_->setChecked(false);
    }
    detailsToggle_->setVisible(!detail.isEmpty());
    detail_->setVisible(detailsToggle_->isChecked() && !detail.isEmpty());
    // A screen reader hears the banner as the eye reads it: its title, then
    // its hint; the detail is the toggle's and its own.
    const bool retitled = accessibleName() != title_->text();
    setAccessibleName(title_->text());
    setAccessibleDescription(hint_->text());
    // Announced once the name and description both hold the new words. Only a new title counts: a
    // refresh that alters just the hint is not announced.
    if (retitled) Announcement::announce(this);
    // The buttons start afresh for another device or issue.
    auto wanted = std::make_pair(device.udid.text(), issue);
    // The buttons are rebuilt only when the device's udid or the issue differs from what they were
    // made for, so other refreshes leave them in place.
    if (actionsFor_ != wanted) {
        // Deleted later rather than at once, so that a click handler still running in one of them
        // can finish.
        if (actions_) actions_->deleteLater();
        actions_ = nullptr;
        actionsFor_ = std::move(wanted);
        // actions_ is already null here, so without a maker, or with one that answers null, the
        // banner has no buttons.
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
    // The one-pixel pen is centred on the outline. Moving a 600-wide banner's edges to 0.5 and
    // 599.5 keeps the whole stroke inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

}  // namespace tolvane
