#pragma once
// One row of a settings pane: the symbol tile, the title with an optional
// detail under it, and the row's controls at the trailing end.
//
//   auto* row = new SettingsRow("gear", "gray", tr("Auto Mirror"), tr("Mirror a device …"));
//   row->addAccessory(toggle);
#include <QtWidgets/QWidget>
#include <optional>
#include <string_view>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;

namespace tolvane {

class SettingsIcon;

class SettingsRow : public QWidget {
    Q_OBJECT
  public:
    SettingsRow(std::string_view symbol, std::string_view color, const QString& title,
                std::optional<QString> detail = std::nullopt, QWidget* parent = nullptr);

    // Appends a control to the trailing end, after those added before.
    void addAccessory(QWidget* widget);
    // A switch or a picker at the trailing end, labelled for accessibility
    // only (the row's title says what it is).
    QCheckBox* addSwitch(const QString& label);
    QComboBox* addPicker(const QString& label);
    void setDetail(const QString& detail);

    QString title() const;
    QString detail() const;
    QLabel* detailLabel() const { return detail_; }
    SettingsIcon* icon() const { return icon_; }

  private:
    SettingsIcon* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QHBoxLayout* accessory_ = nullptr;
};

}  // namespace tolvane
