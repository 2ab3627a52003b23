#pragma once
// A settings row's symbol: white on a rounded tile of the row's colour,
// exactly `size` points square.
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <string>
#include <string_view>

namespace tolvane {

class SettingsIcon : public QWidget {
    Q_OBJECT
  public:
    SettingsIcon(std::string_view symbol, const QColor& color, int size, QWidget* parent = nullptr);

    // The platform's standard named colours ("gray", "blue", "teal", …);
    // gray for a name it doesn't know.
    static QColor namedColor(std::string_view name);

    const std::string& symbol() const { return symbol_; }
    QColor color() const { return color_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string symbol_;
    QColor color_;
    int size_;
};

}  // namespace tolvane
