/*
 * Turns what a user wrote into a bug report whose link opens a filled-in New Issue page. The text
 * is scrubbed of personal data first, then its first line becomes the title, and the body is put
 * together from the environment lines and the text. fittingAddress comes last, since it needs the
 * finished title and body, and it cuts the body only inside the link. The environment lines are
 * read from the host's current devices, mirroring states and settings, so two reports made at
 * different moments can differ.
 */
#include "bugreports/BugReport.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "devices/DeviceRecord.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "logging/RedactionList.h"
#include "logging/Redactor.h"
#include "mcp/MCPAgent.h"
#include "platform/BuildInfo.h"
#include "platform/HostSystem.h"
#include "platform/UserAccount.h"
#include "toolbase/AgentHost.h"

namespace tolvane {

namespace {

// Every byte of the UTF-8 text percent-escaped but letters, digits and
// "-._~". A text that isn't UTF-8 gives the empty text.
std::string percentEncoded(std::string_view text) {
    // The empty text has to return here: curl_easy_escape takes a length of 0 to mean "measure it
    // with strlen", and a string_view needn't end in a zero byte.
    if (text.empty() || !text::isValidUTF8(text)) return {};
    // The library ignores the handle it is given for escaping.
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
    // A null result, as when memory runs out, gives the empty text. The library's buffer is
    // released with curl_free after the copy.
    return escaped ? std::string(escaped.get()) : std::string();
}

// Only parses the text and contacts nothing. With no flags set, the library wants a scheme in
// front, so "example/path" is no address.
bool isAddress(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    return url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
}

// `part` must not be empty, or the loop would never end. The search goes on from where the last
// piece was cut out, without rereading what comes before.
std::string withoutAll(std::string text, std::string_view part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
    return text;
}

// An iPhone is what remains when no other family matches, so a new family needs its own line above
// the last one.
std::string appleFamily(const DeviceRecord& device) {
    if (device.isIPad()) return "iPad";
    if (device.isWatch()) return "Apple Watch";
    if (device.isTV()) return "Apple TV";
    if (device.isVision()) return "Apple Vision Pro";
    return "iPhone";
}

// Real devices, and simulators and emulators that are starting or running.
bool isCandidate(const DeviceRecord& device) { return !device.isVirtual() || device.isRunning(); }

}  // namespace

const std::string& BugReport::tracker() {
    static const std::string address = [] {
        std::string text = "https://github.com/vantorel/tolvane";
        if (!isAddress(text)) std::terminate();  // a fixed text: wrong only by a programming error
        return text;
    }();
    return address;
}

std::optional<std::string> BugReport::newIssueURL(std::string_view title, std::string_view body) {
    std::string address =
        tracker() + "/issues/new?labels=bug&title=" + percentEncoded(title) + "&body=" + percentEncoded(body);
    // Text that isn't UTF-8 is encoded as nothing, so it leaves its field empty and doesn't by
    // itself make the address fail.
    if (!isAddress(address)) return std::nullopt;
    return address;
}

std::pair<std::string, bool> BugReport::fittingAddress(std::string_view title, std::string_view body,
                                                       std::string_view shortenedNote) {
    // Percent-encoded addresses are ASCII: their length in bytes is their
    // length in characters.
    auto fits = [](const std::optional<std::string>& address) { return address && address->size() <= addressLimit; };
    // The usual case: the whole body fits and no search is needed. A missing address counts as not
    // fitting and goes on to the search.
    if (auto whole = newIssueURL(title, body); fits(whole)) return {*whole, false};

    // Cuts between whole characters as a reader sees them, so an emoji or an accented letter isn't
    // split. The note is part of what is measured.
    auto cut = [&](std::size_t kept) { return text::prefixGraphemes(body, kept) + std::string(shortenedNote); };
    // A search by halves, because characters take different room once encoded: "a" stays one, "é"
    // becomes the six of %C3%A9. If 6 of 10 characters fit, it tries 5 (fits), 8 (doesn't), 6
    // (fits) and 7 (doesn't), and ends at 6.
    std::size_t low = 0;
    std::size_t high = text::graphemeCount(body);
    while (low < high) {
        // Rounded up so that the range always shrinks: with low 5 and high 6, rounding down would
        // try 5 again and again.
        const std::size_t middle = (low + high + 1) / 2;
        if (fits(newIssueURL(title, cut(middle))))
            low = middle;
        else
            high = middle - 1;
    }
    // When low is still 0, the note alone may never have been seen to fit, so the address is built
    // again and used whatever its length.
    auto address = newIssueURL(title, cut(low));
    return {address ? *address : tracker(), true};
}

BugReport BugReport::fromApp(std::string_view description, AgentHost& host) {
    const auto account = UserAccount::current();
    return fromApp(description, host, account.userName, account.fullName, paths::home().string());
}

BugReport BugReport::fromApp(std::string_view description, AgentHost& host, const std::string& userName,
                             const std::string& fullName, const std::string& home) {
    // Scrubbing comes before the title is cut. Done afterwards, a device name split by the cut
    // would no longer match its entry in the list.
    const auto scrub = scrubber(host, userName, fullName, home);
    const std::string text = scrub(text::trimmed(description));

    std::string title;
    for (std::string_view line : text::nonEmptyPieces(text, '\n')) {
        title = std::string(line);
        break;
    }
    // A longer line keeps 69 characters and gets "…" as the 70th. The "[Bug] " put in front later
    // isn't counted, so a title can reach 76.
    if (text::graphemeCount(title) > 70) {
        const std::string kept = text::prefixGraphemes(title, 69);
        // Blanks and tabs at its end go, not other white space.
        title = std::string(kept.substr(0, kept.find_last_not_of(" \t") + 1)) + "…";
    }
    // The test ignores case and leaves out the closing bracket, so "[BUG] Crash" and "[bug report]
    // Crash" stay as they are. An empty description gets a fixed title.
    if (title.empty())
        title = "[Bug] Bug report";
    else if (text::lowercased(title).rfind("[bug", 0) != 0)
        title = "[Bug] " + title;
    title = text::trimmed(title);

    std::string environmentBlock = "**Environment**";
    // No client is passed, as the report comes from the app's window, so the "Agent:" line is left
    // out.
    for (const auto& line : environment(host, BuildInfo::current(), std::nullopt, macModel()))
        environmentBlock += "\n- " + line;
    BugReport report;
    report.title = title;
    report.body = environmentBlock + "\n\n**What happened**\n" + text::trimmed(text) +
                  "\n\n_Reported from Tolvane's Report a Bug window._";
    // Only the link can be cut: report.body keeps the whole text even when `shortened` is true.
    std::tie(report.url, report.shortened) =
        fittingAddress(report.title, report.body, "\n\n…\n\n_Shortened to fit GitHub's link._");
    return report;
}

std::vector<std::string> BugReport::environment(AgentHost& host, const BuildInfo& build,
                                                const std::optional<std::string>& client,
                                                const std::string& macModel) {
    std::vector<std::string> lines;
    lines.push_back("Tolvane " + (build.version.empty() ? std::string("?") : build.version) + " (" +
                    build.buildNumber + ")");
    // The system's own name leads its version (os-release's pretty name).
    lines.push_back(macOSVersion() + ", " + macModel);
    if (client && !client->empty()) lines.push_back("Agent: " + *client);

    std::vector<DeviceRecord> candidates;
    for (auto& device : host.devices()) {
        if (isCandidate(device)) candidates.push_back(std::move(device));
    }
    std::optional<std::string> agentsUDID;
    if (const auto agent = MCPAgent::current()) agentsUDID = agent->deviceUDID();
    const auto selected = host.selectedUDID();
    // A lower number comes first. A device that is both the agent's and the selected one counts as
    // the agent's.
    auto group = [&](const DeviceRecord& device) {
        if (agentsUDID && device.udid.text() == *agentsUDID) return 0;
        if (selected && device.udid.text() == *selected) return 1;
        return 2;
    };
    // Sorted before the list is cut to three, so the agent's device is named even when the host
    // lists it last. The stable sort keeps the host's order within a group.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const DeviceRecord& a, const DeviceRecord& b) { return group(a) < group(b); });
    if (candidates.empty()) lines.push_back("Devices: none connected or running");
    for (std::size_t i = 0; i < candidates.size() && i < 3; ++i) {
        const auto& device = candidates[i];
        lines.push_back(kind(device) + (group(device) == 0 ? " (the agent's)" : "") + " " +
                        device.productType.value_or("?") + ", " + device.platformName() + " " +
                        device.osVersion.value_or("?") + ", " + device.connectionLabel() + ": " +
                        state(device, host));
    }

    for (auto& line : host.bugReportSettings()) lines.push_back(std::move(line));
    return lines;
}

// The first state that applies wins, so a device whose mirroring was stopped is reported as such
// even when it also has an issue.
std::string BugReport::state(const DeviceRecord& device, AgentHost& host) {
    if (host.isMirroringStopped(device)) return "mirroring stopped";
    if (const auto issue = host.issue(device)) return "blocked: " + issue->label(device).english;
    if (const auto status = host.mirrorStatus(device)) return "mirroring (" + *status + ")";
    // Virtual devices get into a report only while running, so one without a connection is taken
    // to be still starting.
    if (device.isVirtual() && !device.isConnected()) return "starting";
    return device.isKnown() ? "not mirrored" : "connecting";
}

// The narrower kinds are asked first: a watch or a television running Android is named as such
// before the tablet and phone wording is reached. Whatever is neither virtual nor Android is named
// by its Apple family.
std::string BugReport::kind(const DeviceRecord& device) {
    if (device.isSimulator()) return appleFamily(device) + " simulator";
    if (device.isEmulator()) {
        if (device.wearOS()) return "Wear OS emulator";
        if (device.isAndroidTV()) return "Android TV emulator";
        return "Android emulator";
    }
    if (device.isAndroidPhone()) {
        if (device.wearOS()) return "Wear OS watch";
        if (device.isAndroidTV()) return "Android TV";
        if (device.isTablet()) return "Android tablet";
        return "Android phone";
    }
    return appleFamily(device);
}

std::string BugReport::macModel() { return macModel(HostSystem()); }

std::string BugReport::macModel(const HostSystem& host) { return host.modelDescription(); }

std::string BugReport::macOSVersion() { return macOSVersion(HostSystem()); }

// For example, "Version 1.2 (Build 3)" becomes "1.2 (3)".
std::string BugReport::macOSVersion(const HostSystem& host) {
    return withoutAll(withoutAll(host.operatingSystemVersionString(), "Version "), "Build ");
}

std::function<std::string(std::string_view)> BugReport::scrubber(AgentHost& host, const std::string& userName,
                                                                 const std::string& fullName,
                                                                 const std::string& home) {
    // The list is filled from the devices the host has at this moment; a device that appears later
    // needs a new scrubber.
    RedactionList list;
    for (const auto& device : host.devices()) {
        if (!device.isEmulator()) list.add(device.udid.text(), "[UDID]");
        // Names of simulators and emulators aren't listed, so a text that mentions one keeps it.
        if (device.isVirtual()) continue;
        // The name as written, reduced to letters, digits and blanks, and
        // reduced further without apostrophes, so "Anna's iPhone" is found
        // however an agent spells it.
        const std::string plain = Redactor::plainName(device.name);
        std::string bare = plain;
        for (std::string_view apostrophe : {"'", "\u2019"}) bare = withoutAll(std::move(bare), apostrophe);
        for (const auto& name : {device.name, plain, std::string(text::trimmedSpacesAndTabs(bare))}) {
            if (Redactor::isPersonal(name)) list.add(name, "[device name]");
        }
    }
    list.add(home, "~");
    list.add(fullName, "[user]");
    list.add(userName, "[user]");
    // The filter owns its list and holds no reference to the host, so it can outlive this call.
    // Known values are replaced first, and the search by shape then sees only what is left.
    return [list = std::move(list)](std::string_view text) { return Redactor::redactShapes(list.apply(text)); };
}

}  // namespace tolvane
