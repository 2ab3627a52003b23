/*
 * Shows the selected device's apps and keeps the list, buttons and messages in step with the
 * model. Showing the pane or changing the device starts a load: a background task reads the apps,
 * the main queue stores them in the model, and a second task fetches icons in two batches. Nearly
 * every change ends in refresh, which derives the widgets again from the model, category, filter
 * and selection. Background tasks touch the pane and the icon store only by posting back, and each
 * started load must reach endLoad once while the pane lives.
 */
#include "devicepanel/AppsTab.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceAppsService.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "devicedata/DeviceFiles.h"
#include "devicepanel/AppRow.h"
#include "devicepanel/FileTransfer.h"
#include "devicepanel/PaneMessage.h"
#include "devicepanel/PanelTabs.h"
#include "devicepanel/TransferBar.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// The value kept under this key is a category's rawValue text.
constexpr const char* appsCategoryKey = "appsCategory";

using IconMap = std::map<std::string, std::filesystem::path>;

// The icons fetched per device, for the life of the process, shared by
// every apps tab of the model; each pane hears of additions.
struct AppIconStore {
    // Keyed by the model itself, so a model made later at the same address
    // starts with none.
    std::map<std::weak_ptr<const AppModel>, std::map<std::string, IconMap>, std::owner_less<>> icons;
    // Emitted after a batch of icons has been merged into the map, so listeners can read the new
    // paths at once.
    Signal<> changed;
};

// Built on first use and has no lock, so the icon task posts to the main queue before it touches
// the maps.
AppIconStore& appIconStore() {
    static AppIconStore store;
    return store;
}

// Matches anywhere in the text and ignores case, so "map" finds "com.example.Maps".
bool containsText(const std::string& text, const QString& filter) {
    return QString::fromStdString(text).contains(filter, Qt::CaseInsensitive);
}

}  // namespace

// The shown apps, as rows; the pane hands it a new list when the stored
// list, the category or the filter changes.
class AppsListModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    // An unchanged list keeps its rows and reports only new icons, because a model reset makes the
    // view drop its current row. A changed list does need the reset, after which
    // AppsPane::refreshList puts the current row back from the stored selection.
    void setApps(std::vector<DeviceCtl::AppInfo> apps, IconMap icons) {
        if (apps == apps_) {
            icons_ = std::move(icons);
            // An empty list has no first or last index to report.
            if (!apps_.empty())
                Q_EMIT dataChanged(index(0), index(int(apps_.size()) - 1), {AppRow::iconRole});
            return;
        }
        beginResetModel();
        apps_ = std::move(apps);
        icons_ = std::move(icons);
        endResetModel();
    }
    const std::vector<DeviceCtl::AppInfo>& apps() const { return apps_; }
    // Gives nothing when the category or the filter hides the app, so callers must not take a
    // selected app to have a row.
    std::optional<int> row(const std::string& bundleID) const {
        for (std::size_t i = 0; i < apps_.size(); ++i)
            if (apps_[i].bundleID == bundleID) return int(i);
        return std::nullopt;
    }

    // The list is flat: only the invalid root index has children.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(apps_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= int(apps_.size())) return {};
        const auto& app = apps_[std::size_t(index.row())];
        switch (role) {
            case Qt::DisplayRole:
                return QString::fromStdString(app.name);
            case Qt::ToolTipRole:
                return OutsideText::toolTip(QString::fromStdString(app.bundleID));
            case AppRow::bundleIDRole:
                return QString::fromStdString(app.bundleID);
            // A missing version becomes an empty string, for which AppRow leaves out the version
            // and gives its width to the name.
            case AppRow::versionRole:
                return app.version ? QString::fromStdString(*app.version) : QString();
            // An app whose icon hasn't been fetched gives an empty path, which AppRow turns into
            // the placeholder.
            case AppRow::iconRole: {
                auto found = icons_.find(app.bundleID);
                return found == icons_.end() ? QString() : QString::fromStdString(found->second.string());
            }
            default:
                return {};
        }
    }
    // Every index takes drops here; AppsListView decides by row which ones are accepted. Dragging
    // out needs both a developer app and a dragData function.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags flags = QAbstractListModel::flags(index) | Qt::ItemIsDropEnabled;
        if (index.isValid() && apps_[std::size_t(index.row())].isDeveloperApp && dragData)
            flags |= Qt::ItemIsDragEnabled;
        return flags;
    }
    QStringList mimeTypes() const override { return {QStringLiteral("text/uri-list")}; }
    // A null result means no drag starts. Only the first index counts, which is enough because the
    // list selects one row at a time.
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        if (indexes.isEmpty() || !dragData) return nullptr;
        return dragData(apps_[std::size_t(indexes.front().row())]);
    }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    // What dragging an app's row out offers; none: rows aren't dragged.
    std::function<QMimeData*(const DeviceCtl::AppInfo&)> dragData;

  private:
    std::vector<DeviceCtl::AppInfo> apps_;
    IconMap icons_;
};

