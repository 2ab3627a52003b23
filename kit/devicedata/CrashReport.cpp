/*
 * Reads a crash report in two stages and writes it out again as a short text. The header line
 * fills the fields first; then the body, if it parses, replaces those it also names and adds
 * exception, termination, notes, images and threads. Images are read before threads because a
 * frame finds its image by position in that list. The summary is built from the filled fields, or
 * from the raw text when the body gave neither threads nor an exception.
 */
#include "devicedata/CrashReport.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

using nlohmann::json;

// Unlike jsonmember::unsignedWhole, a fraction counts, cut toward zero:
// reports written by other tools carry addresses and offsets as doubles.
std::optional<std::uint64_t> crashUnsigned(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // The parser stores whole numbers from 0 up as unsigned, so in parsed text it is the negative
    // ones that get here, and they count as none.
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        return value < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(value));
    }
    // The bound lies just under 2^64 (about 1.845e19), because converting a double outside the
    // target's range is undefined. Written as a negation, the test refuses NaN too. 4096.7 becomes
    // 4096.
    const double value = it->get<double>();
    if (!(value >= 0 && value < 1.8e19)) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// A list counts only when every entry is of the wanted kind.
const json* crashObjects(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return nullptr;
    for (const auto& entry : *it)
        if (!entry.is_object()) return nullptr;
    // The pointer leads into the caller's object and is good only as long as that object lives
    // unchanged.
    return &*it;
}

// One entry that isn't a string makes the whole list none, while an empty array gives an empty
// list.
std::optional<std::vector<std::string>> crashStrings(const json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& entry : value) {
        if (!entry.is_string()) return std::nullopt;
        strings.push_back(entry.get<std::string>());
    }
    return strings;
}

// Parsed JSON, or none; never throws.
std::optional<json> crashJSON(std::string_view text) {
    // With exceptions turned off, bad input comes back as a discarded value. Valid JSON that is no
    // object, such as a bare number or an array, counts as none as well, so callers can look up
    // members at once.
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// The text up to its first line feed and after it, where a CR LF pair
// counts as one character that is no line feed.
std::pair<std::string_view, std::optional<std::string_view>> crashSplit(std::string_view text) {
    // For "a\r\nb\nc" the first part is "a\r\nb" and the second "c". Both are views into the given
    // text, which must outlive them.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        if (i > 0 && text[i - 1] == '\r') continue;
        return {text.substr(0, i), text.substr(i + 1)};
    }
    return {text, std::nullopt};
}

CrashReport::Frame crashFrame(const json& object, const std::vector<CrashReport::Image>& images) {
    CrashReport::Frame frame;
    frame.imageIndex = jsonmember::whole(object, "imageIndex");
    // The sign is tested before the cast, as -1 would otherwise turn into a huge unsigned number.
    if (frame.imageIndex && *frame.imageIndex >= 0 && static_cast<std::uint64_t>(*frame.imageIndex) < images.size())
        frame.image = images[static_cast<std::size_t>(*frame.imageIndex)].name;
    frame.imageOffset = crashUnsigned(object, "imageOffset");
    frame.symbol = jsonmember::text(object, "symbol");
    frame.symbolOffset = jsonmember::whole(object, "symbolLocation");
    // The line number is added only when there is a file, giving "main.c:42" or just "main.c".
    if (auto file = jsonmember::text(object, "sourceFile")) {
        frame.location = *file;
        if (auto line = jsonmember::whole(object, "sourceLine")) *frame.location += ":" + std::to_string(*line);
    }
    return frame;
}

// A missing list, or one with an entry that isn't an object, gives no frames rather than part of a
// stack.
std::vector<CrashReport::Frame> crashFrames(const json& object, const char* key,
                                            const std::vector<CrashReport::Image>& images) {
    std::vector<CrashReport::Frame> frames;
    if (const auto* list = crashObjects(object, key))
        for (const auto& entry : *list) frames.push_back(crashFrame(entry, images));
    return frames;
}

// Null for a type not listed here; the summary then prints the number itself, as in "bug_type
// 999".
const char* crashTypeLabel(const std::string& bugType) {
    if (bugType == "109" || bugType == "309") return "crash";
    if (bugType == "308") return "user fault (the process kept running)";
    if (bugType == "298") return "jetsam (memory pressure)";
    if (bugType == "288") return "stackshot";
    if (bugType == "202") return "resource (CPU)";
    if (bugType == "145") return "resource (disk writes)";
    return nullptr;
}

