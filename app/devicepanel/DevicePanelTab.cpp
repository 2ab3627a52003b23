/*
 * Keeps the fixed facts about each inspector tab in one table and answers the lookups from it,
 * turning a stored string into a tab and a tab into its translated texts, symbol and usage
 * feature.
 */
#include "devicepanel/DevicePanelTab.h"

#include <QtCore/QCoreApplication>

namespace tolvane {

namespace {

struct InspectorTabRow {
    InspectorTab tab;
    const char* label;  // translated with the comment "Inspector tab"
    std::string_view symbol;
    const char* emptyMessage;  // null: the tab needs no device
    AnalyticsFeature feature;
};

// A new tab needs a row here as well as its raw value in EnumTraits. Info has to stay at index 1,
// where the fallback of the lookup below points.
constexpr InspectorTabRow inspectorTabRows[] = {
    {InspectorTab::settings, "Settings", "slider.horizontal.3",
     QT_TRANSLATE_NOOP("DevicePanel", "Connect an iPhone or iPad to change its settings."),
     AnalyticsFeature::inspectorSettings},
    {InspectorTab::info, "Info", "info.circle",
     QT_TRANSLATE_NOOP("DevicePanel", "Connect an iPhone or iPad to see its details."),
     AnalyticsFeature::inspectorInfo},
    {InspectorTab::apps, "Apps", "square.grid.2x2",
     QT_TRANSLATE_NOOP("DevicePanel", "Connect an iPhone or iPad to see its apps."),
     AnalyticsFeature::inspectorApps},
    {InspectorTab::reports, "Reports", "doc.text",
     QT_TRANSLATE_NOOP("DevicePanel", "Connect an iPhone or iPad to see its crash reports and logs."),
     AnalyticsFeature::inspectorReports},
    {InspectorTab::build, "Build & Run", "hammer", nullptr, AnalyticsFeature::inspectorBuild},
    {InspectorTab::agent, "Agent", "sparkles", nullptr, AnalyticsFeature::inspectorAgent},
};

const InspectorTabRow& inspectorTabRow(InspectorTab tab) {
    for (const auto& row : inspectorTabRows)
        if (row.tab == tab) return row;
    // Reached only by a value that has no row, which then reads as Info.
    return inspectorTabRows[1];
}

}  // namespace

InspectorTab inspectorTabFromStored(const std::optional<std::string>& stored) {
    if (!stored) return InspectorTab::info;
    // A stored "Build" gives the build tab; "build" or "Build & Run" matches no raw value and
    // gives Info.
    return fromRawValue<InspectorTab>(std::string_view(*stored)).value_or(InspectorTab::info);
}

QString inspectorTabLabel(InspectorTab tab) {
    // The context and the comment are both part of the lookup key, so they must match the
    // translation entries.
    return QCoreApplication::translate("DevicePanel", inspectorTabRow(tab).label, "Inspector tab");
}

std::string_view inspectorTabSymbol(InspectorTab tab) {
    return inspectorTabRow(tab).symbol;
}

std::optional<QString> inspectorTabEmptyMessage(InspectorTab tab) {
    const char* message = inspectorTabRow(tab).emptyMessage;
    if (!message) return std::nullopt;
    return QCoreApplication::translate("DevicePanel", message);
}

AnalyticsFeature inspectorTabFeature(InspectorTab tab) {
    return inspectorTabRow(tab).feature;
}

}  // namespace tolvane
