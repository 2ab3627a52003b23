#pragma once
// The device inspector's tabs, in the order of its tab strip, with what
// each shows in the strip and while no device is selected. The setting
// "inspectorTab" stores the tab's raw value ("Settings", "Info", "Apps",
// "Reports", "Build", "Agent"); any other value reads as Info.
//
//   const InspectorTab tab = inspectorTabFromStored(defaults->string(inspectorTabKey));
#include <QtCore/QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/AnalyticsEvent.h"
#include "foundation/EnumTable.h"

namespace tolvane {

enum class InspectorTab { settings, info, apps, reports, build, agent };

template <>
struct EnumTraits<InspectorTab> {
    // Raw values compare exactly: "info" is no tab.
    static constexpr EnumTable<InspectorTab, std::string_view, 6> table{{{
        {InspectorTab::settings, "Settings"},
        {InspectorTab::info, "Info"},
        {InspectorTab::apps, "Apps"},
        {InspectorTab::reports, "Reports"},
        {InspectorTab::build, "Build"},
        {InspectorTab::agent, "Agent"},
    }}};
};

// The user-defaults key of the selected tab, which the status and MCP
// popovers write too.
inline constexpr const char* inspectorTabKey = "inspectorTab";

// The stored value's tab; Info when nothing or no tab's raw value is stored.
InspectorTab inspectorTabFromStored(const std::optional<std::string>& stored);

// The label, also the strip item's tooltip ("Build & Run" for build).
QString inspectorTabLabel(InspectorTab tab);
// The symbol the strip and the empty state show.
std::string_view inspectorTabSymbol(InspectorTab tab);
// What the tab says while no device is selected; none for the tabs that
// need no device (Build & Run, Agent).
std::optional<QString> inspectorTabEmptyMessage(InspectorTab tab);
// The usage feature reported when the inspector switches to the tab.
AnalyticsFeature inspectorTabFeature(InspectorTab tab);

}  // namespace tolvane
