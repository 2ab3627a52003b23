#pragma once
// The Settings window's Automation pane: whether Tolvane acts for agents
// when a device needs a person (the mode), what that brings and risks, and
// the secrets that acting needs: one saved passcode per device and one
// saved Apple Account password. The secrets live only in the keyring,
// through the act-for-user store; the pane lists what is saved, adds
// through a sheet and removes at once, and never shows a secret.
//
//   auto* pane = new AutomationSettingsPane(model->actForUser(), model->registry(), parent);
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/MainQueueBridge.h"
#include "settings/PasscodeSheet.h"

class QComboBox;
class QHBoxLayout;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace tolvane {

class ActForUser;
class DeviceRegistry;
struct DeviceRecord;

class AutomationSettingsPane : public QWidget {
    Q_OBJECT
  public:
    // One line of the saved list.
    struct SavedRow {
        std::string id;  // the device's UDID, or "apple-account"
        bool appleAccount = false;
        std::string name;
        std::string symbol;
        bool operator==(const SavedRow&) const = default;
    };
    // One item of the add menu: a device, the account password, a divider
    // or the note that no device qualifies.
    struct AddItem {
        enum class Kind { noDevice, device, divider, appleAccount };
        Kind kind = Kind::device;
        std::string text;
        std::string symbol;
        std::string udid;
        bool operator==(const AddItem&) const = default;
    };

    // The choices are `actForUser`'s; the devices to add are those `registry` lists.
    AutomationSettingsPane(std::shared_ptr<ActForUser> actForUser, std::shared_ptr<DeviceRegistry> registry,
                           QWidget* parent = nullptr);

    // The saved list and the add menu as the store and the registry give them now.
    std::vector<SavedRow> savedRows() const;
    std::vector<AddItem> addItems() const;

    QComboBox* modeMenu() const { return mode_; }
    QToolButton* addButton() const { return add_; }
    // The remove buttons of the saved list, in its order.
    std::vector<QToolButton*> removeButtons() const { return removeButtons_; }
    // Opens the sheet for a target, as the add menu does.
    void startAdding(const PasscodeSheet::Target& target);
    // The sheet while it is open.
    PasscodeSheet* sheet() const { return sheet_.data(); }

  private:
    // The pane's blocks, each in `content`, top to bottom.
    QWidget* buildModeBlock(QWidget* content);
    QHBoxLayout* buildSavedHeader(QWidget* content);
    QWidget* buildSavedBlock(QWidget* content);
    void refresh();
    void fillAddMenu();

    std::shared_ptr<ActForUser> actForUser_;
    std::shared_ptr<DeviceRegistry> registry_;
    QComboBox* mode_;
    QToolButton* add_;
    QMenu* addMenu_;
    QWidget* list_;
    QVBoxLayout* listRows_;
    std::vector<QToolButton*> removeButtons_;
    std::vector<SavedRow> shownRows_;
    bool shownOnce_ = false;
    QPointer<PasscodeSheet> sheet_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
