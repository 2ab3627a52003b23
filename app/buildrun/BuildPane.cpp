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
#include "apps/AppTarget.h"
#include "build/BuildProjects.h"
#include "build/BuildRunner.h"
#include "build/Gradle.h"
#include "buildrun/BuildLog.h"
#include "buildrun/BuildProjectRow.h"
#include "common/ContentUnavailableView.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "platform/FileManager.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// Build & Run's key, which its help names.
QKeySequence buildAndRunKey() { return QKeySequence(Qt::CTRL | Qt::Key_R); }

using Kind = BuildProject::Kind;

bool holds(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string joinedPaths(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& path : paths) {
        if (!text.empty()) text += '\n';
        text += path;
    }
    return text;
}

QProgressBar* smallSpinner(QWidget* parent, int side) {
    auto* spinner = new QProgressBar(parent);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(side, side);
    return spinner;
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// A button's title shown as written: its "&" is no shortcut mark.
QString buttonTitle(QString title) {
    return title.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

// ---- The rows

void BuildProjectList::setRows(std::vector<Row> rows) {
    if (rows == rows_) return;
    if (rows.size() == rows_.size()) {
        bool sameProjects = true;
        for (std::size_t i = 0; i < rows.size() && sameProjects; ++i)
            sameProjects = rows[i].project == rows_[i].project && rows[i].title == rows_[i].title;
        if (sameProjects) {
            // Only the marks or dates changed: the selection stays.
            rows_ = std::move(rows);
            Q_EMIT dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
            return;
        }
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int BuildProjectList::rowOf(const std::string& path) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].project && rows_[i].project->path == path) return static_cast<int>(i);
    return -1;
}

int BuildProjectList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant BuildProjectList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    if (!row.project) {
        switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole:
                return row.title;
            case BuildProjectRow::headerRole:
                return true;
            default:
                return {};
        }
    }
    const auto& project = *row.project;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
        case BuildProjectRow::nameRole:
            return text(project.name);
        case Qt::AccessibleDescriptionRole:
            return text(project.displayFolder());
        case BuildProjectRow::folderRole:
            return text(project.displayFolder());
        case BuildProjectRow::dateRole:
            return row.date;
        case Qt::ToolTipRole:
            return OutsideText::toolTip(text(project.path));
        case BuildProjectRow::pathRole:
            return text(project.path);
        case BuildProjectRow::badgeHelpRole:
            return row.installed ? BuildProjectRow::badgeHelp(*row.installed, row.deviceName) : QString();
        case Qt::DecorationRole:
            return BuildProjectRow::projectIcon(project);
        case BuildProjectRow::headerRole:
            return false;
        default:
            return {};
    }
}

Qt::ItemFlags BuildProjectList::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
    if (!rows_[static_cast<std::size_t>(index.row())].project) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---- The pane

