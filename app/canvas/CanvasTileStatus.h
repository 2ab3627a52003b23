#pragma once
// What a canvas tile shows over its mirror while the mirror is not
// streaming: the progress banner with the status message while it
// prepares or connects, which lets every click through to the tile below,
// and the attention banner, 8 points clear of the tile's edges, while the
// device needs the user or the mirror failed; nothing in other phases. The
// banner is centred over the whole tile and follows the session's status.
//
//   canvasView->statusView = [](const auto& session, QWidget* tile) {
//       return new CanvasTileStatus(session, tile);
//   };
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "common/MainQueueBridge.h"
#include "engine/EngineStatus.h"

namespace tolvane {

class AttentionBanner;
class DeviceSession;
class ProgressBanner;

class CanvasTileStatus : public QWidget {
    Q_OBJECT
  public:
    explicit CanvasTileStatus(std::shared_ptr<DeviceSession> session, QWidget* parent = nullptr);

    const std::shared_ptr<DeviceSession>& session() const { return session_; }
    // The banner showing now; null when none.
    ProgressBanner* progressBanner() const { return progress_; }
    AttentionBanner* attentionBanner() const { return attention_; }

    // The room the attention banner keeps from every edge.
    static constexpr int attentionMargin = 8;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void refresh();
    void layOut();

    std::shared_ptr<DeviceSession> session_;
    std::optional<EngineStatus::Phase> phase_;
    ProgressBanner* progress_ = nullptr;
    AttentionBanner* attention_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