namespace {

// An app's data container dragged out of the list: the package is
// downloaded into the cache when the place it is dropped on asks for it,
// once per drag, and offered as a file.
class AppContainerDrag : public QMimeData {
  public:
    // Keeps its own record and identifier and a share in the file service, so picking another
    // device during the drag doesn't change what is downloaded.
    AppContainerDrag(std::shared_ptr<DeviceFiles> files, DeviceRecord device, std::string bundleID)
        : files_(std::move(files)), device_(std::move(device)), bundleID_(std::move(bundleID)) {}

    // Names the type without fetching anything, so hovering over a target that only looks at the
    // formats costs no download.
    QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }
    bool hasFormat(const QString& type) const override { return type == QLatin1String("text/uri-list"); }

  protected:
    // The download runs inside this call, so the caller waits for it. Success fills package_, and
    // later requests in the same drag reuse that path. A failure is logged and gives an invalid
    // value with package_ still empty, so the next request tries again.
    QVariant retrieveData(const QString& type, QMetaType wanted) const override {
        Q_UNUSED(wanted);
        if (type != QLatin1String("text/uri-list")) return {};
        if (!package_) {
            try {
                package_ =
                    files_->downloadContainerInto(bundleID_, device_, files_->deviceCache(device_) / "Drags");
            } catch (const std::exception& error) {
                Log::error("[" + device_.logTag() + "] dragging out " + bundleID_ +
                           "'s container failed: " + displayDescription(error));
                return {};
            }
        }
        // Qt expects the data of a URI list as a list of URLs, even for one file.
        return QVariantList{QUrl::fromLocalFile(QString::fromStdString(package_->string()))};
    }

  private:
    std::shared_ptr<DeviceFiles> files_;
    DeviceRecord device_;
    std::string bundleID_;
    // Mutable because Qt asks for the data through a const method, and the path has to be
    // remembered between calls.
    mutable std::optional<std::filesystem::path> package_;
};

// The list: files dropped on a row go to that app's container.
class AppsListView : public QListView {
  public:
    // Neither pointer is owned. The view starts without a parent and gets one when the pane adds
    // it to its stack.
    AppsListView(AppsPane* pane, AppsListModel* model) : pane_(pane), model_(model) {
        setAcceptDrops(true);
        setDropIndicatorShown(true);
    }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        // A container dragged from the list itself is no file to put back.
        if (event->source() != this && event->mimeData()->hasUrls()) event->acceptProposedAction();
    }
    // Judged again at each move, since the row under the pointer changes: only a developer app's
    // row accepts, and only while no transfer is running.
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (event->source() == this) return event->ignore();
        const auto app = appAt(event->position().toPoint());
        if (app && app->isDeveloperApp && !pane_->transfer())
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dropEvent(QDropEvent* event) override {
        if (event->source() == this) return event->ignore();
        const auto app = appAt(event->position().toPoint());
        // The checks of dragMoveEvent are repeated because a transfer can begin, or the rows can
        // change, between the last move and the drop.
        if (!app || !app->isDeveloperApp || pane_->transfer()) return event->ignore();
        std::vector<std::filesystem::path> files;
        // Links that aren't local files are left out: a drop of one file and one web address
        // passes on just the file.
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
        if (files.empty()) return event->ignore();
        event->acceptProposedAction();
        pane_->dropFiles(*app, files);
    }

  private:
    // Returns a copy, so the app stays valid if the model's list is replaced while the drop is
    // handled. Empty space below the rows gives nothing.
    std::optional<DeviceCtl::AppInfo> appAt(const QPoint& point) const {
        const QModelIndex index = indexAt(point);
        if (!index.isValid()) return std::nullopt;
        return model_->apps()[std::size_t(index.row())];
    }

    AppsPane* pane_;
    AppsListModel* model_;
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    return line;
}

