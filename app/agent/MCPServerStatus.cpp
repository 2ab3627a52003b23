#include "agent/MCPServerStatus.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <algorithm>

#include "appmodel/MCPServerService.h"
#include "common/StatusDot.h"

namespace tolvane {

namespace {

constexpr int dotSide = 7;

}  // namespace

MCPServerStatus::MCPServerStatus(std::shared_ptr<MCPServerService> mcp, const ModelProperty<bool>& enabled,
                                 std::uint16_t port, QWidget* parent)
    : QWidget(parent), mcp_(std::move(mcp)), enabled_(enabled), port_(port) {
    setObjectName(QStringLiteral("mcpServerStatus"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    dot_ = new StatusDot(std::nullopt, this);
    dot_->setFixedSize(dotSide, dotSide);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("mcpServerStatusText"));
    label_->setFont(Theme::font(Theme::TextStyle::caption));
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(label_, Theme::Color::secondary);
    // The dot sits level with the middle of the text's first line, however
    // many lines the text takes.
    const int lineMiddle = QFontMetrics(label_->font()).height() / 2;
    auto* dotColumn = new QVBoxLayout;
    dotColumn->setContentsMargins(0, std::max(0, lineMiddle - dotSide / 2), 0, 0);
    dotColumn->addWidget(dot_);
    dotColumn->addStretch(1);
    layout->addLayout(dotColumn);
    layout->addWidget(label_, 1);

    auto again = [this] { refresh(); };
    watch_.on(mcp_->mcpServerProperty().changed(), again);
    watch_.on(mcp_->mcpError().changed(), again);
    watch_.on(enabled_.changed(), again);
    refresh();
}

MCPServerStatus::Line MCPServerStatus::line(const MCPServerService& mcp, bool enabled, std::uint16_t port) {
    if (mcp.mcpServer())
        return {tr("Running at %1").arg(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port)),
                Theme::Color::green};
    if (const auto& error = mcp.mcpError().get())
        return {QString::fromStdString(*error), Theme::Color::orange};
    if (enabled) return {tr("Starting…"), Theme::Color::yellow};
    return {tr("Off"), Theme::Color::secondary};
}

QString MCPServerStatus::text() const {
    return label_->text();
}

void MCPServerStatus::refresh() {
    const Line now = line(*mcp_, enabled_.get(), port_);
    color_ = now.color;
    label_->setText(now.text);
    dot_->setFill(Theme::color(now.color));
    setAccessibleName(now.text);
}

}  // namespace tolvane