BuildPane::BuildPane(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("buildPane"));

    // The project area: the list, or over its place a spinner or a message.
    listModel_ = new BuildProjectList(this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("buildProjects"));
    list_->setAccessibleName(tr("Projects"));
    list_->setModel(listModel_);
    list_->setItemDelegate(new BuildProjectRow(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setAcceptDrops(true);
    list_->viewport()->setAcceptDrops(true);
    list_->viewport()->installEventFilter(this);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (quiet_ > 0) return;
        const auto rows = list_->selectionModel()->selectedRows();
        std::string path;
        if (!rows.isEmpty()) {
            const auto& row = listModel_->rows()[static_cast<std::size_t>(rows.front().row())];
            if (row.project) path = row.project->path;
        }
        setChosenPath(path);
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        const auto index = list_->indexAt(point);
        if (!index.isValid()) return;
        const auto& row = listModel_->rows()[static_cast<std::size_t>(index.row())];
        if (!row.project) return;
        auto* menu = rowMenu(*row.project);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(point));
    });

    messagePage_ = new QWidget(this);
    auto* messageLayout = new QVBoxLayout(messagePage_);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    spinnerPage_ = new QWidget(this);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage_);
    listSpinner_ = new QProgressBar(spinnerPage_);
    listSpinner_->setObjectName(QStringLiteral("buildProjectsSpinner"));
    listSpinner_->setRange(0, 0);
    listSpinner_->setTextVisible(false);
    listSpinner_->setMaximumWidth(120);
    spinnerLayout->addStretch(1);
    spinnerLayout->addWidget(listSpinner_, 0, Qt::AlignCenter);
    spinnerLayout->addStretch(1);
    listStack_ = new QStackedWidget(this);
    listStack_->addWidget(list_);
    listStack_->addWidget(messagePage_);
    listStack_->addWidget(spinnerPage_);

    // The filter bar.
    addFolder_ = new QToolButton(this);
    addFolder_->setObjectName(QStringLiteral("buildAddFolder"));
    addFolder_->setAutoRaise(true);
    addFolder_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addFolder_->setIcon(Icons::symbol("folder.badge.plus"));
    addFolder_->setText(tr("Add Folder…"));
    addFolder_->setToolTip(
        tr("Add an app's folder: Tolvane finds its Xcode project, its Android Studio project, or both"));
    connect(addFolder_, &QToolButton::clicked, this, [this] { chooseFolders(); });
    filterField_ = new QLineEdit(this);
    filterField_->setObjectName(QStringLiteral("buildFilter"));
    filterField_->setPlaceholderText(tr("Filter"));
    filterField_->setAccessibleName(tr("Filter"));
    connect(filterField_, &QLineEdit::textChanged, this, [this](const QString& typed) { setFilter(typed); });
    barSpinner_ = smallSpinner(this, 16);
    reload_ = new QToolButton(this);
    reload_->setObjectName(QStringLiteral("buildReload"));
    reload_->setAutoRaise(true);
    reload_->setIcon(Icons::symbol("arrow.clockwise"));
    reload_->setToolTip(tr("Look for projects again"));
    reload_->setAccessibleName(tr("Look for projects again"));
    connect(reload_, &QToolButton::clicked, this, [this] {
        loadProjects();
        matchDevice(true);
    });
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 6, 10, 6);
    bar->setSpacing(6);
    bar->addWidget(addFolder_);
    bar->addWidget(filterField_, 1);
    bar->addWidget(barSpinner_);
    bar->addWidget(reload_);

    // The target rows.
    targets_ = new QWidget(this);
    auto* grid = new QGridLayout(targets_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    const auto caption = [this](const QString& title) {
        auto* label = new QLabel(title, targets_);
        Theme::setForeground(label, Theme::Color::secondary);
        return label;
    };
    schemeCaption_ = caption(tr("Scheme"));
    schemePicker_ = new QComboBox(targets_);
    schemePicker_->setObjectName(QStringLiteral("buildScheme"));
    schemePicker_->setAccessibleName(tr("Scheme"));
    schemeSpinner_ = smallSpinner(targets_, 12);
    auto* schemeCell = new QHBoxLayout;
    schemeCell->setSpacing(4);
    schemeCell->addWidget(schemePicker_);
    schemeCell->addWidget(schemeSpinner_);
    schemeCell->addStretch(1);
    connect(schemePicker_, &QComboBox::activated, this,
            [this](int index) { setScheme(schemePicker_->itemData(index).toString().toStdString()); });
    moduleCaption_ = caption(tr("Module"));
    modulePicker_ = new QComboBox(targets_);
    modulePicker_->setObjectName(QStringLiteral("buildModule"));
    modulePicker_->setAccessibleName(tr("Module"));
    connect(modulePicker_, &QComboBox::activated, this,
            [this](int index) { setModule(modulePicker_->itemText(index).toStdString()); });
    flavorCaption_ = caption(tr("Flavor"));
    flavorPicker_ = new QComboBox(targets_);
    flavorPicker_->setObjectName(QStringLiteral("buildFlavor"));
    flavorPicker_->setAccessibleName(tr("Flavor"));
    connect(flavorPicker_, &QComboBox::activated, this,
            [this](int index) { setFlavor(flavorPicker_->itemText(index).toStdString()); });
    auto* buildCaption = caption(tr("Build"));
    auto* segments = new QWidget(targets_);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    configurations_ = new QButtonGroup(this);
    configurations_->setExclusive(true);
    for (const char* name : {"Debug", "Release"}) {
        auto* segment = new QToolButton(segments);
        segment->setCheckable(true);
        segment->setText(tr(name));
        segment->setAccessibleName(tr(name));
        segment->setProperty("configuration", QString::fromLatin1(name));
        configurations_->addButton(segment);
        segmentRow->addWidget(segment);
    }
    segmentRow->addStretch(1);
    connect(configurations_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) {
        setConfiguration(button->property("configuration").toString().toStdString());
    });
    grid->addWidget(schemeCaption_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addLayout(schemeCell, 0, 1);
    grid->addWidget(moduleCaption_, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(modulePicker_, 1, 1, Qt::AlignLeft);
    grid->addWidget(flavorCaption_, 2, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(flavorPicker_, 2, 1, Qt::AlignLeft);
    grid->addWidget(buildCaption, 3, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(segments, 3, 1);
    grid->setColumnStretch(1, 1);

    // The run buttons.
    build_ = new QPushButton(Icons::symbol("play.fill"), buttonTitle(tr("Build & Run")), this);
    build_->setObjectName(QStringLiteral("buildAndRun"));
    build_->setAccessibleName(tr("Build & Run"));
    build_->setDefault(true);
    build_->setMinimumHeight(30);
    connect(build_, &QPushButton::clicked, this, [this] { buildAndRun(); });
    auto* shortcut = new QShortcut(buildAndRunKey(), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { buildAndRun(); });
    launch_ = new QPushButton(Icons::symbol("arrow.up.forward.app"), tr("Launch"), this);
    launch_->setObjectName(QStringLiteral("buildLaunch"));
    launch_->setAccessibleName(tr("Launch"));
    launch_->setMinimumHeight(30);
    connect(launch_, &QPushButton::clicked, this, [this] {
        if (const auto app = launchableApp()) launchInstalled(*app);
    });
    stop_ = new QPushButton(Icons::symbol("stop.fill"), QString(), this);
    stop_->setObjectName(QStringLiteral("buildStop"));
    stop_->setAccessibleName(tr("Stop"));
    stop_->setToolTip(tr("Stop the build (an agent's build_and_run too)"));
    stop_->setMinimumHeight(30);
    connect(stop_, &QPushButton::clicked, this, [this] { stop(); });
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(build_, 1);
    buttons->addWidget(launch_);
    buttons->addWidget(stop_);

    // The status row.
    statusSpinner_ = smallSpinner(this, 14);
    statusIcon_ = new QLabel(this);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("buildStatus"));
    status_->setFont(Theme::font(Theme::TextStyle::callout));
    status_->setTextFormat(Qt::PlainText);
    status_->setMinimumWidth(40);
    logToggle_ = new QPushButton(this);
    logToggle_->setObjectName(QStringLiteral("buildLogToggle"));
    logToggle_->setFlat(true);
    logToggle_->setCursor(Qt::PointingHandCursor);
    logToggle_->setFont(Theme::font(Theme::TextStyle::callout));
    connect(logToggle_, &QPushButton::clicked, this, [this] { setShowLog(!showLog_); });
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusRow->addWidget(statusSpinner_);
    statusRow->addWidget(statusIcon_);
    statusRow->addWidget(status_, 1);
    statusRow->addSpacing(4);
    statusRow->addWidget(logToggle_);

    errorLine_ = new QLabel(this);
    errorLine_->setObjectName(QStringLiteral("buildError"));
    errorLine_->setFont(Theme::font(Theme::TextStyle::caption));
    errorLine_->setTextFormat(Qt::PlainText);
    errorLine_->setWordWrap(true);
    errorLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(errorLine_, Theme::Color::red);
    log_ = new BuildLog(this);

    auto* runArea = new QVBoxLayout;
    runArea->setContentsMargins(10, 10, 10, 10);
    runArea->setSpacing(10);
    runArea->addWidget(targets_);
    runArea->addLayout(buttons);
    runArea->addLayout(statusRow);
    runArea->addWidget(errorLine_);
    runArea->addWidget(log_);

    const auto divider = [this] {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(listStack_, 1);
    column->addWidget(divider());
    column->addLayout(bar);
    column->addWidget(divider());
    column->addLayout(runArea);

    const auto again = [this] { refresh(); };
    watch_.on(model_->selectedUDID().changed(), again);
    watch_.on(model_->registry()->allDevicesChanged(), again);
    watch_.on(model_->buildRunner()->changed(), [this] { runnerChanged(); });
    runnerWasRunning_ = model_->buildRunner()->isRunning();
    seenResult_ = model_->buildRunner()->lastResult();
    refresh();
}

BuildPane::~BuildPane() = default;

// ---- Derived values

std::optional<DeviceRecord> BuildPane::selectedDevice() const {
    const auto& selected = model_->selectedUDID().get();
    if (!selected) return std::nullopt;
    return model_->registry()->device(*selected);
}

std::optional<Kind> BuildPane::deviceKind() const {
    const auto device = selectedDevice();
    if (!device) return std::nullopt;
    return device->isAndroid() ? Kind::android : Kind::xcode;
}

std::string BuildPane::chosenPath() const {
    return deviceKind() == Kind::android ? androidPath() : xcodePath();
}

void BuildPane::setChosenPath(const std::string& path) {
    setStoredPath(deviceKind() == Kind::android ? Kind::android : Kind::xcode, path);
    refresh();
}

std::optional<BuildProject> BuildPane::chosenProject() const {
    const auto kind = deviceKind();
    if (!kind) return std::nullopt;
    const auto path = *kind == Kind::android ? androidPath() : xcodePath();
    for (const auto& project : projects_)
        if (project.kind == *kind && project.path == path) return project;
    return std::nullopt;
}

std::vector<BuildProject> BuildPane::visible(const std::vector<BuildProject>& projects,
                                             std::optional<Kind> kind, const std::string& hidden,
                                             const QString& filter) {
    const auto hiddenPaths = BuildProjects::paths(hidden);
    std::vector<BuildProject> kept;
    for (const auto& project : projects) {
        if (kind && project.kind != *kind) continue;
        if (holds(hiddenPaths, project.path)) continue;
        if (!filter.isEmpty() && !text(project.name).contains(filter, Qt::CaseInsensitive) &&
            !text(project.path).contains(filter, Qt::CaseInsensitive))
            continue;
        kept.push_back(project);
    }
    return kept;
}

std::vector<BuildProject> BuildPane::visibleProjects() const {
    return visible(projects_, deviceKind(), hidden(), filter_);
}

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
std::string BuildPane::configuration() const {
    return model_->defaults()->string(configurationKey).value_or("Debug");
}
void BuildPane::setConfiguration(const std::string& configuration) {
    model_->defaults()->set(configurationKey, configuration);
    refreshRunArea();
}
std::string BuildPane::added() const {
    return model_->defaults()->string(BuildProjects::addedKey).value_or("");
}
std::string BuildPane::hidden() const {
    return model_->defaults()->string(BuildProjects::hiddenKey).value_or("");
}
void BuildPane::storeAdded(const std::vector<std::string>& paths) {
    model_->defaults()->set(BuildProjects::addedKey, joinedPaths(paths));
}
void BuildPane::storeHidden(const std::vector<std::string>& paths) {
    model_->defaults()->set(BuildProjects::hiddenKey, joinedPaths(paths));
}
void BuildPane::setStoredPath(Kind kind, const std::string& path) {
    model_->defaults()->set(
        kind == Kind::android ? BuildProjects::androidPathKey : BuildProjects::xcodePathKey, path);
}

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
    if (filterField_->text() != filter) filterField_->setText(filter);
    refresh();
}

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
                self->loading_ = false;
                self->refresh();
            });
        },
        "tolvane.build-projects");
}