// The button shows only a symbol, so the help text also serves as its accessible name.
QToolButton* barButton(const char* symbol, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(Icons::symbol(symbol));
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setAutoRaise(true);
    return button;
}

}  // namespace

// This order is also the order of the entries in the picker.
std::vector<AppsPane::Category> AppsPane::allCategories() {
    return {Category::all, Category::developer, Category::removable, Category::apple};
}

// These words are stored in the defaults and used as the picker's item data, so they stay
// untranslated, and changing one makes an already stored choice unknown to categoryFromRaw. The
// words a user sees come from title.
QString AppsPane::rawValue(Category category) {
    switch (category) {
        case Category::all:
            return QStringLiteral("All");
        case Category::developer:
            return QStringLiteral("Developer");
        case Category::removable:
            return QStringLiteral("Removable");
        case Category::apple:
            return QStringLiteral("Apple");
    }
    return QStringLiteral("Developer");
}

QString AppsPane::title(Category category) {
    switch (category) {
        case Category::all:
            //: Apps pane: the category of every app
            return tr("All");
        case Category::developer:
            //: Apps pane: the category of apps built in Xcode
            return tr("Developer");
        case Category::removable:
            //: Apps pane: the category of apps that can be uninstalled
            return tr("Removable");
        case Category::apple:
            //: Apps pane: the category of Apple's apps
            return tr("Apple");
    }
    return {};
}

QString AppsPane::emptyTitle(Category category) {
    switch (category) {
        case Category::all:
            return tr("No Apps");
        case Category::developer:
            return tr("No Developer Apps");
        case Category::removable:
            return tr("No Removable Apps");
        case Category::apple:
            return tr("No Apple Apps");
    }
    return {};
}

// Categories can overlap: an app that is both a developer app and removable is listed under each
// of the two.
bool AppsPane::belongs(const DeviceCtl::AppInfo& app, Category category) {
    switch (category) {
        case Category::all:
            return true;
        case Category::developer:
            return app.isDeveloperApp;
        case Category::removable:
            return app.isRemovable;
        case Category::apple:
            return app.isFirstParty;
    }
    return false;
}

// The comparison is exact, so "Apple" is found but "apple" is not. Unknown text, and the empty
// text used when nothing is stored, both give the developer category.
AppsPane::Category AppsPane::categoryFromRaw(const QString& raw) {
    for (auto category : allCategories())
        if (rawValue(category) == raw) return category;
    return Category::developer;
}

