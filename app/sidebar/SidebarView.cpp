#include "sidebar/SidebarView.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtCore/QPointer>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

#include "android/AndroidEmulatorCreator.h"
#include "appmodel/AppModel.h"
#include "appmodel/EmulatorCreationService.h"
#include "appmodel/SharedMembers.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "common/CommandKeys.h"
#include "common/FocusedValues.h"
#include "common/Icons.h"
#include "common/KeyboardFocusTree.h"
#include "common/Theme.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/CanvasRow.h"
#include "sidebar/DeviceRow.h"
#include "sidebar/EmulatorJobRow.h"
#include "sidebar/FilterField.h"
#include "sidebar/NewEmulatorSheet.h"
#include "sidebar/NewSimulatorMenu.h"
#include "sidebar/SidebarConfirmations.h"
#include "sidebar/SidebarSectionHeader.h"

namespace tolvane {

namespace {

using Entry = SidebarListModel::Entry;
using Kind = SidebarListModel::Entry::Kind;

// Rows are the widgets laid on them: the delegate only draws the selection
// under them, takes their height and lays them on the item.
class SidebarRowDelegate : public QStyledItemDelegate {
  public:
    // The room every row (header, device, canvas, download) leaves at the
    // list's trailing edge, so that its last text or button stays clear of
    // the selection's edge and of the column's.
    static constexpr int trailingInset = 8;

    SidebarRowDelegate(QTreeView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (auto* widget = view_->indexWidget(index))
            return {option.rect.width(), widget->sizeHint().height()};
        return QStyledItemDelegate::sizeHint(option, index);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        plain.text.clear();
        plain.icon = QIcon();
        view_->style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter, view_);
    }
    void updateEditorGeometry(QWidget* row, const QStyleOptionViewItem& option,
                              const QModelIndex&) const override {
        const QMargins inset = view_->isRightToLeft() ? QMargins(trailingInset, 0, 0, 0)
                                                    : QMargins(0, 0, trailingInset, 0);
        row->setGeometry(option.rect.marginsRemoved(inset));
    }
    using QStyledItemDelegate::sizeHintChanged;

  private:
    QTreeView* view_;
};

bool localeContains(const std::string& text, const std::string& query) {
    return QString::fromStdString(text).contains(QString::fromStdString(query), Qt::CaseInsensitive);
}

const char* sectionTitle(SidebarListModel::Section section) {
    switch (section) {
        case SidebarListModel::Section::canvases:
            return QT_TRANSLATE_NOOP("Sidebar section", "Canvases");
        case SidebarListModel::Section::devices:
            return QT_TRANSLATE_NOOP("Sidebar section", "Devices");
        case SidebarListModel::Section::simulators:
            return QT_TRANSLATE_NOOP("Sidebar section", "Simulators");
        case SidebarListModel::Section::emulators:
            return QT_TRANSLATE_NOOP("Sidebar section", "Android Emulators");
    }
    return "";
}

constexpr const char* showMoreSimulatorsTag = "show-more:simulators";
constexpr const char* showMoreEmulatorsTag = "show-more:emulators";

}  // namespace

const char* SidebarView::expandedKey(Section section) {
    switch (section) {
        case Section::canvases:
            return "sidebarCanvasExpanded";
        case Section::devices:
            return "sidebarDevicesExpanded";
        case Section::simulators:
            return "sidebarSimulatorsExpanded";
        case Section::emulators:
            return "sidebarEmulatorsExpanded";
    }
    return "";
}

SidebarView::SidebarView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    buildList();
    auto* bar = buildFilterBar();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(list_, 1);
    layout->addLayout(bar);

    buildSectionHeaders();
    connectList();
    watchModel();
    refresh();
}