bool BuildPane::add(const std::vector<BuildProject>& projects) {
    if (projects.empty()) return false;
    error_.reset();
    for (const auto& project : projects) {
        auto addedPaths = BuildProjects::paths(added());
        if (!holds(addedPaths, project.path)) {
            addedPaths.push_back(project.path);
            storeAdded(addedPaths);
        }
        auto hiddenPaths = BuildProjects::paths(hidden());
        std::erase(hiddenPaths, project.path);
        storeHidden(hiddenPaths);
        std::erase_if(projects_, [&](const BuildProject& p) { return p.path == project.path; });
        projects_.insert(projects_.begin(), project);
        setStoredPath(project.kind, project.path);
    }
    filter_.clear();
    if (!filterField_->text().isEmpty()) filterField_->clear();
    refresh();
    return true;
}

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
        tr("Choose an app's folder: Tolvane finds its Xcode project, its Android Studio project, "
           "or both."));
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
                for (std::size_t i = 0; i < folders.size(); ++i)
                    if (!self->add(found[i])) {
                        self->error_ = tr("No iOS or Android app project in %1.")
                                           .arg(QFileInfo(text(folders[i])).fileName());
                        self->refreshRunArea();
                    }
            });
        },
        "tolvane.build-folders");
}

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
            if (QProcess::startDetached(text(launcher->string()), {text(project.path)})) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(text(project.path)));
}

