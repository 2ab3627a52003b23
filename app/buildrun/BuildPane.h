#pragma once
// The inspector's Build tab: the user's Xcode and Android Studio projects,
// the one that fits the device on show chosen, built, installed and
// launched there with the app model's one build runner (which agents'
// build_and_run shares, so its state shows here whoever started it).
//
// From top to bottom: the project list (sections by kind while no device is
// on show), a bar with Add Folder…, the filter and the reload button, and
// the run area: the target pickers of the chosen project, Build & Run,
// Launch and Stop, the status line, the error line and the build log. The
// two areas are views of their own (BuildProjectArea, BuildRunArea); the
// pane holds the state they show and the operations they call.
//
// The chosen project of each kind, the configuration, the added and hidden
// projects and the per-project choices live in the app's defaults; the
// rest lives as long as the pane. File-system work runs on background
// threads; their results are stored on the main thread.
//
//   auto* pane = new BuildPane(model, inspector);
#include <QtCore/QString>
#include <QtGui/QKeySequence>
#include <QtWidgets/QWidget>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build/BuildProject.h"
#include "build/BuildRunner.h"
#include "build/InstalledProjectApps.h"
#include "buildrun/BuildProjectArea.h"
#include "buildrun/BuildProjectList.h"
#include "buildrun/BuildRunArea.h"
#include "common/MainQueueBridge.h"
#include "devices/DeviceRecord.h"
#include "xcode/DeviceCtl.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QListView;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tolvane {

class AppModel;
class BuildLog;
class ContentUnavailableView;

class BuildPane : public QWidget {
    Q_OBJECT
  public:
    using Kind = BuildProject::Kind;

    // An Android project's app modules and each one's product flavours.
    struct GradleInfo {
        std::vector<std::string> modules;
        std::map<std::string, std::vector<std::string>> flavors;
        bool operator==(const GradleInfo&) const = default;
    };

    static constexpr const char* configurationKey = "buildConfiguration";
    static constexpr const char* schemesKey = "buildSchemes";
    static constexpr const char* modulesKey = "buildModules";
    static constexpr const char* flavorsKey = "buildFlavors";
    static constexpr const char* appIDsKey = "buildAppIDs";

