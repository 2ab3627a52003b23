#pragma once
// The sidebar's list as a Qt item model: the four sections (canvases,
// devices, simulators, Android emulators) at the top, their rows under
// them. Each new set of rows changes a section in place, one insert,
// removal, move or change at a time, so the list keeps its selection and
// scroll position over rows that stayed, and a device that comes or goes
// touches its own row only.
#include <QtCore/QAbstractItemModel>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "approvals/HandoffCenter.h"
#include "devices/DeviceRecord.h"

namespace tolvane {

class DeviceCanvas;

class SidebarListModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    enum class Section { canvases, devices, simulators, emulators };
    static constexpr int sectionCount = 4;

    struct Entry {
        enum class Kind { canvas, noDevice, noMatches, device, job, showMore };
        Kind kind = Kind::device;
        std::string tag;  // the selection's text; unique within the list
        std::string title;
        std::optional<DeviceRecord> device;
        std::shared_ptr<DeviceCanvas> canvas;
        bool starting = false;
        std::optional<HandoffRequest> handoff;  // the device's first open one
        bool operator==(const Entry&) const = default;
        // The placeholders stand for nothing to choose: none of them shows
        // selected, the first launch's "No devices" row included.
        bool selectable() const { return kind != Kind::noMatches && kind != Kind::showMore && kind != Kind::noDevice; }
    };
    enum Role { tagRole = Qt::UserRole + 1 };

    explicit SidebarListModel(QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() && parent.internalId() ? 0 : 1;
    }
    QVariant data(const QModelIndex& index, int role) const override;
    // The list's one column, named like the list for a screen reader.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The widget that shows a row or a section's title: what a screen
    // reader hears of it is that widget's accessible name (for a section)
    // and description (the row's status, kind and OS).
    std::function<QWidget*(const QModelIndex&)> rowWidget;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QModelIndex sectionIndex(Section section) const;
    // The entry at an index of a row; none for a section's own index.
    const Entry* entry(const QModelIndex& index) const;
    const std::vector<Entry>& entries(Section section) const;
    // The index of the row with this tag; invalid when none has it.
    QModelIndex find(const std::string& tag) const;

    // Brings the section's rows in line with these.
    void apply(Section section, std::vector<Entry> entries);

  private:
    std::array<std::vector<Entry>, sectionCount> sections_;
};

}  // namespace tolvane