void SidebarView::buildList() {
    rows_ = new SidebarListModel(this);
    list_ = new KeyboardFocusTree(this);
    list_->setModel(rows_);
    rows_->rowWidget = [list = QPointer<QTreeView>(list_)](const QModelIndex& index) -> QWidget* {
        return list ? list->indexWidget(index) : nullptr;
    };
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(true);
    list_->setIndentation(10);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setUniformRowHeights(false);
    list_->setAccessibleName(tr("Devices"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setItemDelegate(new SidebarRowDelegate(list_));
    list_->setExpandsOnDoubleClick(false);
}

// The foot of the sidebar: the filter field beside the bug-report button.
QHBoxLayout* SidebarView::buildFilterBar() {
    // A prompt short enough for the narrowest sidebar beside the bug button;
    // the key is in the field's tooltip and what a screen reader says of it.
    filter_ = new FilterField(tr("Filter"), this);
    filter_->field()->setToolTip(tr("Filter (%1)").arg(keyText(filterKey())));
    filter_->field()->setAccessibleDescription(tr("Filter (%1)").arg(keyText(filterKey())));
    // The filter bar's look: the symbol and "Bug" in a capsule 28 points
    // high, a little darker while pressed.
    bugReport_ = new QToolButton(this);
    bugReport_->setIcon(Icons::symbol("ladybug", Theme::color(Theme::Color::secondary)));
    bugReport_->setText(tr("Bug"));
    bugReport_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bugReport_->setFixedHeight(28);
    bugReport_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    {
        QColor rest = Theme::color(Theme::Color::primary);
        rest.setAlphaF(0.08f);
        QColor pressed = Theme::color(Theme::Color::primary);
        pressed.setAlphaF(0.16f);
        bugReport_->setStyleSheet(
            QStringLiteral("QToolButton { border: none; border-radius: 14px; padding: 0 10px; spacing: 5px;"
                           " background: %1; } QToolButton:pressed { background: %2; }")
                .arg(rest.name(QColor::HexArgb), pressed.name(QColor::HexArgb)));
    }
    bugReport_->setToolTip(tr("Report a bug"));
    bugReport_->setAccessibleName(tr("Report a Bug"));
    connect(bugReport_, &QToolButton::clicked, this, [] {
        if (auto report = focusedValues().reportBug) report();
    });
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 10, 10, 10);
    bar->setSpacing(8);
    bar->addWidget(filter_, 1);
    bar->addWidget(bugReport_);
    return bar;
}

// Each section's header row, which opens and closes it.
void SidebarView::buildSectionHeaders() {
    for (int s = 0; s < SidebarListModel::sectionCount; ++s) {
        const auto section = static_cast<Section>(s);
        auto* header = new SidebarSectionHeader(
            QCoreApplication::translate("Sidebar section", sectionTitle(section)), 0, true, list_);
        headers_[static_cast<std::size_t>(s)] = header;
        list_->setIndexWidget(rows_->sectionIndex(section), header);
    }
}

// What the user does in the list: the filter narrows it, a header opens or
// closes its section, a row chosen selects, a right click opens the row's
// menu (whose questions the confirmations ask); a row added gets its widget.
void SidebarView::connectList() {
    connect(filter_, &FilterField::textChanged, this, [this] { refresh(); });
    connect(list_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!refreshing_ && !index.parent().isValid()) setExpanded(static_cast<Section>(index.row()), true);
    });
    connect(list_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!refreshing_ && !index.parent().isValid()) setExpanded(static_cast<Section>(index.row()), false);
    });
    connect(list_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        // A header opens and closes its section.
        if (!index.parent().isValid())
            setExpanded(static_cast<Section>(index.row()), !isExpanded(static_cast<Section>(index.row())));
    });
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // While the rows are rebuilt, the current row moves on from
                // a row that goes (a device that left): the app model picks
                // what is selected then, not the list.
                if (showingSelection_ || refreshing_ || !current.isValid()) return;
                const auto* entry = rows_->entry(current);
                if (!entry || !entry->selectable()) return;
                choose(entry->tag);
            });
    confirmations_ = new SidebarConfirmations(model_, this);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const auto* entry = rows_->entry(list_->indexAt(at));
        if (!entry) return;
        if (auto* menu = rowMenu(entry->tag)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(list_->viewport()->mapToGlobal(at));
        }
    });
    connect(rows_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                for (int row = first; row <= last; ++row) syncWidget(rows_->index(row, 0, parent));
            });
}

