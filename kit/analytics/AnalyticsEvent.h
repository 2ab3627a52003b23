/*
 * Declares an event as a plain value, a name with text properties, and the functions that build
 * one for each occasion. Callers pick a factory and hand the result to Analytics::track, which
 * adds the count and time in its own record. Controls are reported through an enumeration whose
 * words come from the table in EnumTraits, so featureUsed takes no free text. Because events
 * compare by value, repeats with equal content can be counted together.
 */
#pragma once
// One usage event, and the factories of every event the app reports: fixed
// names, and properties that are fixed words or classifications, never a
// device's name or identifier or an agent's own name.
#include <map>
#include <string>
#include <string_view>

#include "foundation/EnumTable.h"

namespace tolvane {

// Forward declarations are enough here because the factories take both types by reference; the
// full definitions are needed only where the events are built.
class DeviceIssue;
struct DeviceRecord;

// The controls whose use the app reports; the raw value is the event's
// "feature".
enum class AnalyticsFeature {
    // A new control needs an enumerator here, a row in the table below and a larger table size.
    home, appSwitcher, lock, siri, controlCenter, notificationCenter, spotlight, volumeUp, volumeDown, mute, rotate,
    typeText, screenshot, startRecording, zoom, sideButton, digitalCrown, shake, slowAnimations, copy, paste,
    copyScreen, tvRemote, openInNewWindow, reconnect, stopMirroring, startMirroring, switchMirror, unpair,
    removeDevice, tryNewerOS, revealDeveloperMode, removeRealDevice, addRemovedDevice, pairAppleTV, addToCanvas,
    removeFromCanvas, arrangeCanvas, showCanvas, startSimulator, shutDownSimulator, createSimulator, deleteSimulator,
    foldSimulator, startEmulator, shutDownEmulator, back, createEmulator, installAndroidTools, connectWiFi,
    disconnectWiFi, inspectorSettings, inspectorInfo, inspectorApps, inspectorReports, inspectorBuild, inspectorAgent,
    webViews, openWebInspector, liveStream, deviceSetting, launchApp, terminateApp, installApp, uninstallApp,
    downloadAppContainer, replaceAppContainer, openCrashReport, saveCrashReport, deleteCrashReport, buildAndRun,
    viewHierarchy, viewHierarchyRefresh, settings, copyAgentSetup, checkForUpdates, mcpButton, exportDiagnostics,
    reportBug, sendBugReport, openGitHubIssue, clearBuildCache, installUpdateAutomatically,
};

// Supplies the words that featureUsed obtains with rawValue. They are spelled out rather than
// derived from the enumerators: connectWiFi is "connect_wifi" and openGitHubIssue is
// "open_github_issue". Renaming an enumerator therefore leaves the reported word alone, while
// editing a word starts a separate count under the new one.
template <>
struct EnumTraits<AnalyticsFeature> {
    using E = AnalyticsFeature;
    // The 83 is the number of rows and has to change with them. The rows follow the order of the
    // enumeration, which makes a missing one easier to spot.
    static constexpr EnumTable<E, std::string_view, 83> table{{{
        {E::home, "home"},
        {E::appSwitcher, "app_switcher"},
        {E::lock, "lock"},
        {E::siri, "siri"},
        {E::controlCenter, "control_center"},
        {E::notificationCenter, "notification_center"},
        {E::spotlight, "spotlight"},
        {E::volumeUp, "volume_up"},
        {E::volumeDown, "volume_down"},
        {E::mute, "mute"},
        {E::rotate, "rotate"},
        {E::typeText, "type_text"},
        {E::screenshot, "screenshot"},
        {E::startRecording, "start_recording"},
        {E::zoom, "zoom"},
        {E::sideButton, "side_button"},
        {E::digitalCrown, "digital_crown"},
        {E::shake, "shake"},
        {E::slowAnimations, "slow_animations"},
        {E::copy, "copy"},
        {E::paste, "paste"},
        {E::copyScreen, "copy_screen"},
        {E::tvRemote, "tv_remote"},
        {E::openInNewWindow, "open_in_new_window"},
        {E::reconnect, "reconnect"},
        {E::stopMirroring, "stop_mirroring"},
        {E::startMirroring, "start_mirroring"},
        {E::switchMirror, "switch_mirror"},
        {E::unpair, "unpair"},
        {E::removeDevice, "remove_device"},
        {E::tryNewerOS, "try_newer_os"},
        {E::revealDeveloperMode, "reveal_developer_mode"},
        {E::removeRealDevice, "remove_real_device"},
        {E::addRemovedDevice, "add_removed_device"},
        {E::pairAppleTV, "pair_apple_tv"},
        {E::addToCanvas, "add_to_canvas"},
        {E::removeFromCanvas, "remove_from_canvas"},
        {E::arrangeCanvas, "arrange_canvas"},
        {E::showCanvas, "show_canvas"},
        {E::startSimulator, "start_simulator"},
        {E::shutDownSimulator, "shut_down_simulator"},
        {E::createSimulator, "create_simulator"},
        {E::deleteSimulator, "delete_simulator"},
        {E::foldSimulator, "fold_simulator"},
        {E::startEmulator, "start_emulator"},
        {E::shutDownEmulator, "shut_down_emulator"},
        {E::back, "back"},
        {E::createEmulator, "create_emulator"},
        {E::installAndroidTools, "install_android_tools"},
        {E::connectWiFi, "connect_wifi"},
        {E::disconnectWiFi, "disconnect_wifi"},
        {E::inspectorSettings, "inspector_settings"},
        {E::inspectorInfo, "inspector_info"},
        {E::inspectorApps, "inspector_apps"},
        {E::inspectorReports, "inspector_reports"},
        {E::inspectorBuild, "inspector_build"},
        {E::inspectorAgent, "inspector_agent"},
        {E::webViews, "web_views"},
        {E::openWebInspector, "open_web_inspector"},
        {E::liveStream, "live_stream"},
        {E::deviceSetting, "device_setting"},
        {E::launchApp, "launch_app"},
        {E::terminateApp, "terminate_app"},
        {E::installApp, "install_app"},
        {E::uninstallApp, "uninstall_app"},
        {E::downloadAppContainer, "download_app_container"},
        {E::replaceAppContainer, "replace_app_container"},
        {E::openCrashReport, "open_crash_report"},
        {E::saveCrashReport, "save_crash_report"},
        {E::deleteCrashReport, "delete_crash_report"},
        {E::buildAndRun, "build_and_run"},
        {E::viewHierarchy, "view_hierarchy"},
        {E::viewHierarchyRefresh, "view_hierarchy_refresh"},
        {E::settings, "settings"},
        {E::copyAgentSetup, "copy_agent_setup"},
        {E::checkForUpdates, "check_for_updates"},
        {E::mcpButton, "mcp_button"},
        {E::exportDiagnostics, "export_diagnostics"},
        {E::reportBug, "report_bug"},
        {E::sendBugReport, "send_bug_report"},
        {E::openGitHubIssue, "open_github_issue"},
        {E::clearBuildCache, "clear_build_cache"},
        {E::installUpdateAutomatically, "install_update_automatically"},
    }}};
};

// An aggregate without constructors, so the factories fill it by position: the name first, then
// the properties. Nothing stops other code from filling one directly, so the limits on what is
// reported are kept by the factories and their callers.
struct AnalyticsEvent {
    std::string name;
    // Each key appears once and the map is sorted, so the order in which properties were added
    // doesn't affect equality.
    std::map<std::string, std::string> properties;
    // The name and every property have to match: the same phone reported over "usb" and then over
    // "wifi" makes two different events.
    bool operator==(const AnalyticsEvent&) const = default;

