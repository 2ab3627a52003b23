#pragma once
// The build runner's output under the Build tab's run controls: a short
// scrolling box of lines in a small monospaced face, failure lines in red,
// the newest line kept in view while a build writes. A line longer than the
// box is wide wraps onto the lines below it (at a blank where it can, inside
// a long path where it can't), so a compiler's reason at its end reads
// whole. Lines can be selected and copied (Ctrl+C copies the selected
// lines).
//
//   auto* log = new BuildLog(this);
//   log->setLines(runner->log());
#include <QtCore/QAbstractListModel>
#include <QtWidgets/QListView>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class BuildLogLines : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit BuildLogLines(QObject* parent) : QAbstractListModel(parent) {}

    // Lines that only grew are appended as rows; anything else resets.
    void setLines(std::vector<std::string> lines);
    const std::vector<std::string>& lines() const { return lines_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    std::vector<std::string> lines_;
};

class BuildLog : public QListView {
    Q_OBJECT
  public:
    explicit BuildLog(QWidget* parent = nullptr);

    // Whether the line marks a failure: "error:" anywhere, or one of the
    // build tools' failure openings at its very start.
    static bool isFailureLine(std::string_view line);

    // Shows the lines; a change in their number (or, in a full tail, of the
    // last line) scrolls the last one to the bottom edge; the first lines
    // shown stay where they are.
    void setLines(std::vector<std::string> lines);
    const std::vector<std::string>& lines() const { return model_->lines(); }
    // The selected lines, one a line, in their order.
    QString selectedText() const;
    // The log's line as it is drawn: the lines it wraps onto at the box's
    // width.
    QStringList shownLines(int row) const;

    QSize sizeHint() const override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    BuildLogLines* model_ = nullptr;
    bool shownOnce_ = false;
};

}  // namespace tolvane
