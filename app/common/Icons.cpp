#include "common/Icons.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtGui/QGuiApplication>
#include <QtGui/QIconEngine>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtGui/QPixmap>
#include <QtSvg/QSvgRenderer>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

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
// The device window's control bar.
constexpr std::string_view chevronBackwardSVG = R"(<path d="M10 2.5L4.5 8l5.5 5.5" fill="none" stroke="currentColor" stroke-width="1.6"/>)";
constexpr std::string_view houseSVG = R"(<path d="M2 8L8 2.5 14 8M3.8 6.5V14h3v-4h2.4v4h3V6.5" fill="none" stroke="currentColor"/>)";
constexpr std::string_view squareStackThreeUpSVG = R"(<rect x="3" y="7" width="10" height="7" rx="1" fill="none" stroke="currentColor"/><path d="M4.5 5h7M6 3h4" stroke="currentColor"/>)";
constexpr std::string_view squareOnSquareSVG = R"(<rect x="1.5" y="5" width="9" height="9" rx="1" fill="none" stroke="currentColor"/><path d="M5.5 3V2.5a1 1 0 0 1 1-1h7a1 1 0 0 1 1 1v7a1 1 0 0 1-1 1H13" fill="none" stroke="currentColor"/>)";
constexpr std::string_view cameraViewfinderSVG = R"(<path d="M1.5 5V2.5a1 1 0 0 1 1-1H5M11 1.5h2.5a1 1 0 0 1 1 1V5M14.5 11v2.5a1 1 0 0 1-1 1H11M5 14.5H2.5a1 1 0 0 1-1-1V11" fill="none" stroke="currentColor"/><circle cx="8" cy="8" r="2.5" fill="none" stroke="currentColor"/>)";
constexpr std::string_view recordCircleSVG = R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><circle cx="8" cy="8" r="3.5" fill="currentColor"/>)";
constexpr std::string_view stopCircleFillSVG = R"(<circle cx="8" cy="8" r="7" fill="currentColor"/><rect x="5.5" y="5.5" width="5" height="5" fill="white"/>)";
constexpr std::string_view rotateLeftSVG = R"(<path d="M3 6.5A5.5 5.5 0 1 1 3.5 11" fill="none" stroke="currentColor"/><path d="M1 4l2 3 3-2" fill="none" stroke="currentColor"/>)";
constexpr std::string_view rotateRightSVG = R"(<path d="M13 6.5A5.5 5.5 0 1 0 12.5 11" fill="none" stroke="currentColor"/><path d="M15 4l-2 3-3-2" fill="none" stroke="currentColor"/>)";
constexpr std::string_view ellipsisSVG = R"(<circle cx="3" cy="8" r="1.4" fill="currentColor"/><circle cx="8" cy="8" r="1.4" fill="currentColor"/><circle cx="13" cy="8" r="1.4" fill="currentColor"/>)";
constexpr std::string_view sparklesSVG = R"(<path d="M6 1.5l1.3 3.7L11 6.5 7.3 7.8 6 11.5 4.7 7.8 1 6.5l3.7-1.3zM12 9.5l.7 1.8 1.8.7-1.8.7-.7 1.8-.7-1.8-1.8-.7 1.8-.7z" fill="currentColor"/>)";
constexpr std::string_view handRaisedSlashSVG = R"(<path d="M5 14V6M7.5 13V3.5M10 13V4.5M12.5 13V7" fill="none" stroke="currentColor" stroke-width="1.4"/><path d="M2 14L14 2" stroke="currentColor" stroke-width="1.4"/>)";
constexpr std::string_view wifiExclamationmarkSVG = R"(<path d="M1.5 6a9.5 9.5 0 0 1 11 0M4 8.7a6 6 0 0 1 6 0" fill="none" stroke="currentColor"/><path d="M13.5 8v4M13.5 13.5v1" stroke="currentColor" stroke-width="1.4"/><circle cx="7" cy="12" r="1.2" fill="currentColor"/>)";
constexpr std::string_view infoCircleFillSVG = R"(<circle cx="8" cy="8" r="7" fill="currentColor"/><path d="M8 7v5M8 4v1.4" stroke="white" stroke-width="1.6"/>)";
constexpr std::string_view iphoneDuoOpenLandscapeSVG = R"(<rect x="1.5" y="3.5" width="13" height="9" rx="1.5" fill="none" stroke="currentColor"/><path d="M8 3.5v9" stroke="currentColor"/>)";
constexpr std::string_view iphoneDuoOpenPartialLandscapeSVG = R"(<path d="M8 4L2 2.5v10L8 14l6-1.5v-10z" fill="none" stroke="currentColor"/><path d="M8 4v10" stroke="currentColor"/>)";
constexpr std::string_view iphoneDuoSVG = R"(<rect x="4.5" y="1.5" width="7" height="13" rx="1.5" fill="none" stroke="currentColor"/><path d="M7 12.5h2" stroke="currentColor"/>)";
constexpr std::string_view chevronUpSVG = R"(<path d="M2.5 10.5L8 5l5.5 5.5" fill="none" stroke="currentColor" stroke-width="1.6"/>)";
constexpr std::string_view chevronDownSVG = R"(<path d="M2.5 5.5L8 11l5.5-5.5" fill="none" stroke="currentColor" stroke-width="1.6"/>)";
constexpr std::string_view chevronLeftSVG = R"(<path d="M10 2.5L4.5 8l5.5 5.5" fill="none" stroke="currentColor" stroke-width="1.6"/>)";
constexpr std::string_view chevronRightSVG = R"(<path d="M6 2.5L11.5 8 6 13.5" fill="none" stroke="currentColor" stroke-width="1.6"/>)";
constexpr std::string_view circleCircleSVG = R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><circle cx="8" cy="8" r="3" fill="none" stroke="currentColor"/>)";
constexpr std::string_view chevronBackwardCircleSVG = R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><path d="M9.5 5L6.5 8l3 3" fill="none" stroke="currentColor"/>)";
constexpr std::string_view playpauseSVG = R"(<path d="M2 3.5v9l6-4.5z" fill="currentColor"/><path d="M10.5 3.5v9M13.5 3.5v9" stroke="currentColor" stroke-width="1.6"/>)";
constexpr std::string_view squareStackSVG = R"(<rect x="2.5" y="5.5" width="11" height="8" rx="1" fill="none" stroke="currentColor"/><path d="M4 3.5h8" stroke="currentColor"/>)";
constexpr std::string_view switch2SVG = R"(<rect x="1.5" y="2.5" width="13" height="4.5" rx="2.25" fill="none" stroke="currentColor"/><circle cx="4" cy="4.75" r="1.3" fill="currentColor"/><rect x="1.5" y="9" width="13" height="4.5" rx="2.25" fill="none" stroke="currentColor"/><circle cx="12" cy="11.25" r="1.3" fill="currentColor"/>)";
constexpr std::string_view digitalcrownHorizontalPressSVG = R"(<rect x="2" y="5" width="12" height="6" rx="1.5" fill="none" stroke="currentColor"/><path d="M5 5V3M8 5V3M11 5V3" stroke="currentColor"/>)";
constexpr std::string_view bellBadgeSVG = R"(<path d="M3.5 11.5h9l-1.3-1.6V7a3.2 3.2 0 0 0-6.4 0v2.9zM6.8 13.5h2.4" fill="none" stroke="currentColor"/><circle cx="12.5" cy="3.5" r="2" fill="currentColor"/>)";
constexpr std::string_view speakerPlusSVG = R"(<path d="M2 6h2.5L8 3v10L4.5 10H2z" fill="none" stroke="currentColor"/><path d="M10.5 8h4M12.5 6v4" stroke="currentColor"/>)";
constexpr std::string_view speakerMinusSVG = R"(<path d="M2 6h2.5L8 3v10L4.5 10H2z" fill="none" stroke="currentColor"/><path d="M10.5 8h4" stroke="currentColor"/>)";
constexpr std::string_view speakerSlashSVG = R"(<path d="M2 6h2.5L8 3v10L4.5 10H2z" fill="none" stroke="currentColor"/><path d="M2 14L14 2" stroke="currentColor" stroke-width="1.4"/>)";
constexpr std::string_view micSVG = R"(<rect x="5.5" y="1.5" width="5" height="8" rx="2.5" fill="none" stroke="currentColor"/><path d="M3.5 7.5a4.5 4.5 0 0 0 9 0M8 12v2.5" fill="none" stroke="currentColor"/>)";
constexpr std::string_view magnifyingglassSVG = R"(<circle cx="6.5" cy="6.5" r="4.5" fill="none" stroke="currentColor"/><path d="M10 10l4.5 4.5" stroke="currentColor" stroke-width="1.6"/>)";
constexpr std::string_view digitalcrownArrowCounterclockwiseSVG = R"(<rect x="5" y="4" width="6" height="8" rx="1.5" fill="none" stroke="currentColor"/><path d="M2 6l1.5-2.5L5 6" fill="none" stroke="currentColor"/>)";
constexpr std::string_view digitalcrownArrowClockwiseSVG = R"(<rect x="5" y="4" width="6" height="8" rx="1.5" fill="none" stroke="currentColor"/><path d="M11 10l1.5 2.5L14 10" fill="none" stroke="currentColor"/>)";
constexpr std::string_view lockSVG = R"(<rect x="3" y="7" width="10" height="7.5" rx="1.2" fill="none" stroke="currentColor"/><path d="M5 7V5a3 3 0 0 1 6 0v2" fill="none" stroke="currentColor"/>)";
constexpr std::string_view iphoneRadiowavesLeftAndRightSVG = R"(<rect x="5.5" y="2.5" width="5" height="11" rx="1" fill="none" stroke="currentColor"/><path d="M3 5a5 5 0 0 0 0 6M13 5a5 5 0 0 1 0 6" fill="none" stroke="currentColor"/>)";
constexpr std::string_view safariSVG = R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><path d="M10.8 5.2L9 9 5.2 10.8 7 7z" fill="currentColor"/>)";
constexpr std::string_view keyboardSVG =
    R"(<rect x="1" y="4" width="14" height="8" rx="1.5" fill="none" stroke="currentColor"/>)"
    R"(<path d="M3.5 6.5h1M6 6.5h1M8.5 6.5h1M11 6.5h1.5M5 9.5h6" stroke="currentColor" stroke-width="1.2"/>)";
