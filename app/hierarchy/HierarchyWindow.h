#pragma once
// The window of one captured view tree: the outline of the views, the
// layered 3D canvas and the inspector of the selected view, under a toolbar
// that takes a new snapshot into the same window. The snapshot lives in the
// app's store while the window is open and is released when it closes.
//
//   auto* window = new ViewInspectorWindow(
//       {model->viewInspector(), model->sessions(), shareHook(model, &AppModel::featureUsed)}, snapshotID);
//   window->show();
#include <QtCore/QPointer>
#include <QtWidgets/QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/FocusedValues.h"
#include "common/MainQueueBridge.h"
#include "foundation/Uuid.h"

class QAction;
class QActionGroup;
class QLabel;
class QSplitter;
class QToolButton;

namespace tolvane {

class CanvasPane;
class ContentUnavailableView;
class DeviceSession;
class ViewInspectorStore;
class HierarchyInspectorModel;
class HierarchyOutline;
class NodeInspector;
struct ViewHierarchySnapshot;

// What a refresh takes a new snapshot through: the app's store of view
// trees, the app's open sessions (the device's among them), and where the
// use of the feature is told.
struct HierarchyCapture {
    std::shared_ptr<ViewInspectorStore> viewInspector;
    const std::map<std::string, std::shared_ptr<DeviceSession>>& sessions;
    std::function<void(const std::string&)> featureUsed;
};

// The outline, canvas and node inspector of one window's model, with the
// toolbar and its Refresh.
class HierarchyInspectorView : public QWidget, public FocusedValuePublisher {
    Q_OBJECT
  public:
    // A refresh captures anew through `capture`.
    HierarchyInspectorView(HierarchyCapture capture, std::shared_ptr<HierarchyInspectorModel> model,
                           Uuid snapshotID, QMainWindow* window);
    ~HierarchyInspectorView() override;

    HierarchyInspectorModel* model() const { return model_.get(); }
    HierarchyOutline* outline() const { return outline_; }
    CanvasPane* canvasPane() const { return canvas_; }
    NodeInspector* nodeInspector() const { return inspector_; }
    QSplitter* splitter() const { return splitter_; }
    bool showsInspector() const { return showInspector_; }
    void setShowsInspector(bool shows);
    const std::optional<QString>& refreshFailure() const { return refreshFailure_; }
    void clearRefreshFailure();
    // "iPhone 17 · Views · 14:03:07".
    QString subtitle() const;

    // The toolbar's actions, for the menus and those who look.
    QAction* refreshAction() const { return refresh_; }
    QAction* contentAction(int index) const;
    QAction* constraintsAction() const { return constraints_; }
    QAction* clippedAction() const { return clipped_; }
    QAction* hiddenAction() const { return hidden_; }
    QAction* ambiguousAction() const { return ambiguous_; }
    QAction* inspectorAction() const { return inspectorToggle_; }
    QWidget* failurePopover() const { return popover_; }

    void refresh(const std::optional<std::string>& udid);
    std::optional<std::string> captureStatus(const std::optional<std::string>& udid) const;
    void selectNextAmbiguousView();

    void publishFocusedValues(FocusedValues& values) const override;

    static QString subtitle(const ViewHierarchySnapshot& snapshot);

  private:
    void buildToolbar();
    void refreshToolbar();
    void refreshTitle();
    void showFailure(const QString& text);

    HierarchyCapture capture_;
    std::shared_ptr<HierarchyInspectorModel> model_;
    Uuid snapshotID_;
    QPointer<QMainWindow> window_;
    QSplitter* splitter_;
    HierarchyOutline* outline_;
    CanvasPane* canvas_;
    NodeInspector* inspector_;
    bool showInspector_ = true;
    std::optional<QString> refreshFailure_;
    QAction* refresh_ = nullptr;
    QToolButton* refreshButton_ = nullptr;
    QActionGroup* contents_ = nullptr;
    QAction* constraints_ = nullptr;
    QAction* clipped_ = nullptr;
    QAction* hidden_ = nullptr;
    QAction* ambiguous_ = nullptr;
    QAction* inspectorToggle_ = nullptr;
    QPointer<QWidget> popover_;
    ModelWatch watch_{this};
};

// It publishes its model for the Hierarchy menu whichever of its views has
// the focus.
class ViewInspectorWindow : public QMainWindow, public FocusedValuePublisher {
    Q_OBJECT
  public:
    // What its inspector view is made with (HierarchyInspectorView).
    ViewInspectorWindow(HierarchyCapture capture, Uuid snapshotID, QWidget* parent = nullptr);
    ~ViewInspectorWindow() override;

    const Uuid& snapshotID() const { return snapshotID_; }
    // Null until the window has come on screen with a stored snapshot.
    HierarchyInspectorView* inspectorView() const { return view_; }
    ContentUnavailableView* unavailableView() const { return unavailable_; }

    void publishFocusedValues(FocusedValues& values) const override;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void release();

    HierarchyCapture capture_;
    Uuid snapshotID_;
    std::shared_ptr<HierarchyInspectorModel> model_;
    HierarchyInspectorView* view_ = nullptr;
    ContentUnavailableView* unavailable_ = nullptr;
    bool asked_ = false;
    bool released_ = false;
};

}  // namespace tolvane