// Appends to lines at most limit frames, then a line counting the rest: with 50 frames and a limit
// of 20 it says 30 more. A limit of 0 leaves just the count.
void crashFrameLines(std::vector<std::string>& lines, const std::vector<CrashReport::Frame>& frames,
                     std::size_t limit) {
    const std::size_t shown = std::min(limit, frames.size());
    for (std::size_t n = 0; n < shown; ++n) {
        const auto& frame = frames[n];
        std::string number = std::to_string(n);
        // The number column is exactly three characters wide, so 7 is padded to "7  " and a longer
        // number is cut to its first three digits.
        if (number.size() > 3) number.resize(3);
        number.resize(3, ' ');
        std::string line = "  " + number + " " + frame.image + "  ";
        if (frame.symbol) {
            line += *frame.symbol;
            if (frame.symbolOffset) line += " + " + std::to_string(*frame.symbolOffset);
        } else if (frame.imageOffset) {
            line += fmt::format("+ 0x{:x}", *frame.imageOffset);
        } else {
            line += "???";
        }
        if (frame.location) line += " (" + *frame.location + ")";
        lines.push_back(std::move(line));
    }
    if (frames.size() > limit) lines.push_back(fmt::format("  \u2026 {} more frames", frames.size() - limit));
}

}  // namespace

CrashReport::CrashReport(std::string_view data) : text(text::fromBytesLossy(data)) {
    // Both parts are views into the member text, so it must not change while they are in use. The
    // member doesn't hide the namespace of the same name, because a name before "::" is looked up
    // without regard to variables.
    const auto [headerText, bodyText] = crashSplit(text);
    // A header that doesn't parse becomes an empty object: the lookups below then find nothing and
    // the fields stay none.
    const auto header = crashJSON(headerText).value_or(json::object());
    process = jsonmember::filledText(header, "app_name");
    if (!process) process = jsonmember::filledText(header, "name");
    bundleID = jsonmember::filledText(header, "bundleID");
    appVersion = jsonmember::filledText(header, "app_version");
    buildVersion = jsonmember::filledText(header, "build_version");
    timestamp = jsonmember::filledText(header, "timestamp");
    osVersion = jsonmember::filledText(header, "os_version");
    incidentID = jsonmember::filledText(header, "incident_id");
    bugType = jsonmember::filledText(header, "bug_type");
    // The type may also be written as a number. An integer 309 becomes the text "309", which is
    // what crashTypeLabel compares with.
    if (!bugType) {
        if (auto it = header.find("bug_type"); it != header.end() && it->is_number())
            bugType = it->is_number_float() ? formatDouble(it->get<double>()) : it->dump();
    }
    // From here on a missing or unreadable body simply ends the reading: the header's fields stay,
    // and isStructured() is false.
    if (!bodyText) return;
    const auto parsed = crashJSON(*bodyText);
    if (!parsed) return;
    const json& body = *parsed;
    // The body wins over the header, but a value it lacks leaves the header's in place.
    if (auto name = jsonmember::filledText(body, "procName")) process = name;
    if (auto it = body.find("bundleInfo"); it != body.end() && it->is_object()) {
        if (auto value = jsonmember::filledText(*it, "CFBundleIdentifier")) bundleID = value;
        if (auto value = jsonmember::filledText(*it, "CFBundleShortVersionString")) appVersion = value;
        if (auto value = jsonmember::filledText(*it, "CFBundleVersion")) buildVersion = value;
    }
    if (auto value = jsonmember::text(body, "captureTime")) timestamp = value;
    if (auto it = body.find("exception"); it != body.end() && it->is_object()) {
        // The parts that exist are joined in this order, for example "EXC_BAD_ACCESS (SIGSEGV)
        // KERN_INVALID_ADDRESS at 0x0". An exception object with none of them still sets the
        // field, which makes the report structured.
        std::vector<std::string> parts;
        if (auto value = jsonmember::text(*it, "type")) parts.push_back(*value);
        if (auto value = jsonmember::text(*it, "signal")) parts.push_back("(" + *value + ")");
        if (auto value = jsonmember::text(*it, "subtype")) parts.push_back(*value);
        if (auto value = jsonmember::text(*it, "codes")) parts.push_back("codes " + *value);
        exception = text::joined(parts, " ");
    }
    if (auto it = body.find("termination"); it != body.end() && it->is_object()) {
        std::vector<std::string> parts;
        if (auto value = jsonmember::text(*it, "namespace")) parts.push_back(*value);
        if (auto code = it->find("code"); code != it->end() && code->is_number())
            parts.push_back("code " + (code->is_number_float() ? formatDouble(code->get<double>()) : code->dump()));
        // The reasons take precedence over the indicator, which is used when the reasons are
        // missing or not all strings. A full result reads like "SIGNAL, code 11, Segmentation
        // fault: 11".
        std::optional<std::vector<std::string>> reasons;
        if (auto found = it->find("reasons"); found != it->end()) reasons = crashStrings(*found);
        if (reasons)
            parts.push_back(text::joined(*reasons, "; "));
        else if (auto indicator = jsonmember::text(*it, "indicator"))
            parts.push_back(*indicator);
        termination = text::joined(parts, ", ");
    }
    if (auto it = body.find("asi"); it != body.end() && it->is_object()) {
        // Sorting by key gives the notes a fixed order. The pointers lead into the parsed body,
        // which lives until the constructor ends. A key whose value isn't a list of strings adds
        // no note.
        std::map<std::string, const json*> sorted;
        for (auto entry = it->begin(); entry != it->end(); ++entry) sorted[entry.key()] = &entry.value();
        for (const auto& [key, value] : sorted)
            if (auto strings = crashStrings(*value))
                for (const auto& note : *strings) notes.push_back(key + ": " + note);
    }
    // An entry is added even when nothing in it can be read: leaving one out would shift the later
    // ones, and frames refer to images by position.
    if (const auto* list = crashObjects(body, "usedImages")) {
        for (const auto& entry : *list) {
            Image image;
            image.path = jsonmember::text(entry, "path");
            if (auto name = jsonmember::text(entry, "name"))
                image.name = *name;
            else if (image.path)
                image.name = image.path->substr(image.path->rfind('/') + 1);
            else if (auto source = jsonmember::text(entry, "source"); source && *source == "S")
                image.name = "dyld shared cache";
            if (auto uuid = jsonmember::text(entry, "uuid")) image.uuid = text::uppercased(*uuid);
            image.base = crashUnsigned(entry, "base").value_or(0);
            image.arch = jsonmember::text(entry, "arch");
            images.push_back(std::move(image));
        }
    }
    const auto faulting = jsonmember::whole(body, "faultingThread");
    if (const auto* list = crashObjects(body, "threads")) {
        // A thread's index is its place in the list, counted from 0, and that is what
        // "faultingThread" is compared with. Either that match or the thread's own "triggered"
        // flag marks it as crashed.
        std::int64_t index = 0;
        for (const auto& entry : *list) {
            Thread thread;
            thread.index = index;
            thread.name = jsonmember::text(entry, "name");
            thread.queue = jsonmember::text(entry, "queue");
            auto triggered = entry.find("triggered");
            thread.crashed = (triggered != entry.end() && triggered->is_boolean() && triggered->get<bool>()) ||
                             (faulting && *faulting == index);
            thread.frames = crashFrames(entry, "frames", images);
            threads.push_back(std::move(thread));
            ++index;
        }
    }
    lastExceptionBacktrace = crashFrames(body, "lastExceptionBacktrace", images);
}

