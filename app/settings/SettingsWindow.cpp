#include "settings/SettingsWindow.h"

#include <QtGui/QKeyEvent>

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>
#include <algorithm>

#include "appmodel/AppModel.h"
#include "common/AccessibleRole.h"
#include "common/CommandKeys.h"
#include "common/Icons.h"
#include "common/OpenWindowAction.h"
#include "common/SplitterNames.h"
#include "common/Theme.h"
#include "common/WindowAccessible.h"
#include "foundation/UserDefaults.h"
#include "settings/AdvancedSettingsView.h"
#include "settings/GeneralSettingsView.h"
#include "settings/MCPSettingsView.h"
#include "settings/PrivacySettingsView.h"
#include "settings/ProductsSettingsView.h"
#include "settings/SettingsBadge.h"
#include "settings/SettingsIcon.h"
#include "settings/SettingsPanes.h"

namespace tolvane {

namespace {

constexpr int paneRole = Qt::UserRole + 1;

QString paneText(const std::string& text) {
    return QString::fromStdString(text);
}

QWidget* sidebarRow(SettingsPane pane, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 3, 4, 3);
    layout->setSpacing(8);
    layout->addWidget(new SettingsIcon(SettingsPanes::symbol(pane),
                                       SettingsIcon::namedColor(SettingsPanes::colorName(pane)), 24, row));
    layout->addWidget(new QLabel(paneText(SettingsPanes::title(pane)), row), 1);
    layout->addSpacing(4);
    if (auto badge = SettingsPanes::badge(pane))
        layout->addWidget(new SettingsBadge(paneText(*badge), false, row));
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

}  // namespace

SettingsWindow::SettingsWindow(std::shared_ptr<AppModel> model, std::shared_ptr<Updater> updater,
                               QWidget* parent)
    : QWidget(parent), model_(std::move(model)), updater_(std::move(updater)) {
    WindowAccessible::cover("tolvane::SettingsWindow");
    setMinimumSize(820, 560);
    setWindowTitle(tr("Settings"));
    selection_ = SettingsPanes::fromStored(model_->defaults()->string(settingsPaneKey));

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    outer->addWidget(split);

    split->addWidget(buildSide(split));
    split->addWidget(buildDetail(split));
    split->setStretchFactor(1, 1);
    split->setSizes({220, 700});
    SplitterNames::name(split, tr("Panes and Settings"), {tr("Sidebar Width")});

    connectControls();
    rebuildSidebar();
    showPane();
    updateButtons();
}

// The left column: the search field over the list of panes.
QWidget* SettingsWindow::buildSide(QWidget* split) {
    auto* side = new QWidget(split);
    side->setMinimumWidth(200);
    side->setMaximumWidth(260);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(8, 8, 8, 8);
    search_ = new QLineEdit(side);
    search_->setPlaceholderText(tr("Search (%1)").arg(keyText(settingsSearchKey())));
    search_->setAccessibleName(tr("Search"));
    search_->setClearButtonEnabled(true);
    sideLayout->addWidget(search_);
    sidebar_ = new QTreeWidget(side);
    sidebar_->setHeaderHidden(true);
    sidebar_->setRootIsDecorated(false);
    sidebar_->setItemsExpandable(false);
    sidebar_->setIndentation(0);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setAccessibleName(tr("Settings"));
    // The arrows walk the panes, over the section headers between them.
    sidebar_->installEventFilter(this);
    sideLayout->addWidget(sidebar_, 1);
    noResults_ = new QLabel(tr("No Results"), sidebar_);
    noResults_->setAlignment(Qt::AlignCenter);
    Theme::setForeground(noResults_, Theme::Color::secondary);
    noResults_->hide();
    return side;
}

// The right column: the history buttons and the pane's title over the pane.
QWidget* SettingsWindow::buildDetail(QWidget* split) {
    auto* detail = new QWidget(split);
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    back_ = new QToolButton(detail);
    back_->setIcon(Icons::symbol("chevron.backward"));
    back_->setAccessibleName(tr("Back"));
    back_->setToolTip(tr("Back (%1)").arg(keyText(settingsBackKey())));
    back_->setAutoRaise(true);
    forward_ = new QToolButton(detail);
    forward_->setIcon(Icons::symbol("chevron.forward"));
    forward_->setAccessibleName(tr("Forward"));
    forward_->setToolTip(tr("Forward (%1)").arg(keyText(settingsForwardKey())));
    forward_->setAutoRaise(true);
    navigationTitle_ = new QLabel(detail);
    navigationTitle_->setFont(Theme::font(Theme::TextStyle::headline));
    bar->addWidget(back_);
    bar->addWidget(forward_);
    bar->addSpacing(8);
    bar->addWidget(navigationTitle_, 1);
    detailLayout->addLayout(bar);
    detail_ = new QVBoxLayout;
    detailLayout->addLayout(detail_, 1);
    return detail;
}

// The window's keys, the buttons and the list.
void SettingsWindow::connectControls() {
    // Its key puts the cursor in the search field from anywhere in the window.
    auto* find = new QAction(tr("Search"), this);
    find->setShortcut(settingsSearchKey());
    find->setShortcutContext(Qt::WindowShortcut);
    addAction(find);
    connect(find, &QAction::triggered, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });

