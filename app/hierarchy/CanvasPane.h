#pragma once
// The middle column of a view-hierarchy window: the layered scene across the
// whole column, with the snapshot's first note and the selected view's path
// floating at the top, and the canvas's controls at the bottom.
//
//   auto* pane = new CanvasPane(model, splitter);
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <memory>
#include <vector>

#include "hierarchy/HierarchyCanvas.h"

class QLabel;
class QToolButton;

namespace tolvane {

class CanvasControls;
class FocusChip;
class HierarchyInspectorModel;
class HierarchySceneView;

// The snapshot's note (why only accessibility elements show, say), with an
// optional tip under it and a button that hides it.
class NoteBanner : public QFrame {
    Q_OBJECT
  public:
    NoteBanner(const QString& text, const QString& tip, std::function<void()> dismiss,
               QWidget* parent = nullptr);
    QLabel* textLabel() const { return text_; }
    QLabel* tipLabel() const { return tip_; }
    QToolButton* closeButton() const { return close_; }
    static constexpr int maximumBannerWidth = 640;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* text_;
    QLabel* tip_ = nullptr;
    QToolButton* close_;
};

// The chain from the root to the selected view, each a button that selects
// it; at most six crumbs, the selected one last.
class PathBar : public QFrame {
    Q_OBJECT
  public:
    PathBar(HierarchyInspectorModel* model, std::int64_t id, QWidget* parent = nullptr);
    std::int64_t id() const { return id_; }
    // The crumbs in order, and whether the path was cut short ("…" first).
    const std::vector<QToolButton*>& crumbs() const { return crumbs_; }
    bool isCut() const { return cut_; }
    // Root first, the id last.
    static std::vector<std::int64_t> path(const ViewHierarchySnapshot& snapshot, std::int64_t id);
    static constexpr int barHeight = 28;
    static constexpr std::size_t mostCrumbs = 6;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    HierarchyInspectorModel* model_;
    std::int64_t id_;
    std::vector<QToolButton*> crumbs_;
    bool cut_ = false;
};

class CanvasPane : public QWidget {
    Q_OBJECT
  public:
    explicit CanvasPane(HierarchyInspectorModel* model, QWidget* parent = nullptr);

    HierarchySceneView* scene() const { return scene_; }
    NoteBanner* noteBanner() const { return note_; }
    PathBar* pathBar() const { return path_; }
    bool noteDismissed() const { return noteDismissed_; }
    // The bottom overlay: the focus chip (while a subtree is focused) over
    // the canvas controls.
    QWidget* bottomOverlay() const { return bottom_; }
    CanvasControls* controls() const { return controls_; }
    FocusChip* focusChip() const;
    // What the scene is handed at each update.
    HierarchyCanvas canvas() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void scheduleUpdate();
    void updateScene();
    void refreshOverlays();
    void layOut();

    HierarchyInspectorModel* model_;
    HierarchySceneView* scene_ = nullptr;
    QPointer<NoteBanner> note_;
    QPointer<PathBar> path_;
    QWidget* bottom_ = nullptr;
    CanvasControls* controls_ = nullptr;
    QPointer<FocusChip> chip_;
    bool noteDismissed_ = false;
    bool updateAsked_ = false;
};

}  // namespace tolvane
