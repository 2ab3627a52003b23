#pragma once
// The Advanced pane: the live stream of device screens to browsers (its
// switches and its secret links) and the cache of recent Xcode builds.
#include <QtWidgets/QScrollArea>
#include <memory>
#include <optional>

#include "build/BuildCache.h"
#include "common/MainQueueBridge.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvane {

class AppModel;
class SettingsRow;

class AdvancedSettingsView : public QScrollArea {
    Q_OBJECT
  public:
    explicit AdvancedSettingsView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~AdvancedSettingsView() override;

    QCheckBox* liveStream() const { return liveStream_; }
    QCheckBox* onNetwork() const { return onNetwork_; }
    SettingsRow* linksRow() const { return links_; }
    QPushButton* openInBrowser() const { return openInBrowser_; }
    QPushButton* newLinks() const { return newLinks_; }
    QLabel* cacheSize() const { return size_; }
    QProgressBar* cacheSpinner() const { return spinner_; }
    QPushButton* clearCache() const { return clear_; }
    const std::optional<BuildCache::Usage>& usage() const { return usage_; }
    bool clearing() const { return clearing_; }
    // Measures the build cache again in the background.
    void measure();

  private:
    void refresh();

    std::shared_ptr<AppModel> model_;
    QCheckBox* liveStream_ = nullptr;
    QCheckBox* onNetwork_ = nullptr;
    SettingsRow* links_ = nullptr;
    QPushButton* openInBrowser_ = nullptr;
    QPushButton* newLinks_ = nullptr;
    QLabel* size_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* clear_ = nullptr;
    std::optional<BuildCache::Usage> usage_;
    bool clearing_ = false;
    bool wasBuilding_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
