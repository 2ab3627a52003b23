#pragma once
// The list behind the downloads button: every creation job with its bar,
// its line and its pause, resume or retry and stop buttons; "Pause All" or
// "Resume All"; and what is left to fetch in all. It follows the creator's
// job list: rows change in place and come and go with their jobs.
#include <QtWidgets/QFrame>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "android/AndroidEmulatorCreator.h"
#include "common/MainQueueBridge.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tolvane {

class EmulatorCreationService;

class DownloadsList : public QFrame {
    Q_OBJECT
  public:
    // `select` selects a device: a job's name selects its emulator.
    DownloadsList(std::shared_ptr<EmulatorCreationService> creation,
                  std::function<void(const std::string&)> select, QWidget* parent = nullptr);

    struct Row {
        std::string id;
        QWidget* widget;
        QPushButton* name;
        QLabel* image;
        QProgressBar* bar;
        QLabel* line;
        QToolButton* state;
        QToolButton* stop;
    };
    const std::vector<Row>& rows() const { return rows_; }
    // "Pause All" or "Resume All"; hidden when neither applies.
    QPushButton* bulkButton() const { return bulk_; }
    QLabel* summaryLabel() const { return summary_; }

  private:
    void refresh();
    Row makeRow(const AndroidEmulatorCreator::Job& job);
    void fill(Row& row, const AndroidEmulatorCreator::Job& job);

    std::shared_ptr<EmulatorCreationService> creation_;
    std::function<void(const std::string&)> select_;
    QPushButton* bulk_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<Row> rows_;
    QLabel* summary_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