// The stored category is read first because the picker's starting entry depends on it. All widgets
// must exist before the closing refresh, which touches nearly every one. Nothing is loaded here;
// the first load waits for showEvent.
AppsPane::AppsPane(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    const auto stored = model_->defaults()->string(appsCategoryKey);
    category_ = categoryFromRaw(stored ? QString::fromStdString(*stored) : QString());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    listModel_ = new AppsListModel(this);
    stack_ = new QStackedWidget(this);
    list_ = new AppsListView(this, listModel_);
    list_->setModel(listModel_);
    list_->setItemDelegate(new AppRow(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Holds because AppRow::sizeHint ignores the index; a row height that varied by app would
    // break the layout.
    list_->setUniformItemSizes(true);
    list_->setDragEnabled(true);
    list_->setDragDropMode(QAbstractItemView::DragDrop);
    list_->setDefaultDropAction(Qt::CopyAction);
    // The device is looked up when a drag begins, not when the pane is built. Returning null
    // leaves the row where it is.
    listModel_->dragData = [this](const DeviceCtl::AppInfo& app) -> QMimeData* {
        const auto record = device();
        if (!record || !app.isDeveloperApp) return nullptr;
        return new AppContainerDrag(model_->deviceFiles(), *record, app.bundleID);
    };
    stack_->addWidget(list_);
    spinner_ = new QProgressBar(stack_);
    // An empty range makes Qt show a busy indicator instead of a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setMaximumWidth(120);
    auto* spinnerHolder = new QWidget(stack_);
    auto* spinnerLayout = new QVBoxLayout(spinnerHolder);
    spinnerLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    // The pages must be added in this order: refreshMessage picks the spinner's page by its index,
    // 1.
    stack_->addWidget(spinnerHolder);
    messageHolder_ = new QWidget(stack_);
    auto* messageLayout = new QVBoxLayout(messageHolder_);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(messageHolder_);
    column->addWidget(stack_, 1);

    column->addWidget(divider(this));
    auto* actionBar = new QWidget(this);
    auto* actions = new QHBoxLayout(actionBar);
    actions->setContentsMargins(10, 4, 10, 4);
    actions->setSpacing(2);
    installButton_ = barButton("plus", installHelp(), actionBar);
    uninstallButton_ = barButton("minus", tr("Uninstall the selected app"), actionBar);
    reloadButton_ = barButton("arrow.clockwise", tr("Reload"), actionBar);
    barSpinner_ = new QProgressBar(actionBar);
    barSpinner_->setRange(0, 0);
    barSpinner_->setTextVisible(false);
    barSpinner_->setFixedSize(40, 8);
    actions->addWidget(installButton_);
    actions->addWidget(uninstallButton_);
    actions->addStretch(1);
    actions->addWidget(barSpinner_);
    actions->addSpacing(4);
    actions->addWidget(reloadButton_);
    column->addWidget(actionBar);

    // The divider and the bar of a running transfer go in here.
    transferHolder_ = new QWidget(this);
    auto* transferColumn = new QVBoxLayout(transferHolder_);
    transferColumn->setContentsMargins(0, 0, 0, 0);
    transferColumn->setSpacing(0);
    transferColumn->addWidget(divider(transferHolder_));
    transferHolder_->hide();
    column->addWidget(transferHolder_);

    column->addWidget(divider(this));
    auto* filterBar = new QWidget(this);
    auto* filters = new QHBoxLayout(filterBar);
    filters->setContentsMargins(10, 10, 10, 10);
    filters->setSpacing(6);
    filterField_ = new QLineEdit(filterBar);
    filterField_->setPlaceholderText(tr("Filter"));
    filterField_->setClearButtonEnabled(true);
    picker_ = new QComboBox(filterBar);
    // Each entry carries its raw value as data, so finding a category never depends on the
    // translated title.
    for (auto category : allCategories()) picker_->addItem(title(category), rawValue(category));
    picker_->setCurrentIndex(picker_->findData(rawValue(category_)));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    filters->addWidget(filterField_, 1);
    filters->addWidget(picker_);
    column->addWidget(filterBar);

    connect(installButton_, &QToolButton::clicked, this, [this] { install(); });
    connect(uninstallButton_, &QToolButton::clicked, this, [this] {
        if (auto app = selectedApp()) askToUninstall(*app);
    });
    connect(reloadButton_, &QToolButton::clicked, this, [this] { load(); });
    connect(filterField_, &QLineEdit::textChanged, this, [this](const QString& text) { setFilter(text); });
    // Connected after the picker is filled, because adding the first entry makes it current;
    // connected earlier, that would switch to All and overwrite the stored category.
    connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) setCategory(categoryFromRaw(picker_->itemData(index).toString()));
    });
    // The selection model must be fetched after setModel, which installs a new one. An invalid
    // index is ignored, so a selected app whose row disappears stays in selection_.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) {
                if (!index.isValid()) return;
                selection_ = listModel_->apps()[std::size_t(index.row())].bundleID;
                refresh();
            });
    connect(list_, &QListView::customContextMenuRequested, this, [this](const QPoint& point) {
        const QModelIndex index = list_->indexAt(point);
        if (!index.isValid()) return;
        auto* menu = contextMenu(listModel_->apps()[std::size_t(index.row())]);
        // popup returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(point));
    });

    watch_.on(model_->selectedUDID().changed(), [this] { followDevice(); });
    // followDevice does nothing when the device is the same or the pane is hidden, so refresh is
    // called as well to pick up other changes to the record.
    watch_.on(model_->registry()->allDevicesChanged(), [this] {
        followDevice();
        refresh();
    });
    watch_.on(model_->deviceApps().lists().changed(), [this] { refresh(); });
    watch_.on(model_->sessionsChanged, [this] { refresh(); });
    // New icons change only the rows, so the buttons and messages are left alone.
    watch_.on(appIconStore().changed, [this] { refreshList(); });
    refresh();
}

