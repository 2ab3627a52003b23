/*
 * Lays out one warning as an icon beside a column of title, message and, where a restart is
 * offered, a button. Everything is taken from the warning in the constructor and nothing follows
 * it later, so another warning needs another view. The button does no work of its own but runs the
 * callable handed in.
 */
#include "detail/ActionWarningView.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "common/Announcement.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {

ActionWarningView::ActionWarningView(const DeviceSession::ActionWarning& warning, std::function<void()> restart,
                                     QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(QString::fromStdString(warning.title), this)),
      message_(new QLabel(QString::fromStdString(warning.message), this)) {
    // A failure is heard as it comes up, in its words.
    Announcement::cover("tolvane::ActionWarningView");
    setAccessibleName(title_->text());
    setAccessibleDescription(message_->text());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignTop);

    auto* icon = new QLabel(this);
    // The icon grows with the desktop's text size: title2 is 17 points at an 11-point desktop
    // font, and 17 * 1.3 cut to a whole number gives a side of 22.
    const int side = int(Theme::pointSize(Theme::TextStyle::title2) * 1.3);
    const auto symbol = warning.isNotice ? "info.circle.fill" : "exclamationmark.triangle.fill";
    const auto tint = Theme::color(warning.isNotice ? Theme::Color::accent : Theme::Color::yellow);
    icon->setPixmap(Icons::symbol(symbol, tint).pixmap(QSize(side, side), devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_->setFont(Theme::font(Theme::TextStyle::headline));
    title_->setWordWrap(true);
    message_->setFont(Theme::font(Theme::TextStyle::callout));
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // What went wrong and where a file went name outside things (a path,
    // a device's name): text, never markup.
    OutsideText::plain(title_);
    OutsideText::plain(message_);
    Theme::setForeground(message_, Theme::Color::secondary);
    column->addWidget(title_);
    column->addWidget(message_);
    // An empty function means no button, and restart_ then stays null.
    if (restart) {
        column->addSpacing(6);
        restart_ = new QPushButton(tr("Restart Simulator"), this);
        restart_->setDefault(true);
        // The callable moves into the connection, so it lives as long as the button and this view
        // do.
        connect(restart_, &QPushButton::clicked, this, [restart = std::move(restart)] { restart(); });
        column->addWidget(restart_, 0, Qt::AlignLeft);
    }
    column->addStretch();
    row->addLayout(column, 1);
    // With the width fixed, the wrapped labels can only grow in height.
    setFixedWidth(320);
}

}  // namespace tolvane