    // Has no properties, so any two launches produce equal events.
    static AnalyticsEvent appLaunched();
    // "device_type", "connection" and, when it reads as numbers,
    // "os_version" as major.minor.
    static AnalyticsEvent deviceConnected(const DeviceRecord& device);
    // Carries the same properties as deviceConnected; only the name tells the two apart.
    static AnalyticsEvent mirrorStarted(const DeviceRecord& device);
    // The device's properties and the issue's word (never its payload).
    static AnalyticsEvent deviceIssue(const DeviceIssue& issue, const DeviceRecord& device);
    // Sends the control's word as the single property "feature", without saying which device it
    // was used on.
    static AnalyticsEvent featureUsed(AnalyticsFeature feature);
    // "agent": the kind of client ("claude_code", "cursor", …, "other").
    static AnalyticsEvent agentConnected(std::string_view client);
    // "tool": the first 64 characters of the name; "result": "ok" or "error".
    static AnalyticsEvent toolCalled(std::string_view tool, bool failed);
    // Both texts go into the event as given, neither shortened nor checked, so pass fixed words
    // and never something the user typed.
    static AnalyticsEvent settingChanged(std::string_view setting, std::string_view value);
    // "on" or "off".
    static AnalyticsEvent settingChanged(std::string_view setting, bool value);
    // Guards the Boolean form against a text literal.
    static AnalyticsEvent settingChanged(std::string_view setting, const char* value) {
        // A literal converts to bool by a built-in conversion, which C++ prefers to the class
        // conversion to string_view. Without this overload a value of "dark" would pick the
        // Boolean form and be reported as "on". The pointer must not be null, since its length is
        // measured here.
        return settingChanged(setting, std::string_view(value));
    }

    // The pieces, for tests and callers that word their own.
    static std::map<std::string, std::string> deviceProperties(const DeviceRecord& device);
    // Returns one of a fixed set of words, so an unfamiliar client is reported as "other" and its
    // name isn't passed on. An empty name gives "other" too.
    static std::string agentWord(std::string_view client);
};

}  // namespace tolvane
