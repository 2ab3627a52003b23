#include "buildrun/BuildProjectRow.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QHelpEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileIconProvider>
#include <QtWidgets/QToolTip>
#include <map>

#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr int rowIconSide = 28;
constexpr int rowGap = 8;
constexpr int rowPadding = 2;

// Main thread only, like the rows that read it.
std::map<std::string, QIcon>& projectIconCache() {
    static std::map<std::string, QIcon> cache;
    return cache;
}

}  // namespace

QString BuildProjectRow::badgeHelp(const DeviceCtl::AppInfo& app,
                                   const std::optional<std::string>& deviceName) {
    QString name = OutsideText::quoted(app.name);
    if (app.version) name += QLatin1Char(' ') + OutsideText::quoted(*app.version);
    const QString id = OutsideText::quoted(app.bundleID);
    if (deviceName)
        //: Build tab: the mark of a project whose app is on the device (app, identifier, device)
        return tr("%1 (%2) is installed on %3").arg(name, id, OutsideText::quoted(*deviceName));
    //: Build tab: the mark of a project whose app is on the device (app, identifier)
    return tr("%1 (%2) is installed on the device").arg(name, id);
}

QString BuildProjectRow::relativeTime(Clock::WallTime when, Clock::WallTime now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - when).count();
    const bool future = seconds < 0;
    const long long span = future ? -seconds : seconds;
    QString amount;
    if (span < 60)
        amount = tr("%1 sec.").arg(span);
    else if (span < 3600)
        amount = tr("%1 min.").arg(span / 60);
    else if (span < 86400)
        amount = tr("%1 hr.").arg(span / 3600);
    else if (span < 7 * 86400)
        amount = span / 86400 == 1 ? tr("1 day") : tr("%1 days").arg(span / 86400);
    else if (span < 30 * 86400)
        amount = tr("%1 wk.").arg(span / (7 * 86400));
    else if (span < 365 * 86400)
        amount = tr("%1 mo.").arg(span / (30 * 86400));
    else
        amount = tr("%1 yr.").arg(span / (365 * 86400));
    //: Build tab: when a project was last opened ("5 min. ago")
    return future ? tr("in %1").arg(amount) : tr("%1 ago").arg(amount);
}

std::string BuildProjectRow::iconKey(const BuildProject& project) {
    return project.kind == BuildProject::Kind::android ? std::string("android") : project.path;
}

std::vector<fs::path> BuildProjectRow::studioFolders() {
    const fs::path home = QDir::homePath().toStdString();
    return {fs::path("/opt/android-studio"), home / "android-studio", fs::path("/opt/android-studio-preview"),
            home / "android-studio-preview"};
}

std::optional<fs::path> BuildProjectRow::studioIcon(const fs::path& install) {
    std::error_code error;
    if (!fs::is_regular_file(install / "bin" / "studio.sh", error)) return std::nullopt;
    for (const char* name : {"studio.svg", "studio.png"}) {
        const auto file = install / "bin" / name;
        if (fs::is_regular_file(file, error)) return file;
    }
    return std::nullopt;
}

std::optional<fs::path> BuildProjectRow::studioLauncher() {
    std::error_code error;
    for (const auto& folder : studioFolders())
        if (fs::is_regular_file(folder / "bin" / "studio.sh", error)) return folder / "bin" / "studio.sh";
    return std::nullopt;
}

QIcon BuildProjectRow::lookUpIcon(const BuildProject& project, const std::vector<fs::path>& studioFolders) {
    if (project.kind == BuildProject::Kind::android)
        for (const auto& folder : studioFolders)
            if (const auto icon = studioIcon(folder)) {
                QIcon studio(QString::fromStdString(icon->string()));
                if (!studio.isNull()) return studio;
            }
    QFileIconProvider provider;
    QIcon icon = provider.icon(QFileInfo(QString::fromStdString(project.path)));
    if (icon.isNull() || icon.pixmap(rowIconSide).isNull())
        icon = Icons::symbol("hammer", Theme::color(Theme::Color::secondary));
    return icon;
}

QIcon BuildProjectRow::projectIcon(const BuildProject& project) {
    auto& cache = projectIconCache();
    const auto key = iconKey(project);
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    const QIcon icon = lookUpIcon(project, studioFolders());
    cache.emplace(key, icon);
    return icon;
}