// What the list shows changes with the model.
void SidebarView::watchModel() {
    auto again = [this] { refresh(); };
    if (auto registry = model_->registry()) {
        watch_.on(registry->allDevicesChanged(), again);
        watch_.on(registry->removedDevicesChanged(), again);
    }
    watch_.on(model_->sessionsChanged, again);
    // A row tells of a hand-off open for its device.
    if (auto handoff = model_->handoff()) watch_.on(handoff->changed, again);
    watch_.on(model_->selectedUDID().changed(), [this] { showSelection(); });
    watch_.on(model_->showsCanvas().changed(), [this] { showSelection(); });
    watch_.on(const_cast<ModelProperty<std::shared_ptr<DeviceCanvas>>&>(model_->canvas()).changed(), again);
    watch_.on(
        const_cast<Observable<std::vector<std::shared_ptr<DeviceCanvas>>>&>(model_->canvases().canvases())
            .changed,
        again);
    watch_.on(const_cast<ModelProperty<std::vector<std::string>>&>(model_->simulatorShortlist()).changed(),
              again);
    watch_.on(const_cast<ModelProperty<std::vector<std::string>>&>(model_->emulatorShortlist()).changed(),
              again);
    watch_.on(const_cast<ModelProperty<std::set<std::string>>&>(model_->simulatorsStarting()).changed(),
              again);
}

QLineEdit* SidebarView::filterField() const {
    return filter_->field();
}

std::string SidebarView::query() const {
    return SidebarSections::filterQuery(filter_->text().toStdString());
}

bool SidebarView::flag(const char* key, bool fallback) const {
    const auto& defaults = model_->defaults();
    if (!defaults) return fallback;
    return defaults->boolean(key).value_or(fallback);
}

bool SidebarView::isExpanded(Section section) const {
    return flag(expandedKey(section), true);
}

void SidebarView::setExpanded(Section section, bool expanded) {
    if (const auto& defaults = model_->defaults()) defaults->set(expandedKey(section), expanded);
    refresh();
}

void SidebarView::setShowsAll(Section section, bool showsAll) {
    const char* key = section == Section::simulators ? showsAllSimulatorsKey : showsAllEmulatorsKey;
    if (const auto& defaults = model_->defaults()) defaults->set(key, showsAll);
    refresh();
}

void SidebarView::renameCanvas(const std::string& id) {
    renamingCanvas_ = id;
    syncWidgets();
}

std::vector<std::string> SidebarView::canvasNames(const DeviceCanvas& canvas) const {
    std::vector<std::string> names;
    for (const auto& tile : canvas.readingOrder()) {
        const auto record = model_->registry() ? model_->registry()->device(tile.udid) : std::nullopt;
        if (record)
            names.push_back(record->name);
        else if (tile.name)
            names.push_back(*tile.name);
    }
    return names;
}