AppsPane::~AppsPane() = default;

void AppsPane::setPanels(Panels panels) {
    panels_ = std::move(panels);
}

// Looked up in the registry on each call, so the answer can change between two calls without a new
// selection.
std::optional<DeviceRecord> AppsPane::device() const {
    const auto& udid = model_->selectedUDID().get();
    if (!udid) return std::nullopt;
    return model_->registry()->device(*udid);
}

// No device and a device that hasn't been listed yet both give an empty list; refreshMessage tells
// them apart by asking device().
std::vector<DeviceCtl::AppInfo> AppsPane::allApps() const {
    const auto record = device();
    if (!record) return {};
    const auto& lists = model_->deviceApps().lists().get();
    auto found = lists.find(record->udid.text());
    return found == lists.end() ? std::vector<DeviceCtl::AppInfo>{} : found->second;
}

// An app must be in the category and, with a filter set, match by name or identifier: "maps" keeps
// an app named Atlas whose identifier is "com.example.maps". The stored order is kept.
std::vector<DeviceCtl::AppInfo> AppsPane::shownApps() const {
    std::vector<DeviceCtl::AppInfo> shown;
    for (const auto& app : allApps()) {
        if (!belongs(app, category_)) continue;
        if (!filter_.isEmpty() && !containsText(app.name, filter_) && !containsText(app.bundleID, filter_))
            continue;
        shown.push_back(app);
    }
    return shown;
}

// Searches all the device's apps, not just the shown ones, so hiding a row by filter or category
// doesn't end the selection. An identifier the current device's list lacks gives nothing.
std::optional<DeviceCtl::AppInfo> AppsPane::selectedApp() const {
    if (!selection_) return std::nullopt;
    for (const auto& app : allApps())
        if (app.bundleID == *selection_) return app;
    return std::nullopt;
}

// Walks the store by model, device and app with find, so a lookup that misses adds no empty
// entries.
std::optional<std::filesystem::path> AppsPane::iconOf(const std::string& bundleID) const {
    const auto record = device();
    if (!record) return std::nullopt;
    const auto& store = appIconStore().icons;
    auto model = store.find(std::weak_ptr<const AppModel>(model_));
    if (model == store.end()) return std::nullopt;
    auto icons = model->second.find(record->udid.text());
    if (icons == model->second.end()) return std::nullopt;
    auto found = icons->second.find(bundleID);
    if (found == icons->second.end()) return std::nullopt;
    return found->second;
}

// Called by the picker and by code. Moving the picker calls this method again through its signal;
// category_ is already set by then, so the nested call returns at the first line.
void AppsPane::setCategory(Category category) {
    if (category == category_) return;
    category_ = category;
    model_->defaults()->set(appsCategoryKey, rawValue(category).toStdString());
    const int index = picker_->findData(rawValue(category));
    if (picker_->currentIndex() != index) picker_->setCurrentIndex(index);
    refresh();
}

// As in setCategory, the early return ends the loop between the field's signal and this method.
void AppsPane::setFilter(const QString& text) {
    if (text == filter_) return;
    filter_ = text;
    if (filterField_->text() != text) filterField_->setText(text);
    refresh();
}

// An identifier without a row is kept, and refreshList makes the row current once it appears.
void AppsPane::select(const std::optional<std::string>& bundleID) {
    selection_ = bundleID;
    refresh();
}

void AppsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    shown_ = true;
    // Forgetting the followed device makes each showing load afresh, even for the same device.
    // shown_ has to be set first, or followDevice would return at once.
    followed_.reset();
    followDevice();
}

void AppsPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    shown_ = false;
}

