#include "sidebar/NewEmulatorStatusLine.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

#include "common/Icons.h"
#include "common/Theme.h"

namespace tolvane {

NewEmulatorStatusLine::NewEmulatorStatusLine(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(16, 8);
    symbol_ = new QLabel(this);
    text_ = new QLabel(this);
    text_->setFont(Theme::font(Theme::TextStyle::callout));
    text_->setWordWrap(true);
    text_->setMaximumHeight(2 * text_->fontMetrics().lineSpacing() + 2);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 1);
    setStatus(status_);
}

void NewEmulatorStatusLine::setStatus(const NewEmulatorSheetState::Status& status) {
    using Tint = NewEmulatorSheetState::Status::Tint;
    status_ = status;
    const bool loading = status.kind == NewEmulatorSheetState::StatusKind::loading;
    spinner_->setVisible(loading);
    symbol_->setVisible(!loading && !status.symbol.empty());
    text_->setText(QString::fromStdString(status.text));
    // The tint colours symbol and text alike; the ready mark keeps its own
    // colour while the text stays in the footer's.
    Theme::Color colour = Theme::Color::secondary;
    QColor symbolColour = Theme::color(Theme::Color::secondary);
    switch (status.tint) {
        case Tint::orange: colour = Theme::Color::orange; symbolColour = Theme::color(colour); break;
        case Tint::red: colour = Theme::Color::red; symbolColour = Theme::color(colour); break;
        case Tint::multicolour: symbolColour = Theme::color(Theme::Color::green); break;
        case Tint::none: break;
    }
    Theme::setForeground(text_, colour);
    if (!status.symbol.empty()) symbol_->setPixmap(Icons::symbol(status.symbol, symbolColour).pixmap(14, 14));
}

QString NewEmulatorStatusLine::text() const { return text_->text(); }

bool NewEmulatorStatusLine::showsSpinner() const { return !spinner_->isHidden(); }

}  // namespace tolvane
