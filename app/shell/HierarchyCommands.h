#pragma once
// The Hierarchy menu: what a view-hierarchy window draws, its camera, the
// space between its layers, and walking, focusing and hiding its views. It
// keeps no state: every item reads and changes the model that the window
// holding the menu publishes, and is disabled in a window that shows no
// view hierarchy.
//
//   auto* commands = new HierarchyCommands(window);
//   menuBar()->addMenu(commands->menu());
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <memory>
#include <vector>

#include "common/MainQueueBridge.h"

class QAction;
class QMenu;

namespace tolvane {

class HierarchyInspectorModel;

class HierarchyCommands : public QObject {
    Q_OBJECT
  public:
    explicit HierarchyCommands(QObject* parent = nullptr);
    ~HierarchyCommands() override;

    QMenu* menu() const { return menu_; }
    // The model the commands' window shows, if any.
    std::shared_ptr<HierarchyInspectorModel> inspector() const;

    QAction* contentToggle(int index) const { return contents_[static_cast<std::size_t>(index)]; }
    QAction* frontView() const { return frontView_; }
    QAction* layers() const { return layers_; }
    QAction* moreSpace() const { return moreSpace_; }
    QAction* lessSpace() const { return lessSpace_; }
    QAction* zoomToSelection() const { return zoomToSelection_; }
    QAction* showConstraints() const { return showConstraints_; }
    QAction* showClipped() const { return showClipped_; }
    QAction* showHidden() const { return showHidden_; }
    QAction* nextLayoutIssue() const { return nextIssue_; }
    QAction* focusOnSelection() const { return focus_; }
    QAction* showAllViews() const { return showAll_; }
    QAction* hideSelection() const { return hide_; }
    QAction* showViewsHiddenHere() const { return showHiddenHere_; }
    // Every item of the menu, separators left out.
    std::vector<QAction*> items() const;

    // Works out the enabled states and check marks from the window's model.
    void refresh();

    // The spacing one step up or down: a ninth of the range's upper bound.
    static double moreSpacing(double spacing, double upper);
    static double lessSpacing(double spacing, double upper);

  private:
    QAction* add(const QString& title, std::function<void(HierarchyInspectorModel&)> run);
    void follow(const std::shared_ptr<HierarchyInspectorModel>& model);

    QMenu* menu_;
    std::vector<QAction*> contents_;
    std::vector<QAction*> viewGroup_;
    std::vector<QAction*> selectionGroup_;
    QAction* frontView_ = nullptr;
    QAction* layers_ = nullptr;
    QAction* moreSpace_ = nullptr;
    QAction* lessSpace_ = nullptr;
    QAction* zoomToSelection_ = nullptr;
    QAction* showConstraints_ = nullptr;
    QAction* showClipped_ = nullptr;
    QAction* showHidden_ = nullptr;
    QAction* nextIssue_ = nullptr;
    QAction* focus_ = nullptr;
    QAction* showAll_ = nullptr;
    QAction* hide_ = nullptr;
    QAction* showHiddenHere_ = nullptr;
    std::vector<QAction*>* group_ = nullptr;
    QPointer<HierarchyInspectorModel> followed_;
    std::vector<QMetaObject::Connection> followedConnections_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