    // The buttons' keys work from anywhere in the window, as the search's does.
    auto key = [this](QKeySequence sequence, void (SettingsWindow::*step)()) {
        auto* action = new QAction(this);
        action->setShortcut(sequence);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, step);
    };
    key(settingsBackKey(), &SettingsWindow::goBack);
    key(settingsForwardKey(), &SettingsWindow::goForward);
    connect(back_, &QToolButton::clicked, this, &SettingsWindow::goBack);
    connect(forward_, &QToolButton::clicked, this, &SettingsWindow::goForward);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString&) {
        rebuildSidebar();
        // A search that hides the pane shown moves to the first pane it keeps.
        const auto visible = visiblePanes();
        if (!visible.empty() && std::find(visible.begin(), visible.end(), selection_) == visible.end())
            select(visible.front());
    });
    connect(sidebar_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
                if (rebuilding_) return;
                const QVariant pane = current ? current->data(0, paneRole) : QVariant();
                // Choosing nothing, or a section's header, leaves the pane as it is.
                if (!pane.isValid()) {
                    QTimer::singleShot(0, this, [this] { markSelectionInSidebar(); });
                    return;
                }
                select(allCases<SettingsPane>()[std::size_t(pane.toInt())]);
            });
}

SettingsWindow::~SettingsWindow() = default;

QString SettingsWindow::query() const {
    return search_->text();
}

void SettingsWindow::setQuery(const QString& query) {
    search_->setText(query);
}

std::vector<SettingsPane> SettingsWindow::visiblePanes() const {
    return SettingsPanes::visible(search_->text().toStdString());
}

void SettingsWindow::select(SettingsPane pane) {
    if (pane == selection_) {
        history_.visit(pane);
        updateButtons();
        return;
    }
    selection_ = pane;
    model_->defaults()->set(settingsPaneKey, std::string(rawValue(pane)));
    selectionChanged();
}

void SettingsWindow::followStoredPane() {
    const SettingsPane stored = SettingsPanes::fromStored(model_->defaults()->string(settingsPaneKey));
    if (stored == selection_) return;
    selection_ = stored;
    selectionChanged();
}

void SettingsWindow::selectionChanged() {
    history_.visit(selection_);
    markSelectionInSidebar();
    showPane();
    updateButtons();
}

void SettingsWindow::goBack() {
    // The history moves first; the visit the new selection makes then finds
    // its pane where the history stands and adds nothing.
    if (auto target = history_.goBack()) {
        search_->clear();
        select(*target);
    }
    updateButtons();
}

void SettingsWindow::goForward() {
    if (auto target = history_.goForward()) {
        search_->clear();
        select(*target);
    }
    updateButtons();
}

void SettingsWindow::rebuildSidebar() {
    rebuilding_ = true;
    sidebar_->clear();
    const auto visible = visiblePanes();
    QTreeWidgetItem* current = nullptr;
    for (auto section : allCases<SettingsSection>()) {
        std::vector<SettingsPane> panes;
        for (auto pane : visible)
            if (SettingsPanes::section(pane) == section) panes.push_back(pane);
        if (panes.empty()) continue;
        auto* header = new QTreeWidgetItem(sidebar_, {paneText(SettingsPanes::sectionTitle(section))});
        header->setFlags(Qt::ItemIsEnabled);
        QFont font = Theme::font(Theme::TextStyle::caption, QFont::DemiBold);
        header->setFont(0, font);
        header->setForeground(0, Theme::color(Theme::Color::secondary));
        for (auto pane : panes) {
            auto* item = new QTreeWidgetItem(header);
            item->setData(0, paneRole, int(caseIndex(pane)));
            item->setData(0, Qt::AccessibleTextRole, paneText(SettingsPanes::title(pane)));
            item->setSizeHint(0, QSize(180, 32));
            sidebar_->setItemWidget(item, 0, sidebarRow(pane, sidebar_));
            if (pane == selection_) current = item;
        }
    }
    sidebar_->expandAll();
    markRow(current);
    noResults_->setVisible(visible.empty());
    placeNoResults();
    rebuilding_ = false;
}

