#pragma once
// The names every accessibility reader shares: the element types of the
// platform's UI testing framework by raw value, and the names of the
// accessibility trait bits, in the order trait lists give them.
#include <array>
#include <string_view>
#include <utility>

namespace tolvane::accessibility {

// (bit, name) of each named trait bit, lowest bit first.
inline constexpr std::array<std::pair<int, std::string_view>, 19> traitNames{{
    {0, "Button"},
    {1, "Link"},
    {2, "Image"},
    {3, "Selected"},
    {4, "Plays Sound"},
    {5, "Keyboard Key"},
    {6, "Static Text"},
    {7, "Summary Element"},
    {8, "Not Enabled"},
    {9, "Updates Frequently"},
    {10, "Search Field"},
    {11, "Starts Media Session"},
    {12, "Adjustable"},
    {13, "Allows Direct Interaction"},
    {14, "Causes Page Turn"},
    {15, "Tab Bar"},
    {16, "Header"},
    {17, "Supports Zoom"},
    {53, "Toggle"},
}};

// The element type names, indexed by raw value.
inline constexpr std::array<std::string_view, 83> elementTypeNames{
    "Any", "Other", "Application", "Group", "Window", "Sheet", "Drawer", "Alert", "Dialog", "Button",
    "RadioButton", "RadioGroup", "CheckBox", "DisclosureTriangle", "PopUpButton", "ComboBox", "MenuButton",
    "ToolbarButton", "Popover", "Keyboard", "Key", "NavigationBar", "TabBar", "TabGroup", "Toolbar", "StatusBar",
    "Table", "TableRow", "TableColumn", "Outline", "OutlineRow", "Browser", "CollectionView", "Slider",
    "PageIndicator", "ProgressIndicator", "ActivityIndicator", "SegmentedControl", "Picker", "PickerWheel",
    "Switch", "Toggle", "Link", "Image", "Icon", "SearchField", "ScrollView", "ScrollBar", "StaticText",
    "TextField", "SecureTextField", "DatePicker", "TextView", "Menu", "MenuItem", "MenuBar", "MenuBarItem", "Map",
    "WebView", "IncrementArrow", "DecrementArrow", "Timeline", "RatingIndicator", "ValueIndicator", "SplitGroup",
    "Splitter", "RelevanceIndicator", "ColorWell", "HelpTag", "Matte", "DockItem", "Ruler", "RulerMarker", "Grid",
    "LevelIndicator", "Cell", "LayoutArea", "LayoutItem", "Handle", "Stepper", "Tab", "TouchBar", "StatusItem",
};

}  // namespace tolvane::accessibility