// The first marked thread, or null. The pointer leads into threads, so changing that list or
// destroying the report invalidates it.
const CrashReport::Thread* CrashReport::crashedThread() const {
    for (const auto& thread : threads)
        if (thread.crashed) return &thread;
    return nullptr;
}

std::string CrashReport::summary(std::size_t frameLimit) const {
    std::vector<std::string> lines;
    std::vector<std::string> title;
    if (process) title.push_back(*process);
    std::vector<std::string> version;
    if (appVersion) version.push_back(*appVersion);
    if (buildVersion) version.push_back("(" + *buildVersion + ")");
    if (auto joined = text::joined(version, " "); !joined.empty()) title.push_back(joined);
    if (bundleID) title.push_back("\u2014 " + *bundleID);
    // The title line is added even when nothing is known, so the first line may be blank.
    lines.push_back(text::joined(title, " "));
    if (osVersion) lines.push_back("OS: " + *osVersion);
    if (timestamp) lines.push_back("Date: " + *timestamp);
    if (bugType) {
        const char* label = crashTypeLabel(*bugType);
        lines.push_back("Type: " + (label ? std::string(label) : "bug_type " + *bugType));
    }
    // A structured report never shows its raw text, even if it has no crashed thread and so no
    // stack.
    if (isStructured()) {
        if (exception) lines.push_back("Exception: " + *exception);
        if (termination && !termination->empty()) lines.push_back("Termination: " + *termination);
        for (const auto& note : notes) lines.push_back("Note: " + note);
        if (!lastExceptionBacktrace.empty()) {
            lines.emplace_back();
            lines.emplace_back("Last exception backtrace:");
            crashFrameLines(lines, lastExceptionBacktrace, frameLimit);
        }
        if (const auto* thread = crashedThread()) {
            std::vector<std::string> details;
            if (thread->name) details.push_back(*thread->name);
            if (thread->queue) details.push_back("queue " + *thread->queue);
            const auto detail = text::joined(details, ", ");
            lines.emplace_back();
            lines.push_back("Crashed thread " + std::to_string(thread->index) +
                            (detail.empty() ? "" : " (" + detail + ")") + ":");
            crashFrameLines(lines, thread->frames, frameLimit);
        }
    } else {
        lines.emplace_back();
        // The header line is left out when something follows it; a text without a line feed to
        // split at is shown whole.
        const auto split = crashSplit(text);
        std::string raw(split.second ? *split.second : split.first);
        // Length is counted in graphemes, so the cut at 6000 can't fall inside a character made of
        // several bytes or code points.
        if (text::graphemeCount(raw) > 6000) raw = text::prefixGraphemes(raw, 6000) + "\n\u2026";
        lines.push_back(std::move(raw));
    }
    return text::joined(lines, "\n");
}

}  // namespace tolvane
