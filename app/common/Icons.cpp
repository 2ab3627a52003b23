#include "common/Icons.h"

#include <QtCore/QByteArray>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtSvg/QSvgRenderer>
#include <array>

namespace tolvane::Icons {

namespace {

struct SymbolRow {
    std::string_view symbol;
    std::string_view theme;  // freedesktop icon name
    std::string_view svg;    // our own drawing, 16 × 16, in currentColor
};

// Drawings for the symbols the desktop's theme may lack, and for every
// symbol when no theme is installed.
constexpr std::string_view copySVG =
    R"(<rect x="5" y="1.5" width="9" height="10" rx="1.5" fill="none" stroke="currentColor"/>)"
    R"(<path d="M3.5 4.5h-1a1 1 0 0 0-1 1v8a1 1 0 0 0 1 1h7a1 1 0 0 0 1-1v-1" fill="none" stroke="currentColor"/>)";
constexpr std::string_view checkSVG = R"(<path d="M3 8.5l3.2 3.2L13 4.5" fill="none" stroke="currentColor" stroke-width="1.6"/>)";
constexpr std::string_view warningSVG =
    R"(<path d="M8 1.5L15 14H1z" fill="currentColor"/><path d="M8 6v4M8 11.5v1" stroke="white" stroke-width="1.4"/>)";
constexpr std::string_view sidebarSVG =
    R"(<rect x="1.5" y="2.5" width="13" height="11" rx="1.5" fill="none" stroke="currentColor"/>)"
    R"(<path d="M10 2.5v11" stroke="currentColor"/>)";
constexpr std::string_view downloadSVG =
    R"(<circle cx="8" cy="8" r="7" fill="currentColor"/><path d="M8 4v6M5 7.5L8 10.5 11 7.5" fill="none" stroke="white" stroke-width="1.5"/>)";
constexpr std::string_view windowSVG =
    R"(<rect x="1.5" y="1.5" width="10" height="8" rx="1" fill="none" stroke="currentColor"/>)"
    R"(<rect x="5.5" y="6.5" width="9" height="8" rx="1" fill="currentColor"/>)";
constexpr std::string_view eyeSlashSVG =
    R"(<path d="M1 8s2.5-4.5 7-4.5S15 8 15 8s-2.5 4.5-7 4.5S1 8 1 8z" fill="none" stroke="currentColor"/>)"
    R"(<circle cx="8" cy="8" r="2" fill="currentColor"/><path d="M2 14L14 2" stroke="currentColor" stroke-width="1.4"/>)";
constexpr std::string_view cableSlashSVG =
    R"(<path d="M6 1v4M10 1v4M4.5 5h7v3a3.5 3.5 0 0 1-7 0zM8 11.5V15" fill="none" stroke="currentColor"/>)"
    R"(<path d="M2 14L14 2" stroke="currentColor" stroke-width="1.4"/>)";
constexpr std::string_view screenPersonSVG =
    R"(<rect x="1.5" y="2.5" width="13" height="9" rx="1" fill="none" stroke="currentColor"/>)"
    R"(<circle cx="8" cy="6" r="1.6" fill="currentColor"/><path d="M5 10.5a3 3 0 0 1 6 0z" fill="currentColor"/>)"
    R"(<path d="M5 14h6" stroke="currentColor"/>)";

constexpr std::string_view powerSVG =
    R"(<path d="M8 1.5v6" stroke="currentColor" stroke-width="1.5"/>)"
    R"(<path d="M4.5 4a5 5 0 1 0 7 0" fill="none" stroke="currentColor" stroke-width="1.5"/>)";
constexpr std::string_view reloadSVG =
    R"(<path d="M13 8a5 5 0 1 1-1.5-3.5" fill="none" stroke="currentColor" stroke-width="1.5"/>)"
    R"(<path d="M12.5 1.5v3.5H9" fill="none" stroke="currentColor" stroke-width="1.5"/>)";
constexpr std::string_view playCircleSVG =
    R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><path d="M6.5 5v6l5-3z" fill="currentColor"/>)";
constexpr std::string_view stopCircleSVG =
    R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/>)"
    R"(<rect x="5.5" y="5.5" width="5" height="5" fill="currentColor"/>)";
constexpr std::string_view phoneSlashSVG =
    R"(<rect x="4.5" y="1.5" width="7" height="13" rx="1.5" fill="none" stroke="currentColor"/>)"
    R"(<path d="M2 14L14 2" stroke="currentColor" stroke-width="1.4"/>)";
constexpr std::string_view tabletSlashSVG =
    R"(<rect x="2.5" y="1.5" width="11" height="13" rx="1.5" fill="none" stroke="currentColor"/>)"
    R"(<path d="M2 14L14 2" stroke="currentColor" stroke-width="1.4"/>)";
constexpr std::string_view wifiSVG =
    R"(<path d="M1.5 6a9 9 0 0 1 13 0M4 8.7a5.5 5.5 0 0 1 8 0M6.4 11.3a2.2 2.2 0 0 1 3.2 0" fill="none" )"
    R"(stroke="currentColor" stroke-width="1.4"/><circle cx="8" cy="13.3" r="1" fill="currentColor"/>)";

constexpr SymbolRow symbolTable[] = {
    {"doc.on.doc", "edit-copy", copySVG},
    {"checkmark", "object-select", checkSVG},
    {"exclamationmark.triangle.fill", "dialog-warning", warningSVG},
    {"sidebar.trailing", "view-right-pane", sidebarSVG},
    {"arrow.down.circle.fill", "system-software-update", downloadSVG},
    {"macwindow.on.rectangle", "window-duplicate", windowSVG},
    {"power", "system-shutdown", powerSVG},
    {"arrow.clockwise", "view-refresh", reloadSVG},
    {"play.circle", "media-playback-start", playCircleSVG},
    {"stop.circle", "media-playback-stop", stopCircleSVG},
    {"iphone.slash", "", phoneSlashSVG},
    {"ipad.gen2.slash", "", tabletSlashSVG},
    {"wifi", "network-wireless", wifiSVG},
    {"eye.slash", "view-hidden", eyeSlashSVG},
    {"cable.connector.slash", "network-wired-disconnected", cableSlashSVG},
    {"rectangle.inset.filled.and.person.filled", "video-display", screenPersonSVG},
};

const SymbolRow* row(std::string_view symbol) {
    for (const auto& row : symbolTable)
        if (row.symbol == symbol) return &row;
    return nullptr;
}

QIcon drawn(std::string_view svg, const QColor& tint) {
    QByteArray text = QByteArrayLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" color=")");
    text += tint.name(QColor::HexRgb).toLatin1();
    text += "\">";
    text += QByteArray(svg.data(), static_cast<qsizetype>(svg.size()));
    text += "</svg>";
    QSvgRenderer renderer(text);
    QIcon icon;
    for (int side : {16, 32, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

std::string_view themeName(std::string_view symbol) {
    const auto* found = row(symbol);
    return found ? found->theme : std::string_view{};
}

bool known(std::string_view symbol) { return row(symbol) != nullptr; }

QIcon symbol(std::string_view name) {
    const auto* found = row(name);
    if (!found) return {};
    const QString theme = QString::fromUtf8(found->theme.data(), static_cast<qsizetype>(found->theme.size()));
    if (QIcon::hasThemeIcon(theme)) return QIcon::fromTheme(theme);
    return drawn(found->svg, QColor(0x55, 0x55, 0x55));
}

QIcon symbol(std::string_view name, const QColor& tint) {
    const auto* found = row(name);
    if (!found) return {};
    return drawn(found->svg, tint);
}

}  // namespace tolvane::Icons