constexpr std::string_view zoomInSVG =
    R"(<circle cx="6.5" cy="6.5" r="5" fill="none" stroke="currentColor" stroke-width="1.3"/>)"
    R"(<path d="M10.2 10.2L15 15" stroke="currentColor" stroke-width="1.8"/>)"
    R"(<path d="M4 6.5h5M6.5 4v5" stroke="currentColor" stroke-width="1.3"/>)";
constexpr std::string_view actualSizeSVG =
    R"(<circle cx="6.5" cy="6.5" r="5" fill="none" stroke="currentColor" stroke-width="1.3"/>)"
    R"(<path d="M10.2 10.2L15 15" stroke="currentColor" stroke-width="1.8"/>)"
    R"(<path d="M5.5 5l1.5-1v5.5" fill="none" stroke="currentColor" stroke-width="1.2"/>)";
constexpr std::string_view zoomFitSVG =
    R"(<circle cx="6.5" cy="6.5" r="5" fill="none" stroke="currentColor" stroke-width="1.3"/>)"
    R"(<path d="M10.2 10.2L15 15" stroke="currentColor" stroke-width="1.8"/>)"
    R"(<path d="M4.5 8.5l4-4M4.5 6.5v2h2M8.5 6.5v-2h-2" fill="none" stroke="currentColor" stroke-width="1.1"/>)";
constexpr std::string_view zoomOutSVG =
    R"(<circle cx="6.5" cy="6.5" r="5" fill="none" stroke="currentColor" stroke-width="1.3"/>)"
    R"(<path d="M10.2 10.2L15 15" stroke="currentColor" stroke-width="1.8"/>)"
    R"(<path d="M4 6.5h5" stroke="currentColor" stroke-width="1.3"/>)";
constexpr std::string_view cameraSVG =
    R"(<path d="M1 5a1 1 0 0 1 1-1h2.5l1.5-2h4l1.5 2H14a1 1 0 0 1 1 1v8a1 1 0 0 1-1 1H2a1 1 0 0 1-1-1z" fill="currentColor"/>)"
    R"(<circle cx="8" cy="8.5" r="2.6" fill="white"/>)";
constexpr std::string_view chevronSVG =
    R"(<path d="M6 3l5 5-5 5" fill="none" stroke="currentColor" stroke-width="2"/>)";

// Marks of downloads and of the new-emulator sheet.
constexpr std::string_view circleSVG = R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/>)";
constexpr std::string_view circleDottedSVG =
    R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" stroke-dasharray="1.5 2"/>)";
constexpr std::string_view xmarkCircleFillSVG =
    R"(<circle cx="8" cy="8" r="7" fill="currentColor"/><path d="M5.5 5.5l5 5M10.5 5.5l-5 5" stroke="white" stroke-width="1.5"/>)";
constexpr std::string_view xmarkCircleSVG =
    R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><path d="M5.5 5.5l5 5M10.5 5.5l-5 5" stroke="currentColor" stroke-width="1.3"/>)";
constexpr std::string_view checkCircleFillSVG =
    R"(<circle cx="8" cy="8" r="7" fill="currentColor"/><path d="M4.8 8.3l2.2 2.2 4.2-4.6" fill="none" stroke="white" stroke-width="1.5"/>)";
constexpr std::string_view checkCircleSVG =
    R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><path d="M4.8 8.3l2.2 2.2 4.2-4.6" fill="none" stroke="currentColor" stroke-width="1.4"/>)";
constexpr std::string_view pauseCircleSVG =
    R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><path d="M6.5 5v6M9.5 5v6" stroke="currentColor" stroke-width="1.5"/>)";
constexpr std::string_view downCircleSVG =
    R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><path d="M8 4.5v6M5.5 8.2L8 10.7l2.5-2.5" fill="none" stroke="currentColor" stroke-width="1.4"/>)";
constexpr std::string_view retryCircleSVG =
    R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><path d="M11 8a3 3 0 1 1-1-2.2M10.5 4v2.2H8.3" fill="none" stroke="currentColor" stroke-width="1.3"/>)";
constexpr std::string_view wifiWarningSVG =
    R"(<path d="M1 6a8.5 8.5 0 0 1 10-1.6M3.5 8.7a5 5 0 0 1 5.5-1" fill="none" stroke="currentColor" stroke-width="1.4"/>)"
    R"(<path d="M13 5v5M13 12v1.5" stroke="currentColor" stroke-width="1.6"/><circle cx="6.5" cy="12.5" r="1" fill="currentColor"/>)";
constexpr std::string_view driveWarningSVG =
    R"(<rect x="1.5" y="4.5" width="10" height="7" rx="1.5" fill="none" stroke="currentColor"/><circle cx="4" cy="9" r=".8" fill="currentColor"/>)"
    R"(<path d="M14 3v6M14 11v1.5" stroke="currentColor" stroke-width="1.6"/>)";
constexpr std::string_view triangleSVG =
    R"(<path d="M8 1.8L14.5 13.5h-13z" fill="none" stroke="currentColor"/><path d="M8 6v4M8 11.3v1" stroke="currentColor" stroke-width="1.3"/>)";
constexpr std::string_view arrowDownSVG =
    R"(<path d="M8 2v11M3.5 8.5L8 13l4.5-4.5" fill="none" stroke="currentColor" stroke-width="1.8"/>)";
constexpr std::string_view infoCircleSVG =
    R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><path d="M8 7v4.5M8 4.3v1.4" stroke="currentColor" stroke-width="1.5"/>)";

// The sidebar's rows: devices by kind, links, the filter and canvases.
constexpr std::string_view iphoneSVG =
    R"(<rect x="4.5" y="1" width="7" height="14" rx="1.8" fill="none" stroke="currentColor"/><path d="M7 2.8h2" stroke="currentColor"/>)";
constexpr std::string_view ipadSVG =
    R"(<rect x="2.5" y="1" width="11" height="14" rx="1.5" fill="none" stroke="currentColor"/><circle cx="8" cy="2.6" r=".5" fill="currentColor"/>)";
constexpr std::string_view applewatchSVG =
    R"(<rect x="4" y="4" width="8" height="8" rx="2.2" fill="none" stroke="currentColor"/><path d="M6 4V1.5h4V4M6 12v2.5h4V12" fill="none" stroke="currentColor"/>)";
constexpr std::string_view appletvSVG =
    R"(<rect x="1" y="5" width="14" height="7" rx="1.5" fill="none" stroke="currentColor"/><path d="M6 14h4" stroke="currentColor"/>)";
constexpr std::string_view tvSVG =
    R"(<rect x="1" y="2" width="14" height="10" rx="1" fill="none" stroke="currentColor"/><path d="M5 14.5h6" stroke="currentColor"/>)";
constexpr std::string_view visionproSVG =
    R"(<path d="M2 5.5h12a1 1 0 0 1 1 1v3a2.5 2.5 0 0 1-2.5 2.5H10L8 10.5 6 12H3.5A2.5 2.5 0 0 1 1 9.5v-3a1 1 0 0 1 1-1z" fill="none" stroke="currentColor"/>)";
