#pragma once
// Bug reports for the product's public issue tracker. Nothing is posted from
// here: a report is a title, a Markdown body and the address of the
// tracker's New Issue page with both filled in, which the user reviews and
// submits in the browser. Personal data is taken out of what a person or an
// agent wrote before it goes into a report.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

class AgentHost;
class HostSystem;
struct BuildInfo;
struct DeviceRecord;

struct BugReport {
    std::string title;
    std::string body;      // the whole body, never cut
    std::string url;       // the page to open; its body may be cut to fit
    bool shortened = false;

    bool operator==(const BugReport&) const = default;

    // The longest address a New Issue page is opened with, in characters.
    static constexpr std::size_t addressLimit = 8000;

    // The address of the product's public issue tracker (a repository), as
    // absolute text without a trailing slash; made once on first use.
    static const std::string& tracker();

    // The tracker's New Issue page labelled "bug" with the title and body
    // filled in. Both are percent-encoded so that only letters, digits and
    // "-._~" stay as they are, so no text can change the address itself.
    // Nothing when the joined text is not an address.
    static std::optional<std::string> newIssueURL(std::string_view title, std::string_view body);

    // The page for the title and body. When the whole body makes the address
    // longer than addressLimit, the body is cut to the most leading
    // characters that still fit with `shortenedNote` after them, and the
    // report counts as shortened; when even the note alone does not fit it
    // is used all the same, and when no address forms at all the tracker's
    // own address is used. Answers the address and whether it was shortened.
    static std::pair<std::string, bool> fittingAddress(std::string_view title, std::string_view body,
                                                       std::string_view shortenedNote);

    // The report the app's bug report window makes of what the user wrote:
    // its first line as the title (cut to 70 characters, "[Bug] " in front
    // unless it starts so), the environment and the text, personal data
    // taken out. The account and home folder the program runs with.
    static BugReport fromApp(std::string_view description, AgentHost& host);
    static BugReport fromApp(std::string_view description, AgentHost& host, const std::string& userName,
                             const std::string& fullName, const std::string& home);

    // The environment lines of a report, without list markers: the
    // product's version and build, the system and the machine's model, the
    // calling agent's client when given, up to three devices (the calling
    // agent's first, then the one selected in the app) with their state, and
    // the host's own settings lines.
    static std::vector<std::string> environment(AgentHost& host, const BuildInfo& build,
                                                const std::optional<std::string>& client,
                                                const std::string& macModel);
    // What the device is doing, for a report: "mirroring stopped",
    // "blocked: Locked", "mirroring (…)", "starting", "not mirrored" or
    // "connecting".
    static std::string state(const DeviceRecord& device, AgentHost& host);
    // The words for the kind of device: "iPhone simulator", "Android TV",
    // "Apple Watch", …
    static std::string kind(const DeviceRecord& device);

    // The machine's model followed by ", Intel" ("Intel" alone when the
    // model is empty or can't be read), read anew on every call.
    static std::string macModel();
    static std::string macModel(const HostSystem& host);
    // The system's version text without the words "Version " and "Build ".
    static std::string macOSVersion();
    static std::string macOSVersion(const HostSystem& host);

    // A filter that takes personal data out of a text: the UDIDs of the
    // host's devices (but emulators', which are their own names), the names
    // of its real devices as written and reduced to letters, digits and
    // blanks, the home folder and the user's names; then anything shaped
    // like personal data.
    static std::function<std::string(std::string_view)> scrubber(AgentHost& host, const std::string& userName,
                                                                 const std::string& fullName,
                                                                 const std::string& home);
};

}  // namespace tolvane
