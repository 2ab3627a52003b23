#pragma once
// The view tree listed in the sidebar of the view-hierarchy window: a filter
// field, one row per row of the model (disclosure, symbol, class, title and
// markers for ambiguous layout, focus and hidden views), and a footer with
// the count of views and matches and the way to show the hidden views
// again. It keeps no state: clicks, keys and menu items act on the model,
// and the model's changes redraw it.
//
//   auto* outline = new HierarchyOutline(model, sidebar);
#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <optional>
#include <string>
#include <vector>

#include "hierarchy/HierarchyModel.h"
#include "hierarchy/NodeSymbols.h"

class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;

namespace tolvane {

// What one row shows, derived from the model and its node.
struct OutlineRowLook {
    enum class Disclosure { none, collapsed, expanded };
    enum class Tone { purple, accent, secondary, tertiary };
    struct Marker {
        std::string symbol;
        Tone tone = Tone::secondary;
        QString toolTip;
        bool operator==(const Marker&) const = default;
    };

    int indent = 0;  // points before the disclosure
    double opacity = 1;
    Disclosure disclosure = Disclosure::none;
    QString disclosureToolTip;
    std::string symbol;
    NodeSymbolColor symbolColor = NodeSymbolColor::secondary;
    QString name;
    bool nameIsMedium = true;
    QString title;  // empty when the view has none
    std::vector<Marker> markers;
    QString toolTip;  // the full class name

    // 12 points a level for the first eight levels, 5 for each deeper one.
    static int indentFor(std::int64_t depth);
    static OutlineRowLook of(const HierarchyInspectorModel& model, const HierarchyInspectorModel::Row& row);
};

// The rows as a Qt list, updated in place when the model's rows change.
class OutlineRows : public QAbstractListModel {
    Q_OBJECT
  public:
    static constexpr int idRole = Qt::UserRole + 1;

    explicit OutlineRows(HierarchyInspectorModel* model, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The row of a node; -1 when it isn't listed.
    int rowOf(HierarchyInspectorModel::NodeID id) const;
    std::optional<HierarchyInspectorModel::NodeID> idAt(int row) const;

  private:
    void follow();
    void resetRows();

    QPointer<HierarchyInspectorModel> model_;
    std::vector<HierarchyInspectorModel::Row> rows_;
};

class HierarchyOutline : public QWidget {
    Q_OBJECT
  public:
    explicit HierarchyOutline(HierarchyInspectorModel* model, QWidget* parent = nullptr);

    QLineEdit* filterField() const { return filterField_; }
    QListView* list() const { return list_; }
    OutlineRows* rows() const { return rows_; }
    QLabel* countLabel() const { return count_; }
    QLabel* matchLabel() const { return matches_; }
    QPushButton* showHiddenButton() const { return showHidden_; }

    // A row's context menu, built from the model's state now; empty for an
    // id that names no node. The caller owns it.
    QMenu* nodeMenu(HierarchyInspectorModel::NodeID id, QWidget* parent = nullptr);

    // The footer's texts: "212 views" or "· 3 matches".
    static QString countText(const HierarchyInspectorModel& model);
    static QString matchText(const HierarchyInspectorModel& model);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void selectionFromModel();
    void selectionFromList();
    void updateFooter();
    bool arrowKey(int key);
    bool clickOnDisclosure(const QPoint& at, Qt::KeyboardModifiers modifiers);
    void leaveHoveredRow();

    QPointer<HierarchyInspectorModel> model_;
    QLineEdit* filterField_ = nullptr;
    QListView* list_ = nullptr;
    OutlineRows* rows_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* matches_ = nullptr;
    QPushButton* showHidden_ = nullptr;
    std::optional<HierarchyInspectorModel::NodeID> hoveredRow_;  // the row under the pointer
    bool syncing_ = false;
};

}  // namespace tolvane