constexpr std::string_view smartphoneSVG =
    R"(<rect x="4.5" y="1" width="7" height="14" rx="1" fill="none" stroke="currentColor"/><circle cx="8" cy="2.8" r=".6" fill="currentColor"/>)";
constexpr std::string_view cableSVG =
    R"(<path d="M6 1v4M10 1v4M4.5 5h7v3a3.5 3.5 0 0 1-7 0zM8 11.5V15" fill="none" stroke="currentColor"/>)";
constexpr std::string_view filterLinesSVG =
    R"(<path d="M2 4h12M4.5 8h7M7 12h2" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)";
constexpr std::string_view canvasGroupSVG =
    R"(<rect x="1" y="3" width="5" height="10" rx="1" fill="none" stroke="currentColor"/><rect x="7" y="3" width="8" height="4.5" rx="1" fill="none" stroke="currentColor"/><rect x="7" y="8.5" width="8" height="4.5" rx="1" fill="none" stroke="currentColor"/>)";
constexpr std::string_view lockFillSVG =
    R"(<path d="M5 7V5a3 3 0 0 1 6 0v2" fill="none" stroke="currentColor" stroke-width="1.4"/><rect x="3.5" y="7" width="9" height="7.5" rx="1.5" fill="currentColor"/>)";
constexpr std::string_view hourglassSVG =
    R"(<path d="M4 1.5h8M4 14.5h8M5 1.5c0 4 6 4.5 6 6.5s-6 2.5-6 6.5M11 1.5c0 4-6 4.5-6 6.5s6 2.5 6 6.5" fill="none" stroke="currentColor"/>)";
constexpr std::string_view ladybugSVG =
    R"(<ellipse cx="8" cy="9.5" rx="5" ry="5.5" fill="none" stroke="currentColor"/><path d="M8 4v11M5.5 3l1.2 1.5M10.5 3 9.3 4.5" stroke="currentColor"/>)"
    R"(<circle cx="5.8" cy="8.5" r=".8" fill="currentColor"/><circle cx="10.2" cy="11" r=".8" fill="currentColor"/>)";
constexpr std::string_view wifiSlashSVG =
    R"(<path d="M1.5 6a9.5 9.5 0 0 1 13 0M4 8.8a6 6 0 0 1 8 0M6.4 11.4a2.5 2.5 0 0 1 3.2 0" fill="none" stroke="currentColor" stroke-width="1.3"/><path d="M2 14L14 2" stroke="currentColor" stroke-width="1.4"/>)";

constexpr std::string_view plusSVG = R"(<path d="M8 2.5v11M2.5 8h11" stroke="currentColor" stroke-width="1.6"/>)";
constexpr std::string_view ipadLandscapeSVG =
    R"(<rect x="1.5" y="3.5" width="13" height="9" rx="1.5" fill="none" stroke="currentColor"/><circle cx="12.6" cy="8" r=".6" fill="currentColor"/>)";

// An Apple TV filled.
constexpr std::string_view appleTVFillSVG =
    R"(<rect x="1" y="4.5" width="14" height="8" rx="2.2" fill="currentColor"/><path d="M5 14.5h6" stroke="currentColor"/>)";

// ---- Device settings and the Automation pane
constexpr std::string_view circleLefthalfFilledSVG =
    R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><path d="M8 1.5a6.5 6.5 0 0 0 0 13z" fill="currentColor"/>)";
constexpr std::string_view circleRighthalfFilledSVG =
    R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><path d="M8 1.5a6.5 6.5 0 0 1 0 13z" fill="currentColor"/>)";
constexpr std::string_view cameraFiltersSVG =
    R"(<circle cx="6" cy="6" r="4" fill="none" stroke="currentColor"/><circle cx="10" cy="6" r="4" fill="none" stroke="currentColor"/><circle cx="8" cy="10" r="4" fill="none" stroke="currentColor"/>)";
constexpr std::string_view textformatSizeSVG =
    R"(<path d="M1.5 13L5 4l3.5 9M2.7 10h4.6" fill="none" stroke="currentColor"/><path d="M9 13l2.5-6.5L14 13M9.8 11h3.4" fill="none" stroke="currentColor"/>)";
constexpr std::string_view circleDottedAndCircleSVG =
    R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" stroke-dasharray="1.5 1.5"/><circle cx="8" cy="8" r="3" fill="none" stroke="currentColor"/>)";
constexpr std::string_view squareOnSquareDashedSVG =
    R"(<rect x="1.5" y="1.5" width="9" height="9" rx="1" fill="none" stroke="currentColor" stroke-dasharray="1.5 1.5"/><rect x="5.5" y="5.5" width="9" height="9" rx="1" fill="none" stroke="currentColor"/>)";
constexpr std::string_view squareOnSquareIntersectionDashedSVG =
    R"(<rect x="1.5" y="1.5" width="9" height="9" rx="1" fill="none" stroke="currentColor" stroke-dasharray="1.5 1.5"/><rect x="5.5" y="5.5" width="9" height="9" rx="1" fill="none" stroke="currentColor" stroke-dasharray="1.5 1.5"/><rect x="5.5" y="5.5" width="5" height="5" fill="currentColor"/>)";
constexpr std::string_view voiceoverSVG =
    R"(<circle cx="6" cy="4" r="2" fill="currentColor"/><path d="M3 14V8.5a3 3 0 0 1 6 0V14" fill="none" stroke="currentColor"/><path d="M11 5a4 4 0 0 1 0 6M13 3a7 7 0 0 1 0 10" fill="none" stroke="currentColor"/>)";
constexpr std::string_view rectangleOnRectangleSVG =
    R"(<rect x="1.5" y="4.5" width="10" height="8" rx="1" fill="none" stroke="currentColor"/><path d="M4.5 2.5h9a1 1 0 0 1 1 1v7" fill="none" stroke="currentColor"/>)";
constexpr std::string_view tortoiseSVG =
    R"(<path d="M2 11a5 5 0 0 1 10 0z" fill="none" stroke="currentColor"/><path d="M12 9.5h1.5a1 1 0 0 0 0-2H12M3.5 11v2M10.5 11v2" fill="none" stroke="currentColor"/>)";
constexpr std::string_view locationCircleSVG =
    R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><path d="M11.5 4.5L4.5 7.5l3 1 1 3z" fill="currentColor"/>)";
constexpr std::string_view speakerWave2SVG =
    R"(<path d="M2 6h2.5L8 3v10l-3.5-3H2z" fill="currentColor"/><path d="M10 6a3 3 0 0 1 0 4M12 4a6 6 0 0 1 0 8" fill="none" stroke="currentColor"/>)";
constexpr std::string_view headphonesSVG =
    R"(<path d="M2.5 11V8a5.5 5.5 0 0 1 11 0v3" fill="none" stroke="currentColor"/><rect x="1.5" y="9" width="3" height="5" rx="1" fill="currentColor"/><rect x="11.5" y="9" width="3" height="5" rx="1" fill="currentColor"/>)";
constexpr std::string_view sliderHorizontal3SVG =
    R"(<path d="M1.5 4h13M1.5 8h13M1.5 12h13" stroke="currentColor"/><circle cx="5" cy="4" r="1.5" fill="currentColor"/><circle cx="11" cy="8" r="1.5" fill="currentColor"/><circle cx="7" cy="12" r="1.5" fill="currentColor"/>)";
constexpr std::string_view candybarphoneSVG =
    R"(<rect x="4.5" y="1.5" width="7" height="13" rx="1" fill="none" stroke="currentColor"/><path d="M4.5 10.5h7" stroke="currentColor"/><circle cx="8" cy="12.5" r="0.8" fill="currentColor"/>)";
constexpr std::string_view lockIphoneSVG =
    R"(<rect x="4" y="1.5" width="8" height="13" rx="1.5" fill="none" stroke="currentColor"/><rect x="6" y="7.5" width="4" height="3.5" rx="0.5" fill="currentColor"/><path d="M6.8 7.5V6.5a1.2 1.2 0 0 1 2.4 0v1" fill="none" stroke="currentColor"/>)";
constexpr std::string_view appleLogoSVG =
    R"(<path d="M8 4.5c1-1.6 4.5-1.6 5.2 1.2-2 1-2 4 .3 5-1 2.5-2.5 3.8-3.7 3.3-1-.4-2.6-.4-3.6 0C5 14.5 2.5 11 2.6 8c.1-3.5 3.5-4.3 5.4-3.5zM8 4.5c0-1.5 1-2.8 2.5-3" fill="currentColor" stroke="currentColor" stroke-width="0.6"/>)";
constexpr std::string_view minusCircleFillSVG =
    R"(<circle cx="8" cy="8" r="7" fill="currentColor"/><path d="M4.5 8h7" stroke="white" stroke-width="1.6"/>)";
// An arrow to the right.
constexpr std::string_view arrowRightSVG =
    R"(<path d="M2 8h11M9 4l4 4-4 4" fill="none" stroke="currentColor" stroke-width="1.5"/>)";
