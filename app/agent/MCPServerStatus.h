#pragma once
// One line on the MCP server: a coloured dot and where it runs, why it
// failed, that it is starting, or that it is off; it follows the server and
// the MCP setting.
//
//   layout->addWidget(new MCPServerStatus(shareService(model, &AppModel::mcp), model->mcpEnabled(),
//                                         model->mcpPort()));
#include <QtWidgets/QWidget>
#include <cstdint>
#include <memory>

#include "appmodel/ModelProperty.h"
#include "common/MainQueueBridge.h"
#include "common/Theme.h"

class QLabel;

namespace tolvane {

class MCPServerService;
class StatusDot;

class MCPServerStatus : public QWidget {
    Q_OBJECT
  public:
    // `port` is the one the server listens on.
    MCPServerStatus(std::shared_ptr<MCPServerService> mcp, const ModelProperty<bool>& enabled,
                    std::uint16_t port, QWidget* parent = nullptr);

    struct Line {
        QString text;
        Theme::Color color;
    };
    // The line for the server's state now: a running server first, then a
    // failure, then a start under way (switched on), then off.
    static Line line(const MCPServerService& mcp, bool enabled, std::uint16_t port);

    QString text() const;
    Theme::Color color() const { return color_; }

  private:
    void refresh();

    std::shared_ptr<MCPServerService> mcp_;
    const ModelProperty<bool>& enabled_;
    std::uint16_t port_;
    StatusDot* dot_;
    QLabel* label_;
    Theme::Color color_ = Theme::Color::secondary;
    ModelWatch watch_{this};
};

}  // namespace tolvane
