/*
 * Shows build projects beside their run controls, and builds, launches and remembers choices for
 * the project that fits the selected device. The selection decides the project kind, the kind
 * picks one of two stored paths, and chosenProject() resolves that path against projects_; most
 * actions start from there. refresh() is the central step: it redraws both areas and then lets
 * runTasks() load targets and match installed apps. Slow work runs in detached tasks that hand
 * results back through onMainThread, so the shown code changes the pane's fields on the main
 * thread. Choices live in the model's defaults, keyed by project path where they belong to one
 * project.
 */
#include "buildrun/BuildPane.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceAppsService.h"
#include "apps/AppTarget.h"
#include "build/BuildProjects.h"
#include "build/BuildRunner.h"
#include "build/Gradle.h"
#include "buildrun/BuildLog.h"
#include "buildrun/BuildProjectArea.h"
#include "buildrun/BuildProjectList.h"
#include "buildrun/BuildProjectRow.h"
#include "buildrun/BuildRunArea.h"
#include "common/ContentUnavailableView.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/ScrollRoom.h"
#include "common/Theme.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "platform/FileManager.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

using Kind = BuildProject::Kind;

bool holds(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// fromStdString reads the bytes as UTF-8, so names and paths are expected in that encoding.
QString qText(const std::string& value) {
    return QString::fromStdString(value);
}

}  // namespace

// ---- The pane

BuildPane::BuildPane(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("buildPane"));

    projectArea_ = new BuildProjectArea(*this);
    runArea_ = new BuildRunArea(*this);
    auto* line = buildDivider(this);
    // The pane scrolls where the window is too short for all of it (a small
    // screen at a large text size) rather than holding the whole window
    // taller than the screen, the sidebar's Filter then out of sight.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stretch of 1 gives spare height to the project area; the run area is added without one.
    column->addWidget(projectArea_, 1);
    column->addWidget(line);
    column->addWidget(runArea_);
    auto* room = new QVBoxLayout(this);
    room->setContentsMargins(0, 0, 0, 0);
    room->addWidget(ScrollRoom::around(content, this));

    InstalledProjectApps::Sources sources;
    std::weak_ptr<AppModel> weak = model_;
    // An empty optional means that no list is kept for this device, or that the model is gone. A
    // kept list with no apps in it comes back as an empty list instead, so the two cases stay
    // distinct.
    sources.keptApps = [weak](const std::string& udid) -> std::optional<InstalledProjectApps::Apps> {
        const auto model = weak.lock();
        if (!model) return std::nullopt;
        const auto& lists = model->deviceApps().lists().get();
        const auto found = lists.find(udid);
        if (found == lists.end()) return std::nullopt;
        return found->second;
    };
    // Stores the fresh list with the model before returning it, so a later keptApps call for the
    // same udid finds it. With the model gone there is nothing to ask, and the call ends by
    // throwing CancellationError rather than returning an empty list that would read as "no apps".
    sources.listApps = [weak](const DeviceRecord& device) {
        const auto model = weak.lock();
        if (!model) throw CancellationError();
        auto apps = model->deviceApps().refresh(device);
        model->deviceApps().setList(device.udid.text(), apps);
        return apps;
    };
    // Reads the bundle ID that rememberBuiltApp() stored after a successful build of this project.
    sources.builtApp = [this](const BuildProject& project) { return remembered(appIDsKey, project); };
    sources.shownDevice = [this]() -> std::optional<std::string> {
        const auto device = selectedDevice();
        return device ? std::optional(device->udid.text()) : std::nullopt;
    };
    // Redraws the two areas directly instead of calling refresh(), whose runTasks() step would
    // lead back into installedApps_ while it is reporting a change.
    sources.changed = [this] {
        refreshList();
        refreshRunArea();
    };
    installedApps_ = InstalledProjectApps::create(std::move(sources));

    const auto again = [this] { refresh(); };
    watch_.on(model_->selectedUDID().changed(), again);
    watch_.on(model_->registry()->allDevicesChanged(), again);
    watch_.on(model_->buildRunner()->changed(), [this] { runnerChanged(); });
    // Seeded before any change arrives, so a result left from an earlier build is not taken in
    // runnerChanged() for one that has just ended.
    runnerWasRunning_ = model_->buildRunner()->isRunning();
    seenResult_ = model_->buildRunner()->lastResult();
    // Draws the first state only. The widget is not visible yet, so runTasks() returns at once,
    // and loading waits for showEvent().
    refresh();
}

