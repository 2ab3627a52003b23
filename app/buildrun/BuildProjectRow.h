#pragma once
// One row of the Build tab's project list, drawn by this delegate from the
// row's roles: the project's icon, its name and when it was last opened,
// its folder, and a green mark when its app is installed on the device on
// show. The row's tooltip is the project's path; the mark's is the
// installed app's.
//
//   list->setItemDelegate(new BuildProjectRow(list));
#include <QtGui/QIcon>
#include <QtWidgets/QStyledItemDelegate>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "build/BuildProject.h"
#include "foundation/Clock.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

class BuildProjectRow : public QStyledItemDelegate {
    Q_OBJECT
  public:
    enum Role {
        nameRole = Qt::UserRole + 1,
        folderRole,
        dateRole,  // the relative time of the last opening, or empty
        pathRole,
        badgeHelpRole,  // empty: no mark
        headerRole,     // a section's title row
    };

    explicit BuildProjectRow(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    // The installed mark's help: "<name> [<version>] (<id>) is installed on
    // <device>", "… on the device" without a device name.
    static QString badgeHelp(const DeviceCtl::AppInfo& app, const std::optional<std::string>& deviceName);
    // "5 min. ago": how long ago, in abbreviated units.
    static QString relativeTime(Clock::WallTime when, Clock::WallTime now);

    // The project's icon, looked up once per key for the process ("android"
    // for every Android project, the path for an Xcode one).
    static QIcon projectIcon(const BuildProject& project);
    static std::string iconKey(const BuildProject& project);
    // The icon without the cache: Android Studio's own for an Android
    // project when one of `studioFolders` holds an installed Android Studio,
    // else the file manager's icon of the project's file or folder.
    static QIcon lookUpIcon(const BuildProject& project,
                            const std::vector<std::filesystem::path>& studioFolders);
    // Where Android Studio is unpacked on Linux: /opt and the home folder.
    static std::vector<std::filesystem::path> studioFolders();
    // The icon file of an Android Studio install folder, when there is one.
    static std::optional<std::filesystem::path> studioIcon(const std::filesystem::path& install);
    // Android Studio's launcher in the first install found, when there is one.
    static std::optional<std::filesystem::path> studioLauncher();

    // Where the installed mark lies in a row drawn in `rect`.
    static QRect badgeRect(const QRect& rect);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

}  // namespace tolvane
