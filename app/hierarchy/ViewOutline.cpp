#include "hierarchy/ViewOutline.h"

#include <QtCore/QTimer>
#include <QtGui/QHelpEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "common/CommandKeys.h"
#include "common/Icons.h"
#include "common/Theme.h"
#include "hierarchy/NodeContextMenu.h"

namespace tolvane {

namespace {

using NodeID = HierarchyInspectorModel::NodeID;

constexpr int disclosureWidth = 14;
constexpr int iconWidth = 16;
constexpr int partSpacing = 4;
constexpr int rowHeight = 22;
constexpr int rowMargin = 6;  // the list's own inset before the indent

QColor toneColor(OutlineRowLook::Tone tone) {
    switch (tone) {
        case OutlineRowLook::Tone::purple:
            return color(NodeSymbolColor::purple);
        case OutlineRowLook::Tone::accent:
            return Theme::color(Theme::Color::accent);
        case OutlineRowLook::Tone::secondary:
            return Theme::color(Theme::Color::secondary);
        case OutlineRowLook::Tone::tertiary:
            return Theme::color(Theme::Color::tertiary);
    }
    return Theme::color(Theme::Color::secondary);
}

// The disclosure's place in a row's rectangle.
QRect disclosureRect(const QRect& row, int indent) {
    return QRect(row.left() + rowMargin + indent, row.top() + (row.height() - 16) / 2, disclosureWidth, 16);
}

// Draws a row from its look; the tooltips come from the same geometry.
class OutlineRowDelegate : public QStyledItemDelegate {
  public:
    OutlineRowDelegate(HierarchyInspectorModel* model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), rowHeight);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto look = lookAt(index);
        if (!look) return;
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        background.icon = QIcon();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

        painter->save();
        painter->setOpacity(look->opacity);
        const QRect rect = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        const QColor text =
            selected ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::Text);
        const QRect disclosure = disclosureRect(rect, look->indent);
        if (look->disclosure != OutlineRowLook::Disclosure::none) {
            const char* symbol =
                look->disclosure == OutlineRowLook::Disclosure::expanded ? "chevron.down" : "chevron.right";
            Icons::symbol(symbol, Theme::color(Theme::Color::secondary))
                .paint(painter, disclosure.adjusted(2, 3, -3, -4));
        }
        int x = disclosure.right() + 1 + partSpacing;
        const QRect icon(x, rect.top() + (rect.height() - 14) / 2, iconWidth, 14);
        Icons::symbol(look->symbol, color(look->symbolColor)).paint(painter, icon.adjusted(1, 0, -1, 0));
        x = icon.right() + 1 + partSpacing;