BuildPane::~BuildPane() = default;

// ---- Derived values

std::optional<DeviceRecord> BuildPane::selectedDevice() const {
    const auto& selected = model_->selectedUDID().get();
    if (!selected) return std::nullopt;
    return model_->registry()->device(*selected);
}

// Anything that is not Android counts as Xcode, simulators included. No device gives no kind,
// which callers treat differently: visible() then shows both kinds, while chosenProject() finds
// nothing.
std::optional<Kind> BuildPane::deviceKind() const {
    const auto device = selectedDevice();
    if (!device) return std::nullopt;
    return device->isAndroid() ? Kind::android : Kind::xcode;
}

// Each kind has its own stored path, so switching from an iPhone to an Android device and back
// keeps both choices. Without a device, this and setChosenPath() fall back to the Xcode path.
std::string BuildPane::chosenPath() const {
    return deviceKind() == Kind::android ? androidPath() : xcodePath();
}

void BuildPane::setChosenPath(const std::string& path) {
    setStoredPath(deviceKind() == Kind::android ? Kind::android : Kind::xcode, path);
    refresh();
}

// Returns a copy, so the caller's project stays valid when projects_ is replaced. The stored path
// alone is not enough: a path that projects_ does not hold, or holds under the other kind, gives
// no project, and the path stays stored for a later load.
std::optional<BuildProject> BuildPane::chosenProject() const {
    const auto kind = deviceKind();
    if (!kind) return std::nullopt;
    const auto path = *kind == Kind::android ? androidPath() : xcodePath();
    for (const auto& project : projects_)
        if (project.kind == *kind && project.path == path) return project;
    return std::nullopt;
}

// Keeps the order of the input. A project has to pass the kind, must not be hidden, and must
// contain the filter in its name or its path, ignoring case: "shop" keeps a project named "Till"
// at /work/Shopfront/till.
std::vector<BuildProject> BuildPane::visible(const std::vector<BuildProject>& projects,
                                             std::optional<Kind> kind, const nlohmann::json& hidden,
                                             const QString& filter) {
    const auto hiddenPaths = BuildProjects::paths(hidden);
    std::vector<BuildProject> kept;
    for (const auto& project : projects) {
        if (kind && project.kind != *kind) continue;
        if (holds(hiddenPaths, project.path)) continue;
        if (!filter.isEmpty() && !qText(project.name).contains(filter, Qt::CaseInsensitive) &&
            !qText(project.path).contains(filter, Qt::CaseInsensitive))
            continue;
        kept.push_back(project);
    }
    return kept;
}

std::vector<BuildProject> BuildPane::visibleProjects() const {
    return visible(projects_, deviceKind(), hidden(), filter_);
}

// A filter takes precedence over the kind, since an empty list under a filter does not mean that
// there are no projects. emptyDetail() follows the same order and gives no hint in that case.
QString BuildPane::emptyTitle(std::optional<Kind> kind, const QString& filter) {
    if (!filter.isEmpty()) return tr("No Match");
    if (!kind) return tr("No Projects");
    return *kind == Kind::xcode ? tr("No iOS Projects") : tr("No Android Projects");
}

std::optional<QString> BuildPane::emptyDetail(std::optional<Kind> kind, const QString& filter) {
    if (!filter.isEmpty()) return std::nullopt;
    if (!kind)
        return tr("Projects you open in Xcode and Android Studio show here. Add another with Add Folder.");
    return *kind == Kind::xcode
               ? tr("iOS projects you open in Xcode show here. Add another with Add Folder.")
               : tr("Projects you open in Android Studio show here. Add another with Add Folder.");
}

QString BuildPane::emptyTitle() const {
    return emptyTitle(deviceKind(), filter_);
}
std::optional<QString> BuildPane::emptyDetail() const {
    return emptyDetail(deviceKind(), filter_);
}

// ---- Stored values

