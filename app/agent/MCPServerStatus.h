#pragma once
// One line on the MCP server: a coloured dot and where it runs, why it
// failed, that it is starting, or that it is off; it follows the app model.
//
//   layout->addWidget(new MCPServerStatus(model));
#include <QtWidgets/QWidget>
#include <memory>

#include "common/MainQueueBridge.h"
#include "common/Theme.h"

class QLabel;

namespace tolvane {

class StatusDot;

class AppModel;

class MCPServerStatus : public QWidget {
    Q_OBJECT
  public:
    explicit MCPServerStatus(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    struct Line {
        QString text;
        Theme::Color color;
    };
    // The line for the model's state now: a running server first, then a
    // failure, then a start under way, then off.
    static Line line(const AppModel& model);

    QString text() const;
    Theme::Color color() const { return color_; }

  private:
    void refresh();

    std::shared_ptr<AppModel> model_;
    StatusDot* dot_;
    QLabel* label_;
    Theme::Color color_ = Theme::Color::secondary;
    ModelWatch watch_{this};
};

}  // namespace tolvane
