#pragma once
// The main window's sidebar: canvases, real devices, simulators and Android
// emulators, each kind in a section that opens and closes (and remembers
// it), narrowed by the filter field at the foot beside the bug-report
// button. The selection is the app model's: choosing a device row selects
// the device there, choosing a canvas row shows the canvas, and a selection
// made elsewhere shows here.
#include <QtWidgets/QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/MainQueueBridge.h"
#include "common/OpenWindowAction.h"
#include "sidebar/SidebarListModel.h"
#include "sidebar/SidebarMenus.h"
#include "sidebar/SidebarSections.h"

class QHBoxLayout;
class QLineEdit;
class QMenu;
class QToolButton;
class QTreeView;

namespace tolvane {

class AppModel;
class FilterField;
class SidebarConfirmations;
class SidebarSectionHeader;

class SidebarView : public QWidget {
    Q_OBJECT
  public:
    using Section = SidebarListModel::Section;

    // Persisted: the show-all choices and each section's open state.
    static constexpr const char* showsAllSimulatorsKey = "showsAllSimulators";
    static constexpr const char* showsAllEmulatorsKey = "showsAllEmulators";
    static const char* expandedKey(Section section);

    explicit SidebarView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    FilterField* filter() const { return filter_; }
    QLineEdit* filterField() const;
    QTreeView* list() const { return list_; }
    SidebarListModel* rows() const { return rows_; }
    QToolButton* bugReportButton() const { return bugReport_; }
    SidebarSectionHeader* header(Section section) const {
        return headers_[static_cast<std::size_t>(section)];
    }
    // The widget that draws a row, by its tag.
    QWidget* rowWidget(const std::string& tag) const;
    // What the list shows now.
    const SidebarSections::Lists& lists() const { return lists_; }
    std::string query() const;
    // Puts the keyboard focus into the filter field.
    void focusFilter();

    // The list's selection, as a tag, and choosing a row by its tag.
    std::string selectionTag() const;
    void choose(const std::optional<std::string>& tag);
    // Opening or closing a section writes its remembered state.
    void setExpanded(Section section, bool expanded);
    bool isExpanded(Section section) const;
    void setShowsAll(Section section, bool showsAll);

    // Canvas renaming: at most one row at a time.
    void renameCanvas(const std::string& id);
    const std::optional<std::string>& renamingCanvas() const { return renamingCanvas_; }

    // How the rows' menus open windows (a device's own, the settings).
    void setOpenWindow(OpenWindowAction openWindow) { openWindow_ = std::move(openWindow); }
    // The context menu of the row with this tag; none for a row without one.
    QMenu* rowMenu(const std::string& tag);
    SidebarConfirmations* confirmations() const { return confirmations_; }

  private:
    // The view's parts and what they hear, in the order they are made.
    void buildList();
    QHBoxLayout* buildFilterBar();
    void buildSectionHeaders();
    void connectList();
    void watchModel();
    bool flag(const char* key, bool fallback) const;
    void refresh();
    void syncWidgets();
    void syncWidget(const QModelIndex& index);
    void showSelection();
    std::vector<std::string> canvasNames(const DeviceCanvas& canvas) const;

    std::shared_ptr<AppModel> model_;
    SidebarListModel* rows_ = nullptr;
    QTreeView* list_ = nullptr;
    FilterField* filter_ = nullptr;
    QToolButton* bugReport_ = nullptr;
    std::array<SidebarSectionHeader*, SidebarListModel::sectionCount> headers_{};
    SidebarSections::Lists lists_;
    std::optional<std::string> renamingCanvas_;
    SidebarPrompts prompts();

    SidebarConfirmations* confirmations_ = nullptr;
    OpenWindowAction openWindow_;
    bool showingSelection_ = false;
    bool refreshing_ = false;
    bool creatorWatched_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