std::string BuildPane::xcodePath() const {
    return model_->defaults()->string(BuildProjects::xcodePathKey).value_or("");
}
std::string BuildPane::androidPath() const {
    return model_->defaults()->string(BuildProjects::androidPathKey).value_or("");
}
// Debug applies until a configuration has been stored. The setting is one for all projects, unlike
// scheme, module and flavor.
std::string BuildPane::configuration() const {
    return model_->defaults()->string(configurationKey).value_or("Debug");
}
void BuildPane::setConfiguration(const std::string& configuration) {
    model_->defaults()->set(configurationKey, configuration);
    refreshRunArea();
}
nlohmann::json BuildPane::added() const {
    return model_->defaults()->object(BuildProjects::addedKey).value_or(nlohmann::json());
}
nlohmann::json BuildPane::hidden() const {
    return model_->defaults()->object(BuildProjects::hiddenKey).value_or(nlohmann::json());
}
void BuildPane::storeAdded(const std::vector<std::string>& paths) {
    model_->defaults()->set(BuildProjects::addedKey, BuildProjects::stored(paths));
}
void BuildPane::storeHidden(const std::vector<std::string>& paths) {
    model_->defaults()->set(BuildProjects::hiddenKey, BuildProjects::stored(paths));
}
void BuildPane::setStoredPath(Kind kind, const std::string& path) {
    model_->defaults()->set(
        kind == Kind::android ? BuildProjects::androidPathKey : BuildProjects::xcodePathKey, path);
}

// Each key holds one map from project path to value, read and written back whole so that other
// projects' entries survive. An empty value removes the entry, so "automatic" is stored as absence
// and remembered() returns nothing for it.
void BuildPane::remember(const std::string& value, const std::string& key, const BuildProject& project) {
    auto entries = model_->defaults()->stringMap(key).value_or(std::map<std::string, std::string>{});
    if (value.empty())
        entries.erase(project.path);
    else
        entries[project.path] = value;
    model_->defaults()->set(key, nlohmann::json(entries));
}

std::optional<std::string> BuildPane::remembered(const std::string& key, const BuildProject& project) const {
    const auto entries = model_->defaults()->stringMap(key);
    if (!entries) return std::nullopt;
    const auto found = entries->find(project.path);
    if (found == entries->end()) return std::nullopt;
    return found->second;
}

// ---- View state

void BuildPane::setFilter(const QString& filter) {
    if (filter == filter_) return;
    filter_ = filter;
    if (filterField()->text() != filter) filterField()->setText(filter);
    refresh();
}

// The value is stored under the project chosen at the time of the call, so a caller has to make
// sure that the choice is for that project. With no project chosen it changes the field only.
// setModule() and setFlavor() work the same way.
void BuildPane::setScheme(const std::string& scheme) {
    if (scheme == scheme_) return;
    scheme_ = scheme;
    if (const auto project = chosenProject()) remember(scheme_, schemesKey, *project);
    refreshRunArea();
}

void BuildPane::setModule(const std::string& module) {
    if (module == module_) return;
    module_ = module;
    if (const auto project = chosenProject()) remember(module_, modulesKey, *project);
    refreshRunArea();
}

void BuildPane::setFlavor(const std::string& flavor) {
    if (flavor == flavor_) return;
    flavor_ = flavor;
    if (const auto project = chosenProject()) remember(flavor_, flavorsKey, *project);
    refreshRunArea();
}

void BuildPane::setShowLog(bool shown) {
    if (shown == showLog_) return;
    showLog_ = shown;
    refreshRunArea();
}

// ---- Finding and adding projects

void BuildPane::loadProjects() {
    loading_ = true;
    refresh();
    const auto extra = BuildProjects::paths(added());
    const std::vector<std::pair<Kind, std::string>> stored{{Kind::xcode, xcodePath()},
                                                           {Kind::android, androidPath()}};
    QPointer<QObject> guard(this);
    Task<>::detached(
        [guard, extra, stored] {
            const auto locations = BuildProjects::Locations::standard(QDir::homePath().toStdString());
            auto found = BuildProjects::recent(locations, extra);
            // The stored choices that the IDEs no longer list, looked up where they are.
            std::vector<std::pair<Kind, std::optional<BuildProject>>> lookedUp;
            for (const auto& [kind, path] : stored) {
                // An empty path means no choice of that kind. A path already found needs no second
                // look, so with /work/A listed and /work/B not, only /work/B is looked up.
                if (path.empty()) continue;
                const bool listed = std::any_of(found.begin(), found.end(),
                                                [&](const BuildProject& p) { return p.path == path; });
                if (!listed) lookedUp.emplace_back(kind, BuildProjects::project(path));
            }
            onMainThread(guard, [guard, found = std::move(found), lookedUp = std::move(lookedUp)] {
                auto* self = static_cast<BuildPane*>(guard.data());
                self->projects_ = found;
                auto addedPaths = BuildProjects::paths(self->added());
                for (const auto& [kind, project] : lookedUp) {
                    // A stored path where no project was found is skipped, and the stored value is
                    // left as it is. One that was found joins the added list too, so the next
                    // search receives it among its extra paths.
                    if (!project) continue;
                    if (std::find(self->projects_.begin(), self->projects_.end(), *project) ==
                        self->projects_.end())
                        self->projects_.push_back(*project);
                    if (!holds(addedPaths, project->path)) {
                        addedPaths.push_back(project->path);
                        self->storeAdded(addedPaths);
                    }
                    self->setStoredPath(kind, project->path);
                }
                // Cleared before the redraw, so the areas draw the finished state and not the
                // loading one.
                self->loading_ = false;
                self->refresh();
            });
        },
        "tolvane.build-projects");
}

