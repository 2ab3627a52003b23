#pragma once
// The inspector column of the view-hierarchy window: everything the
// snapshot holds about the selected view. A header with its symbol, class
// names and identity rows, a note when its layout is ambiguous, then
// collapsible sections: Layout, Constraints, one per captured property
// section, and Description. Rebuilt from the model whenever the selection,
// the snapshot or the layout changes.
//
// Which sections are collapsed belongs to the window, not to the app: each
// window keeps its own, as properties of the window object named
// "inspector.collapsed." and the section's key.
//
//   auto* inspector = new NodeInspector(model, window, column);
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <string>
#include <utility>
#include <vector>

#include "hierarchy/HierarchyModel.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tolvane {

class ConstraintList;
class ContentUnavailableView;

// The two columns of property titles and values.
class PropertyGrid : public QWidget {
    Q_OBJECT
  public:
    explicit PropertyGrid(const std::vector<Property>& properties, QWidget* parent = nullptr);

    int count() const { return static_cast<int>(titles_.size()); }
    QString title(int row) const;
    // The value's text as shown ("Yes", "nil", the colour's description).
    QString value(int row) const;
    QLabel* valueLabel(int row) const { return values_[static_cast<std::size_t>(row)]; }
    // Whether the row shows a colour swatch beside its text.
    bool hasSwatch(int row) const { return swatches_[static_cast<std::size_t>(row)]; }

  private:
    std::vector<QLabel*> titles_;
    std::vector<QLabel*> values_;
    std::vector<bool> swatches_;
};

// A section with a heading that collapses and expands its content; its
// state lives on the window object.
class InspectorSection : public QWidget {
    Q_OBJECT
  public:
    InspectorSection(QString title, std::string key, QWidget* content, QObject* windowState,
                     QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    const std::string& key() const { return key_; }
    bool isCollapsed() const;
    QToolButton* heading() const { return heading_; }
    QWidget* content() const { return content_; }
    void toggle();

    // "inspector.collapsed." followed by the key.
    static QByteArray stateName(const std::string& key);

  private:
    void showState();

    QString title_;
    std::string key_;
    QWidget* content_ = nullptr;
    QPointer<QObject> windowState_;
    QToolButton* heading_ = nullptr;
};

class NodeInspector : public QWidget {
    Q_OBJECT
  public:
    // `windowState` is the window whose collapsed sections this inspector
    // keeps; without one, the window the inspector stands in.
    explicit NodeInspector(HierarchyInspectorModel* model, QObject* windowState = nullptr,
                           QWidget* parent = nullptr);

    bool isShowingEmptyState() const;
    ContentUnavailableView* emptyState() const { return empty_; }
    QLabel* nameLabel() const { return name_; }
    // Null when the short name is the whole class name.
    QLabel* classLabel() const { return className_; }
    // The identity rows' labels and values, in order.
    std::vector<std::pair<QString, QString>> identityRows() const { return identity_; }
    QPushButton* parentButton() const { return parent_; }
    QLabel* ambiguityNote() const { return ambiguity_; }
    const std::vector<InspectorSection*>& sections() const { return sections_; }
    InspectorSection* section(const std::string& key) const;
    ConstraintList* constraintList() const { return constraints_; }
    QWidget* headerSymbol() const { return symbol_; }

    // What the Layout section lists for a node, in order.
    static std::vector<Property> layoutProperties(const HierarchyInspectorModel& model, const ViewNode& node);

  private:
    void rebuild();
    QObject* windowState();
    QWidget* buildHeader(const ViewNode& node, QWidget* parent);

    QPointer<HierarchyInspectorModel> model_;
    QPointer<QObject> windowState_;
    ContentUnavailableView* empty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* page_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* className_ = nullptr;
    QWidget* symbol_ = nullptr;
    std::vector<std::pair<QString, QString>> identity_;
    QPushButton* parent_ = nullptr;
    QLabel* ambiguity_ = nullptr;
    std::vector<InspectorSection*> sections_;
    ConstraintList* constraints_ = nullptr;
};

}  // namespace tolvane