void SidebarView::refresh() {
    if (refreshing_) return;
    refreshing_ = true;
    if (const auto& creator = model_->emulatorCreation().creator; !creatorWatched_ && creator) {
        creatorWatched_ = true;
        watch_.on(const_cast<Signal<std::vector<AndroidEmulatorCreator::Job>>&>(creator->jobs().changed),
                  [this] { refresh(); });
    }
    SidebarSections::Inputs inputs;
    if (auto registry = model_->registry()) inputs.devices = registry->devices();
    inputs.query = query();
    inputs.simulatorShortlist = model_->simulatorShortlist().get();
    inputs.emulatorShortlist = model_->emulatorShortlist().get();
    inputs.showsAllSimulators = flag(showsAllSimulatorsKey, false);
    inputs.showsAllEmulators = flag(showsAllEmulatorsKey, false);
    inputs.starting = model_->simulatorsStarting().get();
    std::vector<AndroidEmulatorCreator::Job> jobs;
    if (const auto& creator = model_->emulatorCreation().creator) jobs = creator->jobs().get();
    for (const auto& job : jobs) inputs.jobs.push_back({job.id, job.spec.name});
    inputs.matches = localeContains;
    lists_ = SidebarSections::lists(inputs);

    const auto handoff = model_->handoff();
    auto deviceEntry = [&](const DeviceRecord& device, bool starting) {
        Entry entry;
        entry.kind = Kind::device;
        entry.tag = device.udid.text();
        entry.title = device.name;
        entry.device = device;
        entry.starting = starting;
        if (handoff)
            for (const auto& request : handoff->pending())
                if (request.deviceUDID == device.udid.text() && !entry.handoff) entry.handoff = request;
        return entry;
    };
    auto showMore = [&](const char* tag, bool showsAll, int hidden) {
        Entry entry;
        entry.kind = Kind::showMore;
        entry.tag = tag;
        entry.title =
            showsAll ? tr("Show Fewer").toStdString() : tr("Show %1 More").arg(hidden).toStdString();
        return entry;
    };

    std::vector<Entry> canvases;
    for (const auto& canvas : model_->canvases().canvases().get()) {
        Entry entry;
        entry.kind = Kind::canvas;
        entry.tag = SidebarSections::canvasTagPrefix + canvas->id();
        entry.title = canvas->name().get();
        entry.canvas = canvas;
        canvases.push_back(std::move(entry));
    }
    rows_->apply(Section::canvases, std::move(canvases));

    std::vector<Entry> devices;
    if (lists_.placeholder == SidebarSections::Placeholder::noDevice) {
        Entry entry;
        entry.kind = Kind::noDevice;
        entry.tag = SidebarSections::noDeviceTag;
        entry.title = tr("No devices").toStdString();
        devices.push_back(entry);
    } else if (lists_.placeholder == SidebarSections::Placeholder::noMatches) {
        Entry entry;
        entry.kind = Kind::noMatches;
        entry.tag = "no-matches";
        entry.title = tr("No matches").toStdString();
        devices.push_back(entry);
    }
    for (const auto& device : lists_.realDevices) devices.push_back(deviceEntry(device, false));
    rows_->apply(Section::devices, std::move(devices));

    std::vector<Entry> simulators;
    for (const auto& device : lists_.simulators.rows)
        simulators.push_back(deviceEntry(device, inputs.starting.count(device.udid.text()) > 0));
    if (lists_.simulators.hidden >= 1)
        simulators.push_back(
            showMore(showMoreSimulatorsTag, inputs.showsAllSimulators, lists_.simulators.hidden));
    rows_->apply(Section::simulators, std::move(simulators));

    std::vector<Entry> emulators;
    for (const auto& id : lists_.jobs) {
        Entry entry;
        entry.kind = Kind::job;
        entry.tag = id;
        for (const auto& job : jobs)
            if (job.id == id) entry.title = job.spec.name;
        emulators.push_back(std::move(entry));
    }
    for (const auto& device : lists_.emulators.rows)
        emulators.push_back(deviceEntry(device, inputs.starting.count(device.udid.text()) > 0));
    if (lists_.emulators.hidden >= 1)
        emulators.push_back(
            showMore(showMoreEmulatorsTag, inputs.showsAllEmulators, lists_.emulators.hidden));
    rows_->apply(Section::emulators, std::move(emulators));

    const auto q = inputs.query;
    const std::array<bool, SidebarListModel::sectionCount> present{
        !model_->canvases().isEmpty(), true, lists_.showsSimulators(), lists_.showsEmulators()};
    const std::array<int, SidebarListModel::sectionCount> counts{
        static_cast<int>(model_->canvases().canvases().get().size()),
        static_cast<int>(lists_.realDevices.size()), lists_.simulatorCount,
        lists_.emulatorCount + static_cast<int>(lists_.jobs.size())};
    for (int s = 0; s < SidebarListModel::sectionCount; ++s) {
        const auto section = static_cast<Section>(s);
        const bool open = SidebarSections::expanded(isExpanded(section), q);
        list_->setRowHidden(s, QModelIndex(), !present[static_cast<std::size_t>(s)]);
        list_->setExpanded(rows_->sectionIndex(section), open);
        headers_[static_cast<std::size_t>(s)]->set(counts[static_cast<std::size_t>(s)], open);
    }
    syncWidgets();
    refreshing_ = false;
    showSelection();
}

