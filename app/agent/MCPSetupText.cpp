#include "agent/MCPSetupText.h"

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextDocument>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>

#include <algorithm>

#include "common/CopyButton.h"
#include "common/Theme.h"

namespace tolvane {

SetupTextBox::SetupTextBox(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
}

QSize SetupTextBox::minimumSizeHint() const { return {fontMetrics().averageCharWidth() * 8, height()}; }

QSize SetupTextBox::sizeHint() const { return {QPlainTextEdit::sizeHint().width(), height()}; }

void SetupTextBox::fitHeight() {
    // The plain text layout counts its size in lines.
    const int lines = std::max(1, static_cast<int>(document()->documentLayout()->documentSize().height()));
    const QMargins margins = contentsMargins();
    const int wanted = lines * fontMetrics().lineSpacing() + 2 * static_cast<int>(document()->documentMargin()) +
                       margins.top() + margins.bottom();
    if (wanted != height()) setFixedHeight(wanted);
}

MCPSetupText::MCPSetupText(std::function<void(const std::string&)> featureUsed, MCPClientSetupChoice setup,
                           QWidget* parent)
    : QWidget(parent), setup_(setup) {
    setObjectName(QStringLiteral("mcpSetupText"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    text_ = new SetupTextBox(this);
    text_->setObjectName(QStringLiteral("mcpSetupTextBox"));
    QFont mono = Theme::monospacedFont(Theme::TextStyle::body);
    mono.setPointSizeF(Theme::systemFont(11).pointSizeF());
    text_->setFont(mono);
    text_->document()->setDocumentMargin(8);
    QColor box = Theme::color(Theme::Color::tertiary);
    box.setAlphaF(box.alphaF() * 0.25 * 0.6);
    text_->setStyleSheet(
        QStringLiteral("QPlainTextEdit#mcpSetupTextBox { background-color: %1; border-radius: 6px; }")
            .arg(box.name(QColor::HexArgb)));
    layout->addWidget(text_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    caption_ = new QLabel(this);
    caption_->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(caption_, Theme::Color::secondary);
    // It takes the room the Copy button leaves, and wraps where a large
    // font leaves too little.
    caption_->setWordWrap(true);
    row->addWidget(caption_, 1, Qt::AlignVCenter);
    copy_ = new CopyButton(std::move(featureUsed), {}, AnalyticsFeature::copyAgentSetup, this);
    row->addWidget(copy_, 0, Qt::AlignVCenter);
    layout->addLayout(row);
    refresh();
}

void MCPSetupText::setSetup(MCPClientSetupChoice setup) {
    if (setup == setup_) return;
    setup_ = setup;
    refresh();
}

void MCPSetupText::refresh() {
    const std::string text = MCPClientSetup::setupText(setup_);
    text_->setPlainText(QString::fromStdString(text));
    caption_->setText(MCPClientSetup::caption(setup_));
    copy_->setTextToCopy(text);
}

}  // namespace tolvane