// A battery by its charge: the outline with a bar of that much.
constexpr std::string_view battery0SVG =
    R"(<rect x="1" y="4.5" width="12.5" height="7" rx="1.5" fill="none" stroke="currentColor"/>)"
    R"(<path d="M14.8 6.8v2.4" stroke="currentColor" stroke-width="1.2"/>)";
constexpr std::string_view battery25SVG =
    R"(<rect x="1" y="4.5" width="12.5" height="7" rx="1.5" fill="none" stroke="currentColor"/>)"
    R"(<path d="M14.8 6.8v2.4" stroke="currentColor" stroke-width="1.2"/>)"
    R"(<rect x="2.5" y="6" width="2.4" height="4" rx=".6" fill="currentColor"/>)";
constexpr std::string_view battery50SVG =
    R"(<rect x="1" y="4.5" width="12.5" height="7" rx="1.5" fill="none" stroke="currentColor"/>)"
    R"(<path d="M14.8 6.8v2.4" stroke="currentColor" stroke-width="1.2"/>)"
    R"(<rect x="2.5" y="6" width="4.8" height="4" rx=".6" fill="currentColor"/>)";
constexpr std::string_view battery75SVG =
    R"(<rect x="1" y="4.5" width="12.5" height="7" rx="1.5" fill="none" stroke="currentColor"/>)"
    R"(<path d="M14.8 6.8v2.4" stroke="currentColor" stroke-width="1.2"/>)"
    R"(<rect x="2.5" y="6" width="7.2" height="4" rx=".6" fill="currentColor"/>)";
constexpr std::string_view battery100SVG =
    R"(<rect x="1" y="4.5" width="12.5" height="7" rx="1.5" fill="none" stroke="currentColor"/>)"
    R"(<path d="M14.8 6.8v2.4" stroke="currentColor" stroke-width="1.2"/>)"
    R"(<rect x="2.5" y="6" width="9.5" height="4" rx=".6" fill="currentColor"/>)";
constexpr std::string_view battery100BoltSVG =
    R"(<rect x="1" y="4.5" width="12.5" height="7" rx="1.5" fill="none" stroke="currentColor"/>)"
    R"(<path d="M14.8 6.8v2.4" stroke="currentColor" stroke-width="1.2"/>)"
    R"(<path d="M8 5.5L5 8.4h2.4L6.4 10.5 9.6 7.4H7.2z" fill="currentColor"/>)";
// The agent pane and the MCP popover.
constexpr std::string_view xmarkSVG =
    R"(<path d="M3.5 3.5l9 9M12.5 3.5l-9 9" fill="none" stroke="currentColor" stroke-width="1.8"/>)";
// The approval sheet, the hand-off banners and the tray item.
constexpr std::string_view faceidSVG =
    R"(<path d="M1.5 5V3a1.5 1.5 0 0 1 1.5-1.5h2M11 1.5h2A1.5 1.5 0 0 1 14.5 3v2M14.5 11v2a1.5 1.5 0 0 1-1.5 1.5h-2M5 14.5H3A1.5 1.5 0 0 1 1.5 13v-2" fill="none" stroke="currentColor" stroke-width="1.3"/>)"
    R"(<path d="M5.5 5.5v1.5M10.5 5.5v1.5M8 5.5v3.5H7M5.5 10.8a3.5 3.5 0 0 0 5 0" fill="none" stroke="currentColor" stroke-width="1.2"/>)";
constexpr std::string_view keyFillSVG =
    R"(<circle cx="5" cy="8" r="3.5" fill="currentColor"/><path d="M8 7h7v2h-1.5v2h-2V9H8z" fill="currentColor"/>)";
constexpr std::string_view clockBadgeXmarkSVG =
    R"(<circle cx="7" cy="7" r="5.5" fill="none" stroke="currentColor" stroke-width="1.3"/><path d="M7 4v3.2l2 1.3" fill="none" stroke="currentColor" stroke-width="1.2"/>)"
    R"(<path d="M10.5 10.5l4 4M14.5 10.5l-4 4" stroke="currentColor" stroke-width="1.4"/>)";
constexpr std::string_view iphoneGen3BadgeExclamationmarkSVG =
    R"(<rect x="2.5" y="1" width="7" height="14" rx="1.8" fill="none" stroke="currentColor" stroke-width="1.2"/><path d="M5 2.8h2" stroke="currentColor"/>)"
    R"(<circle cx="12.5" cy="11.5" r="3.5" fill="currentColor"/><path d="M12.5 9.5v2.3M12.5 12.8v.7" stroke="white" stroke-width="1.1"/>)";