QWidget* SidebarView::rowWidget(const std::string& tag) const {
    const auto index = rows_->find(tag);
    return index.isValid() ? list_->indexWidget(index) : nullptr;
}

void SidebarView::syncWidgets() {
    for (int s = 0; s < SidebarListModel::sectionCount; ++s) {
        const auto parent = rows_->sectionIndex(static_cast<Section>(s));
        for (int row = 0; row < rows_->rowCount(parent); ++row) syncWidget(rows_->index(row, 0, parent));
    }
}

void SidebarView::syncWidget(const QModelIndex& index) {
    const auto* entry = rows_->entry(index);
    if (!entry) return;
    QWidget* shown = list_->indexWidget(index);
    QWidget* made = nullptr;
    switch (entry->kind) {
        case Kind::canvas: {
            auto* row = qobject_cast<CanvasRow*>(shown);
            if (!row || row->canvas() != entry->canvas) {
                row = new CanvasRow(shareService(model_, &AppModel::canvases), entry->canvas,
                                    canvasNames(*entry->canvas));
                const std::string id = entry->canvas->id();
                connect(row, &CanvasRow::renamingEnded, this, [this, id] {
                    if (renamingCanvas_ == id) renamingCanvas_.reset();
                });
                made = row;
            } else {
                row->setNames(canvasNames(*entry->canvas));
            }
            row->setRenaming(renamingCanvas_ == entry->canvas->id());
            break;
        }
        case Kind::noDevice:
            if (!qobject_cast<NoDeviceRow*>(shown)) made = new NoDeviceRow;
            break;
        case Kind::noMatches:
            if (!shown || shown->objectName() != QLatin1String("noMatches")) {
                auto* label = new QLabel(tr("No matches"));
                label->setObjectName(QStringLiteral("noMatches"));
                Theme::setForeground(label, Theme::Color::secondary);
                made = label;
            }
            break;
        case Kind::device: {
            const auto& device = *entry->device;
            const auto found = model_->sessions().find(device.udid.text());
            auto session = found == model_->sessions().end() ? nullptr : found->second;
            auto issue = model_->issue(device);
            auto* row = qobject_cast<DeviceRow*>(shown);
            if (row)
                row->set(device, session, issue, entry->starting);
            else
                made = row = new DeviceRow(device, session, issue, entry->starting);
            row->setHandoff(entry->handoff);
            break;
        }
        case Kind::job: {
            std::optional<AndroidEmulatorCreator::Job> job;
            if (const auto& creator = model_->emulatorCreation().creator)
                for (const auto& each : creator->jobs().get())
                    if (each.id == entry->tag) job = each;
            if (!job) break;
            const bool selected = model_->selectedUDID().get() == entry->tag;
            if (auto* row = qobject_cast<EmulatorJobRow*>(shown)) {
                row->setJob(*job);
                row->setSelected(selected);
            } else {
                QPointer<SidebarView> self = this;
                const std::string id = job->id;
                made = new EmulatorJobRow(*job, selected, [self, id] {
                    if (!self) return;
                    const auto& creator = self->model_->emulatorCreation().creator;
                    if (!creator) return;
                    for (const auto& each : creator->jobs().get())
                        if (each.id == id) self->confirmations_->askCancelDownload(each);
                });
            }
            break;
        }
        case Kind::showMore: {
            const bool simulators = entry->tag == showMoreSimulatorsTag;
            const bool showsAll = flag(simulators ? showsAllSimulatorsKey : showsAllEmulatorsKey, false);
            auto* button = qobject_cast<QPushButton*>(shown);
            if (!button) {
                button = new QPushButton;
                button->setFlat(true);
                button->setFont(Theme::font(Theme::TextStyle::callout));
                Theme::setForeground(button, Theme::Color::secondary);
                const auto section = simulators ? Section::simulators : Section::emulators;
                connect(button, &QPushButton::clicked, this, [this, section, simulators] {
                    setShowsAll(section,
                                !flag(simulators ? showsAllSimulatorsKey : showsAllEmulatorsKey, false));
                });
                made = button;
            }
            button->setText(QString::fromStdString(entry->title));
            if (simulators)
                button->setToolTip(showsAll ? tr("List only the simulators used last and the newest ones")
                                            : tr("List every simulator that has run on this computer"));
            else
                button->setToolTip(showsAll ? tr("List only the emulators used last and the newest ones")
                                            : tr("List every Android emulator on this computer"));
            break;
        }
    }
    if (made) {
        list_->setIndexWidget(index, made);
        static_cast<SidebarRowDelegate*>(list_->itemDelegate())->sizeHintChanged(index);
    }
}