void BuildPane::copyPath(const BuildProject& project) {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text(project.path));
}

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
    ++quiet_;
    setScheme(remembered(schemesKey, *project).value_or(""));
    setModule(remembered(modulesKey, *project).value_or(""));
    setFlavor(remembered(flavorsKey, *project).value_or(""));
    --quiet_;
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
                    self->gradle_[project.path] = info;
                    // Choices are made for the project still chosen only: a
                    // late answer for another leaves the current choice alone.
                    if (self->chosenProject() == project) {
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
                if (listed.empty())
                    self->schemes_.erase(project.path);
                else
                    self->schemes_[project.path] = listed;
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
    const auto device = selectedDevice();
    if (!device || (device->isVirtual() && !device->isConnected())) {
        installed_.clear();
        refreshList();
        return;
    }
    const Kind kind = device->isAndroid() ? Kind::android : Kind::xcode;
    std::vector<BuildProject> relevant;
    for (const auto& project : projects_)
        if (project.kind == kind) relevant.push_back(project);
    if (relevant.empty()) {
        installed_.clear();
        refreshList();
        return;
    }
    std::optional<std::vector<DeviceCtl::AppInfo>> cached;
    if (!refresh) {
        const auto& lists = model_->appLists().get();
        if (const auto found = lists.find(device->udid); found != lists.end()) cached = found->second;
    }
    std::vector<BuildProject> unknown;
    for (const auto& project : relevant)
        if (!appIDs_.count(project.path)) unknown.push_back(project);
    if (!cached) ++appListings_;
    QPointer<QObject> guard(this);
    std::weak_ptr<AppModel> weak = model_;
    Task<>::detached(
        [guard, weak, device = *device, cached, unknown, relevant] {
            std::vector<DeviceCtl::AppInfo> apps;
            if (cached) {
                apps = *cached;
            } else {
                auto model = weak.lock();
                if (!model) return;
                try {
                    apps = model->refreshApps(device);
                } catch (const std::exception&) {
                    // Not shown: the marks stay as they were.
                    return;
                }
                model->setAppList(device.udid, apps);
            }
            std::vector<std::pair<std::string, std::vector<std::string>>> identifiers;
            for (const auto& project : unknown)
                identifiers.emplace_back(project.path, BuildProjects::appIdentifiers(project));
            onMainThread(guard, [guard, udid = device.udid, apps = std::move(apps),
                                 identifiers = std::move(identifiers), relevant] {
                auto* self = static_cast<BuildPane*>(guard.data());
                for (const auto& [path, ids] : identifiers) self->appIDs_[path] = ids;
                // A listing that ends after another device came on show
                // tells nothing about the one on show now.
                const auto shown = self->selectedDevice();
                if (!shown || shown->udid != udid) return;
                std::map<std::string, DeviceCtl::AppInfo> matched;
                for (const auto& project : relevant) {
                    std::vector<std::string> candidates;
                    if (const auto last = self->remembered(appIDsKey, project)) candidates.push_back(*last);
                    if (const auto found = self->appIDs_.find(project.path); found != self->appIDs_.end())
                        candidates.insert(candidates.end(), found->second.begin(), found->second.end());
                    if (const auto app = BuildProjects::installedApp(candidates, apps))
                        matched[project.path] = *app;
                }
                self->installed_ = std::move(matched);
                self->refreshList();
                self->refreshRunArea();
            });
        },
        "tolvane.build-match");
}