constexpr SymbolRow symbolTable[] =
    {
        {"keyboard", "input-keyboard", keyboardSVG},
        {"plus.magnifyingglass", "zoom-in", zoomInSVG},
        {"1.magnifyingglass", "zoom-original", actualSizeSVG},
        {"arrow.up.left.and.down.right.magnifyingglass", "zoom-fit-best", zoomFitSVG},
        {"minus.magnifyingglass", "zoom-out", zoomOutSVG},
        {"ellipsis", "view-more-horizontal", ellipsisSVG},
        {"mic.fill", "audio-input-microphone", micSVG},
        {"camera.fill", "camera-photo", cameraSVG},
        {"chevron.forward", "go-next", chevronSVG},
        {"doc.on.doc", "edit-copy", copySVG},
        {"checkmark", "object-select", checkSVG},
        {"exclamationmark.triangle.fill", "dialog-warning", warningSVG},
        {"sidebar.trailing", "", sidebarSVG},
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
        {"chevron.backward", "go-previous", chevronBackwardSVG},
        {"house", "go-home", houseSVG},
        {"square.stack.3d.up", "preferences-system-windows", squareStackThreeUpSVG},
        {"square.on.square", "window-duplicate", squareOnSquareSVG},
        {"camera.viewfinder", "camera-photo", cameraViewfinderSVG},
        {"record.circle", "media-record", recordCircleSVG},
        {"stop.circle.fill", "media-playback-stop", stopCircleFillSVG},
        {"rotate.left", "object-rotate-left", rotateLeftSVG},
        {"rotate.right", "object-rotate-right", rotateRightSVG},
        {"sparkles", "", sparklesSVG},
        {"hand.raised.slash", "action-unavailable", handRaisedSlashSVG},
        {"wifi.exclamationmark", "network-wireless-signal-weak", wifiExclamationmarkSVG},
        {"info.circle.fill", "dialog-information", infoCircleFillSVG},
        {"iphone.duo.open.landscape", "view-dual", iphoneDuoOpenLandscapeSVG},
        {"iphone.duo.open.partial.landscape", "view-dual-symbolic", iphoneDuoOpenPartialLandscapeSVG},
        {"iphone.duo", "phone", iphoneDuoSVG},
        {"chevron.up", "go-up", chevronUpSVG},
        {"chevron.down", "go-down", chevronDownSVG},
        {"chevron.left", "go-previous", chevronLeftSVG},
        {"chevron.right", "go-next", chevronRightSVG},
        {"circle.circle", "", circleCircleSVG},
        {"chevron.backward.circle", "go-previous", chevronBackwardCircleSVG},
        {"playpause", "media-playback-start", playpauseSVG},
        {"square.stack", "preferences-system-windows", squareStackSVG},
        {"switch.2", "preferences-system", switch2SVG},
        {"digitalcrown.horizontal.press", "go-home", digitalcrownHorizontalPressSVG},
        {"bell.badge", "preferences-desktop-notification", bellBadgeSVG},
        {"speaker.plus", "audio-volume-high", speakerPlusSVG},
        {"speaker.minus", "audio-volume-low", speakerMinusSVG},
        {"speaker.slash", "audio-volume-muted", speakerSlashSVG},
        {"mic", "audio-input-microphone", micSVG},
        {"magnifyingglass", "edit-find", magnifyingglassSVG},
        {"digitalcrown.arrow.counterclockwise", "go-up", digitalcrownArrowCounterclockwiseSVG},
        {"digitalcrown.arrow.clockwise", "go-down", digitalcrownArrowClockwiseSVG},
        {"lock", "system-lock-screen", lockSVG},
        {"iphone.radiowaves.left.and.right", "phone", iphoneRadiowavesLeftAndRightSVG},
        {"safari", "web-browser", safariSVG},
        // Downloads and the new-emulator sheet.
        {"circle", "", circleSVG},
        {"circle.dotted", "", circleDottedSVG},
        {"xmark.circle.fill", "", xmarkCircleFillSVG},
        {"xmark.circle", "", xmarkCircleSVG},
        {"checkmark.circle.fill", "", checkCircleFillSVG},
        {"checkmark.circle", "", checkCircleSVG},
        {"pause.circle", "media-playback-pause", pauseCircleSVG},
        {"arrow.down.circle", "", downCircleSVG},
        {"arrow.clockwise.circle", "", retryCircleSVG},
        {"externaldrive.badge.exclamationmark", "drive-harddisk", driveWarningSVG},
        {"exclamationmark.triangle", "dialog-warning", triangleSVG},
        {"arrow.down", "go-down", arrowDownSVG},
        // sidebar rows
        {"iphone", "phone", iphoneSVG},
        {"ipad", "computer-tablet", ipadSVG},
        {"ipad.landscape", "computer-tablet", ipadLandscapeSVG},
        {"applewatch", "", applewatchSVG},
        {"appletv", "video-display", appletvSVG},
        {"tv", "video-display", tvSVG},
        {"visionpro", "", visionproSVG},
        {"smartphone", "phone", smartphoneSVG},
        {"cable.connector", "network-wired", cableSVG},
        {"line.3.horizontal.decrease", "view-filter", filterLinesSVG},
        {"rectangle.3.group", "view-grid", canvasGroupSVG},
        {"lock.fill", "changes-prevent", lockFillSVG},
        {"hourglass", "", hourglassSVG},
        {"wifi.slash", "network-wireless-offline", wifiSlashSVG},
        {"ladybug", "tools-report-bug", ladybugSVG},
        {"info.circle", "", infoCircleSVG},
        {"plus", "list-add", plusSVG},
        {"appletv.fill", "", appleTVFillSVG},
        // device settings and the Automation pane
        {"circle.lefthalf.filled", "", circleLefthalfFilledSVG},
        {"circle.righthalf.filled", "", circleRighthalfFilledSVG},
        {"camera.filters", "", cameraFiltersSVG},
        {"textformat.size", "format-font-size-more", textformatSizeSVG},
        {"circle.dotted.and.circle", "", circleDottedAndCircleSVG},
        {"square.on.square.dashed", "", squareOnSquareDashedSVG},
        {"square.on.square.intersection.dashed", "", squareOnSquareIntersectionDashedSVG},
        {"voiceover", "preferences-desktop-accessibility", voiceoverSVG},
        {"rectangle.on.rectangle", "", rectangleOnRectangleSVG},
        {"tortoise", "", tortoiseSVG},
        {"location.circle", "find-location", locationCircleSVG},
        {"speaker.wave.2", "audio-volume-medium", speakerWave2SVG},
        {"headphones", "audio-headphones", headphonesSVG},
        {"slider.horizontal.3", "", sliderHorizontal3SVG},
        {"candybarphone", "phone", candybarphoneSVG},
        {"lock.iphone", "", lockIphoneSVG},
        {"apple.logo", "", appleLogoSVG},
        {"minus.circle.fill", "list-remove", minusCircleFillSVG},
        // The Settings window's panes and rows.
        {"gear", "preferences-system",
         R"(<circle cx="8" cy="8" r="2.5" fill="none" stroke="currentColor" stroke-width="1.4"/><path d="M8 1v2.5M8 12.5V15M1 8h2.5M12.5 8H15M3 3l1.8 1.8M11.2 11.2 13 13M3 13l1.8-1.8M11.2 4.8 13 3" stroke="currentColor" stroke-width="1.4"/>)"},
        {"person.fill", "avatar-default",
         R"(<circle cx="8" cy="5" r="3" fill="currentColor"/><path d="M2 15c0-3.5 2.7-5.5 6-5.5s6 2 6 5.5z" fill="currentColor"/>)"},
        {"gearshape.2.fill", "",
         R"(<circle cx="6" cy="6" r="3.5" fill="currentColor"/><circle cx="11.5" cy="11.5" r="2.8" fill="currentColor"/>)"},
        {"cpu", "cpu",
         R"(<rect x="4" y="4" width="8" height="8" rx="1" fill="none" stroke="currentColor" stroke-width="1.4"/><path d="M6 1.5V4M10 1.5V4M6 12v2.5M10 12v2.5M1.5 6H4M1.5 10H4M12 6h2.5M12 10h2.5" stroke="currentColor"/>)"},
        {"wand.and.sparkles", "tools-wizard",
         R"(<path d="M2 14 10 6" stroke="currentColor" stroke-width="1.8"/><path d="M11 1v3M9.5 2.5h3M14 6v2M13 7h2" stroke="currentColor"/>)"},
        {"square.grid.2x2", "",
         R"(<rect x="2" y="2" width="5" height="5" rx="1" fill="currentColor"/><rect x="9" y="2" width="5" height="5" rx="1" fill="currentColor"/><rect x="2" y="9" width="5" height="5" rx="1" fill="currentColor"/><rect x="9" y="9" width="5" height="5" rx="1" fill="currentColor"/>)"},
        {"globe", "applications-internet",
         R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><ellipse cx="8" cy="8" rx="2.8" ry="6.5" fill="none" stroke="currentColor"/><path d="M1.5 8h13" stroke="currentColor"/>)"},
        {"menubar.rectangle", "preferences-desktop",
         R"(<rect x="1.5" y="2.5" width="13" height="11" rx="1.5" fill="none" stroke="currentColor"/><path d="M1.5 5.5h13" stroke="currentColor" stroke-width="1.6"/>)"},
        {"iphone.gen3", "phone",
         R"(<rect x="4.5" y="1.5" width="7" height="13" rx="1.5" fill="none" stroke="currentColor"/><path d="M7 12.5h2" stroke="currentColor"/>)"},
        {"leaf.fill", "", R"(<path d="M2 14C2 6 7 2 14 2c0 7-4 12-12 12z" fill="currentColor"/>)"},
        {"moon.zzz.fill", "weather-clear-night",
         R"(<path d="M9 3a6 6 0 1 0 4 9A5 5 0 0 1 9 3z" fill="currentColor"/>)"},
        {"arrow.triangle.2.circlepath", "view-refresh",
         R"(<path d="M3 7a5 5 0 0 1 9-2M13 9a5 5 0 0 1-9 2" fill="none" stroke="currentColor" stroke-width="1.4"/><path d="M12 2v3h-3M4 14v-3h3" fill="none" stroke="currentColor" stroke-width="1.4"/>)"},
        {"dot.radiowaves.left.and.right", "network-transmit",
         R"(<circle cx="8" cy="8" r="1.5" fill="currentColor"/><path d="M5 5a4.2 4.2 0 0 0 0 6M11 5a4.2 4.2 0 0 1 0 6M3 3a7 7 0 0 0 0 10M13 3a7 7 0 0 1 0 10" fill="none" stroke="currentColor"/>)"},
        {"network", "network-workgroup",
         R"(<circle cx="8" cy="3" r="2" fill="currentColor"/><circle cx="3" cy="13" r="2" fill="currentColor"/><circle cx="13" cy="13" r="2" fill="currentColor"/><path d="M8 5v4M8 9 3 11M8 9l5 2" stroke="currentColor"/>)"},
        {"link", "insert-link",
         R"(<path d="M7 9a3 3 0 0 0 4.2 0l2.3-2.3a3 3 0 0 0-4.2-4.2L8.2 3.6M9 7a3 3 0 0 0-4.2 0L2.5 9.3a3 3 0 0 0 4.2 4.2l1.1-1.1" fill="none" stroke="currentColor" stroke-width="1.4"/>)"},
        {"hammer.fill", "", R"(<path d="M2 5l4-3 5 3-2 2-2-1-5 8-2-2 6-6z" fill="currentColor"/>)"},
        {"arrow.up.right", "",
         R"(<path d="M4 12 12 4M6 4h6v6" fill="none" stroke="currentColor" stroke-width="1.6"/>)"},
        {"arrow.up.right.square", "",
         R"(<rect x="1.5" y="1.5" width="13" height="13" rx="2" fill="none" stroke="currentColor"/><path d="M5.5 10.5l5-5M7 5.5h3.5V9" fill="none" stroke="currentColor" stroke-width="1.3"/>)"},
        {"arrow.up.right.circle", "",
         R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><path d="M5.5 10.5l5-5M7 5.5h3.5V9" fill="none" stroke="currentColor" stroke-width="1.3"/>)"},
        {"arrow.right", "go-next", arrowRightSVG},
        {"battery.0percent", "battery-empty", battery0SVG},
        {"battery.25percent", "battery-low", battery25SVG},
        {"battery.50percent", "battery-good", battery50SVG},
        {"battery.75percent", "battery-good", battery75SVG},
        {"battery.100percent", "battery-full", battery100SVG},
        {"battery.100percent.bolt", "battery-full-charging", battery100BoltSVG},
        // The agent pane and the MCP popover.
        {"xmark", "window-close", xmarkSVG},
        // The approval sheet, the hand-off banners and the tray item.
        {"faceid", "", faceidSVG},
        {"key.fill", "dialog-password", keyFillSVG},
        {"clock.badge.xmark", "", clockBadgeXmarkSVG},
        {"iphone.gen3.badge.exclamationmark", "", iphoneGen3BadgeExclamationmarkSVG},
        // The view-hierarchy window: its outline's view kinds, context menus,
        // node inspector and canvas controls.
        {"scope", "zoom-select",
         R"(<circle cx="8" cy="8" r="5.5" fill="none" stroke="currentColor"/><circle cx="8" cy="8" r="1.5" fill="currentColor"/><path d="M8 .5v3M8 12.5v3M.5 8h3M12.5 8h3" stroke="currentColor"/>)"},
        {"eye", "view-visible",
         R"(<path d="M1 8s2.5-4.5 7-4.5S15 8 15 8s-2.5 4.5-7 4.5S1 8 1 8z" fill="none" stroke="currentColor"/><circle cx="8" cy="8" r="2" fill="currentColor"/>)"},
        {"arrow.up", "go-up",
         R"(<path d="M8 14V3M3.5 7.5L8 3l4.5 4.5" fill="none" stroke="currentColor" stroke-width="1.6"/>)"},
        {"number", "",
         R"(<path d="M6 2l-1.5 12M11.5 2L10 14M2.5 5.5h11M2 10.5h11" stroke="currentColor" stroke-width="1.3"/>)"},
        {"rectangle.dashed", "",
         R"(<rect x="1.5" y="3.5" width="13" height="9" rx="1" fill="none" stroke="currentColor" stroke-dasharray="2 1.5"/>)"},
        {"text.alignleft", "format-justify-left",
         R"(<path d="M2 3.5h12M2 6.5h8M2 9.5h12M2 12.5h8" stroke="currentColor" stroke-width="1.3"/>)"},
        {"chevron.down.2", "",
         R"(<path d="M3 3.5l5 4 5-4M3 8.5l5 4 5-4" fill="none" stroke="currentColor" stroke-width="1.5"/>)"},
        {"app", "",
         R"(<rect x="2" y="2" width="12" height="12" rx="3" fill="none" stroke="currentColor" stroke-width="1.3"/>)"},
        {"macwindow", "",
         R"(<rect x="1.5" y="2.5" width="13" height="11" rx="1.5" fill="none" stroke="currentColor"/><path d="M1.5 5.5h13" stroke="currentColor"/>)"},
        {"swift", "", R"(<path d="M2 9c3 3 7 4 10 2 1 1 1.5 2 2 2-.5-1.5-.5-3-1.5-4C13 5 9 2 5 1c3 2.5 5 5 5 7C7 7 4 4.5 2.5 3 4 5.5 6 8 7.5 9.5 5.5 10 3.5 9.8 2 9z" fill="currentColor"/>)"},
        {"character.cursor.ibeam", "",
         R"(<path d="M1.5 12L4.5 4l3 8M2.6 9.5h3.8" fill="none" stroke="currentColor"/><path d="M11.5 2v12M10 2h3M10 14h3" stroke="currentColor"/>)"},
        {"textformat", "format-text-bold",
         R"(<path d="M1 13L4.5 3 8 13M2.3 9.5h4.4" fill="none" stroke="currentColor"/><path d="M9.5 13l2.5-6.5 2.5 6.5M10.3 11h3.4" fill="none" stroke="currentColor"/>)"},
        {"hand.tap", "",
         R"(<path d="M6.5 14.5l-3-4.5 1-1 2 1.5V4a1 1 0 0 1 2 0v4l4 1v3.5l-1.5 2z" fill="none" stroke="currentColor" stroke-linejoin="round"/><path d="M4.5 4.5a3 3 0 0 1 6 0" fill="none" stroke="currentColor"/>)"},
        {"photo", "image-x-generic",
         R"(<rect x="1.5" y="2.5" width="13" height="11" rx="1.5" fill="none" stroke="currentColor"/><path d="M2 12l4-4 3 3 2-2 3 3" fill="none" stroke="currentColor"/><circle cx="11" cy="5.5" r="1.2" fill="currentColor"/>)"},
        {"list.bullet", "view-list",
         R"(<circle cx="2.5" cy="4" r="1" fill="currentColor"/><circle cx="2.5" cy="8" r="1" fill="currentColor"/><circle cx="2.5" cy="12" r="1" fill="currentColor"/><path d="M5.5 4h9M5.5 8h9M5.5 12h9" stroke="currentColor" stroke-width="1.3"/>)"},
        {"list.bullet.rectangle", "",
         R"(<rect x="1.5" y="2.5" width="13" height="11" rx="1.5" fill="none" stroke="currentColor"/><path d="M4 6h1M7 6h5M4 10h1M7 10h5" stroke="currentColor" stroke-width="1.3"/>)"},
        {"scroll", "",
         R"(<path d="M4 2.5h8.5a1.5 1.5 0 0 1 0 3H11v8H3.5a1.5 1.5 0 0 1 0-3H5v-8z" fill="none" stroke="currentColor"/><path d="M7 6.5h2.5M7 9h2.5" stroke="currentColor"/>)"},
        {"dock.rectangle", "",
         R"(<rect x="1.5" y="2.5" width="13" height="11" rx="1.5" fill="none" stroke="currentColor"/><path d="M3.5 11h9" stroke="currentColor" stroke-width="1.6"/>)"},
        {"menubar.dock.rectangle", "",
         R"(<rect x="1.5" y="2.5" width="13" height="11" rx="1.5" fill="none" stroke="currentColor"/><path d="M1.5 5h13M3.5 11h9" stroke="currentColor" stroke-width="1.3"/>)"},
        {"rectangle.split.3x1", "",
         R"(<rect x="1.5" y="4.5" width="13" height="7" rx="1.5" fill="none" stroke="currentColor"/><path d="M6 4.5v7M10 4.5v7" stroke="currentColor"/>)"},
        {"list.bullet.indent", "format-indent-more",
         R"(<circle cx="2.5" cy="4" r="1" fill="currentColor"/><circle cx="5.5" cy="8" r="1" fill="currentColor"/><circle cx="5.5" cy="12" r="1" fill="currentColor"/><path d="M5 4h9.5M8 8h6.5M8 12h6.5" stroke="currentColor" stroke-width="1.3"/>)"},
        {"map", "",
         R"(<path d="M1.5 3.5l4-1.5 5 1.5 4-1.5v10.5l-4 1.5-5-1.5-4 1.5zM5.5 2v10.5M10.5 3.5V14" fill="none" stroke="currentColor" stroke-linejoin="round"/>)"},
        {"rays", "process-working",
         R"(<path d="M8 1v3.5M8 11.5V15M1 8h3.5M11.5 8H15M3 3l2.5 2.5M10.5 10.5L13 13M13 3l-2.5 2.5M5.5 10.5L3 13" stroke="currentColor" stroke-width="1.3"/>)"},
        {"progress.indicator", "",
         R"(<circle cx="8" cy="8" r="6" fill="none" stroke="currentColor" stroke-opacity=".35" stroke-width="2"/><path d="M8 2a6 6 0 0 1 6 6" fill="none" stroke="currentColor" stroke-width="2"/>)"},
        {"drop", "",
         R"(<path d="M8 1.5C6 5 3.5 7.5 3.5 10a4.5 4.5 0 0 0 9 0C12.5 7.5 10 5 8 1.5z" fill="none" stroke="currentColor"/>)"},
        {"shadow", "",
         R"(<circle cx="6.5" cy="6.5" r="4.5" fill="none" stroke="currentColor"/><path d="M12 5.5a5 5 0 0 1-6.5 6.5A5 5 0 0 0 12 5.5z" fill="currentColor"/>)"},
        {"rectangle.split.1x2", "",
         R"(<rect x="1.5" y="2.5" width="13" height="11" rx="1.5" fill="none" stroke="currentColor"/><path d="M1.5 8h13" stroke="currentColor"/>)"},
        {"rectangle", "",
         R"(<rect x="1.5" y="3.5" width="13" height="9" rx="1.5" fill="none" stroke="currentColor"/>)"},
        {"square.dashed", "",
         R"(<rect x="2.5" y="2.5" width="11" height="11" rx="1.5" fill="none" stroke="currentColor" stroke-dasharray="2 1.5"/>)"},
        {"cursorarrow.click.2", "",
         R"(<path d="M6 5.5v9l2.2-2.2 1.6 3.2 1.4-.7-1.6-3.1H13z" fill="currentColor"/><path d="M4.5 1.5l1 2M1.5 4.5l2 1M8.5 1l-.5 2.2" stroke="currentColor"/>)"},
        {"square.stack.3d.down.right", "",
         R"(<rect x="1.5" y="1.5" width="8" height="8" rx="1" fill="none" stroke="currentColor"/><path d="M11.5 4v7.5H4M13.5 6v7.5H6" fill="none" stroke="currentColor"/>)"},
        {"questionmark", "help-contents", R"(<path d="M5 5.5a3 3 0 1 1 4.5 2.6C8.5 8.7 8 9.3 8 10.5" fill="none" stroke="currentColor" stroke-width="1.6"/><circle cx="8" cy="13.5" r="1" fill="currentColor"/>)"},
        // The apps list: removing an app, and the placeholder of an app without an icon.
        {"minus", "list-remove", R"(<path d="M3 8h10" stroke="currentColor" stroke-width="1.6"/>)"},
        {"app.dashed", "",
         R"(<rect x="2" y="2" width="12" height="12" rx="3" fill="none" stroke="currentColor" stroke-width="1.2" stroke-dasharray="2 1.5"/>)"},
        // The device inspector's tab strip.
        {"doc.text", "",
         R"(<path d="M3.5 1.5h6l3 3v10h-9z" fill="none" stroke="currentColor"/><path d="M9.5 1.5v3h3M5.5 8h5M5.5 10.5h5M5.5 13h3" fill="none" stroke="currentColor"/>)"},
        {"hammer", "",
         R"(<path d="M2.5 5l4-3 4.5 3-2 2-2-1.2-4.5 8-1.8-1.8 5.3-5.7z" fill="none" stroke="currentColor" stroke-linejoin="round"/>)"},
        // The view hierarchy capture button and the web views window.
    {"square.3.layers.3d.down.right", "",
     R"(<path d="M2 5.5 7 3l5 2.5L7 8z" fill="none" stroke="currentColor" stroke-linejoin="round"/><path d="M3.5 8.2 8.5 5.7l5 2.5-5 2.5z" fill="none" stroke="currentColor" stroke-linejoin="round"/><path d="M5 10.9 10 8.4l5 2.5-5 2.5z" fill="currentColor"/>)"},
    {"curlybraces", "",
     R"(<path d="M6 2.5c-1.5 0-2 .6-2 2v1.8c0 .9-.5 1.4-1.5 1.7 1 .3 1.5.8 1.5 1.7v1.8c0 1.4.5 2 2 2M10 2.5c1.5 0 2 .6 2 2v1.8c0 .9.5 1.4 1.5 1.7-1 .3-1.5.8-1.5 1.7v1.8c0 1.4-.5 2-2 2" fill="none" stroke="currentColor" stroke-width="1.3"/>)"},
    // The view-hierarchy window.
        {"accessibility", "preferences-desktop-accessibility",
         R"(<circle cx="8" cy="2.8" r="1.4" fill="currentColor"/><path d="M2.5 5.5l5.5 1 5.5-1M8 6.5V10l-2.5 4.5M8 10l2.5 4.5" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round"/>)"},
        {"photo.on.rectangle", "",
         R"(<rect x="1.5" y="4.5" width="10" height="9" rx="1" fill="none" stroke="currentColor"/><path d="M4.5 2.5h10v9" fill="none" stroke="currentColor"/><path d="M2 12.5l3-3.5 2.5 2.5 1.5-1.5 2.5 2.5" fill="none" stroke="currentColor"/>)"},
        {"ruler", "",
         R"(<rect x="1" y="5" width="14" height="6" rx="1" fill="none" stroke="currentColor"/><path d="M4 5v2.5M7 5v3.5M10 5v2.5M13 5v3.5" stroke="currentColor"/>)"},
        {"crop", "transform-crop",
         R"(<path d="M4 1v11h11M1 4h11v11" fill="none" stroke="currentColor" stroke-width="1.4"/>)"},
        {"sidebar.right", "",
         R"(<rect x="1.5" y="2.5" width="13" height="11" rx="1.5" fill="none" stroke="currentColor"/><path d="M10 2.5v11" stroke="currentColor"/><path d="M11.5 5h1.5M11.5 7h1.5M11.5 9h1.5" stroke="currentColor"/>)"},
        {"square.3.layers.3d.slash", "",
         R"(<path d="M8 2l6 3-6 3-6-3z" fill="none" stroke="currentColor"/><path d="M2 8l6 3 6-3M2 11l6 3 6-3" fill="none" stroke="currentColor"/><path d="M2 14L14 2" stroke="currentColor" stroke-width="1.4"/>)"},
        // The device issue views.
        {"applewatch.slash", "",
         R"(<rect x="4" y="4" width="8" height="8" rx="2.2" fill="none" stroke="currentColor"/><path d="M6 4V1.5h4V4M6 12v2.5h4V12" fill="none" stroke="currentColor"/><path d="M2 14L14 2" stroke="currentColor" stroke-width="1.4"/>)"},
        {"applewatch.radiowaves.left.and.right", "",
         R"(<rect x="5.5" y="4.5" width="5" height="7" rx="1.5" fill="none" stroke="currentColor"/><path d="M6.8 4.5V2.5h2.4v2M6.8 11.5v2h2.4v-2" fill="none" stroke="currentColor"/><path d="M3 5a5 5 0 0 0 0 6M13 5a5 5 0 0 1 0 6" fill="none" stroke="currentColor"/>)"},
        {"exclamationmark.arrow.trianglehead.2.clockwise.rotate.90", "view-refresh",
         R"(<path d="M13.5 8A5.5 5.5 0 1 1 11.5 3.8" fill="none" stroke="currentColor" stroke-width="1.3"/><path d="M10 1.8l2.4 2-2.4 2" fill="none" stroke="currentColor" stroke-width="1.3"/><path d="M8 5v3.6M8 10.4v1.2" stroke="currentColor" stroke-width="1.5"/>)"},
        {"hand.raised.fill", "",
         R"(<path d="M4.5 9V5.5a1 1 0 0 1 2 0V3a1 1 0 0 1 2 0v.5a1 1 0 0 1 2 0V5a1 1 0 0 1 2 0v5.5A4.5 4.5 0 0 1 8 15a4.5 4.5 0 0 1-4-2.5L2.3 9.6a1 1 0 0 1 1.6-1.2z" fill="currentColor"/>)"},
        {"lock.shield", "security-high",
         R"(<path d="M8 1l6 2.2v4.3c0 3.6-2.6 6.2-6 7.5-3.4-1.3-6-3.9-6-7.5V3.2z" fill="none" stroke="currentColor"/><rect x="5.5" y="7.5" width="5" height="4" rx=".8" fill="currentColor"/><path d="M6.5 7.5V6.3a1.5 1.5 0 0 1 3 0v1.2" fill="none" stroke="currentColor"/>)"},
        {"arrow.down.app", "system-software-update",
         R"(<rect x="2" y="2" width="12" height="12" rx="3" fill="none" stroke="currentColor"/><path d="M8 4.5v6M5.5 8.3L8 10.8l2.5-2.5" fill="none" stroke="currentColor" stroke-width="1.3"/>)"},
        {"powerplug", "",
         R"(<path d="M5.5 1.5v3M10.5 1.5v3" stroke="currentColor" stroke-width="1.4"/><path d="M3.5 4.5h9v3a4.5 4.5 0 0 1-9 0z" fill="none" stroke="currentColor"/><path d="M8 12v3" stroke="currentColor" stroke-width="1.4"/>)"},
        {"waveform", "audio-x-generic",
         R"(<path d="M2 7v2M4.5 5v6M7 2.5v11M9.5 4.5v7M12 6v4M14.5 7.3v1.4" stroke="currentColor" stroke-width="1.3" stroke-linecap="round"/>)"},
        {"phone.fill", "call-start",
         R"(<path d="M4.2 1.5l2.2 3-1.3 1.6a8 8 0 0 0 4.8 4.8l1.6-1.3 3 2.2-1.2 2.2c-5.6.4-11-5-10.6-10.6z" fill="currentColor"/>)"},
        // The Build tab: adding folders, the run buttons and the status line.
        {"folder.badge.plus", "folder-new",
         R"(<path d="M1.5 3.5h4l1.5 1.5h7.5v8.5h-13z" fill="none" stroke="currentColor"/><path d="M8 7.5v4M6 9.5h4" stroke="currentColor"/>)"},
        {"play.fill", "media-playback-start", R"(<path d="M4 2.5l9 5.5-9 5.5z" fill="currentColor"/>)"},
        {"stop.fill", "media-playback-stop",
         R"(<rect x="3.5" y="3.5" width="9" height="9" rx="1" fill="currentColor"/>)"},
        {"arrow.up.forward.app", "",
         R"(<rect x="1.5" y="3.5" width="11" height="11" rx="2.5" fill="none" stroke="currentColor"/><path d="M7 9l7-7M9.5 2H14v4.5" fill="none" stroke="currentColor"/>)"},
        {"xmark.octagon.fill", "",
         R"(<path d="M5 1h6l4 4v6l-4 4H5l-4-4V5z" fill="currentColor"/><path d="M5.5 5.5l5 5M10.5 5.5l-5 5" stroke="white" stroke-width="1.4"/>)"},
        {"arrow.right.circle", "",
         R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor"/><path d="M4.5 8h6.5M8.5 5l3 3-3 3" fill="none" stroke="currentColor"/>)"},
        // The connection guide's phone screen.
        {"gearshape.fill", "",
         R"(<path d="M7 1h2l.4 2 1.4.6 1.7-1.2 1.4 1.4-1.2 1.7.6 1.4 2 .4v2l-2 .4-.6 1.4 1.2 1.7-1.4 1.4-1.7-1.2-1.4.6-.4 2H7l-.4-2-1.4-.6-1.7 1.2-1.4-1.4 1.2-1.7L2.7 9.4.7 9V7l2-.4.6-1.4-1.2-1.7 1.4-1.4 1.7 1.2 1.4-.6z" fill="currentColor"/>)"},
        // The bug report sheet and its attachment tiles.
        {"ladybug.fill", "tools-report-bug",
         R"(<ellipse cx="8" cy="9.5" rx="5" ry="5.5" fill="currentColor"/><path d="M8 4v11" stroke="white"/>)"
         R"(<path d="M5.5 3l1.2 1.5M10.5 3 9.3 4.5" stroke="currentColor"/><circle cx="5.8" cy="8.5" r=".9" fill="white"/><circle cx="10.2" cy="11" r=".9" fill="white"/>)"},
        {"film", "video-x-generic",
         R"(<rect x="2.5" y="1.5" width="11" height="13" rx="1" fill="none" stroke="currentColor"/><path d="M5 1.5v13M11 1.5v13M2.5 5H5M2.5 8H5M2.5 11H5M11 5h2.5M11 8h2.5M11 11h2.5" fill="none" stroke="currentColor"/>)"},
        {"play.circle.fill", "media-playback-start",
         R"(<circle cx="8" cy="8" r="7" fill="currentColor"/><path d="M6.5 5v6l5-3z" fill="white"/>)"},
        {"arrow.up.forward.square", "",
         R"(<rect x="1.5" y="1.5" width="13" height="13" rx="2" fill="none" stroke="currentColor"/><path d="M6 10l5-5M7 5h4v4" fill="none" stroke="currentColor" stroke-width="1.3"/>)"},
};