std::vector<QTreeWidgetItem*> SettingsWindow::paneRows() const {
    std::vector<QTreeWidgetItem*> rows;
    for (int i = 0; i < sidebar_->topLevelItemCount(); ++i)
        for (int j = 0; j < sidebar_->topLevelItem(i)->childCount(); ++j)
            rows.push_back(sidebar_->topLevelItem(i)->child(j));
    return rows;
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == sidebar_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // Before the list takes the focus in, so that it tells of the row
        // the keyboard comes to, the shown pane's.
        markSelectionInSidebar();
        return QWidget::eventFilter(watched, event);
    }
    if (watched != sidebar_ || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier) return QWidget::eventFilter(watched, event);
    const auto rows = paneRows();
    if (rows.empty()) return QWidget::eventFilter(watched, event);
    const auto at = std::find(rows.begin(), rows.end(), sidebar_->currentItem());
    const std::ptrdiff_t now = at == rows.end() ? -1 : at - rows.begin();
    const std::ptrdiff_t last = std::ptrdiff_t(rows.size()) - 1;
    std::ptrdiff_t to = now;
    switch (key->key()) {
        case Qt::Key_Down:
            to = std::min(now + 1, last);
            break;
        case Qt::Key_Up:
            to = now < 0 ? 0 : std::max<std::ptrdiff_t>(now - 1, 0);
            break;
        case Qt::Key_Home:
            to = 0;
            break;
        case Qt::Key_End:
            to = last;
            break;
        default:
            return QWidget::eventFilter(watched, event);
    }
    if (to != now) sidebar_->setCurrentItem(rows[std::size_t(to)]);
    return true;
}

void SettingsWindow::markSelectionInSidebar() {
    // The list keeps its rows: a click's row stays under the pointer while
    // the click is handled.
    QTreeWidgetItem* current = nullptr;
    for (auto* item : paneRows())
        if (item->data(0, paneRole).toInt() == int(caseIndex(selection_))) current = item;
    markRow(current);
}

void SettingsWindow::markRow(QTreeWidgetItem* row) {
    // The shown pane's row is selected; it is the list's current row, the
    // one an assistive tool hears as focused, only while the list has the
    // keyboard (Qt's rows say they are focused whenever they are current).
    const bool wasRebuilding = rebuilding_;
    rebuilding_ = true;
    auto* selection = sidebar_->selectionModel();
    const QModelIndex index = row ? sidebar_->indexFromItem(row) : QModelIndex();
    if (sidebar_->hasFocus() && index.isValid()) {
        if (selection->currentIndex() != index) sidebar_->setCurrentItem(row);
    } else {
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        if (index.isValid())
            selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        else
            selection->clearSelection();
    }
    rebuilding_ = wasRebuilding;
}

void SettingsWindow::showPane() {
    if (paneView_) {
        detail_->removeWidget(paneView_);
        paneView_->deleteLater();
    }
    paneView_ = makePane(selection_);
    const QString title = paneText(SettingsPanes::title(selection_));
    // It takes the focus (its arrow keys scroll it): a screen reader says
    // which pane it is.
    AccessibleRole::set(paneView_, QAccessible::Pane);
    paneView_->setAccessibleName(title);
    detail_->addWidget(paneView_, 1);
    navigationTitle_->setText(title);
}

QWidget* SettingsWindow::makePane(SettingsPane pane) {
    switch (pane) {
        case SettingsPane::general:
            return new GeneralSettingsView(model_, updater_, this);
        case SettingsPane::privacy:
            return new PrivacySettingsView(model_, this);
        case SettingsPane::advanced:
            return new AdvancedSettingsView(model_, this);
        case SettingsPane::mcp:
            return new MCPSettingsView(model_, this);
        case SettingsPane::automation:
            return makeAutomationPane(model_->actForUser(), model_->registry(), this);
        case SettingsPane::products:
            return new ProductsSettingsView(this);
    }
    return new QWidget(this);
}

void SettingsWindow::updateButtons() {
    back_->setEnabled(history_.canGoBack());
    forward_->setEnabled(history_.canGoForward());
}

void SettingsWindow::placeNoResults() {
    noResults_->setGeometry(sidebar_->rect());
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the window appears: the pane shown is its first visit, and
    // the window counts as used.
    history_.visit(selection_);
    updateButtons();
    if (model_->featureUsed) model_->featureUsed("settings");
}

void SettingsWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeNoResults();
}

}  // namespace tolvane