// Puts the projects at the front of the list and makes them the choice for their kind. Adding A
// and then B of the same kind leaves B first and B chosen; one iOS and one Android project are
// both chosen, each under its own key. An empty list changes nothing and returns false, which
// addChosenFolders() turns into a message.
bool BuildPane::add(const std::vector<BuildProject>& projects) {
    if (projects.empty()) return false;
    error_.reset();
    for (const auto& project : projects) {
        auto addedPaths = BuildProjects::paths(added());
        if (!holds(addedPaths, project.path)) {
            addedPaths.push_back(project.path);
            storeAdded(addedPaths);
        }
        // A project removed from the list earlier is hidden by path, so adding it again has to
        // lift that or visible() would go on dropping it. std::erase takes out every copy of the
        // path, however often it was hidden.
        auto hiddenPaths = BuildProjects::paths(hidden());
        std::erase(hiddenPaths, project.path);
        storeHidden(hiddenPaths);
        // Takes out the old entry for this path first, so adding a project again moves it to the
        // front without listing it twice.
        std::erase_if(projects_, [&](const BuildProject& p) { return p.path == project.path; });
        projects_.insert(projects_.begin(), project);
        setStoredPath(project.kind, project.path);
    }
    // An active filter could hide the project just added. filter_ is emptied before the field for
    // the same reason as in setFilter().
    filter_.clear();
    if (!filterField()->text().isEmpty()) filterField()->clear();
    refresh();
    return true;
}

// Searches the folders on the calling thread and adds everything in one go, so the result is false
// only when none of them holds a project. addChosenFolders() searches in a task and reports per
// folder.
bool BuildPane::addFolders(const std::vector<std::string>& folders) {
    std::vector<BuildProject> found;
    for (const auto& folder : folders)
        for (auto& project : BuildProjects::projects(folder)) found.push_back(std::move(project));
    return add(found);
}

void BuildPane::chooseFolders() {
    QFileDialog dialog(this, QString(), QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // The platform's own panel chooses one folder at a time; Qt's chooses several.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setLabelText(QFileDialog::Accept,
                        //: Open panel button: adds the chosen folders' projects
                        tr("Add"));
    dialog.setWindowTitle(
        tr("Choose an app's folder: Tolvane finds its iOS project, its Android project, or both."));
    // Directory mode alone allows a single choice, so the selection mode is widened on the list
    // view inside Qt's own dialog. The lookup therefore follows the option that asks for that
    // dialog. If no view has this name, the dialog still works with one folder.
    if (auto* view = dialog.findChild<QListView*>(QStringLiteral("listView")))
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (dialog.exec() != QDialog::Accepted) return;
    std::vector<std::string> folders;
    for (const auto& file : dialog.selectedFiles()) folders.push_back(file.toStdString());
    addChosenFolders(folders);
}

void BuildPane::addChosenFolders(const std::vector<std::string>& folders) {
    QPointer<QObject> guard(this);
    Task<>::detached(
        [guard, folders] {
            std::vector<std::vector<BuildProject>> found;
            for (const auto& folder : folders) found.push_back(BuildProjects::projects(folder));
            onMainThread(guard, [guard, folders, found = std::move(found)] {
                auto* self = static_cast<BuildPane*>(guard.data());
                // found holds one entry per folder in the same order, so index i ties an empty
                // result to the folder to name. Only the last part of the path is shown:
                // /home/me/Notes gives "Notes".
                for (std::size_t i = 0; i < folders.size(); ++i)
                    if (!self->add(found[i])) {
                        self->error_ = tr("No iOS or Android app project in %1.")
                                           .arg(OutsideText::writtenOut(QFileInfo(qText(folders[i])).fileName()));
                        self->refreshRunArea();
                    }
            });
        },
        "tolvane.build-folders");
}

