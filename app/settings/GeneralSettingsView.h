#pragma once
// The General pane: the app's language, opening at login, the menu-bar
// item, how real devices are reached, how mirrors and simulators behave,
// the recordings' file type, and software updates.
#include <QtWidgets/QScrollArea>
#include <functional>
#include <memory>
#include <optional>

#include "common/MainQueueBridge.h"
#include "platform/LoginItem.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace tolvane {

class AppModel;
class Updater;
class SettingsRow;

class GeneralSettingsView : public QScrollArea {
    Q_OBJECT
  public:
    // Without an updater the two update rows are left out.
    GeneralSettingsView(std::shared_ptr<AppModel> model, std::shared_ptr<Updater> updater,
                        QWidget* parent = nullptr);

    // The login entry the pane switches; tests point it at their own folder.
    void setLoginItem(LoginItem item);
    // Asks whether to change the language (the alert); answers whether the
    // user chose to open the desktop's language settings. Replaceable in tests.
    std::function<bool(const QString& language)> confirmLanguage;
    // How the panes learn whether the desktop shows tray items, where the
    // menu-bar item lives: MenuBarExtra::available() unless a test says
    // otherwise (none puts that back).
    static void setTrayAvailable(std::function<bool()> available);

    QComboBox* language() const { return language_; }
    QCheckBox* openAtLogin() const { return login_; }
    SettingsRow* loginRow() const { return loginRow_; }
    SettingsRow* menuBarRow() const { return menuBarRow_; }
    QCheckBox* menuBar() const { return menuBar_; }
    QComboBox* connection() const { return connection_; }
    QCheckBox* autoMirror() const { return autoMirror_; }
    QCheckBox* freeCamera() const { return camera_; }
    QCheckBox* cleanStatusBar() const { return cleanStatusBar_; }
    QCheckBox* deviceFrame() const { return frame_; }
    QCheckBox* slimSimulators() const { return slim_; }
    QComboBox* shutDownAfter() const { return shutDownAfter_; }
    QCheckBox* shutDownIdle() const { return shutDownIdle_; }
    QComboBox* recordingFormat() const { return recording_; }
    SettingsRow* updatesRow() const { return updatesRow_; }
    QPushButton* checkNow() const { return checkNow_; }
    QCheckBox* checksForUpdates() const { return checks_; }
    QCheckBox* installsUpdates() const { return installs_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    bool askToChangeLanguage(const QString& language);
    void addLanguageGroup(QWidget* content, QVBoxLayout* column);
    void addStartupGroup(QWidget* content, QVBoxLayout* column);
    void addMirroringGroup(QWidget* content, QVBoxLayout* column);
    void addUpdatesGroup(QWidget* content, QVBoxLayout* column);
    void connectControls();
    void connectUpdates();
    void watchModel();
    void refresh();
    void readOnAppearing();
    void changeLogin(bool on);
    void languagePicked(int index);

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<Updater> updater_;
    LoginItem loginItem_;
    LoginItem::Status loginStatus_ = LoginItem::Status::notRegistered;
    std::optional<QString> loginError_;
    QComboBox* language_ = nullptr;
    SettingsRow* loginRow_ = nullptr;
    QCheckBox* login_ = nullptr;
    SettingsRow* menuBarRow_ = nullptr;
    QCheckBox* menuBar_ = nullptr;
    QComboBox* connection_ = nullptr;
    QCheckBox* autoMirror_ = nullptr;
    QCheckBox* camera_ = nullptr;
    QCheckBox* cleanStatusBar_ = nullptr;
    QCheckBox* frame_ = nullptr;
    QCheckBox* slim_ = nullptr;
    QComboBox* shutDownAfter_ = nullptr;
    QCheckBox* shutDownIdle_ = nullptr;
    QComboBox* recording_ = nullptr;
    SettingsRow* updatesRow_ = nullptr;
    QPushButton* checkNow_ = nullptr;
    QCheckBox* checks_ = nullptr;
    QCheckBox* installs_ = nullptr;
    ModelWatch watch_{this};
    std::vector<Connection> updaterWatch_;
};

}  // namespace tolvane
