#pragma once
// The strip of small controls that floats over the bottom of the 3D canvas:
// the space between layers, the range of layers shown, the flat or turned
// view, the zoom, and a popover listing the canvas's gestures. Each group
// sits in a capsule of its own; the strip shows them in one row, two or
// three, whichever first fits the width it has. Everything it shows is read
// from the window's model and everything it changes is written there or
// asked of the model's camera handle.
//
// FocusChip is the capsule above the strip while one view's subtree is
// focused; pressing it shows all views again.
//
//   auto* controls = new CanvasControls(model, canvas);
#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hierarchy/HierarchyModel.h"

class QLabel;
class QSlider;

namespace tolvane {

class RangeSlider;

// The strip's one small button: a short text or a symbol, filled with the
// accent colour while selected.
class CanvasButton : public QAbstractButton {
    Q_OBJECT
  public:
    CanvasButton(const QString& title, std::string symbol, QString text, const QString& help,
                 QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override { return {32, 26}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string symbol_;
    QString text_;
    bool selected_ = false;
};

class CanvasControls : public QWidget {
    Q_OBJECT
  public:
    enum class Group { spacing, layerRange, viewMode, zoom, gestures };

    explicit CanvasControls(HierarchyInspectorModel* model, QWidget* parent = nullptr);

    QSlider* spacingSlider() const { return spacing_; }
    RangeSlider* rangeSlider() const { return range_; }
    QLabel* rangeLabel() const { return rangeLabel_; }
    QWidget* group(Group group) const { return groups_[static_cast<std::size_t>(group)]; }
    CanvasButton* button(const QString& title) const;
    // The gestures popover while it is open; null otherwise.
    QWidget* gesturesPopover() const { return popover_; }

    // The rows of groups shown for a width: one, two or three of them.
    std::vector<std::vector<Group>> arrangement(int width) const;
    // The mouse and trackpad gestures and what they do, in the popover's order.
    static std::vector<std::pair<QString, QString>> gestureTable();
    // "0–12".
    static QString rangeText(HierarchyInspectorModel::LevelRange levels);

    // One row: the ideal width.
    QSize sizeHint() const override;
    // Three rows: the narrowest arrangement.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refresh();
    void toggleGestures();
    void place();
    std::vector<std::vector<Group>> arrangementNumber(int number) const;
    QSize sizeOf(const std::vector<std::vector<Group>>& rows) const;

    QPointer<HierarchyInspectorModel> model_;
    std::vector<QWidget*> groups_;
    std::vector<CanvasButton*> buttons_;
    QSlider* spacing_ = nullptr;
    RangeSlider* range_ = nullptr;
    QLabel* rangeLabel_ = nullptr;
    CanvasButton* gestures_ = nullptr;
    QPointer<QWidget> popover_;
    bool refreshing_ = false;
};

class FocusChip : public QAbstractButton {
    Q_OBJECT
  public:
    FocusChip(QString name, std::function<void()> unfocus, QWidget* parent = nullptr);

    // "Focused on " and the name, cut in the middle to fit.
    QString label() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString name_;
};

}  // namespace tolvane
