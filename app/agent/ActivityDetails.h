#pragma once
// Everything the log knows of one tool call, in the popover that hangs from
// a line's details button: outcome, agent, device, start, its place in a
// batch, its arguments, its error, and then its steps or its result and
// pictures; with a Copy button for a bug report.
//
//   auto* details = new ActivityDetails(call, steps, step, popover);
#include <QtWidgets/QWidget>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/MCPActivity.h"

class QDateTime;
class QFont;
class QLayout;
class QVBoxLayout;

namespace tolvane {

class CopyButton;

// Where a step stands in its batch call.
struct ActivityStepPlace {
    int number = 1;  // from 1
    int count = 1;
    std::string batchTool;
};

class ActivityDetails : public QWidget {
    Q_OBJECT
  public:
    ActivityDetails(MCPActivity call, std::vector<MCPActivity> steps, std::optional<ActivityStepPlace> step,
                    QWidget* parent = nullptr);

    static constexpr int popoverWidth = 360;
    // Beyond these the result, or the steps, scroll in a box of fixed height.
    static constexpr int resultCharacterLimit = 600;
    static constexpr int resultLineBreakLimit = 10;
    static constexpr int stepsInPlace = 8;

    // The device the call ran on, or the devices its steps did; empty for none.
    static std::string deviceText(const MCPActivity& call, const std::vector<MCPActivity>& steps);
    // The start time, with the date when it wasn't today.
    static QString startedText(const QDateTime& started, const QDateTime& now);
    static bool resultScrolls(const std::string& result);

    CopyButton* copyButton() const { return copy_; }

  private:
    QLayout* headerRow(const MCPActivity& call, const std::vector<MCPActivity>& steps);
    QLayout* factRows(const MCPActivity& call, const std::vector<MCPActivity>& steps,
                      const std::optional<ActivityStepPlace>& step);
    void addArguments(const MCPActivity& call, QVBoxLayout* layout);
    void addError(const std::string& error, QVBoxLayout* layout);
    void addSteps(const std::vector<MCPActivity>& steps, QVBoxLayout* layout);
    QLayout* stepRow(const MCPActivity& step, std::size_t index, const QFont& caption, QWidget* list);
    void addResult(const MCPActivity& call, QVBoxLayout* layout);

    CopyButton* copy_ = nullptr;
};

}  // namespace tolvane