        int right = rect.right() - rowMargin;
        for (auto marker = look->markers.rbegin(); marker != look->markers.rend(); ++marker) {
            const QRect place(right - 12, rect.top() + (rect.height() - 12) / 2, 12, 12);
            Icons::symbol(marker->symbol, toneColor(marker->tone)).paint(painter, place);
            right -= 12 + partSpacing;
        }
        QFont nameFont = Theme::systemFont(12, look->nameIsMedium ? QFont::Medium : QFont::Normal);
        painter->setFont(nameFont);
        painter->setPen(text);
        const QFontMetrics metrics(nameFont);
        const int space = std::max(0, right - partSpacing - x);
        const QString name = metrics.elidedText(look->name, Qt::ElideRight, space);
        painter->drawText(QRect(x, rect.top(), space, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, name);
        x += metrics.horizontalAdvance(name) + partSpacing;
        if (!look->title.isEmpty() && x < right - partSpacing) {
            const QFont titleFont = Theme::systemFont(12);
            painter->setFont(titleFont);
            painter->setPen(selected ? text : Theme::color(Theme::Color::secondary));
            const int left = right - partSpacing - x;
            painter->drawText(QRect(x, rect.top(), left, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                              QFontMetrics(titleFont).elidedText(look->title, Qt::ElideRight, left));
        }
        painter->restore();
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        const auto look = lookAt(index);
        if (!look || event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QString tip = look->toolTip;
        if (look->disclosure != OutlineRowLook::Disclosure::none &&
            disclosureRect(option.rect, look->indent).contains(event->pos()))
            tip = look->disclosureToolTip;
        int right = option.rect.right() - rowMargin;
        for (auto marker = look->markers.rbegin(); marker != look->markers.rend(); ++marker) {
            if (event->pos().x() > right - 12 && event->pos().x() <= right) tip = marker->toolTip;
            right -= 12 + partSpacing;
        }
        QToolTip::showText(event->globalPos(), tip, view);
        return true;
    }

  private:
    std::optional<OutlineRowLook> lookAt(const QModelIndex& index) const {
        if (!model_ || !index.isValid()) return std::nullopt;
        const auto& rows = model_->rows();
        // The list's copy of a row may trail the model's for a moment while
        // a new snapshot is swapped in: look the row up by its id.
        const auto id = index.data(OutlineRows::idRole).toLongLong();
        const auto found =
            std::find_if(rows.begin(), rows.end(), [id](const auto& each) { return each.id == id; });
        if (found == rows.end() || !model_->snapshot().node(id)) return std::nullopt;
        return OutlineRowLook::of(*model_, *found);
    }

    QPointer<HierarchyInspectorModel> model_;
};

}  // namespace

// ---- What a row shows

int OutlineRowLook::indentFor(std::int64_t depth) {
    return static_cast<int>(12 * std::min<std::int64_t>(depth, 8) + 5 * std::max<std::int64_t>(depth - 8, 0));
}

OutlineRowLook OutlineRowLook::of(const HierarchyInspectorModel& model,
                                  const HierarchyInspectorModel::Row& row) {
    OutlineRowLook look;
    const auto* node = model.snapshot().node(row.id);
    if (!node) return look;
    const bool hiddenByUser = model.isHiddenByUser(row.id);
    look.indent = indentFor(row.indent);
    look.opacity = !row.matches ? 0.45 : (node->isHidden || hiddenByUser) ? 0.55 : 1;
    if (row.hasChildren) {
        look.disclosure = row.isExpanded ? Disclosure::expanded : Disclosure::collapsed;
        look.disclosureToolTip =
            (row.isExpanded ? HierarchyOutline::tr("Collapse (%1-click: collapse everything under it)")
                            : HierarchyOutline::tr("Expand (%1-click: expand everything under it)"))
                .arg(modifierText(Qt::ALT));
    }
    look.symbol = nodeSymbol(*node);
    look.symbolColor = nodeSymbolColor(*node);
    look.name = QString::fromStdString(ViewNode::shortName(node->className));
    look.nameIsMedium = row.matches;
    if (node->title) look.title = QString::fromStdString(*node->title);
    if (node->hasAmbiguousLayout)
        look.markers.push_back(
            {"exclamationmark.triangle.fill", Tone::purple,
             HierarchyOutline::tr("Ambiguous layout: its constraints don't settle one frame")});
    if (model.options().focus && *model.options().focus == row.id)
        look.markers.push_back({"scope", Tone::accent, HierarchyOutline::tr("Focused")});
    if (hiddenByUser)
        look.markers.push_back({"eye.slash", Tone::secondary, HierarchyOutline::tr("Hidden in the canvas")});
    else if (node->isHidden || node->alpha <= 0.01)
        look.markers.push_back({"eye.slash", Tone::tertiary,
                                node->isHidden ? HierarchyOutline::tr("Hidden by the app")
                                               : HierarchyOutline::tr("Fully transparent")});
    look.toolTip = QString::fromStdString(node->className);
    return look;
}

// ---- The rows as a list

OutlineRows::OutlineRows(HierarchyInspectorModel* model, QObject* parent)
    : QAbstractListModel(parent), model_(model), rows_(model->rows()) {
    connect(model, &HierarchyInspectorModel::rowsChanged, this, &OutlineRows::follow);
    // Rows keep their ids across a new capture while their nodes change.
    connect(model, &HierarchyInspectorModel::snapshotChanged, this, &OutlineRows::resetRows);
    // Markers and dimming follow the focus and the hidden views.
    connect(model, &HierarchyInspectorModel::optionsChanged, this, [this] {
        if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
    });
}

int OutlineRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant OutlineRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()) || !model_) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case idRole:
            return QVariant::fromValue<qlonglong>(row.id);
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            if (const auto* node = model_->snapshot().node(row.id))
                return QString::fromStdString(node->displayName());
            return {};
        default:
            return {};
    }
}

