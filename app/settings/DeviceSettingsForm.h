#pragma once
// The Settings tab's form for one streaming device session: display and
// accessibility rows, slow animations, location and sound, each row only
// when the device's engine supports it, and the model's error line. Every
// change is one call of the device settings model; the form keeps the
// model's values fresh every 10 seconds (every second while the device is
// connecting), and at once when the device starts taking input, the app
// comes to the front, an agent acts on the device or, on Android, a
// slow-animations change was applied.
//
//   auto* form = new DeviceSettingsForm(session, parent);
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/InstantMenuButton.h"
#include "common/MainQueueBridge.h"
#include "devices/DeviceSettings.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QStackedLayout;

namespace tolvane {

class DeviceSession;
class DeviceSettingsModel;
class DeviceSettingsPlaceholder;
class DeviceLocationRow;
class SettingSlider;

// The localised title of a setting ("Reduce Motion").
QString settingTitle(DeviceSettings::Setting setting);

// A pop-up menu button whose closed text is its own (the menu marks the
// selection; the button may read otherwise, as "Other" or a short label).
class SettingMenu : public InstantMenuButton {
    Q_OBJECT
  public:
    struct Item {
        QString text;
        bool divider = false;
    };
    SettingMenu(const QString& accessibleName, std::function<void(int item)> chosen,
                QWidget* parent = nullptr);
    // The items, top to bottom; `item` indices count them, dividers included.
    void setItems(const std::vector<Item>& items);
    void select(int item, const QString& closedText);
    const std::vector<Item>& items() const { return items_; }
    // The item marked now; -1 for none.
    int selected() const { return selected_; }
    // Picks the item as the user would.
    void choose(int item);

  private:
    std::function<void(int)> chosen_;
    std::vector<Item> items_;
    int selected_ = -1;
    QMenu* menu_;
};

class DeviceSettingsForm : public QWidget {
    Q_OBJECT
  public:
    DeviceSettingsForm(std::shared_ptr<DeviceSession> session, QWidget* parent = nullptr);
    ~DeviceSettingsForm() override;

    const std::shared_ptr<DeviceSession>& session() const { return session_; }
    const std::shared_ptr<DeviceSettingsModel>& model() const { return model_; }

    // What a test reads and drives; absent for rows the device doesn't have.
    DeviceSettingsPlaceholder* loadingView() const { return loading_; }
    QWidget* formView() const { return content_; }
    SettingMenu* appearanceMenu() const { return appearance_; }
    SettingMenu* colorFilterMenu() const { return colorFilter_; }
    SettingSlider* textSizeSlider() const { return textSize_; }
    SettingSlider* liquidGlassSlider() const { return liquidGlass_; }
    SettingSlider* volumeSlider() const { return volume_; }
    QCheckBox* toggle(DeviceSettings::Setting setting) const;
    QCheckBox* slowAnimationsToggle() const { return slowAnimations_; }
    DeviceLocationRow* locationRow() const { return location_; }
    SettingMenu* outputMenu() const { return output_; }
    SettingMenu* inputMenu() const { return input_; }
    QLabel* errorLabel() const { return errorText_; }
    // The row titles of the display and accessibility section, in order.
    QStringList displayRows() const;
    bool showsSection(const QString& name) const;

  private:
    // Hands a change to the model with the action it is told as.
    using Send = std::function<void(DeviceSettings change, std::string action)>;

    // The sections, top to bottom, each with the rows the engine supports.
    void build();
    void buildDisplaySection(const std::set<DeviceSettings::Setting>& supported);
    void addAppearanceRow(QGroupBox* display, const Send& send);
    void addColorFilterRow(QGroupBox* display, const Send& send);
    void buildSlowAnimationsSection();
    void buildSoundSection(const std::set<DeviceSettings::Setting>& supported);
    SettingMenu* routeMenu(bool output, const Send& send);
    void buildErrorLine();
    Send sender() const;
    void refresh();
    void refreshRoutes(SettingMenu* menu, const std::optional<DeviceSettings::AudioRoute>& route,
                       bool output);
    void tick();
    void read();
    void addRow(QGroupBox* section, const QString& title, const std::string& symbol, QWidget* control);
    QGroupBox* section(const QString& name);

    std::shared_ptr<DeviceSession> session_;
    std::shared_ptr<DeviceSettingsModel> model_;
    QStackedLayout* pages_ = nullptr;
    DeviceSettingsPlaceholder* loading_ = nullptr;
    QWidget* content_ = nullptr;
    std::vector<QGroupBox*> sections_;
    QGroupBox* errorSection_ = nullptr;
    QLabel* errorText_ = nullptr;
    SettingMenu* appearance_ = nullptr;
    SettingMenu* colorFilter_ = nullptr;
    SettingSlider* textSize_ = nullptr;
    SettingSlider* liquidGlass_ = nullptr;
    SettingSlider* volume_ = nullptr;
    std::map<DeviceSettings::Setting, QCheckBox*> toggles_;
    QCheckBox* slowAnimations_ = nullptr;
    DeviceLocationRow* location_ = nullptr;
    SettingMenu* output_ = nullptr;
    SettingMenu* input_ = nullptr;
    QStringList displayRows_;
    QTimer loop_;
    bool acceptedInput_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