// The project stays in projects_ and is kept out of sight by the hidden list, which also covers
// one that the IDEs still list on the next load. Both stored paths are compared, so a removed
// project does not remain the choice for either kind.
void BuildPane::removeFromList(const BuildProject& project) {
    auto addedPaths = BuildProjects::paths(added());
    std::erase(addedPaths, project.path);
    storeAdded(addedPaths);
    auto hiddenPaths = BuildProjects::paths(hidden());
    hiddenPaths.push_back(project.path);
    storeHidden(hiddenPaths);
    if (xcodePath() == project.path) setStoredPath(Kind::xcode, "");
    if (androidPath() == project.path) setStoredPath(Kind::android, "");
    refresh();
}

// A handler set on the model takes the place of FileManager. It is copied here and called from the
// task, so it has to cope with running off the main thread.
void BuildPane::showInFileManager(const BuildProject& project) {
    auto show = model_->showInFileManager;
    const std::filesystem::path path = project.path;
    Task<>::detached(
        [show, path] {
            if (show)
                show(path);
            else
                FileManager::showItems({path});
        },
        "tolvane.build-reveal");
}

void BuildPane::openInIDE(const BuildProject& project) {
    // Xcode has no Linux build: an Xcode project opens with the desktop's
    // default application; an Android one with Android Studio where it is
    // installed.
    if (project.kind == Kind::android)
        if (const auto launcher = BuildProjectRow::studioLauncher())
            if (QProcess::startDetached(qText(launcher->string()), {qText(project.path)})) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(qText(project.path)));
}

void BuildPane::copyPath(const BuildProject& project) {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qText(project.path));
}

// Makes a new menu on each call, with the pane as its parent. The actions hold their own copy of
// the project, so replacing projects_ while the menu is open does not change what they act on.
QMenu* BuildPane::rowMenu(const BuildProject& project) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("buildProjectMenu"));
    QPointer<BuildPane> self(this);
    menu->addAction(tr("Show in File Manager"), this, [self, project] {
        if (self) self->showInFileManager(project);
    });
    menu->addAction(project.kind == Kind::xcode ? tr("Open in Xcode") : tr("Open in Android Studio"), this,
                    [self, project] {
                        if (self) self->openInIDE(project);
                    });
    menu->addAction(tr("Copy Path"), this, [self, project] {
        if (self) self->copyPath(project);
    });
    menu->addSeparator();
    menu->addAction(tr("Remove from List"), this, [self, project] {
        if (self) self->removeFromList(project);
    });
    return menu;
}

// ---- Targets and matching

