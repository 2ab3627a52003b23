/*
 * Shows the selected device's reports of one kind, narrowed by a filter, and switches between the
 * rows, a spinner and a message. Showing the tab or selecting another device starts a read on a
 * detached task, whose result is posted to the main queue and stored in the app model; refresh
 * then works out the rows and the page from the current state. The selection is kept as report
 * paths, apart from the view's own, so it outlives a change of rows. Reads are numbered, and one
 * that has been overtaken no longer changes what the tab shows.
 */
#include "devicepanel/ReportsTab.h"

#include <QtCore/QItemSelectionModel>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <array>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceReportsService.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "devicedata/DeviceFiles.h"
#include "devicepanel/PaneMessage.h"
#include "devicepanel/PanelTabs.h"
#include "devicepanel/ReportActions.h"
#include "devicepanel/ReportRow.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

using Kind = DeviceReport::Kind;

// Ties a kind to the string it is stored under in the user defaults. The string is not translated,
// and changing one makes a choice stored earlier fall back to crashes.
struct KindRow {
    Kind kind;
    const char* rawValue;
};
// The order is also the picker's: a row's place here is its index there, and the constructor
// selects the starting item by the kind's numeric value. The rows must therefore follow the enum's
// order.
constexpr std::array<KindRow, 4> kindTable{{
    {Kind::crash, "Crashes"},
    {Kind::spin, "Spins"},
    {Kind::log, "Logs"},
    {Kind::diagnostic, "Diagnostics"},
}};

}  // namespace

// ---- The rows

ReportListModel::ReportListModel(ReportsTab* tab) : QAbstractListModel(tab), tab_(tab) {}

void ReportListModel::setReports(std::vector<DeviceReport> reports) {
    // A reset makes the view drop its selection, so an unchanged list doesn't cause one.
    if (reports == reports_) return;
    beginResetModel();
    reports_ = std::move(reports);
    endResetModel();
}

int ReportListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a row has no children, and Qt asks with a valid parent to find out.
    return parent.isValid() ? 0 : static_cast<int>(reports_.size());
}

QVariant ReportListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& report = reports_[static_cast<std::size_t>(index.row())];
    switch (role) {
        // This role is Qt::DisplayRole, so the process name is also what the view searches when
        // the user types.
        case ReportRow::processRole:
            return QString::fromStdString(report.process());
        case ReportRow::detailRole:
            return ReportRow::detailText(report);
        case ReportRow::pathRole:
            return QString::fromStdString(report.path);
        case Qt::ToolTipRole:
            // The device names the file: a tooltip shows it as text.
            return OutsideText::toolTip(QString::fromStdString(report.path));
        case Qt::AccessibleDescriptionRole:
            return ReportRow::detailText(report);
        default:
            return {};
    }
}

Qt::ItemFlags ReportListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList ReportListModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list"), QStringLiteral("text/plain")};
}

QMimeData* ReportListModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<DeviceReport> dragged;
    std::vector<int> rows;
    for (const auto& index : indexes)
        if (index.isValid() && index.row() < rowCount()) rows.push_back(index.row());
    // The view may give the rows in any order and more than once: 3, 1, 3 becomes 1, 3, so the
    // dragged files follow the list.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows) dragged.push_back(reports_[static_cast<std::size_t>(row)]);
    // With no item to carry, the view starts no drag.
    if (dragged.empty()) return nullptr;
    return tab_->actions()->mimeData(dragged);
}

// The receiver gets its own copy, never the file itself.
Qt::DropActions ReportListModel::supportedDragActions() const {
    return Qt::CopyAction;
}

// ---- The tab

const char* ReportsTab::rawValue(Kind kind) {
    for (const auto& row : kindTable)
        if (row.kind == kind) return row.rawValue;
    // A kind missing from the table gets the first row's string, so the result is never null.
    return kindTable.front().rawValue;
}