QRect BuildProjectRow::badgeRect(const QRect& rect) {
    const int side = 14;
    const int bottomLine = rect.top() + rect.height() / 2;
    return {rect.right() - 6 - side, bottomLine + (rect.height() / 2 - side) / 2, side, side};
}

QSize BuildProjectRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (index.data(headerRole).toBool()) {
        const QFontMetrics metrics(Theme::font(Theme::TextStyle::headline));
        return {option.rect.width(), metrics.height() + 8};
    }
    const QFontMetrics body(Theme::font(Theme::TextStyle::body));
    const QFontMetrics caption(Theme::font(Theme::TextStyle::caption));
    const int text = body.height() + 1 + caption.height();
    return {option.rect.width(), std::max(rowIconSide, text) + 2 * rowPadding + 4};
}

void BuildProjectRow::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    painter->save();
    if (index.data(headerRole).toBool()) {
        painter->setFont(Theme::font(Theme::TextStyle::headline));
        painter->setPen(Theme::color(Theme::Color::secondary));
        painter->drawText(option.rect.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    QApplication::style()->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, option.widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QRect rect = option.rect.adjusted(8, rowPadding, -6, -rowPadding);
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    const QRect iconRect(rect.left(), rect.top() + (rect.height() - rowIconSide) / 2, rowIconSide,
                         rowIconSide);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    icon.paint(painter, iconRect);

    const int textLeft = iconRect.right() + 1 + rowGap;
    const QRect textRect(textLeft, rect.top(), rect.right() - textLeft, rect.height());
    const QFont body = Theme::font(Theme::TextStyle::body);
    const QFont caption = Theme::font(Theme::TextStyle::caption);
    const QFontMetrics bodyMetrics(body), captionMetrics(caption);
    const int top =
        textRect.top() + (textRect.height() - (bodyMetrics.height() + 1 + captionMetrics.height())) / 2;
    const QRect firstLine(textRect.left(), top, textRect.width(), bodyMetrics.height());
    const QRect secondLine(textRect.left(), firstLine.bottom() + 2, textRect.width(),
                           captionMetrics.height());
    const QColor primary =
        selected ? option.palette.color(QPalette::HighlightedText) : Theme::color(Theme::Color::primary);

    // First line: the name, and on the right how long ago it was opened.
    const QString date = index.data(dateRole).toString();
    int dateWidth = 0;
    if (!date.isEmpty()) {
        dateWidth = captionMetrics.horizontalAdvance(date);
        painter->setFont(caption);
        painter->setPen(selected ? primary : Theme::color(Theme::Color::tertiary));
        painter->drawText(firstLine, Qt::AlignRight | Qt::AlignVCenter, date);
    }
    painter->setFont(body);
    painter->setPen(primary);
    const int nameWidth = firstLine.width() - (dateWidth ? dateWidth + 4 : 0);
    painter->drawText(QRect(firstLine.left(), firstLine.top(), nameWidth, firstLine.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      bodyMetrics.elidedText(index.data(nameRole).toString(), Qt::ElideRight, nameWidth));

    // Second line: the folder, shortened at its start, and the installed mark.
    const bool installed = !index.data(badgeHelpRole).toString().isEmpty();
    const int folderWidth = secondLine.width() - (installed ? 14 + 4 : 0);
    painter->setFont(caption);
    painter->setPen(selected ? primary : Theme::color(Theme::Color::secondary));
    painter->drawText(
        QRect(secondLine.left(), secondLine.top(), folderWidth, secondLine.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        captionMetrics.elidedText(index.data(folderRole).toString(), Qt::ElideLeft, folderWidth));
    if (installed)
        Icons::symbol("checkmark.circle.fill", Theme::color(Theme::Color::green))
            .paint(painter,
                   QRect(secondLine.right() - 13, secondLine.top() + (secondLine.height() - 14) / 2, 14, 14));
    painter->restore();
}

bool BuildProjectRow::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event && view && index.isValid() && !index.data(headerRole).toBool()) {
        const QString badge = index.data(badgeHelpRole).toString();
        const QRect mark = badgeRect(option.rect).adjusted(-4, -4, 4, 4);
        QToolTip::showText(event->globalPos(),
                           // The app, the device and the path name themselves: shown as text.
                           OutsideText::toolTip(!badge.isEmpty() && mark.contains(event->pos())
                                                    ? badge
                                                    : index.data(pathRole).toString()),
                           view->viewport(), option.rect);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace tolvane