void BuildPane::rememberBuiltApp() {
    const auto result = model_->buildRunner()->lastResult();
    if (!result || !result->succeeded || !result->bundleID) return;
    const auto project = chosenProject();
    if (!project) return;
    remember(*result->bundleID, appIDsKey, *project);
    appIDs_.erase(project->path);
    matchDevice(true);
}

void BuildPane::runnerChanged() {
    const bool running = model_->buildRunner()->isRunning();
    // The changes reach the pane later, on the main thread: a build short
    // enough to start and end between two of them shows by its new result.
    const auto result = model_->buildRunner()->lastResult();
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

QString BuildPane::automaticSchemeTitle(const BuildProject& project) const {
    const auto found = schemes_.find(project.path);
    if (found != schemes_.end() && !found->second.empty())
        //: Scheme menu: the scheme picked when none is chosen
        return tr("%1 (Automatic)").arg(text(found->second.front()));
    //: Scheme menu: the scheme picked when none is chosen
    return tr("Automatic");
}

QString BuildPane::appDisplayName(const DeviceCtl::AppInfo& app) {
    QString name = text(app.name);
    if (app.version) name += QLatin1Char(' ') + text(*app.version);
    return name;
}

QString BuildPane::succeededText(double duration) {
    const auto seconds = static_cast<long long>(std::floor(std::max(0.0, duration)));
    return tr("Succeeded in %1 s").arg(seconds);
}

QString BuildPane::statusText() const {
    const auto& runner = *model_->buildRunner();
    if (runner.isRunning()) return text(runner.phase());
    if (launching_) return tr("Launching…");
    if (note_) return *note_;
    const auto result = runner.lastResult();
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
    const auto result = runner.lastResult();
    if (!result) return selectedDevice() ? "arrow.right.circle" : "";
    return result->succeeded ? "checkmark.circle.fill" : "xmark.octagon.fill";
}

QString BuildPane::buildHelp() const {
    if (const auto device = selectedDevice())
        return tr("Build the project and run it on %1 (%2)")
            .arg(OutsideText::quoted(device->name), buildAndRunKey().toString(QKeySequence::NativeText));
    return tr("Select a device to run on");
}

std::optional<DeviceCtl::AppInfo> BuildPane::launchableApp() const {
    const auto project = chosenProject();
    if (!project || model_->buildRunner()->isRunning()) return std::nullopt;
    const auto found = installed_.find(project->path);
    if (found == installed_.end()) return std::nullopt;
    return found->second;
}

void BuildPane::buildAndRun() {
    const auto device = selectedDevice();
    if (!device) return;
    const auto project = chosenProject();
    if (!project) return;
    const auto runner = model_->buildRunner();
    if (runner->isRunning()) return;
    if (model_->featureUsed) model_->featureUsed(std::string(rawValue(AnalyticsFeature::buildAndRun)));
    error_.reset();
    note_.reset();
    showLog_ = true;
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
                onMainThread(guard, [guard, message = text(displayDescription(error))] {
                    auto* self = static_cast<BuildPane*>(guard.data());
                    self->error_ = message;
                    self->refreshRunArea();
                });
            };
            auto model = weak.lock();
            if (!model) return;
            try {
                if (project.kind == Kind::xcode) {
                    if (device.isSimulator() && !device.isConnected())
                        model->startSimulator(device.udid, true, true, std::nullopt);
                } else if (device.isEmulator() && !device.isConnected()) {
                    model->startEmulator(device.udid, true, true);
                }
            } catch (const std::exception& error) {
                fail(error);
                return;
            }
            try {
                BuildResult result;
                if (project.kind == Kind::xcode) {
                    result = runner->buildAndRun(project.path, scheme, configuration, device.udid,
                                                 device.isSimulator());
                } else {
                    const auto current = model->registry()->device(device.udid).value_or(device);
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
                        model->startSimulator(device.udid, true, true, std::nullopt);
                    else if (device.isEmulator() && !device.isConnected())
                        model->startEmulator(device.udid, true, true);
                    if (model->featureUsed)
                        model->featureUsed(std::string(rawValue(AnalyticsFeature::launchApp)));
                    const auto current = model->registry()->device(device.udid).value_or(device);
                    AppTarget(current).launch(app.bundleID);
                } catch (const std::exception& error) {
                    failure = text(displayDescription(error));
                }
            }
            onMainThread(guard, [guard, failure, app] {
                auto* self = static_cast<BuildPane*>(guard.data());
                if (failure)
                    self->error_ = failure;
                else
                    self->note_ = tr("Launched %1").arg(text(app.name));
                self->launching_ = false;
                self->refreshRunArea();
            });
        },
        "tolvane.build-launch");
}