// The reverse of rawValue, by exact match; a string the table doesn't have gives none and leaves
// the fallback to the caller.
std::optional<Kind> ReportsTab::kindNamed(const std::string& rawValue) {
    for (const auto& row : kindTable)
        if (rawValue == row.rawValue) return row.kind;
    return std::nullopt;
}

Kind ReportsTab::storedKind(const UserDefaults& defaults) {
    const auto stored = defaults.string(kindKey);
    // Nothing stored and a stored string that names no kind both end at crashes.
    return stored ? kindNamed(*stored).value_or(Kind::crash) : Kind::crash;
}

QString ReportsTab::title(Kind kind) {
    // Each title is a literal inside tr, because the translation tools collect only literals; the
    // strings in kindTable would not be found.
    switch (kind) {
        case Kind::crash:
            //: Reports pane: the kind of report
            return tr("Crashes");
        case Kind::spin:
            //: Reports pane: the kind of report (hangs)
            return tr("Spins");
        case Kind::log:
            //: Reports pane: the kind of report
            return tr("Logs");
        case Kind::diagnostic:
            //: Reports pane: the kind of report
            return tr("Diagnostics");
    }
    return {};
}

QString ReportsTab::noneTitle(Kind kind) {
    switch (kind) {
        case Kind::crash:
            return tr("No Crash Reports");
        case Kind::spin:
            return tr("No Spin Reports");
        case Kind::log:
            return tr("No Log Reports");
        case Kind::diagnostic:
            return tr("No Diagnostic Reports");
    }
    return {};
}

std::vector<DeviceReport> ReportsTab::shown(const std::vector<DeviceReport>& reports, Kind kind,
                                            const QString& filter) {
    // The order of the input is kept. The filter matches anywhere in the process or the file name,
    // ignoring case, so "demo" keeps a report of "DemoApp"; an empty filter keeps the whole kind.
    std::vector<DeviceReport> kept;
    for (const auto& report : reports) {
        if (report.kind() != kind) continue;
        if (!filter.isEmpty() &&
            !QString::fromStdString(report.process()).contains(filter, Qt::CaseInsensitive) &&
            !QString::fromStdString(report.name).contains(filter, Qt::CaseInsensitive))
            continue;
        kept.push_back(report);
    }
    return kept;
}

