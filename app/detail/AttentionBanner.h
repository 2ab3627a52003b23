#pragma once
// Why a device needs the user, over its mirror: the issue's symbol in
// orange, its title and hint. A device's own trouble without an issue reads
// as "Can't Connect to <name>" with what to try on that kind of device; the
// status message beneath it is written for whoever debugs the connection,
// so it waits under a "Details" toggle, readable and selectable once open.
// It follows the session's status and device. Its fix-it buttons come from
// the maker the app's shell sets (the inspector's issue actions, which this
// area cannot name).
//
//   auto* banner = new AttentionBanner(session, this);
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"

#include "common/MainQueueBridge.h"

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace tolvane {

class DeviceSession;

class AttentionBanner : public QWidget {
    Q_OBJECT
  public:
    explicit AttentionBanner(std::shared_ptr<DeviceSession> session, QWidget* parent = nullptr);

    // Makes the buttons that fix an issue of a device, at small size; none
    // (the default, and a maker answering none): the banner has no buttons.
    using IssueActionsMaker =
        std::function<QWidget*(const DeviceRecord&, const DeviceIssue&, QWidget* parent)>;
    static void setIssueActions(IssueActionsMaker maker);

    // The buttons shown now; none without a maker.
    QWidget* issueActions() const { return actions_; }

    // What it shows now: the issue's symbol, the title and the hint; the
    // technical detail (empty when there is none) and whether it is open.
    const std::string& symbol() const { return symbol_; }
    QString title() const;
    QString hint() const;
    QString detail() const;
    QToolButton* detailsToggle() const { return detailsToggle_; }
    bool showsDetail() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();

    std::shared_ptr<DeviceSession> session_;
    std::string symbol_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* hint_;
    QToolButton* detailsToggle_;
    QLabel* detail_;
    QHBoxLayout* row_ = nullptr;
    QWidget* actions_ = nullptr;
    // The device and issue the buttons were made for.
    std::optional<std::pair<std::string, DeviceIssue>> actionsFor_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
