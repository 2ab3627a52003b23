#pragma once
// The lower part of the Build tab: the chosen project's target pickers
// (scheme, or module and flavour, and the configuration), Build & Run,
// Launch and Stop, the status line, the error line and the build log. It
// shows the pane's state and the build runner's, and hands what the user
// does to the pane.
//
//   auto* area = new BuildRunArea(pane);
//   area->refresh();
#include <QtWidgets/QWidget>
#include <string>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvane {

class BuildLog;
class BuildPane;

// An indeterminate spinner `side` pixels square, named by what it waits for.
QProgressBar* smallBuildSpinner(QWidget* parent, int side, const QString& name);
// The line between the tab's parts.
QFrame* buildDivider(QWidget* parent);

class BuildRunArea : public QWidget {
    Q_OBJECT
  public:
    explicit BuildRunArea(BuildPane& pane);

    // Shows the pane's chosen project, its choices and the runner's state.
    void refresh();

    QPushButton* buildButton() const { return build_; }
    QPushButton* launchButton() const { return launch_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* logButton() const { return logToggle_; }
    QLabel* statusLabel() const { return status_; }
    // The status line while it tells of a failed build, in its place.
    QLabel* failureLabel() const { return failure_; }
    QLabel* errorLabel() const { return errorLine_; }
    BuildLog* log() const { return log_; }
    QComboBox* schemePicker() const { return schemePicker_; }
    QComboBox* modulePicker() const { return modulePicker_; }
    QComboBox* flavorPicker() const { return flavorPicker_; }
    QAbstractButton* configurationButton(const std::string& configuration) const;
    QWidget* targetRows() const { return targets_; }

  private:
    // The pane's error, if any, on the error line.
    void showError();
    // The area's parts, top to bottom.
    void buildTargetRows();
    QWidget* buildConfigurations();
    QHBoxLayout* buildRunButtons();
    QHBoxLayout* buildStatusRow();
    void buildErrorLine();

    BuildPane& pane_;

    QWidget* targets_ = nullptr;
    QLabel* schemeCaption_ = nullptr;
    QComboBox* schemePicker_ = nullptr;
    QProgressBar* schemeSpinner_ = nullptr;
    QLabel* moduleCaption_ = nullptr;
    QComboBox* modulePicker_ = nullptr;
    QLabel* flavorCaption_ = nullptr;
    QComboBox* flavorPicker_ = nullptr;
    QButtonGroup* configurations_ = nullptr;
    QPushButton* build_ = nullptr;
    QPushButton* launch_ = nullptr;
    QPushButton* stop_ = nullptr;
    QProgressBar* statusSpinner_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* logToggle_ = nullptr;
    QLabel* errorLine_ = nullptr;
    BuildLog* log_ = nullptr;
};

}  // namespace tolvane