    explicit BuildPane(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~BuildPane() override;

    // ---- Derived from the state
    // The registry's record of the selected device; none without one or
    // when the registry doesn't know it.
    std::optional<DeviceRecord> selectedDevice() const;
    // Android for Android devices, Xcode for every other; none without a device.
    std::optional<Kind> deviceKind() const;
    std::string chosenPath() const;
    void setChosenPath(const std::string& path);
    std::optional<BuildProject> chosenProject() const;
    std::vector<BuildProject> visibleProjects() const;
    // The projects of that kind (any, for none), not hidden, whose name or
    // else path holds the filter (case-insensitively).
    static std::vector<BuildProject> visible(const std::vector<BuildProject>& projects,
                                             std::optional<Kind> kind, const nlohmann::json& hidden,
                                             const QString& filter);
    QString emptyTitle() const;
    std::optional<QString> emptyDetail() const;
    static QString emptyTitle(std::optional<Kind> kind, const QString& filter);
    static std::optional<QString> emptyDetail(std::optional<Kind> kind, const QString& filter);

    // ---- Stored in the defaults
    std::string xcodePath() const;
    std::string androidPath() const;
    std::string configuration() const;
    void setConfiguration(const std::string& configuration);
    // The added and hidden paths as kept (BuildProjects::paths reads them).
    nlohmann::json added() const;
    nlohmann::json hidden() const;
    // The project's entry in one of the per-project dictionaries; storing
    // the empty string removes it.
    void remember(const std::string& value, const std::string& key, const BuildProject& project);
    std::optional<std::string> remembered(const std::string& key, const BuildProject& project) const;

    // ---- The pane's own state
    const std::vector<BuildProject>& projects() const { return projects_; }
    bool loading() const { return loading_; }
    const QString& filter() const { return filter_; }
    void setFilter(const QString& filter);
    const std::map<std::string, std::vector<std::string>>& schemes() const { return schemes_; }
    bool loadingSchemes() const { return loadingSchemes_; }
    const std::map<std::string, GradleInfo>& gradle() const { return gradle_; }
    const std::string& scheme() const { return scheme_; }
    const std::string& module() const { return module_; }
    const std::string& flavor() const { return flavor_; }
    void setScheme(const std::string& scheme);
    void setModule(const std::string& module);
    void setFlavor(const std::string& flavor);
    bool showLog() const { return showLog_; }
    void setShowLog(bool shown);
    const std::optional<QString>& error() const { return error_; }
    // The installed app of each project the device on show holds, by path.
    const std::map<std::string, DeviceCtl::AppInfo>& installed() const { return installedApps_->installed(); }
    bool launching() const { return launching_; }
    const std::optional<QString>& note() const { return note_; }
    // What decides which projects the device on show holds.
    const InstalledProjectApps& installedApps() const { return *installedApps_; }

    // ---- Operations
    // Finds the projects (in the background) and stores them.
    void loadProjects();
    // Reads the chosen project's schemes, or Gradle modules and flavours,
    // and restores its remembered choices.
    void loadTargets();
    // Which listed projects have their app on the device on show.
    void matchDevice(bool refresh);
    // At the end of a build: the launched app is remembered for the chosen
    // project, and the device's apps are matched again.
    void rememberBuiltApp();
    // Puts the projects at the top of the list, added, un-hidden and chosen;
    // false for an empty list.
    bool add(const std::vector<BuildProject>& projects);
    // The projects of the folders (read here, on the main thread), added.
    bool addFolders(const std::vector<std::string>& folders);
    // The Add Folder panel.
    void chooseFolders();
    // Adds each folder's projects (read in the background), naming a folder
    // without any in the error line.
    void addChosenFolders(const std::vector<std::string>& folders);
    void removeFromList(const BuildProject& project);
    void showInFileManager(const BuildProject& project);
    void openInIDE(const BuildProject& project);
    void copyPath(const BuildProject& project);
    QMenu* rowMenu(const BuildProject& project);

    // ---- The run controls
    void buildAndRun();
    void launchInstalled(const DeviceCtl::AppInfo& app);
    void stop();
    // The module whose flavours the Flavor picker lists.
    std::string flavorModule(const std::optional<std::vector<std::string>>& modules) const;
    QString automaticSchemeTitle(const BuildProject& project) const;
    // The status line's text and symbol, as shown now.
    QString statusText() const;
    std::string statusSymbol() const;
    QString buildHelp() const;
    // Whether the runner's phase, log and last result are shown: while it
    // runs, and afterwards on the device its last job was for only.
    bool showsLastJob() const;
    std::optional<BuildResult> shownResult() const;
    std::vector<std::string> shownLog() const;
    // The installed app the Launch button opens; none: no Launch button.
    std::optional<DeviceCtl::AppInfo> launchableApp() const;
    static QString appDisplayName(const DeviceCtl::AppInfo& app);
    // "Succeeded in 12 s" for 12.9 seconds.
    static QString succeededText(double duration);

    // ---- The views
    QListView* list() const { return projectArea_->list(); }
    BuildProjectList* listModel() const { return projectArea_->listModel(); }
    QLineEdit* filterField() const { return projectArea_->filterField(); }
    QToolButton* addFolderButton() const { return projectArea_->addFolderButton(); }
    QToolButton* reloadButton() const { return projectArea_->reloadButton(); }
    QPushButton* buildButton() const { return runArea_->buildButton(); }
    QPushButton* launchButton() const { return runArea_->launchButton(); }
    QPushButton* stopButton() const { return runArea_->stopButton(); }
    QPushButton* logButton() const { return runArea_->logButton(); }
    QLabel* statusLabel() const { return runArea_->statusLabel(); }
    QLabel* failureLabel() const { return runArea_->failureLabel(); }
    QLabel* errorLabel() const { return runArea_->errorLabel(); }
    BuildLog* log() const { return runArea_->log(); }
    QComboBox* schemePicker() const { return runArea_->schemePicker(); }
    QComboBox* modulePicker() const { return runArea_->modulePicker(); }
    QComboBox* flavorPicker() const { return runArea_->flavorPicker(); }
    QAbstractButton* configurationButton(const std::string& configuration) const {
        return runArea_->configurationButton(configuration);
    }
    QWidget* targetRows() const { return runArea_->targetRows(); }
    // The message over the empty list while one is shown.
    ContentUnavailableView* emptyMessage() const { return projectArea_->emptyMessage(); }
    QProgressBar* listSpinner() const { return projectArea_->listSpinner(); }
    QProgressBar* barSpinner() const { return projectArea_->barSpinner(); }

    // The app's build runner, and the model's clock's time: what the areas read.
    const BuildRunner& runner() const;
    std::chrono::system_clock::time_point now() const;
    // Build & Run's key, which its help names.
    static QKeySequence buildAndRunKey();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    void refreshList();
    void refreshRunArea();
    void runTasks(bool shown);
    void storeAdded(const std::vector<std::string>& paths);
    void storeHidden(const std::vector<std::string>& paths);
    void setStoredPath(Kind kind, const std::string& path);
    void runnerChanged();

    std::shared_ptr<AppModel> model_;
    std::vector<BuildProject> projects_;
    bool loading_ = false;
    QString filter_;
    std::map<std::string, std::vector<std::string>> schemes_;
    bool loadingSchemes_ = false;
    std::map<std::string, GradleInfo> gradle_;
    std::string scheme_, module_, flavor_;
    bool showLog_ = true;
    std::optional<QString> error_;
    std::shared_ptr<InstalledProjectApps> installedApps_;
    bool launching_ = false;
    std::optional<QString> note_;

    // What the target and matching tasks last ran for.
    std::optional<std::optional<std::string>> targetsFor_;
    bool runnerWasRunning_ = false;
    std::optional<BuildResult> seenResult_;
    // The device the pane last showed (none: none); another clears the
    // error and note lines of the one before.
    std::optional<std::string> shownDevice_;

    BuildProjectArea* projectArea_ = nullptr;
    BuildRunArea* runArea_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