const SymbolRow* row(std::string_view symbol) {
    for (const auto& row : symbolTable)
        if (row.symbol == symbol) return &row;
    return nullptr;
}

QByteArray svgDocument(std::string_view svg, const QColor& tint, const QColor& knockout) {
    QByteArray body(svg.data(), static_cast<qsizetype>(svg.size()));
    // The marks drawn in white over a filled shape (a warning's "!") are cut
    // out of it: they take the colour behind the icon.
    body.replace("\"white\"", "\"" + knockout.name(QColor::HexRgb).toLatin1() + "\"");
    QByteArray text = QByteArrayLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" color=")");
    text += tint.name(QColor::HexRgb).toLatin1();
    text += "\">";
    text += body;
    text += "</svg>";
    return text;
}

QPixmap renderSVG(std::string_view svg, const QColor& tint, const QColor& knockout, const QSize& size) {
    QSvgRenderer renderer(svgDocument(svg, tint, knockout));
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setOpacity(tint.alphaF());
    renderer.render(&painter);
    painter.end();
    return pixmap;
}

QIcon drawn(std::string_view svg, const QColor& tint) {
    QIcon icon;
    for (int side : {16, 32, 64}) icon.addPixmap(renderSVG(svg, tint, Qt::white, QSize(side, side)));
    return icon;
}