void AppsPane::followDevice() {
    if (!shown_) return;
    const auto record = device();
    const std::optional<std::string> udid = record ? std::optional(record->udid.text()) : std::nullopt;
    // An absent device counts as a value of its own.
    const std::string key = udid ? "device:" + *udid : std::string("none");
    if (followed_ == key) return;
    // Recorded before the calls below, so a change signal arriving during them doesn't start a
    // second load for the same device.
    followed_ = key;
    refresh();
    load();
}

// Counts a load in loading_ until endLoad takes it off: after a failed read, or after the icons
// that follow a good one. The busy bar therefore covers both steps. Without a device nothing is
// counted.
void AppsPane::load() {
    const auto record = device();
    if (!record) return;
    ++loading_;
    refresh();
    QPointer<QObject> guard(this);
    // Held weakly, so a waiting task doesn't keep the model alive; it is locked only while in use.
    std::weak_ptr<AppModel> weak = model_;
    // A read that outlives the pane still stores its list for the device
    // it began with: the list belongs to the model, not to the view.
    Task<>::detached(
        [guard, weak, record = *record] {
            auto model = weak.lock();
            if (!model) return;
            try {
                auto apps = model->deviceApps().refresh(record);
                MainQueue::post([guard, weak, record, apps = std::move(apps)]() mutable {
                    // Locked again because the model may have gone between the read and this turn
                    // of the main queue.
                    auto model = weak.lock();
                    if (!model) return;
                    // Stored before the pane is checked, under the device captured at the start,
                    // so a changed selection can't file the list under another device.
                    model->deviceApps().setList(record.udid.text(), apps);
                    auto* pane = static_cast<AppsPane*>(guard.data());
                    if (!pane) return;
                    pane->error_.reset();
                    pane->refresh();
                    pane->loadIcons(std::move(apps), record);
                });
            } catch (const std::exception& error) {
                // The text is made here because the exception is gone once the handler ends.
                // error_ is set before endLoad, whose refresh displays it.
                onMainThread(guard, [guard, text = OutsideText::failure(error)] {
                    auto* pane = static_cast<AppsPane*>(guard.data());
                    pane->error_ = text;
                    pane->endLoad();
                });
            }
        },
        "tolvane.apps-list");
}

// Loads can overlap when the device changes during one: with two running, the first to finish
// leaves 1 and the bar stays busy. The count never falls below zero.
void AppsPane::endLoad() {
    loading_ = std::max(0, loading_ - 1);
    refresh();
}

// Splits the apps so that icons for the current category come first: with 40 apps, 5 of them in
// the category, the batches hold 5 and 35. The split is made once, so changing category later
// doesn't reorder a running fetch.
void AppsPane::loadIcons(std::vector<DeviceCtl::AppInfo> apps, DeviceRecord record) {
    std::vector<std::string> first, second;
    for (const auto& app : apps) (belongs(app, category_) ? first : second).push_back(app.bundleID);
    // The loop below stops at an empty batch, so an empty first batch would keep the second from
    // being fetched.
    if (first.empty()) std::swap(first, second);
    // With no apps no task is started, so the load must be ended here.
    if (first.empty()) return endLoad();
    QPointer<QObject> guard(this);
    std::weak_ptr<const AppModel> key = model_;
    // Taken now and shared with the task, which then needs no live model to fetch icons.
    std::shared_ptr<DeviceFiles> files = model_->deviceFiles();
    Task<>::detached(
        [guard, key, files, record, batches = std::vector{first, second}] {
            for (const auto& batch : batches) {
                if (batch.empty()) break;
                IconMap icons;
                try {
                    icons = files->icons(batch, record);
                } catch (const std::exception&) {
                    break;  // silent: rows keep their placeholders
                }
                // Posted after each batch, so the first icons appear while the second batch is
                // still being fetched.
                MainQueue::post([key, udid = record.udid.text(), icons = std::move(icons)] {
                    // Creates the model's and device's entries when missing. Icons are merged one
                    // by one: a new path replaces the old, and apps outside this batch keep
                    // theirs.
                    auto& kept = appIconStore().icons[key][udid];
                    for (const auto& [bundleID, path] : icons) kept[bundleID] = path;
                    appIconStore().changed.emit();
                });
            }
            // Reached after a failed batch too, so the load still ends and the busy bar can go.
            onMainThread(guard, [guard] {
                if (auto* pane = static_cast<AppsPane*>(guard.data())) pane->endLoad();
            });
        },
        "tolvane.apps-icons");
}

