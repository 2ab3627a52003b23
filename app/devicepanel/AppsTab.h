#pragma once
// The Apps tab of the device inspector: the selected device's installed
// apps with their icons, narrowed by a category (kept in "appsCategory")
// and a filter text; reload, install and uninstall, launch and quit, copy a
// bundle identifier, and move an app's data container between the device
// and this computer. The last list of every device stays in the app model,
// so a device selected again shows its list at once while a fresh read runs.
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/MainQueueBridge.h"
#include "devices/DeviceRecord.h"
#include "foundation/Task.h"
#include "xcode/DeviceCtl.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QMenu;

namespace tolvane {

class AppModel;
class AppsListModel;
class DeviceFiles;
class FileTransfer;
class PaneMessage;
class TransferBar;
struct TransferProgress;

class AppsPane : public QWidget {
    Q_OBJECT
  public:
    enum class Category { all, developer, removable, apple };
    static std::vector<Category> allCategories();
    static QString rawValue(Category category);
    static QString title(Category category);
    static QString emptyTitle(Category category);
    static bool belongs(const DeviceCtl::AppInfo& app, Category category);
    // The stored setting read back; anything but the four raw values is
    // the developer category.
    static Category categoryFromRaw(const QString& raw);

    // The platform's panels and the file manager, replaceable in tests.
    struct Panels {
        // An open panel: the chosen path, none when cancelled.
        std::function<std::optional<QString>(const QString& message, const QString& nameFilter, bool folders)>
            openFile;
        // A save panel: the chosen path, none when cancelled.
        std::function<std::optional<QString>(const QString& message, const QString& directory,
                                             const QString& proposedName)>
            saveFile;
        // Shows the item in the file manager.
        std::function<void(const std::filesystem::path&)> reveal;
        // A modal alert with only its default button.
        std::function<void(const QString& message, const QString& informative)> alert;
    };

    explicit AppsPane(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~AppsPane() override;

    void setPanels(Panels panels);

    // The device the tab follows: the registry's record of the selection.
    std::optional<DeviceRecord> device() const;
    std::vector<DeviceCtl::AppInfo> allApps() const;
    std::vector<DeviceCtl::AppInfo> shownApps() const;
    std::optional<DeviceCtl::AppInfo> selectedApp() const;
    // The icon file of an app of the device the tab follows, if fetched.
    std::optional<std::filesystem::path> iconOf(const std::string& bundleID) const;

    Category category() const { return category_; }
    void setCategory(Category category);
    QString filter() const { return filter_; }
    void setFilter(const QString& text);
    void select(const std::optional<std::string>& bundleID);
    bool loading() const { return loading_ > 0; }
    const std::optional<QString>& error() const { return error_; }
    // The data-container transfer running now, if any.
    const std::shared_ptr<FileTransfer>& transfer() const { return transfer_; }

    // Reads the device's apps, then their icons.
    void load();

    // The actions behind the controls.
    void install();
    void askToUninstall(const DeviceCtl::AppInfo& app);
    void uninstall(const DeviceCtl::AppInfo& app);
    void launch(const DeviceCtl::AppInfo& app);
    void terminate(const DeviceCtl::AppInfo& app);
    void copyBundleIdentifier(const DeviceCtl::AppInfo& app);
    void downloadContainer(const DeviceCtl::AppInfo& app);
    void chooseReplacement(const DeviceCtl::AppInfo& app);
    void replaceContainer(const DeviceCtl::AppInfo& app, const std::filesystem::path& source);
    void showContainer(const DeviceCtl::AppInfo& app);
    // Files dropped on an app go into its container's Documents folder.
    void dropFiles(const DeviceCtl::AppInfo& app, const std::vector<std::filesystem::path>& files);
    // Downloads the container into the cache for dragging out; the package.
    using Work = std::function<void(DeviceFiles&, std::function<void(const TransferProgress&)>)>;
    void runTransfer(const QString& title, const QString& failureTitle, Work work);

    // The row's context menu for the app.
    QMenu* contextMenu(const DeviceCtl::AppInfo& app);

    // Parts for tests.
    QListView* list() const { return list_; }
    QLineEdit* filterField() const { return filterField_; }
    QComboBox* categoryPicker() const { return picker_; }
    QToolButton* installButton() const { return installButton_; }
    QToolButton* uninstallButton() const { return uninstallButton_; }
    QToolButton* reloadButton() const { return reloadButton_; }
    QProgressBar* barSpinner() const { return barSpinner_; }
    TransferBar* transferBar() const { return transferBar_; }
    PaneMessage* message() const { return message_; }
    QMessageBox* confirmation() const { return confirmation_; }

  Q_SIGNALS:
    void transferChanged();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // The install button's help, naming the files the device takes.
    QString installHelp() const;
    void followDevice();
    void refresh();
    void refreshList();
    void refreshMessage();
    void loadIcons(std::vector<DeviceCtl::AppInfo> apps, DeviceRecord device);
    void endLoad();
    void fail(const QString& message, const std::exception& error);
    void endTransfer();

    std::shared_ptr<AppModel> model_;
    Panels panels_;
    Category category_;
    QString filter_;
    std::optional<std::string> selection_;
    int loading_ = 0;
    std::optional<QString> error_;
    std::shared_ptr<FileTransfer> transfer_;
    std::optional<std::string> followed_;
    bool shown_ = false;

    AppsListModel* listModel_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QListView* list_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    PaneMessage* message_ = nullptr;
    QWidget* messageHolder_ = nullptr;
    QToolButton* installButton_ = nullptr;
    QToolButton* uninstallButton_ = nullptr;
    QToolButton* reloadButton_ = nullptr;
    QProgressBar* barSpinner_ = nullptr;
    QWidget* transferHolder_ = nullptr;
    TransferBar* transferBar_ = nullptr;
    QLineEdit* filterField_ = nullptr;
    QComboBox* picker_ = nullptr;
    QPointer<QMessageBox> confirmation_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