// What the colours of a picture's drawn pixels average to, weighed by how
// opaque each is, and whether they are all near it (a one-colour symbol).
struct Ink {
    QColor mean;
    bool oneColour = true;
    bool empty = true;
};

Ink inkOf(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0, weight = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const double a = qAlpha(p) / 255.0;
            r += qRed(p) * a;
            g += qGreen(p) * a;
            b += qBlue(p) * a;
            weight += a;
        }
    Ink ink;
    if (weight < 1) return ink;
    ink.empty = false;
    ink.mean = QColor(int(r / weight), int(g / weight), int(b / weight));
    for (int y = 0; y < image.height() && ink.oneColour; ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) < 64) continue;
            const QColor c(p);
            if (std::abs(c.red() - ink.mean.red()) + std::abs(c.green() - ink.mean.green()) +
                    std::abs(c.blue() - ink.mean.blue()) >
                96) {
                ink.oneColour = false;
                break;
            }
        }
    return ink;
}

// The colour an icon is drawn in for a mode, from the palette the window
// is drawn with: its text's, a disabled text's, or a selected one's.
QColor inkFor(QIcon::Mode mode) {
    const QPalette palette = QGuiApplication::palette();
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    switch (mode) {
        case QIcon::Selected: return palette.color(QPalette::Active, QPalette::HighlightedText);
        case QIcon::Disabled: {
            QColor disabled = palette.color(QPalette::Disabled, QPalette::WindowText);
            // A palette whose disabled text reads like its text: halfway to
            // the window's colour.
            if (Icons::contrast(disabled, text) < 1.5) {
                const QColor window = palette.color(QPalette::Active, QPalette::Window);
                disabled = QColor((text.red() + window.red()) / 2, (text.green() + window.green()) / 2,
                                  (text.blue() + window.blue()) / 2);
            }
            return disabled;
        }
        case QIcon::Normal:
        case QIcon::Active: break;
    }
    return text;
}