void BuildPane::stop() {
    model_->buildRunner()->cancel();
}

QAbstractButton* BuildPane::configurationButton(const std::string& configuration) const {
    for (auto* button : configurations_->buttons())
        if (button->property("configuration").toString().toStdString() == configuration) return button;
    return nullptr;
}

ContentUnavailableView* BuildPane::emptyMessage() const {
    return listStack_->currentWidget() == messagePage_ ? message_ : nullptr;
}

// ---- Showing the state

void BuildPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    loadProjects();
    runTasks(true);
}

bool BuildPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport()) {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDropEvent*>(event);
                if (drag->mimeData()->hasUrls()) {
                    drag->acceptProposedAction();
                    return true;
                }
                break;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                std::vector<std::string> folders;
                for (const auto& url : drop->mimeData()->urls())
                    if (url.isLocalFile()) folders.push_back(url.toLocalFile().toStdString());
                if (addFolders(folders))
                    drop->acceptProposedAction();
                else
                    drop->ignore();
                return true;
            }
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BuildPane::refresh() {
    refreshList();
    refreshRunArea();
    runTasks(false);
}

void BuildPane::runTasks(bool shown) {
    if (!isVisible() && !shown) return;
    const auto project = chosenProject();
    const std::optional<std::string> targetID = project ? std::optional(project->path) : std::nullopt;
    if (shown || targetsFor_ != targetID) {
        targetsFor_ = targetID;
        loadTargets();
    }
    const auto device = selectedDevice();
    MatchKey key;
    if (device) {
        key.udid = device->udid;
        key.connected = device->isConnected();
    }
    for (const auto& listed : projects_) key.projects.push_back(listed.path);
    if (shown || matchedKey_ != key) {
        matchedKey_ = key;
        matchDevice(false);
    }
}