void BuildPane::loadTargets() {
    const auto project = chosenProject();
    if (!project) return;
    setScheme(remembered(schemesKey, *project).value_or(""));
    setModule(remembered(modulesKey, *project).value_or(""));
    setFlavor(remembered(flavorsKey, *project).value_or(""));
    QPointer<QObject> guard(this);
    if (project->kind == Kind::android) {
        Task<>::detached(
            [guard, project = *project] {
                GradleInfo info;
                const std::filesystem::path folder = project.path;
                info.modules = Gradle::appModules(folder);
                for (const auto& module : info.modules)
                    info.flavors[module] = Gradle::flavors(folder, module);
                onMainThread(guard, [guard, project, info = std::move(info)] {
                    auto* self = static_cast<BuildPane*>(guard.data());
                    // Kept by path even when another project has been chosen meanwhile, since the
                    // answer is still right for its own project.
                    self->gradle_[project.path] = info;
                    // Choices are made for the project still chosen only: a
                    // late answer for another leaves the current choice alone.
                    if (self->chosenProject() == project) {
                        // The module is settled before the flavor, because the flavors are looked
                        // up by module_. With modules "wear" and "app" and nothing remembered,
                        // "app" is taken; with "wear" and "tv", "wear" is. If that module has
                        // flavors "free" and "paid" and flavor_ is neither, "free" follows.
                        if (!holds(info.modules, self->module_))
                            self->setModule(holds(info.modules, "app") ? std::string("app")
                                            : info.modules.empty()     ? std::string()
                                                                       : info.modules.front());
                        const auto found = info.flavors.find(self->module_);
                        const std::vector<std::string> flavors =
                            found == info.flavors.end() ? std::vector<std::string>{} : found->second;
                        if (!holds(flavors, self->flavor_))
                            self->setFlavor(flavors.empty() ? std::string() : flavors.front());
                    }
                    self->refreshRunArea();
                });
            },
            "tolvane.build-gradle");
        return;
    }
    // Schemes are listed once per project and then reused, while Gradle modules and flavors are
    // read again on each load.
    if (schemes_.count(project->path)) return;
    loadingSchemes_ = true;
    refreshRunArea();
    Task<>::detached(
        [guard, project = *project] {
            std::vector<std::string> listed;
            try {
                listed = BuildRunner::schemes(project.path);
            } catch (const std::exception&) {
                // Not shown: the picker offers the automatic entry only.
            }
            onMainThread(guard, [guard, project, listed = std::move(listed)] {
                auto* self = static_cast<BuildPane*>(guard.data());
                // An empty or failed listing is not kept, so the check before the task lets the
                // next load try again.
                if (listed.empty())
                    self->schemes_.erase(project.path);
                else
                    self->schemes_[project.path] = listed;
                // A remembered scheme that the project no longer has goes back to automatic. An
                // empty list proves nothing about the scheme, so the choice is then left alone.
                if (self->chosenProject() == project && !self->scheme_.empty() && !listed.empty() &&
                    !holds(listed, self->scheme_))
                    self->setScheme("");
                self->loadingSchemes_ = false;
                self->refreshRunArea();
            });
        },
        "tolvane.build-schemes");
}

void BuildPane::matchDevice(bool refresh) {
    installedApps_->match(selectedDevice(), projects_, refresh);
}

// Needs a successful result that carries a bundle ID. The ID is stored first because the builtApp
// source reads it, then the old match is dropped, and only then is a new match asked for.
void BuildPane::rememberBuiltApp() {
    const auto result = model_->buildRunner()->lastResult();
    if (!result || !result->succeeded || !result->bundleID) return;
    const auto project = chosenProject();
    if (!project) return;
    remember(*result->bundleID, appIDsKey, *project);
    installedApps_->forget(project->path);
    matchDevice(true);
}

void BuildPane::runnerChanged() {
    const bool running = model_->buildRunner()->isRunning();
    // The changes reach the pane later, on the main thread: a build short
    // enough to start and end between two of them shows by its new result.
    const auto result = model_->buildRunner()->lastResult();
    // A build seen running and now stopped has ended. So has one never seen running whose result
    // differs from the last seen. Changes during a run, such as a new phase, only redraw.
    const bool ended = !running && (runnerWasRunning_ || result != seenResult_);
    runnerWasRunning_ = running;
    seenResult_ = result;
    refreshRunArea();
    if (ended) rememberBuiltApp();
}

// ---- The run controls

std::string BuildPane::flavorModule(const std::optional<std::vector<std::string>>& modules) const {
    if (!modules) return module_;
    if (holds(*modules, module_)) return module_;
    if (holds(*modules, "app")) return "app";
    return modules->empty() ? std::string() : modules->front();
}

// Names the first listed scheme, so a list of "Shop" and "ShopTests" gives "Shop (Automatic)".
// Until schemes are listed the title has no name.
QString BuildPane::automaticSchemeTitle(const BuildProject& project) const {
    const auto found = schemes_.find(project.path);
    if (found != schemes_.end() && !found->second.empty())
        //: Scheme menu: the scheme picked when none is chosen
        return tr("%1 (Automatic)").arg(qText(found->second.front()));
    //: Scheme menu: the scheme picked when none is chosen
    return tr("Automatic");
}

QString BuildPane::appDisplayName(const DeviceCtl::AppInfo& app) {
    QString name = qText(app.name);
    if (app.version) name += QLatin1Char(' ') + qText(*app.version);
    return name;
}

QString BuildPane::succeededText(double duration) {
    // Whole seconds, rounded down and not below zero: 12.9 shows as 12 and -0.5 as 0.
    const auto seconds = static_cast<long long>(std::floor(std::max(0.0, duration)));
    return tr("Succeeded in %1 s").arg(seconds);
}