// A symbol drawn at each size and mode in the colours of the palette in
// use when it is drawn, so that it reads as the text beside it does, light
// or dark, and a disabled one as disabled text. A symbol the desktop's
// theme draws is taken from the theme; one drawn in a single colour, or
// too faint against the window, is tinted the same way.
class PaletteIconEngine : public QIconEngine {
  public:
    PaletteIconEngine(std::string_view svg, QIcon themed) : svg_(svg), themed_(std::move(themed)) {}

    QIconEngine* clone() const override { return new PaletteIconEngine(svg_, themed_); }
    QString key() const override { return QStringLiteral("tolvane.palette"); }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(32, 32), QSize(64, 64)};
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const QPalette palette = QGuiApplication::palette();
        const QColor ink = inkFor(mode);
        const QColor window = palette.color(QPalette::Active, QPalette::Window);
        const QString key = QStringLiteral("%1x%2/%3/%4/%5/%6")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(int(mode))
                                .arg(int(state))
                                .arg(ink.rgba())
                                .arg(window.rgba());
        if (const auto cached = cache_.constFind(key); cached != cache_.constEnd()) return *cached;
        QPixmap made = themed_.isNull() ? renderSVG(svg_, ink, window, size) : fromTheme(size, mode, state, ink, window);
        if (cache_.size() > 32) cache_.clear();
        cache_.insert(key, made);
        return made;
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap made = pixmap(size * scale, mode, state);
        made.setDevicePixelRatio(scale);
        return made;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
    }

  private:
    QPixmap fromTheme(const QSize& size, QIcon::Mode mode, QIcon::State state, const QColor& ink,
                      const QColor& window) const {
        const QPixmap own = themed_.pixmap(size, QIcon::Normal, state);
        const Ink seen = inkOf(own.toImage());
        const QColor text = QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
        const bool faint = !seen.empty && Icons::contrast(seen.mean, window) < Icons::contrast(text, window) / 2;
        if (!seen.oneColour && !faint) return themed_.pixmap(size, mode, state);
        QPixmap tinted = own;
        QPainter painter(&tinted);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), ink);
        painter.end();
        return tinted;
    }

    std::string_view svg_;
    QIcon themed_;
    QHash<QString, QPixmap> cache_;
};

}  // namespace

bool known(std::string_view symbol) { return row(symbol) != nullptr; }

double contrast(const QColor& one, const QColor& other) {
    // Relative luminance as the web's contrast rules reckon it.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double a = luminance(one), b = luminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QIcon symbol(std::string_view name) {
    const auto* found = row(name);
    if (!found) return {};
    const QString theme = QString::fromUtf8(found->theme.data(), static_cast<qsizetype>(found->theme.size()));
    // An empty name is no theme icon, though the theme may say it has one.
    const QIcon themed =
        !theme.isEmpty() && QIcon::hasThemeIcon(theme) ? QIcon::fromTheme(theme) : QIcon();
    return QIcon(new PaletteIconEngine(found->svg, themed));
}

QIcon symbol(std::string_view name, const QColor& tint) {
    const auto* found = row(name);
    if (!found) return {};
    return drawn(found->svg, tint);
}

}  // namespace tolvane::Icons
