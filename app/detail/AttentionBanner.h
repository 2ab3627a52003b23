#pragma once
// Why a device needs the user, over its mirror: the symbol in
// orange, its title and hint (a device's own trouble without an issue shows
// the status message as the hint alone). It follows the session's status
// and device.
//
//   auto* banner = new AttentionBanner(session, this);
#include <QtWidgets/QWidget>
#include <memory>
#include <string>

#include "common/MainQueueBridge.h"

class QLabel;

namespace tolvane {

class DeviceSession;

class AttentionBanner : public QWidget {
    Q_OBJECT
  public:
    explicit AttentionBanner(std::shared_ptr<DeviceSession> session, QWidget* parent = nullptr);

    // What it shows now: the symbol; the title (empty for an
    // unknown issue, which has none) and the hint.
    const std::string& symbol() const { return symbol_; }
    QString title() const;
    QString hint() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();

    std::shared_ptr<DeviceSession> session_;
    std::string symbol_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* hint_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
