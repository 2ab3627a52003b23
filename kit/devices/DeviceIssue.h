#pragma once
// Why a device cannot be mirrored or driven right now, and the one OS major
// version the system supports.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/EnumTable.h"
#include "foundation/Hashing.h"

namespace tolvane {

struct AgentText;
struct DeviceRecord;

class DeviceIssue {
public:
    // In declaration order.
    enum class Case {
        osTooOld,                // payload: the OS version as reported
        osTooNew,                // payload: the OS version as reported
        busy,                    // payload: an activity and the device's own reason
        emulatorNotInADB,        // payload: why adb doesn't list the running emulator
        unknown,                 // payload: a message, possibly empty
        notTrusted,
        locked,
        developerModeOff,
        noDeveloperDiskImage,
        usbDebuggingOff,
        androidUSBDataOff,
        usbDebuggingNotAllowed,
        androidToolsMissing,
        androidOffline,
        androidInputBlocked,
        watchNotPaired,
        watchNotNearby,
        tvNotPaired,
        tvNotReachable,
        networkDeviceNotPaired,
    };

    // What keeps the screen of a busy device occupied.
    enum class Activity { cameraOrMicrophone, call, assistant, other };

    // A case without payload (a payload case made this way carries empty text).
    DeviceIssue(Case kind) : kind_(kind) {}

    static DeviceIssue osTooOld(std::string version) { return DeviceIssue(Case::osTooOld, std::move(version)); }
    static DeviceIssue osTooNew(std::string version) { return DeviceIssue(Case::osTooNew, std::move(version)); }
    static DeviceIssue busy(Activity activity, std::string reason) {
        DeviceIssue issue(Case::busy, std::move(reason));
        issue.activity_ = activity;
        return issue;
    }
    // `restart`: the command that restarts the adb server from a terminal.
    static DeviceIssue emulatorNotInADB(std::string why, std::string restart = {}) {
        DeviceIssue issue(Case::emulatorNotInADB, std::move(why));
        issue.command_ = std::move(restart);
        return issue;
    }
    static DeviceIssue unknown(std::string message) { return DeviceIssue(Case::unknown, std::move(message)); }

    Case kind() const { return kind_; }
    bool is(Case kind) const { return kind_ == kind; }
    // The version of osTooOld/osTooNew, the reason of busy, the text of
    // emulatorNotInADB and the message of unknown; empty for other cases.
    const std::string& text() const { return text_; }
    const std::string& version() const { return text_; }

    // The fix is something the person does on the device or its cable.
    bool resolvesOnDevice() const;
    bool isUnknown() const { return kind_ == Case::unknown; }
    // The activity of busy; absent for every other case.
    std::optional<Activity> activity() const { return activity_; }

    // How the app and agents word the issue for one device: the short status
    // line, the heading of the issue view and the one paragraph that says what
    // to do on that kind of device. English for agents and logs, the user's
    // language for the app.
    AgentText label(const DeviceRecord& device) const;
    AgentText title(const DeviceRecord& device) const;
    AgentText hint(const DeviceRecord& device) const;
    // What a tool answers for the device while it has the issue, in
    // English: "<name> isn't ready: <text>" for an unknown issue (with what
    // to do about a device that isn't connected), else the label and hint
    // followed by what the agent should ask of the user.
    std::string notReadyText(const DeviceRecord& device) const;
    // The name of the icon drawn for the issue.
    std::string symbolName() const;

    bool operator==(const DeviceIssue&) const = default;
    std::size_t hashValue() const;

private:
    DeviceIssue(Case kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Case kind_;
    std::string text_;
    std::optional<Activity> activity_;
    std::string command_;  // the restart command of emulatorNotInADB
};

template <>
struct EnumTraits<DeviceIssue::Activity> {
    using E = DeviceIssue::Activity;
    static constexpr EnumTable<E, std::string_view, 4> table{{{
        {E::cameraOrMicrophone, "camera_or_microphone"},
        {E::call, "call"},
        {E::assistant, "assistant"},
        {E::other, "other"},
    }}};
};

// Case names, as logs and test output write them.
template <>
struct EnumTraits<DeviceIssue::Case> {
    using E = DeviceIssue::Case;
    static constexpr EnumTable<E, std::string_view, 20> table{{{
        {E::osTooOld, "osTooOld"},
        {E::osTooNew, "osTooNew"},
        {E::busy, "busy"},
        {E::emulatorNotInADB, "emulatorNotInADB"},
        {E::unknown, "unknown"},
        {E::notTrusted, "notTrusted"},
        {E::locked, "locked"},
        {E::developerModeOff, "developerModeOff"},
        {E::noDeveloperDiskImage, "noDeveloperDiskImage"},
        {E::usbDebuggingOff, "usbDebuggingOff"},
        {E::androidUSBDataOff, "androidUSBDataOff"},
        {E::usbDebuggingNotAllowed, "usbDebuggingNotAllowed"},
        {E::androidToolsMissing, "androidToolsMissing"},
        {E::androidOffline, "androidOffline"},
        {E::androidInputBlocked, "androidInputBlocked"},
        {E::watchNotPaired, "watchNotPaired"},
        {E::watchNotNearby, "watchNotNearby"},
        {E::tvNotPaired, "tvNotPaired"},
        {E::tvNotReachable, "tvNotReachable"},
        {E::networkDeviceNotPaired, "networkDeviceNotPaired"},
    }}};
};

// The supported OS range: exactly one major version.
struct DeviceSupport {
    static constexpr int minimumMajor = 27;
    static constexpr int newestMajor = 27;

    // osTooOld or osTooNew (carrying the whole text) for a version outside the
    // range; nothing for a supported, absent or unreadable one.
    static std::optional<DeviceIssue> osIssue(const std::optional<std::string>& version);
    static bool isTooOld(const std::optional<std::string>& version);
    // The first non-empty piece of the version split at ".", read as a
    // base-10 integer; nothing when there is none or it isn't a number.
    static std::optional<std::int64_t> majorVersion(std::string_view version);
    // "an" before a platform name that starts with a lower-case "i", else "a".
    static std::string article(std::string_view platformName);
};

}  // namespace tolvane