// The order decides what wins: a running build, then a launch, then the note from the last launch,
// then the last result shown for this device, and last a hint about the device. statusSymbol()
// tests the same states in the same order and has to stay in step, or text and symbol would
// disagree.
QString BuildPane::statusText() const {
    const auto& runner = *model_->buildRunner();
    if (runner.isRunning()) return qText(runner.phase());
    if (launching_) return tr("Launching…");
    if (note_) return *note_;
    const auto result = shownResult();
    if (!result) {
        if (const auto device = selectedDevice())
            return tr("Runs on %1").arg(OutsideText::quoted(device->name));
        return tr("Select a device to run on.");
    }
    if (result->succeeded) return succeededText(result->duration);
    return tr("Build failed");
}

std::string BuildPane::statusSymbol() const {
    const auto& runner = *model_->buildRunner();
    if (runner.isRunning() || launching_) return {};
    if (note_) return "checkmark.circle.fill";
    const auto result = shownResult();
    if (!result) return selectedDevice() ? "arrow.right.circle" : "";
    return result->succeeded ? "checkmark.circle.fill" : "xmark.octagon.fill";
}

QString BuildPane::buildHelp() const {
    if (const auto device = selectedDevice())
        return tr("Build the project and run it on %1 (%2)")
            .arg(OutsideText::quoted(device->name), buildAndRunKey().toString(QKeySequence::NativeText));
    return tr("Select a device to run on");
}

// Offers nothing during a build. Otherwise the chosen project's path is looked up among the
// matched apps, and no match means nothing to launch.
std::optional<DeviceCtl::AppInfo> BuildPane::launchableApp() const {
    const auto project = chosenProject();
    if (!project || model_->buildRunner()->isRunning()) return std::nullopt;
    const auto found = installed().find(project->path);
    if (found == installed().end()) return std::nullopt;
    return found->second;
}

void BuildPane::buildAndRun() {
    const auto device = selectedDevice();
    if (!device) return;
    const auto project = chosenProject();
    if (!project) return;
    const auto runner = model_->buildRunner();
    if (runner->isRunning()) return;
    // Counted only after the checks above, so a press without a device or project, or during a
    // build, is not recorded as use.
    if (model_->featureUsed) model_->featureUsed(std::string(rawValue(AnalyticsFeature::buildAndRun)));
    error_.reset();
    note_.reset();
    showLog_ = true;
    // The choices are copied before the task starts, so changing a picker during the build does
    // not affect it. An empty scheme, module or flavor is passed as no choice.
    const std::string configuration = this->configuration();
    const auto scheme = scheme_.empty() ? std::nullopt : std::optional(scheme_);
    const auto module = module_.empty() ? std::nullopt : std::optional(module_);
    const auto flavor = flavor_.empty() ? std::nullopt : std::optional(flavor_);
    refreshRunArea();
    QPointer<QObject> guard(this);
    std::weak_ptr<AppModel> weak = model_;
    Task<>::detached(
        [guard, weak, runner, project = *project, device = *device, configuration, scheme, module, flavor] {
            const auto fail = [guard](const std::exception& error) {
                onMainThread(guard, [guard, message = OutsideText::failure(error)] {
                    auto* self = static_cast<BuildPane*>(guard.data());
                    self->error_ = message;
                    self->refreshRunArea();
                });
            };
            auto model = weak.lock();
            if (!model) return;
            try {
                if (project.kind == Kind::xcode) {
                    // Only a simulator that is not connected is started; physical devices and
                    // running simulators go straight to the build. If starting fails, the message
                    // is shown and no build is tried.
                    if (device.isSimulator() && !device.isConnected())
                        model->startSimulator(device.udid.text(), true, true, std::nullopt);
                } else if (device.isEmulator() && !device.isConnected()) {
                    model->startEmulator(device.udid.text(), true, true);
                }
            } catch (const std::exception& error) {
                fail(error);
                return;
            }
            try {
                BuildResult result;
                if (project.kind == Kind::xcode) {
                    result = runner->buildAndRun(project.path, scheme, configuration, device.udid.text(),
                                                 device.isSimulator());
                } else {
                    // The record is read again because starting the emulator may have changed it
                    // since the button was pressed. If the registry no longer has the device, the
                    // earlier copy serves.
                    const auto current = model->registry()->device(device.udid.text()).value_or(device);
                    result = runner->buildAndRunGradle(project.path, module, flavor, configuration,
                                                       AppTarget(current));
                }
                if (result.succeeded)
                    onMainThread(guard, [guard] { static_cast<BuildPane*>(guard.data())->loadProjects(); });
            } catch (const std::exception& error) {
                fail(error);
            }
        },
        "tolvane.build-pane");
}

