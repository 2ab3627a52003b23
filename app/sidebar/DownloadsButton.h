#pragma once
// The sidebar toolbar's downloads button, there while emulators are being
// made: a small ring of the overall progress with a down arrow over it. A
// click opens the downloads list in a popup under it; a second click, or a
// click elsewhere, closes it.
#include <QtCore/QPointer>
#include <QtWidgets/QToolButton>
#include <functional>
#include <memory>
#include <string>

#include "common/MainQueueBridge.h"

namespace tolvane {

class DownloadRing;
class DownloadsList;
class EmulatorCreationService;

class DownloadsButton : public QToolButton {
    Q_OBJECT
  public:
    // `select` selects a device (the list's names select their emulators).
    DownloadsButton(std::shared_ptr<EmulatorCreationService> creation,
                    std::function<void(const std::string&)> select, QWidget* parent = nullptr);

    DownloadRing* ring() const { return ring_; }
    // The open popup, or none.
    DownloadsList* list() const;
    bool showsList() const { return !list_.isNull(); }
    void setShowsList(bool shows);
    // Follows the creation jobs once the service has its creator.
    void watchJobs();

  Q_SIGNALS:
    void jobsChanged();

  private:
    void refresh();

    std::shared_ptr<EmulatorCreationService> creation_;
    std::function<void(const std::string&)> select_;
    DownloadRing* ring_ = nullptr;
    QPointer<DownloadsList> list_;
    bool watching_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