SidebarPrompts SidebarView::prompts() {
    auto prompts = confirmations_->prompts();
    QPointer<SidebarView> self = this;
    prompts.renameCanvas = [self](const std::string& id) {
        if (self) self->renameCanvas(id);
    };
    prompts.openWindow = [self](const std::string& udid) {
        if (self && self->openWindow_) self->openWindow_(deviceWindowScene, QString::fromStdString(udid));
    };
    prompts.openSettings = [self](const std::string& pane) {
        if (self) openSettings(self->openWindow_, self->model_->defaults(), pane);
    };
    prompts.newEmulator = [self] {
        if (self)
            NewEmulatorSheet::open(
                {shareService(self->model_, &AppModel::androidSDK),
                 shareService(self->model_, &AppModel::emulatorCreation), self->model_->registry()},
                self->window());
    };
    prompts.addNewSimulatorMenu = [self](QMenu* into) {
        if (self) into->addMenu(new NewSimulatorMenu(self->model_, into));
    };
    return prompts;
}

QMenu* SidebarView::rowMenu(const std::string& tag) {
    const auto index = rows_->find(tag);
    const auto* entry = rows_->entry(index);
    if (!entry) return nullptr;
    switch (entry->kind) {
        case Kind::device:
            return SidebarMenu::forDevice(model_, entry->tag, prompts(), this);
        case Kind::canvas:
            return SidebarMenu::forCanvas(model_, entry->canvas->id(), prompts(), this);
        case Kind::job:
            return SidebarMenu::forJob(model_, entry->tag, prompts(), this);
        case Kind::noDevice:
        case Kind::noMatches:
        case Kind::showMore:
            break;
    }
    return nullptr;
}

std::string SidebarView::selectionTag() const {
    const auto& canvas = model_->canvas().get();
    return SidebarSections::selectionTag(model_->showsCanvas().get(),
                                         canvas ? std::optional<std::string>(canvas->id()) : std::nullopt,
                                         model_->selectedUDID().get());
}

void SidebarView::choose(const std::optional<std::string>& tag) {
    const auto choice = SidebarSections::choice(tag);
    if (choice.canvasID) {
        if (auto canvas = model_->canvases().canvas(*choice.canvasID)) model_->showCanvas(canvas);
        return;
    }
    model_->setShowsCanvas(false);
    if (model_->selectedUDID().get() != choice.udid) model_->select(choice.udid);
}

void SidebarView::showSelection() {
    if (refreshing_) return;
    QModelIndex index = rows_->find(selectionTag());
    if (const auto* entry = rows_->entry(index); entry && !entry->selectable()) index = QModelIndex();
    // Job rows show their own selected look.
    for (const auto& entry : rows_->entries(Section::emulators))
        if (entry.kind == Kind::job)
            if (auto* row = qobject_cast<EmulatorJobRow*>(rowWidget(entry.tag)))
                row->setSelected(model_->selectedUDID().get() == entry.tag);
    if (list_->currentIndex() == index && (index.isValid() || !list_->selectionModel()->hasSelection()))
        return;
    showingSelection_ = true;
    if (index.isValid())
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else {
        list_->selectionModel()->clearSelection();
        list_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    showingSelection_ = false;
}

void SidebarView::focusFilter() {
    filter_->field()->setFocus(Qt::ShortcutFocusReason);
    filter_->field()->selectAll();
}

}  // namespace tolvane
