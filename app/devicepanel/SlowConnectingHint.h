#pragma once
// Empty while a device connects as usual; once it has taken 10 seconds for
// one device, "This is taking longer than usual." and a "Reconnect" button.
// The wait starts when the hint shows and again for another device, and
// ends when the hint goes.
//
//   column->addWidget(new SlowConnectingHint([model](const std::string& udid) { model->reconnect(udid); },
//                                            record.udid));
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <string>

#include "foundation/Task.h"

class QLabel;
class QPushButton;

namespace tolvane {

class SlowConnectingHint : public QWidget {
    Q_OBJECT
  public:
    static constexpr std::chrono::seconds delay{10};

    // "Reconnect" calls `reconnect` with the device's UDID.
    SlowConnectingHint(std::function<void(const std::string& udid)> reconnect, std::string udid,
                       QWidget* parent = nullptr);
    ~SlowConnectingHint() override;

    const std::string& udid() const { return udid_; }
    // Another device: the wait starts again and the hint empties.
    void setUDID(std::string udid);
    bool slow() const { return slow_; }
    QLabel* text() const { return text_; }
    QPushButton* reconnectButton() const { return reconnect_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void startWaiting();
    void setSlow(bool slow);

    std::function<void(const std::string& udid)> reconnectDevice_;
    std::string udid_;
    bool slow_ = false;
    QLabel* text_ = nullptr;
    QPushButton* reconnect_ = nullptr;
    Task<> waiting_;
    int generation_ = 0;  // which wait may set the hint
};

}  // namespace tolvane