void BuildPane::refreshList() {
    const auto kind = deviceKind();
    const auto shown = visibleProjects();
    const auto device = selectedDevice();
    const std::optional<std::string> deviceName = device ? std::optional(device->name) : std::nullopt;
    const auto now = model_->now();
    const auto rowOf = [&](const BuildProject& project) {
        BuildProjectList::Row row;
        row.project = project;
        if (const auto found = installed_.find(project.path); found != installed_.end())
            row.installed = found->second;
        row.deviceName = deviceName;
        if (project.lastOpened) row.date = BuildProjectRow::relativeTime(*project.lastOpened, now);
        return row;
    };
    std::vector<BuildProjectList::Row> rows;
    if (kind) {
        for (const auto& project : shown) rows.push_back(rowOf(project));
    } else {
        for (const auto& [section, title] :
             {std::pair{Kind::xcode, tr("Xcode")}, {Kind::android, tr("Android Studio")}}) {
            bool titled = false;
            for (const auto& project : shown) {
                if (project.kind != section) continue;
                if (!titled) {
                    BuildProjectList::Row header;
                    header.title = title;
                    rows.push_back(header);
                    titled = true;
                }
                rows.push_back(rowOf(project));
            }
        }
    }
    ++quiet_;
    listModel_->setRows(std::move(rows));
    const auto chosen = chosenProject();
    const int selected = chosen ? listModel_->rowOf(chosen->path) : -1;
    if (selected >= 0) {
        const auto index = listModel_->index(selected);
        if (list_->selectionModel()->selectedRows() != QModelIndexList{index})
            list_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    } else {
        list_->selectionModel()->clearSelection();
    }
    --quiet_;

    if (!shown.empty()) {
        listStack_->setCurrentWidget(list_);
    } else if (loading_) {
        listStack_->setCurrentWidget(spinnerPage_);
    } else {
        const auto title = emptyTitle();
        const auto detail = emptyDetail();
        const auto key = title + QLatin1Char('\n') + detail.value_or(QStringLiteral("-"));
        if (!message_ || key != messageKey_) {
            delete message_;
            message_ = new ContentUnavailableView(title, "hammer", detail.value_or(QString()), messagePage_);
            message_->setObjectName(QStringLiteral("buildEmptyMessage"));
            messagePage_->layout()->addWidget(message_);
            messageKey_ = key;
        }
        listStack_->setCurrentWidget(messagePage_);
    }
    barSpinner_->setVisible(loading_);
    reload_->setEnabled(!loading_);
}