// With no device selected, the wording for Apple devices is used.
QString AppsPane::installHelp() const {
    // What the device takes: an Android package, or an Apple device's app.
    const auto record = device();
    return record && record->isAndroid() ? tr("Install an app (.apk)…")
                                         : tr("Install an app (.ipa or .app)…");
}

// The list comes first because refreshMessage chooses the page by the rows it finds in the list
// model. Everything is worked out again from current state, so calling this more often than needed
// does no harm.
void AppsPane::refresh() {
    refreshList();
    refreshMessage();
    const auto record = device();
    installButton_->setEnabled(record.has_value());
    installButton_->setToolTip(installHelp());
    installButton_->setAccessibleName(installHelp());
    const auto selected = selectedApp();
    uninstallButton_->setEnabled(selected && selected->isRemovable);
    // Reloading by hand waits for the running load, while a change of device may still start
    // another.
    reloadButton_->setEnabled(record && !loading());
    barSpinner_->setVisible(loading());
    transferHolder_->setVisible(transfer_ != nullptr);
}

// Hands the list model the shown apps and a copy of the device's icons, then restores the current
// row. The order matters, since the row number is valid only for the new list.
void AppsPane::refreshList() {
    const auto record = device();
    IconMap icons;
    if (record) {
        auto& store = appIconStore().icons;
        auto model = store.find(std::weak_ptr<const AppModel>(model_));
        if (model != store.end()) {
            auto found = model->second.find(record->udid.text());
            if (found != model->second.end()) icons = found->second;
        }
    }
    listModel_->setApps(shownApps(), std::move(icons));
    if (selection_) {
        if (auto row = listModel_->row(*selection_)) {
            const QModelIndex index = listModel_->index(*row);
            // Setting the index fires currentChanged, which calls refresh and so returns here; the
            // second time the index already matches and the round ends.
            if (list_->currentIndex() != index) list_->setCurrentIndex(index);
        }
    }
}

// The first case that fits wins: rows, then the spinner, then an error, no device, and an empty
// list. An error is therefore shown only when there are no rows and no load is running.
void AppsPane::refreshMessage() {
    if (!listModel_->apps().empty()) {
        stack_->setCurrentWidget(list_);
        return;
    }
    if (loading()) {
        stack_->setCurrentIndex(1);
        return;
    }
    QString heading, detail;
    std::string symbol;
    if (error_) {
        heading = tr("Couldn't list the apps");
        detail = *error_;
        symbol = "exclamationmark.triangle";
    } else if (!device()) {
        heading = tr("No device selected");
        symbol = "iphone";
    } else {
        symbol = "square.grid.2x2";
        // Tells a device with no apps at all from one whose apps are all hidden. With 30 apps and
        // none in the developer category, the heading names that category and the hint about
        // choosing All is added.
        const bool none = allApps().empty();
        heading = none ? tr("No Apps") : emptyTitle(category_);
        if (category_ == Category::developer && !none)
            detail =
                tr("Apps you build and run from Xcode or Tolvane show here. Choose All to see every app.");
    }
    const std::optional<QString> shownDetail = detail.isEmpty() ? std::nullopt : std::optional(detail);
    // The message widget is replaced only when its heading, detail or symbol differs, so repeated
    // refreshes leave it in place. Deleting the old one also takes it out of the layout, and on
    // the first pass there is none to delete.
    if (!message_ || message_->title() != heading || message_->detail() != shownDetail ||
        message_->symbol() != symbol) {
        delete message_;
        message_ = new PaneMessage(heading, shownDetail, symbol, messageHolder_);
        messageHolder_->layout()->addWidget(message_);
    }
    stack_->setCurrentWidget(messageHolder_);
}

// The parent, when there is one, owns the pane; otherwise the caller does.
QWidget* makeAppsTab(std::shared_ptr<AppModel> model, QWidget* parent) {
    return new AppsPane(std::move(model), parent);
}

}  // namespace tolvane
