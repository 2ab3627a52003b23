#pragma once
// The main window's trailing column: one tab about the selected device or
// the app (Settings, Info, Apps, Reports, Build & Run, Agent), chosen in a strip of
// symbols at its top. The choice lives in the setting "inspectorTab" only,
// so a write of it anywhere (the status popover's "Device Info", the MCP
// popover's "Agent Activity") switches the inspector at once. A tab that
// needs a device shows a short empty state while none is selected.
//
//   DevicePanel::setSettingsPane([](auto model, QWidget* parent) { return new DeviceSettingsPane(model,
//   parent); }); DevicePanel::watchDefaults(*model->defaults()); auto* inspector = new
//   DevicePanel(model, showInspector, columns);
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/MainQueueBridge.h"
#include "devicepanel/DevicePanelTab.h"

class QAbstractButton;
class QButtonGroup;
class QVBoxLayout;

namespace tolvane {

class AppModel;
class UserDefaults;
class VisibilitySwitch;

class DevicePanel : public QWidget {
    Q_OBJECT
  public:
    using PaneMaker = std::function<QWidget*(std::shared_ptr<AppModel> model, QWidget* parent)>;
    // The Settings tab's pane, which lives above the inspector: the shell
    // sets it once; without it the tab is blank.
    static void setSettingsPane(PaneMaker maker);

    // The store's change handler tells every inspector of a write of
    // "inspectorTab", from any window or thread. The shell installs it on
    // the app's defaults (the store has one handler, and nothing else
    // takes it).
    static void watchDefaults(UserDefaults& defaults);
    // What that handler does with each changed key.
    static void defaultChanged(const std::string& key);

    // `isPresented` is the host's shown/hidden switch of the column, which
    // choosing a tab sets; null: there is none to set.
    DevicePanel(std::shared_ptr<AppModel> model, VisibilitySwitch* isPresented,
                    QWidget* parent = nullptr);
    ~DevicePanel() override;

    // The tabs the strip offers, in its order.
    static std::vector<InspectorTab> stripTabs();
    // The tab shown: the stored one, read afresh.
    InspectorTab tab() const;
    // What the strip does when a tab is chosen: stores it and shows the
    // column.
    void choose(InspectorTab tab);

    // The view below the strip: the tab's pane or its empty state.
    QWidget* content() const { return content_; }
    bool showsEmptyState() const { return showsEmpty_; }
    QWidget* tabStrip() const { return strip_; }
    QAbstractButton* stripButton(InspectorTab tab) const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    bool deviceSelected() const;
    QWidget* makePane(InspectorTab tab);

    std::shared_ptr<AppModel> model_;
    QPointer<VisibilitySwitch> isPresented_;
    QWidget* strip_ = nullptr;
    QButtonGroup* buttons_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
    // What content_ was made for.
    std::optional<InspectorTab> contentTab_;
    bool showsEmpty_ = false;
    // The tab last seen, for the usage report of changes.
    InspectorTab seenTab_ = InspectorTab::info;
    ModelWatch watch_{this};
};

}  // namespace tolvane
