#include "common/ContentUnavailableView.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {

ContentUnavailableView::ContentUnavailableView(const QString& label, const std::string& symbol,
                                               const QString& description, QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("symbol"));
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(Icons::symbol(symbol, Theme::color(Theme::Color::secondary)).pixmap(48, 48));

    // What is unavailable often names a device: always shown as text.
    label_ = new QLabel(label, this);
    OutsideText::plain(label_);
    label_->setObjectName(QStringLiteral("label"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setFont(Theme::font(Theme::TextStyle::title2, QFont::Bold));
    label_->setWordWrap(true);

    description_ = new QLabel(description, this);
    OutsideText::plain(description_);
    description_->setObjectName(QStringLiteral("description"));
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    Theme::setForeground(description_, Theme::Color::secondary);
    description_->setVisible(!description.isEmpty());

    actions_ = new QHBoxLayout;
    actions_->setSpacing(8);
    actions_->addStretch(1);
    actions_->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch(1);
    // As wide as its picture: a decoration the width of the view would be
    // a large unnamed picture to a screen reader.
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(label_);
    column->addWidget(description_);
    column->addSpacing(4);
    column->addLayout(actions_);
    column->addStretch(1);
    setAccessibleName(label);
}

QPushButton* ContentUnavailableView::addAction(const QString& title, std::function<void()> action) {
    auto* button = new QPushButton(title, this);
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
    // Between the two stretches that centre the row.
    actions_->insertWidget(actions_->count() - 1, button);
    return button;
}

QString ContentUnavailableView::label() const { return label_->text(); }
QString ContentUnavailableView::description() const { return description_->text(); }

}  // namespace tolvane