// The kind is read through model_ because the parameter has been moved from by then, so model_
// must be declared before kind_.
ReportsTab::ReportsTab(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), kind_(storedKind(*model_->defaults())) {
    setObjectName(QStringLiteral("reportsTab"));
    actions_ = new ReportActions(model_, this);
    connect(actions_, &ReportActions::deleted, this, [this](const std::set<std::string>& paths) {
        // Deleted paths must leave the kept selection here, since selectionChanged only drops the
        // paths of rows being shown.
        for (const auto& path : paths) selection_.erase(path);
        applySelection();
    });

    listModel_ = new ReportListModel(this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("reportsList"));
    list_->setModel(listModel_);
    list_->setItemDelegate(new ReportRow(list_));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setDragEnabled(true);
    list_->setDragDropMode(QAbstractItemView::DragOnly);
    list_->setDefaultDropAction(Qt::CopyAction);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The view measures one row for all, which holds as long as ReportRow::sizeHint ignores its
    // index.
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChanged(); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        if (auto* menu = contextMenu(list_->indexAt(point))) {
            // popup returns at once and the menu's parent is the tab, so without this the closed
            // menus would pile up until the tab goes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(list_->viewport()->mapToGlobal(point));
        }
    });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // Goes through reportsAt as the context menu does, so a double click on a selected row
        // opens the whole selection.
        const auto reports = reportsAt(index);
        if (!reports.empty()) actions_->open(reports);
    });

    messagePage_ = new QWidget(this);
    auto* messageLayout = new QVBoxLayout(messagePage_);
    messageLayout->setContentsMargins(0, 0, 0, 0);

    spinnerPage_ = new QWidget(this);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage_);
    spinner_ = new QProgressBar(spinnerPage_);
    spinner_->setObjectName(QStringLiteral("reportsSpinner"));
    spinner_->setRange(0, 0);  // indeterminate
    spinner_->setTextVisible(false);
    spinner_->setMaximumWidth(120);
    spinnerLayout->addStretch(1);
    spinnerLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    spinnerLayout->addStretch(1);

    // The three pages share one place; refresh and showMessage choose which is in front.
    stack_ = new QStackedWidget(this);
    stack_->addWidget(list_);
    stack_->addWidget(messagePage_);
    stack_->addWidget(spinnerPage_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    filterField_ = new QLineEdit(this);
    filterField_->setObjectName(QStringLiteral("reportsFilter"));
    filterField_->setPlaceholderText(tr("Filter"));
    filterField_->setClearButtonEnabled(false);
    connect(filterField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        filter_ = text;
        refresh();
    });

    kindPicker_ = new QComboBox(this);
    kindPicker_->setObjectName(QStringLiteral("reportsKind"));
    kindPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const auto& row : kindTable)
        kindPicker_->addItem(title(row.kind), QString::fromLatin1(row.rawValue));
    // Set before the signal is connected, so that building the tab doesn't write the kind back to
    // the defaults.
    kindPicker_->setCurrentIndex(static_cast<int>(kind_));
    kindPicker_->setAccessibleName(tr("Kind"));
    connect(kindPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Qt reports -1 when the picker has no current item, which would otherwise index the table
        // out of range.
        if (index < 0 || index >= static_cast<int>(kindTable.size())) return;
        kind_ = kindTable[static_cast<std::size_t>(index)].kind;
        model_->defaults()->set(kindKey, rawValue(kind_));
        refresh();
    });

    reload_ = new QToolButton(this);
    reload_->setObjectName(QStringLiteral("reportsReload"));
    reload_->setAutoRaise(true);
    reload_->setIcon(Icons::symbol("arrow.clockwise"));
    reload_->setToolTip(tr("Reload"));
    reload_->setAccessibleName(tr("Reload"));
    connect(reload_, &QToolButton::clicked, this, [this] { load(); });
    // Takes the reload button's place in the bar while a read runs; refresh shows one or the
    // other.
    reloadSpinner_ = new QProgressBar(this);
    reloadSpinner_->setRange(0, 0);
    reloadSpinner_->setTextVisible(false);
    reloadSpinner_->setFixedSize(16, 16);
    reloadSpinner_->setToolTip(tr("Reload"));
    reloadSpinner_->hide();

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 10, 10, 10);
    bar->setSpacing(6);
    bar->addWidget(filterField_, 1, Qt::AlignVCenter);
    bar->addWidget(kindPicker_, 0, Qt::AlignVCenter);
    bar->addWidget(reload_, 0, Qt::AlignVCenter);
    bar->addWidget(reloadSpinner_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(stack_, 1);
    column->addWidget(divider);
    column->addLayout(bar);

    // A change of the selected device or of the device list may call for a new read, while a
    // change of the kept lists only needs the rows worked out again. The first refresh comes last
    // because it touches the pages and the bar's buttons.
    watch_.on(model_->selectedUDID().changed(), [this] { follow(); });
    watch_.on(model_->registry()->allDevicesChanged(), [this] { follow(); });
    watch_.on(model_->deviceReports().lists().changed(), [this] { refresh(); });
    refresh();
}

ReportsTab::~ReportsTab() {
    // A read that still finishes finds its pointer to the tab null and leaves the tab's state
    // alone.
    reading_.cancel();
}

std::optional<DeviceRecord> ReportsTab::device() const {
    return ReportActions::resolvedDevice(*model_);
}