int OutlineRows::rowOf(NodeID id) const {
    const auto found =
        std::find_if(rows_.begin(), rows_.end(), [id](const auto& row) { return row.id == id; });
    return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

std::optional<NodeID> OutlineRows::idAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return std::nullopt;
    return rows_[static_cast<std::size_t>(row)].id;
}

void OutlineRows::resetRows() {
    beginResetModel();
    rows_ = model_->rows();
    endResetModel();
}

// Opening or closing a row, or typing in the filter, changes one run of
// rows: the rows before and after it stay, so only the run is replaced and
// the list keeps its selection and scroll position.
void OutlineRows::follow() {
    const auto& next = model_->rows();
    const std::size_t oldCount = rows_.size();
    const std::size_t newCount = next.size();
    std::size_t prefix = 0;
    while (prefix < oldCount && prefix < newCount && rows_[prefix].id == next[prefix].id) ++prefix;
    std::size_t suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           rows_[oldCount - 1 - suffix].id == next[newCount - 1 - suffix].id)
        ++suffix;
    // The rows kept may have changed in place (opened, now matching).
    std::vector<int> changed;
    for (std::size_t i = 0; i < prefix; ++i)
        if (!(rows_[i] == next[i])) changed.push_back(static_cast<int>(i));
    for (std::size_t i = 0; i < suffix; ++i)
        if (!(rows_[oldCount - 1 - i] == next[newCount - 1 - i]))
            changed.push_back(static_cast<int>(newCount - 1 - i));
    const int first = static_cast<int>(prefix);
    const int removed = static_cast<int>(oldCount - prefix - suffix);
    const int inserted = static_cast<int>(newCount - prefix - suffix);
    if (removed > 0) {
        beginRemoveRows({}, first, first + removed - 1);
        rows_.erase(rows_.begin() + first, rows_.begin() + first + removed);
        endRemoveRows();
    }
    if (inserted > 0) {
        beginInsertRows({}, first, first + inserted - 1);
        rows_.insert(rows_.begin() + first, next.begin() + first, next.begin() + first + inserted);
        endInsertRows();
    }
    rows_ = next;
    for (const int row : changed) Q_EMIT dataChanged(index(row), index(row));
}

// ---- The outline