// Starts a simulator or emulator that is not connected, then launches the installed app without
// building. An exception anywhere on the way becomes error_; otherwise note_ names the app.
void BuildPane::launchInstalled(const DeviceCtl::AppInfo& app) {
    const auto device = selectedDevice();
    if (!device) return;
    error_.reset();
    note_.reset();
    launching_ = true;
    refreshRunArea();
    QPointer<QObject> guard(this);
    std::weak_ptr<AppModel> weak = model_;
    Task<>::detached(
        [guard, weak, device = *device, app] {
            std::optional<QString> failure;
            if (auto model = weak.lock()) {
                try {
                    if (device.isSimulator() && !device.isConnected())
                        model->startSimulator(device.udid.text(), true, true, std::nullopt);
                    else if (device.isEmulator() && !device.isConnected())
                        model->startEmulator(device.udid.text(), true, true);
                    if (model->featureUsed)
                        model->featureUsed(std::string(rawValue(AnalyticsFeature::launchApp)));
                    const auto current = model->registry()->device(device.udid.text()).value_or(device);
                    AppTarget(current).launch(app.bundleID);
                } catch (const std::exception& error) {
                    failure = OutsideText::failure(error);
                }
            }
            onMainThread(guard, [guard, failure, app] {
                auto* self = static_cast<BuildPane*>(guard.data());
                if (failure)
                    self->error_ = failure;
                else
                    self->note_ = tr("Launched %1").arg(qText(app.name));
                // Cleared in the same step that sets the message, before the redraw: statusText()
                // tests launching_ ahead of note_ and would otherwise go on showing the launch.
                self->launching_ = false;
                self->refreshRunArea();
            });
        },
        "tolvane.build-launch");
}

void BuildPane::stop() {
    model_->buildRunner()->cancel();
}



// ---- Showing the state

void BuildPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    loadProjects();
    runTasks(true);
}

const BuildRunner& BuildPane::runner() const {
    return *model_->buildRunner();
}

std::chrono::system_clock::time_point BuildPane::now() const {
    return model_->now();
}

QKeySequence BuildPane::buildAndRunKey() {
    return QKeySequence(Qt::CTRL | Qt::Key_R);
}

void BuildPane::refreshList() {
    projectArea_->refresh();
}

void BuildPane::refreshRunArea() {
    runArea_->refresh();
}

// A running build shows whatever device is selected. Once it ends, its result and log show only
// for the device it ran on: after a build on A, selecting B shows neither, and returning to A
// brings both back.
bool BuildPane::showsLastJob() const {
    const auto& runner = *model_->buildRunner();
    if (runner.isRunning()) return true;
    const auto device = selectedDevice();
    return device && runner.jobDevice() == device->udid.text();
}

std::optional<BuildResult> BuildPane::shownResult() const {
    return showsLastJob() ? model_->buildRunner()->lastResult() : std::nullopt;
}

std::vector<std::string> BuildPane::shownLog() const {
    return showsLastJob() ? model_->buildRunner()->log() : std::vector<std::string>{};
}

void BuildPane::refresh() {
    // What the last attempt said belongs to the device it was made on.
    const auto device = selectedDevice();
    const auto udid = device ? std::optional(device->udid.text()) : std::nullopt;
    // Going from a device to none, or back, counts as a change as well. The messages are cleared
    // before the redraw so that the new device does not show them.
    if (udid != shownDevice_) {
        shownDevice_ = udid;
        error_.reset();
        note_.reset();
    }
    refreshList();
    refreshRunArea();
    runTasks(false);
}

// Starts no work while the pane is hidden, except from showEvent(), which passes true. Targets
// load again only when the chosen path changes or the pane has just been shown, so the frequent
// refresh() calls do not repeat the reading.
void BuildPane::runTasks(bool shown) {
    if (!isVisible() && !shown) return;
    const auto project = chosenProject();
    const std::optional<std::string> targetID = project ? std::optional(project->path) : std::nullopt;
    if (shown || targetsFor_ != targetID) {
        // Recorded before the load, so a refresh() that comes while the task is still running
        // finds the same path and does not start a second one.
        targetsFor_ = targetID;
        loadTargets();
    }
    installedApps_->matchIfChanged(selectedDevice(), projects_, shown);
}



}  // namespace tolvane