std::vector<DeviceReport> ReportsTab::allReports() const {
    const auto resolved = device();
    if (!resolved) return {};
    const auto& lists = model_->deviceReports().lists().get();
    // A device whose reports have not been read yet has no entry, and counts as having none.
    const auto found = lists.find(resolved->udid.text());
    return found == lists.end() ? std::vector<DeviceReport>{} : found->second;
}

std::vector<DeviceReport> ReportsTab::shownReports() const {
    return shown(allReports(), kind_, filter_);
}

void ReportsTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every showing reads again, so the list is brought up to date when the user comes back to the
    // tab.
    startReading();
}

void ReportsTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    reading_.cancel();
    reading_ = {};
    // Forgetting the device makes the next start count as new. The read's number stays, so a
    // result that still arrives while the tab is hidden is taken in.
    readingFor_.reset();
}

void ReportsTab::follow() {
    if (isVisible()) {
        const auto resolved = device();
        const std::optional<std::string> key = resolved ? std::optional(resolved->udid.text()) : std::nullopt;
        // The device list can change without touching the selected device; a read already started
        // for it then goes on undisturbed. A hidden tab starts none, as showEvent will.
        if (!readingFor_ || *readingFor_ != key) startReading();
    }
    refresh();
}

// A read for the device in view: the one for another device is cancelled,
// and whatever it still tells no longer decides what this tab shows.
void ReportsTab::startReading() {
    reading_.cancel();
    reading_ = {};
    // load takes a number of its own, but returns before that when there is no device. Counting up
    // here makes the earlier read outdated in that case too.
    ++readNumber_;
    loading_ = false;
    const auto resolved = device();
    readingFor_ = resolved ? std::optional(resolved->udid.text()) : std::nullopt;
    load();
}

void ReportsTab::load() {
    const auto resolved = device();
    if (!resolved) {
        refresh();
        return;
    }
    // Set before refresh, so the spinner shows at once if there are no rows yet.
    loading_ = true;
    refresh();
    const auto number = ++readNumber_;
    QPointer<ReportsTab> self(this);
    // The closures hold the model weakly and the tab through a QPointer, so a slow read keeps
    // neither alive. The device and the files service are taken by copy, as the selection may
    // change meanwhile.
    std::weak_ptr<AppModel> weak = model_;
    reading_ = Task<>::detached(
        [self, weak, number, device = *resolved, files = model_->deviceFiles()] {
            // Stays empty on failure, which sets a failed read apart from a device that has no
            // reports.
            std::optional<std::vector<DeviceReport>> listed;
            QString failure;
            try {
                listed = files->reports(device, true);
            } catch (const std::exception& error) {
                failure = OutsideText::failure(error);
            }
            MainQueue::post(
                [self, weak, number, udid = device.udid.text(), listed = std::move(listed), failure] {
                    // The list is the device's whoever looks now: it is kept even
                    // when the tab went or moved on to another device.
                    if (listed)
                        if (auto model = weak.lock()) model->deviceReports().setList(udid, *listed);
                    // Say read 3 runs for one device when another is selected: startReading counts
                    // to 4 and load to 5. When 3 arrives, its list is stored under its own device,
                    // but the spinner and the error belong to read 5 and are left alone.
                    if (!self || number != self->readNumber_) return;
                    if (listed)
                        self->error_.reset();
                    else
                        self->error_ = failure;
                    self->loading_ = false;
                    self->refresh();
                });
        },
        "tolvane.reports-read");
}