HierarchyOutline::HierarchyOutline(HierarchyInspectorModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("hierarchyOutline"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    filterField_ = new QLineEdit(this);
    filterField_->setObjectName(QStringLiteral("outlineFilter"));
    filterField_->setPlaceholderText(tr("Filter by class, text or address"));
    filterField_->setClearButtonEnabled(true);
    filterField_->setText(QString::fromStdString(model->filter()));
    column->addWidget(filterField_);
    connect(filterField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (model_) model_->setFilter(text.toStdString());
    });

    rows_ = new OutlineRows(model, this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("outlineList"));
    list_->setModel(rows_);
    list_->setItemDelegate(new OutlineRowDelegate(model, list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setUniformItemSizes(true);
    list_->setMouseTracking(true);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->installEventFilter(this);
    list_->viewport()->installEventFilter(this);
    column->addWidget(list_, 1);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("outlineFooter"));
    auto* bar = new QHBoxLayout(footer);
    bar->setContentsMargins(12, 7, 12, 7);
    bar->setSpacing(6);
    count_ = new QLabel(footer);
    matches_ = new QLabel(footer);
    for (auto* label : {count_, matches_}) {
        label->setFont(Theme::font(Theme::TextStyle::caption));
        Theme::setForeground(label, Theme::Color::secondary);
        bar->addWidget(label);
    }
    bar->addStretch(1);
    showHidden_ = new QPushButton(footer);
    showHidden_->setObjectName(QStringLiteral("outlineShowHidden"));
    showHidden_->setFlat(true);
    showHidden_->setCursor(Qt::PointingHandCursor);
    showHidden_->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(showHidden_, Theme::Color::accent);
    bar->addWidget(showHidden_);
    connect(showHidden_, &QPushButton::clicked, this, [this] {
        if (model_) model_->setHidden({});
    });
    column->addWidget(footer);

    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HierarchyOutline::selectionFromList);
    connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (const auto id = rows_->idAt(index.row()); id && model_) model_->focus(*id);
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const auto id = rows_->idAt(list_->indexAt(at).row());
        if (!id) return;
        auto* menu = nodeMenu(*id, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });

    connect(model, &HierarchyInspectorModel::selectionChanged, this, [this] {
        selectionFromModel();
        // Once the rows are laid out for the new selection, centre it.
        if (model_ && model_->selection()) {
            QTimer::singleShot(0, this, [this] {
                if (!model_ || !model_->selection()) return;
                const int row = rows_->rowOf(*model_->selection());
                if (row >= 0) list_->scrollTo(rows_->index(row), QAbstractItemView::PositionAtCenter);
            });
        }
    });
    // A row that comes back (its branch reopened) is selected again.
    connect(rows_, &QAbstractItemModel::rowsInserted, this, &HierarchyOutline::selectionFromModel);
    connect(rows_, &QAbstractItemModel::modelReset, this, &HierarchyOutline::selectionFromModel);
    connect(model, &HierarchyInspectorModel::filterChanged, this, [this] {
        const QString text = QString::fromStdString(model_->filter());
        if (filterField_->text() != text) filterField_->setText(text);
        updateFooter();
    });
    connect(model, &HierarchyInspectorModel::rowsChanged, this, &HierarchyOutline::updateFooter);
    connect(model, &HierarchyInspectorModel::optionsChanged, this, &HierarchyOutline::updateFooter);
    connect(model, &HierarchyInspectorModel::snapshotChanged, this, &HierarchyOutline::updateFooter);
    selectionFromModel();
    updateFooter();
}

QString HierarchyOutline::countText(const HierarchyInspectorModel& model) {
    const auto count = static_cast<int>(model.snapshot().nodes.size());
    return model.snapshot().source == ViewHierarchySnapshot::Source::accessibility
               ? tr("%1 elements").arg(count)
               : tr("%1 views").arg(count);
}

QString HierarchyOutline::matchText(const HierarchyInspectorModel& model) {
    const auto count =
        std::count_if(model.rows().begin(), model.rows().end(), [](const auto& row) { return row.matches; });
    return count == 1 ? tr("· 1 match") : tr("· %1 matches").arg(count);
}

void HierarchyOutline::updateFooter() {
    if (!model_) return;
    count_->setText(countText(*model_));
    matches_->setVisible(!model_->filter().empty());
    matches_->setText(matchText(*model_));
    const auto hidden = static_cast<int>(model_->options().hidden.size());
    showHidden_->setVisible(hidden > 0);
    showHidden_->setText(tr("Show %1 Hidden").arg(hidden));
}

