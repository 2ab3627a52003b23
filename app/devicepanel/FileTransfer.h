#pragma once
// One running transfer of device data (an app data container going to or
// from the device): its title, the progress its work reports and the task
// that runs the work. The tab that starts the work and the bar that shows it
// share one object; it belongs to the main thread, so work that reports
// progress from another thread hands each value over before assigning it.
//
//   auto transfer = std::make_shared<FileTransfer>(tr("Downloading Container…"));
//   transfer->setTask(Task<>::spawn([...] { ...; onMainThread(guard, [=] { transfer->setProgress(p); }); }));
//   column->addWidget(new TransferBar(transfer));
#include <QtCore/QObject>
#include <QtCore/QString>

#include "devicedata/DeviceTaskRunner.h"
#include "foundation/Task.h"

namespace tolvane {

class FileTransfer : public QObject {
    Q_OBJECT
  public:
    // Shared through std::shared_ptr, so it takes no Qt parent.
    explicit FileTransfer(QString title);

    const QString& title() const { return title_; }

    const TransferProgress& progress() const { return progress_; }
    // Tells progressChanged unless the value equals the one held.
    void setProgress(const TransferProgress& progress);

    // "Connecting…" until a file or a byte has moved, then the counts
    // ("3 files · 1.2 MB"); the path being moved isn't shown.
    QString progressText() const;

    // The task running the work, set right after starting it.
    const Task<>& task() const { return task_; }
    void setTask(Task<> task) { task_ = std::move(task); }
    // Asks the running task to stop; before a task is set, nothing happens.
    void cancel() const { task_.cancel(); }

    // The byte count as progressText words it.
    static QString byteCountText(std::int64_t bytes);

  Q_SIGNALS:
    void progressChanged();

  private:
    QString title_;
    TransferProgress progress_;
    Task<> task_;
};

}  // namespace tolvane