void ReportsTab::refresh() {
    const auto resolved = device();
    const auto reports = shownReports();
    // Compared first because this runs on every keystroke in the filter and every change of the
    // lists; resetting equal rows would disturb the view for nothing.
    if (reports != listModel_->reports()) {
        // The view's selection goes with the rows it had; the tab's stays
        // and is put back on the new rows.
        ++quietSelection_;
        listModel_->setReports(reports);
        --quietSelection_;
        applySelection();
    }

    // The order decides what wins. Rows come first, so a reload keeps the old list in view while
    // it runs, and also when it fails, since a failure stores no list. An error shows only when
    // there is nothing to list and no read is running. The last case also covers a filter that
    // matches nothing.
    if (!reports.empty()) {
        stack_->setCurrentWidget(list_);
    } else if (loading_) {
        stack_->setCurrentWidget(spinnerPage_);
    } else if (error_) {
        showMessage(tr("Couldn't read the reports"), *error_, "exclamationmark.triangle");
    } else if (!resolved) {
        showMessage(tr("No device selected"), std::nullopt, "iphone");
    } else {
        showMessage(noneTitle(kind_), std::nullopt, "doc.text");
    }

    reload_->setVisible(!loading_);
    reloadSpinner_->setVisible(loading_);
    // Without a device load would return at once, so the button is disabled.
    reload_->setEnabled(!loading_ && resolved.has_value());
}

void ReportsTab::showMessage(const QString& title, const std::optional<QString>& detail,
                             const std::string& symbol) {
    // Title, detail and symbol together identify the message. The widget is built anew only when
    // one of them changes, not on every refresh.
    const auto key = title + QLatin1Char('\n') + detail.value_or(QStringLiteral("-")) + QLatin1Char('\n') +
                     QString::fromStdString(symbol);
    if (!message_ || key != messageKey_) {
        // Null the first time, which delete allows. Qt also takes a deleted widget out of its
        // layout, so the page holds one message at a time.
        delete message_;
        message_ = new PaneMessage(title, detail, symbol, messagePage_);
        message_->setObjectName(QStringLiteral("reportsMessage"));
        messagePage_->layout()->addWidget(message_);
        messageKey_ = key;
    }
    stack_->setCurrentWidget(messagePage_);
}

PaneMessage* ReportsTab::message() const {
    // The widget is kept after another page comes to the front, so its existence alone doesn't
    // mean that it is shown.
    return stack_->currentWidget() == messagePage_ ? message_ : nullptr;
}

bool ReportsTab::showsList() const {
    return stack_->currentWidget() == list_;
}

void ReportsTab::selectionChanged() {
    // Above zero while refresh or applySelection changes the view; those changes must not be taken
    // for the user's own.
    if (quietSelection_ > 0) return;
    // Rows not shown keep their place in the selection; the shown ones say
    // for themselves.
    for (const auto& report : listModel_->reports()) selection_.erase(report.path);
    for (const auto& index : list_->selectionModel()->selectedRows())
        selection_.insert(listModel_->reports()[static_cast<std::size_t>(index.row())].path);
}

void ReportsTab::applySelection() {
    ++quietSelection_;
    // Gathered first and applied in one call, so the view changes its selection once. With no
    // matching row the same call clears it.
    QItemSelection rows;
    const auto& reports = listModel_->reports();
    for (std::size_t row = 0; row < reports.size(); ++row)
        if (selection_.count(reports[row].path)) {
            const auto index = listModel_->index(static_cast<int>(row));
            rows.select(index, index);
        }
    list_->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    --quietSelection_;
}

std::vector<DeviceReport> ReportsTab::reportsAt(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= listModel_->rowCount()) return {};
    const auto& path = listModel_->reports()[static_cast<std::size_t>(index.row())].path;
    // A row in the selection stands for the whole selection, any other row for itself: with a and
    // b selected, a gives both and c gives c alone. The paths are looked up in the device's full
    // list, so selected reports that the kind or filter hides are included.
    const auto ids = selection_.count(path) ? selection_ : std::set<std::string>{path};
    return ReportActions::reportsFor(*model_, ids);
}

QMenu* ReportsTab::contextMenu(const QModelIndex& index) {
    // A click beside the rows gives an empty list, for which no menu is made; the caller has to
    // check for null.
    return actions_->menu(reportsAt(index), this);
}

QWidget* makeReportsTab(std::shared_ptr<AppModel> model, QWidget* parent) {
    return new ReportsTab(std::move(model), parent);
}

}  // namespace tolvane