void HierarchyOutline::selectionFromModel() {
    if (!model_) return;
    syncing_ = true;
    const auto selection = model_->selection();
    const int row = selection ? rows_->rowOf(*selection) : -1;
    if (row < 0) {
        list_->selectionModel()->clearSelection();
    } else {
        const auto index = rows_->index(row);
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    syncing_ = false;
}

void HierarchyOutline::selectionFromList() {
    if (syncing_ || !model_) return;
    const auto selected = list_->selectionModel()->selectedIndexes();
    // A row that leaves the list (its branch closed) leaves the selection
    // alone: the model's selection is the truth.
    if (selected.isEmpty()) return;
    if (const auto id = rows_->idAt(selected.front().row())) model_->setSelection(*id);
}

bool HierarchyOutline::arrowKey(int key) {
    const auto selection = model_->selection();
    const auto* node = model_->snapshot().node(selection);
    // A selection that names no view leaves the keys to the list.
    if (!node) return false;
    const bool open = model_->expanded().contains(*selection);
    if (key == Qt::Key_Right) {
        if (node->children.empty()) return false;
        if (open) {
            model_->step(HierarchyStep::firstChild);
        } else {
            auto expanded = model_->expanded();
            expanded.insert(*selection);
            model_->setExpanded(std::move(expanded));
        }
        return true;
    }
    if (open) {
        auto expanded = model_->expanded();
        expanded.erase(*selection);
        model_->setExpanded(std::move(expanded));
    } else {
        model_->step(HierarchyStep::parent);
    }
    return true;
}

bool HierarchyOutline::clickOnDisclosure(const QPoint& at, Qt::KeyboardModifiers modifiers) {
    const auto index = list_->indexAt(at);
    const auto id = rows_->idAt(index.row());
    if (!id) return false;
    const auto& rows = model_->rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& each) { return each.id == *id; });
    if (row == rows.end() || !row->hasChildren) return false;
    if (!disclosureRect(list_->visualRect(index), OutlineRowLook::indentFor(row->indent)).contains(at))
        return false;
    if (modifiers & Qt::AltModifier)
        model_->toggleSubtree(*id);
    else
        model_->toggle(*id);
    return true;
}

bool HierarchyOutline::eventFilter(QObject* watched, QEvent* event) {
    if (!model_) return QWidget::eventFilter(watched, event);
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Right || key == Qt::Key_Left) && arrowKey(key)) return true;
    }
    if (watched == list_->viewport()) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() != Qt::LeftButton) break;
                // The disclosure takes its clicks; the row isn't selected by them.
                const QPoint at = mouse->position().toPoint();
                if (event->type() == QEvent::MouseButtonPress) {
                    if (clickOnDisclosure(at, QApplication::keyboardModifiers() | mouse->modifiers()))
                        return true;
                } else if (const auto id = rows_->idAt(list_->indexAt(at).row())) {
                    const auto& rows = model_->rows();
                    const auto row = std::find_if(rows.begin(), rows.end(),
                                                  [&](const auto& each) { return each.id == *id; });
                    if (row != rows.end() && row->hasChildren &&
                        disclosureRect(list_->visualRect(list_->indexAt(at)),
                                       OutlineRowLook::indentFor(row->indent))
                            .contains(at))
                        return true;
                }
                break;
            }
            case QEvent::MouseMove: {
                const auto at = static_cast<QMouseEvent*>(event)->position().toPoint();
                const auto id = rows_->idAt(list_->indexAt(at).row());
                if (id != hoveredRow_) leaveHoveredRow();
                if (id) {
                    hoveredRow_ = id;
                    model_->setHovered(id);
                }
                break;
            }
            case QEvent::Leave:
                leaveHoveredRow();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HierarchyOutline::leaveHoveredRow() {
    // Only the hover of the row left is taken back; one that the canvas or
    // another row set meanwhile stays.
    if (hoveredRow_ && model_ && model_->hovered() == hoveredRow_) model_->setHovered(std::nullopt);
    hoveredRow_.reset();
}

QMenu* HierarchyOutline::nodeMenu(NodeID id, QWidget* parent) {
    using namespace NodeContextMenu;
    auto* menu = new QMenu(parent);
    if (!model_) return menu;
    const auto* node = model_->snapshot().node(id);
    if (!node) return menu;
    QPointer<HierarchyInspectorModel> model = model_;

    addVisibilityItems(*menu, *model_, *node);
    menu->addSeparator();
    addItem(*menu, tr("Expand All Under It"), "chevron.down.2", [model, id] {
        if (!model) return;
        auto expanded = model->expanded();
        for (const auto each : model->snapshot().subtree(id)) expanded.insert(each);
        model->setExpanded(std::move(expanded));
    });
    addZoomItem(*menu, *model_, *node);
    menu->addSeparator();
    addCopyItems(*menu, *model_, *node, false);
    return menu;
}

}  // namespace tolvane