void BuildPane::refreshRunArea() {
    const auto& runner = *model_->buildRunner();
    const bool running = runner.isRunning();
    const auto project = chosenProject();
    const auto device = selectedDevice();

    // The target rows.
    targets_->setVisible(project.has_value());
    const bool xcode = project && project->kind == Kind::xcode;
    schemeCaption_->setVisible(xcode);
    schemePicker_->setVisible(xcode);
    schemeSpinner_->setVisible(xcode && loadingSchemes_);
    std::optional<GradleInfo> info;
    if (project && project->kind == Kind::android)
        if (const auto found = gradle_.find(project->path); found != gradle_.end()) info = found->second;
    const bool showsModules = info && info->modules.size() > 1;
    std::vector<std::string> flavors;
    if (info)
        if (const auto found = info->flavors.find(flavorModule(info->modules)); found != info->flavors.end())
            flavors = found->second;
    moduleCaption_->setVisible(showsModules);
    modulePicker_->setVisible(showsModules);
    flavorCaption_->setVisible(!flavors.empty());
    flavorPicker_->setVisible(!flavors.empty());
    {
        const QSignalBlocker blockScheme(schemePicker_), blockModule(modulePicker_),
            blockFlavor(flavorPicker_);
        schemePicker_->clear();
        if (xcode) {
            schemePicker_->addItem(automaticSchemeTitle(*project), QString());
            if (const auto found = schemes_.find(project->path); found != schemes_.end())
                for (const auto& name : found->second) schemePicker_->addItem(text(name), text(name));
            schemePicker_->setCurrentIndex(std::max(0, schemePicker_->findData(text(scheme_))));
        }
        modulePicker_->clear();
        if (showsModules) {
            for (const auto& name : info->modules) modulePicker_->addItem(text(name));
            modulePicker_->setCurrentIndex(modulePicker_->findText(text(module_)));
        }
        flavorPicker_->clear();
        for (const auto& name : flavors) flavorPicker_->addItem(text(name));
        flavorPicker_->setCurrentIndex(flavorPicker_->findText(text(flavor_)));
    }
    if (auto* button = configurationButton(configuration()))
        button->setChecked(true);
    else
        for (auto* other : configurations_->buttons()) {
            // A stored value that is neither: no segment is lit.
            configurations_->setExclusive(false);
            other->setChecked(false);
            configurations_->setExclusive(true);
        }

    // The run buttons.
    build_->setText(buttonTitle(running ? tr("Building…") : tr("Build & Run")));
    build_->setEnabled(!running && project && device);
    build_->setToolTip(OutsideText::toolTip(buildHelp()));
    const auto app = launchableApp();
    launch_->setVisible(app.has_value());
    launch_->setEnabled(!launching_ && device.has_value());
    if (app)
        launch_->setToolTip(OutsideText::toolTip(
            device ? tr("Open %1 on %2 without building it")
                         .arg(OutsideText::quoted(appDisplayName(*app)), OutsideText::quoted(device->name))
                   : tr("Open %1 on the device without building it")
                         .arg(OutsideText::quoted(appDisplayName(*app)))));
    stop_->setVisible(running);

    // The status row.
    statusSpinner_->setVisible(running || launching_);
    const QString status = statusText();
    status_->setText(running ? QFontMetrics(status_->font())
                                   .elidedText(status, Qt::ElideMiddle, std::max(60, status_->width()))
                             : status);
    // What the build said: shown as text.
    status_->setToolTip(OutsideText::toolTip(status));
    status_->setAccessibleName(status);
    const auto symbol = statusSymbol();
    statusIcon_->setVisible(!symbol.empty());
    Theme::Color tone = Theme::Color::secondary;
    if (!running && !launching_) {
        if (note_)
            tone = Theme::Color::green;
        else if (const auto result = runner.lastResult())
            tone = result->succeeded ? Theme::Color::green : Theme::Color::red;
    }
    Theme::setForeground(status_, tone);
    if (!symbol.empty()) statusIcon_->setPixmap(Icons::symbol(symbol, Theme::color(tone)).pixmap(14, 14));
    const auto lines = runner.log();
    logToggle_->setVisible(!lines.empty());
    logToggle_->setText(showLog_ ? tr("Hide Log") : tr("Show Log"));
    logToggle_->setAccessibleName(logToggle_->text());

    errorLine_->setVisible(error_.has_value());
    errorLine_->setText(error_.value_or(QString()));
    log_->setVisible(showLog_ && !lines.empty());
    log_->setLines(lines);
}

}  // namespace tolvane
