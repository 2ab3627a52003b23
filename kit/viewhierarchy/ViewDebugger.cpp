/*
 * Reads an app's view hierarchy by running lldb in batch mode with a Python script and turning
 * what it leaves behind into a Capture. The capture function writes the requests and arguments to
 * a temporary folder, starts the debugger through xcrun and gathers its output lines, the answer
 * files and the exit status in a Run. Lines with the event marker hold JSON events, which drive
 * the progress callback while the debugger runs. Afterwards captureOf reads the same lines again,
 * together with the answers, and either builds the Capture or throws a Failure. The answers must
 * be read before capture returns, because the folder is removed then.
 */
#include "viewhierarchy/ViewDebugger.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "foundation/Base64.h"
#include "foundation/JsonMembers.h"
#include "foundation/Localization.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "platform/Shell.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "logging/Log.h"
#include "viewhierarchy/ViewDebuggerScript.h"
#include "xcode/DeviceCtl.h"
#include "platform/ToolPaths.h"

namespace tolvane::ViewDebugger {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Tells the script's events from the debugger's own output. If no line contains it, captureOf can
// conclude that the script never reported anything.
constexpr std::string_view eventMarker = "TOLVANE ";
constexpr const char* supportLibrary = "/usr/lib/libViewDebuggerSupport.dylib";

std::string lowered(std::string_view text) {
    std::string out(text);
    // The lambda takes an unsigned char because tolower is undefined for negative char values,
    // which UTF-8 bytes can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

std::string trimmed(std::string_view text, std::string_view characters) {
    auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(characters);
    return std::string(text.substr(first, last - first + 1));
}

// The first match of "SIG[A-Z]+", through ICU as every pattern is.
std::optional<std::string> signalName(std::string_view message) {
    // The pattern is case-sensitive, so this needs the original message, not the lowered copy:
    // "stopped by SIGABRT" gives "SIGABRT". A failure in ICU counts as no match.
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString("SIG[A-Z]+"), 0, status);
    if (U_FAILURE(status)) return std::nullopt;
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(message.data(), static_cast<int32_t>(message.size())));
    matcher.reset(text);
    if (!matcher.find(status) || U_FAILURE(status)) return std::nullopt;
    std::string found;
    matcher.group(status).toUTF8String(found);
    return found;
}

AgentText localizable(const char* key) { return AgentText(LocalizedString(key)); }

// A sentence around a reason: English with the reason's English form,
// localised with its localised form.
AgentText around(const char* key, const AgentText& reason) {
    return AgentText(Localization::format(key, {reason.english}), Localization::lookup(LocalizedString(key, {reason.localized})));
}

// Builds one action of a request. A null for the types stays a JSON null, so the action names no
// type; typed fills in a single one. Only fullRequest sets the exclusive flag.
json propertyAction(const json& types, std::vector<std::string> names, bool exclusive) {
    return {{"actionClass", "DebugHierarchyPropertyAction"},
            {"exactTypes", nullptr},
            {"exactTypesAreExclusive", false},
            {"objectIdentifiers", nullptr},
            {"objectIdentifiersAreExclusive", false},
            {"options", 0},
            {"optionsComparisonStyle", 0},
            {"propertyNames", std::move(names)},
            {"propertyNamesAreExclusive", exclusive},
            {"types", types},
            {"typesAreExclusive", false},
            {"visibility", 15}};
}

json typed(const char* type, std::vector<std::string> names) {
    return propertyAction(json::array({type}), std::move(names), false);
}

// Wraps actions into a request with a fresh random identifier, so two requests never share one
// even when their actions are the same.
json request(const std::string& name, json actions) {
    return {{"DBGHierarchyObjectDiscovery", 1},
            {"DBGHierarchyRequestActions", std::move(actions)},
            {"DBGHierarchyRequestIdentifier", Uuid::random().string()},
            {"DBGHierarchyRequestInitiatorVersionKey", 4},
            {"DBGHierarchyRequestName", name},
            {"DBGHierarchyRequestPriority", 0},
            {"DBGHierarchyRequestTransportCompression", true}};
}

// The ten actions both hierarchy requests start with.
json commonActions() {
    return json::array({
        propertyAction(nullptr, {"dbgFormattedDisplayName"}, false),
        typed("CALayer", {"anchorPoint", "anchorPointZ", "bounds", "contentsScale", "doubleSided", "frame",
                          "geometryFlipped", "masksToBounds", "name", "opacity", "opaque", "position",
                          "sublayerTransform", "transform", "zPosition", "dbg_ListID"}),
        typed("NSLayoutConstraint", {"constant", "firstAttribute", "firstItem", "identifier", "multiplier", "priority",
                                     "relation", "secondAttribute", "secondItem", "active"}),
        typed("UIScreen", {"displayCornerRadius", "nativeBounds", "nativeScale", "scale"}),
        typed("UIApplication", {"keyWindow", "statusBarOrientation", "applicationState"}),
        typed("UIScene", {"title", "activationState"}),
        typed("UIWindow", {"title", "internal", "visible", "windowLevel"}),
        typed("UIViewController", {"title"}),
        typed("UIView", {"alpha", "ambiguityStatusMask", "bounds", "firstBaselineOffsetFromTop", "frame",
                         "hasAmbiguousLayout", "hidden", "horizontalAffectingConstraints",
                         "lastBaselineOffsetFromBottom", "layoutMargins", "verticalAffectingConstraints"}),
        typed("UILayoutGuide", {"layoutFrame", "identifier", "owningView"}),
    });
}

json fullRequest() {
    auto actions = commonActions();
    // This one action sets the full request apart from the basic one. Its list includes
    // snapshotImage, which snapshotTemplate asks for on its own when drawing is wanted.
    actions.push_back(propertyAction(nullptr,
                                     {"encodedPresentationLayer", "encodedPresentationScene", "snapshotImage",
                                      "snapshotImageRenderedUsingDrawHierarchyInRect", "visualRepresentation",
                                      "dbgSubviewHierarchy"},
                                     true));
    return request("Tolvane view hierarchy", std::move(actions));
}

// Passed to the script as the fallback of the full request. Beyond the common actions it asks only
// for background colour, clipping and label text, and captureOf adds a note when an event says it
// was used.
json basicRequest() {
    auto actions = commonActions();
    actions.push_back(typed("UIView", {"backgroundColor", "clipsToBounds"}));
    actions.push_back(typed("UILabel", {"text"}));
    return request("Tolvane view hierarchy (basic properties)", std::move(actions));
}

// Goes into the arguments as a JSON object, unlike the two hierarchy requests, which are written
// to files as base64.
json snapshotTemplate() {
    return request("Tolvane view snapshots", json::array({typed("UIView", {"snapshotImage"})}));
}

std::string base64Of(const json& value) {
    auto text = value.dump();
    return base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that can't be opened gives none, while an empty file gives an empty vector.
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Removes the working folder on every way out; errors are ignored.
struct FolderRemoval {
    fs::path folder;
    ~FolderRemoval() {
        // The overload with an error code is used because an exception leaving a destructor would
        // end the program.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// The event a line carries: the JSON object after the first marker.
std::optional<json> eventOf(const std::string& line) {
    // The marker may stand anywhere in the line, so text printed before it does no harm. The rest
    // of the line must be one whole JSON object; the parser is told not to throw, and anything
    // else gives none.
    auto at = line.find(eventMarker);
    if (at == std::string::npos) return std::nullopt;
    auto value = json::parse(line.substr(at + eventMarker.size()), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

const auto stringAt = jsonmember::text;
const auto integerAt = jsonmember::whole;

// Maps a script event to a stage for the user interface. Events without a stage, or with one not
// listed here such as "answer", are passed over silently.
void report(const json& event, const Progress& progress) {
    if (!progress) return;
    auto stage = stringAt(event, "stage");
    if (!stage) return;
    if (*stage == "attach" || *stage == "probe") {
        progress(Stage{Stage::Kind::attaching});
    } else if (*stage == "support") {
        progress(Stage{Stage::Kind::loadingSupport});
    } else if (*stage == "request") {
        progress(Stage{Stage::Kind::reading});
    } else if (*stage == "drawing") {
        // Missing counts become 0, and Stage::message then leaves the numbers out.
        progress(Stage::drawing(static_cast<int>(integerAt(event, "done").value_or(0)),
                                static_cast<int>(integerAt(event, "of").value_or(0))));
    } else if (*stage == "detach") {
        progress(Stage{Stage::Kind::detaching});
    }
}

Failure stopped(const std::vector<std::string>& lines) {
    // Takes the last six lines, or all of them when there are fewer. The minimum keeps the
    // unsigned subtraction from wrapping: with 4 lines it is 4 - 4, so the span starts at 0.
    auto last = std::span(lines).subspan(lines.size() - std::min<std::size_t>(6, lines.size()));
    auto tail = text::joined(last, "\n");
    AgentText text = localizable("The debugger stopped before reading the views.");
    if (!tail.empty()) {
        text.english += "\n" + tail;
        text.localized += "\n" + tail;
    }
    return Failure::failed(std::move(text));
}

// Sorts an error event by its kind. Only attach errors are searched for words, because there the
// same kind covers both a device out of reach and an app that refuses the debugger.
Failure scriptError(const json& event) {
    auto message = stringAt(event, "error").value_or("unknown error");
    auto kind = stringAt(event, "kind").value_or("");
    if (kind == "attach") {
        auto words = lowered(message);
        // The words are compared with the lowered message, so new entries must be in lower case.
        bool unreachable = containsAny(words, {"locked", "passcode", "tunnel", "not connected", "disconnected",
                                               "connection", "unavailable", "not available", "timed out", "timeout",
                                               "developer mode", "pair", "didn't stop"});
        return unreachable ? Failure::unreachable(reason(message)) : Failure::notDebuggable(reason(message));
    }
    if (kind == "device") return Failure::unreachable(reason(message));
    if (kind == "background") return Failure::notInFront();
    // The whole message is logged because reason shortens it or replaces it for the user.
    Log::error("View debugger: " + message);
    return Failure::failed(reason(message));
}

// The trailing part of a stream that ended without a line feed.
void appendUnfinished(std::vector<std::string>& lines, const std::string& text) {
    // For "one\ntwo" this adds "two"; text that is empty or ends in a line feed adds nothing.
    if (text.empty() || text.back() == '\n') return;
    auto cut = text.rfind('\n');
    lines.push_back(cut == std::string::npos ? text : text.substr(cut + 1));
}

// The CoreDevice identifier of a real device, or none when the listing can't
// tell (its own error tells the user less than the advice).
std::optional<std::string> coreDeviceIdentifierOf(const DeviceIdentifier& udid) {
    try {
        // Cancellation is passed on rather than turned into a missing identifier, which capture
        // would report as a failure.
        return DeviceCtl::coreDeviceIdentifier(udid);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

Failure::Failure(Kind kind, AgentText payload, std::string detail)
    : kind_(kind), payload_(std::move(payload)), detail_(std::move(detail)) {
    // From here on only the members may be read, since the payload and detail parameters have been
    // moved from. The text is built once, according to the kind.
    switch (kind_) {
        case Kind::notDebuggable:
            text_ = around("The app can't be debugged (%@). Only development builds can show their views.", payload_);
            break;
        case Kind::unreachable:
            text_ = around("The debugger couldn't reach the app (%@). Unlock the device and try again.", payload_);
            break;
        case Kind::noLLDB:
            text_ = AgentText(LocalizedString("Xcode's debugger isn't available: %@. Install Xcode to inspect views.",
                                              {detail_}));
            break;
        case Kind::failed:
            text_ = payload_;
            break;
        case Kind::timedOut:
            text_ = localizable("The app took too long to describe its views.");
            break;
        case Kind::notInFront:
            text_ = localizable("The app in front isn't one that can be debugged.");
            break;
    }
}

std::string Stage::message() const {
    switch (kind) {
        case Kind::attaching: return Localization::lookup("Attaching the debugger…");
        case Kind::loadingSupport: return Localization::lookup("Loading Xcode's view debugger support…");
        case Kind::reading: return Localization::lookup("Reading the views, their properties and constraints…");
        case Kind::drawing:
            // A total below 1 means the number of views isn't known yet, so the sentence goes
            // without counts.
            if (of < 1) return Localization::lookup("Drawing each view on its own…");
            return Localization::lookup(
                LocalizedString("Drawing each view on its own (%@ of %@)…", {std::to_string(done), std::to_string(of)}));
        case Kind::detaching: return Localization::lookup("Letting the app run again…");
    }
    return {};
}

const std::vector<std::string>& slowToDraw() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The names go to the script as the drawing step's "skip" list.
    static const std::vector<std::string> fragments{"_MKMapLayerHostingView", "MKScrollContainerView", "MTKView",
                                                    "SCNView", "ARSCNView", "ARView"};
    return fragments;
}

double defaultTimeout(std::size_t pidCount) {
    // Only the first term grows with the number of processes, and an empty list counts as one. On
    // top of drawingBudget, one process gets 65 + 300 = 365 and three get 195 + 300 = 495.
    return 65.0 * static_cast<double>(std::max<std::size_t>(1, pidCount)) + 90 + 120 + drawingBudget + 60 + 30;
}

// Turns a raw debugger message into a short reason that fits inside a sentence. The tests run from
// specific to general, and the first match wins: a message that mentions both an exception and a
// signal is reported as an exception. Only when none matches is the message itself quoted.
AgentText reason(std::string_view message) {
    auto words = lowered(message);
    if (words.find("exception") != std::string::npos) {
        return localizable("the app raised an exception while its views were read");
    }
    if (auto signal = signalName(message)) {
        return AgentText(LocalizedString("the app stopped with %@ while its views were read", {*signal}));
    }
    if (containsAny(words, {"timed out", "timeout"})) return localizable("the app took too long to describe its views");
    // Looks for the first line that isn't blank. Without a line feed, end is npos, so the piece is
    // the whole rest and the loop ends after it.
    std::string_view rest = message;
    std::string line;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto piece = trimmed(rest.substr(0, end), " \t\r");
        if (!piece.empty()) {
            line = std::string(rest.substr(0, end));
            break;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // Removes each "error: " wherever it stands in the line, then outer blanks and final full
    // stops, because the text goes into brackets within a sentence. "error: error: no process."
    // becomes "no process".
    for (auto at = line.find("error: "); at != std::string::npos; at = line.find("error: ")) line.erase(at, 7);
    line = trimmed(line, " \t\r\n\v\f");
    while (!line.empty() && line.back() == '.') line.pop_back();
    if (!line.empty()) return AgentText(line);
    return localizable("the debugger couldn't read them");
}

// Unpacks a gzip answer. Data without the two gzip signature bytes, or too short to be gzip, is
// returned unchanged, so callers can pass compressed and plain answers alike; none means a gzip
// stream that is damaged or cut off.
std::optional<std::vector<std::uint8_t>> decompressed(std::span<const std::uint8_t> data) {
    if (data.size() < 19 || data[0] != 0x1F || data[1] != 0x8B) return std::vector<std::uint8_t>(data.begin(), data.end());
    auto flags = data[3];
    // The fixed gzip header is 10 bytes and the trailer 8, so the minimum of 19 leaves at least
    // one byte between them. It also makes reading data[10] and data[11] below valid.
    std::size_t body = 10;
    auto skipZeroTerminated = [&] {
        while (body < data.size() && data[body] != 0) ++body;
        ++body;
    };
    // The optional header fields must be skipped in the order gzip stores them: extra data, name,
    // comment, header checksum. The extra field starts with its length, low byte first, so bytes 5
    // and 0 move body from 10 to 17.
    if (flags & 4) body += 2 + (static_cast<std::size_t>(data[10]) | (static_cast<std::size_t>(data[11]) << 8));
    if (flags & 8) skipZeroTerminated();
    if (flags & 16) skipZeroTerminated();
    if (flags & 2) body += 2;
    // The subtraction can't wrap, as the size is at least 19 here. A header that runs into the
    // trailer leaves no data to inflate.
    if (body >= data.size() - 8) return std::nullopt;

    z_stream stream{};
    // Negative window bits tell zlib to expect raw deflate data, because the header was skipped by
    // hand and the trailer is left out of avail_in.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[64 * 1024];
    stream.next_in = const_cast<Bytef*>(data.data() + body);
    stream.avail_in = static_cast<uInt>(data.size() - 8 - body);
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
        // Input used up is not enough to stop: with a full buffer zlib may still hold output, so
        // the loop goes round again. Only when room was left over is the stream known to be cut
        // short.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            status = Z_BUF_ERROR;  // the data ended inside the stream
        }
    }
    inflateEnd(&stream);
    // Output gathered before an error is dropped, so callers never see part of an answer.
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
}

Capture capture(const Target& target, int pid, bool drawing, std::optional<double> timeout, const Progress& progress) {
    return capture(target, std::vector<int>{pid}, drawing, timeout, progress);
}

// Prepares the folder, runs the debugger and hands everything it produced to captureOf, which
// decides between success and failure. Progress is called from the output callback while the
// debugger is still running.
Capture capture(const Target& target, const std::vector<int>& pids, bool drawing, std::optional<double> timeout,
                const Progress& progress) {
    auto folder = paths::temporary() / ("Tolvane-ViewDebugger-" + Uuid::random().string());
    makeOwnerOnlyFolders(folder);
    // Declared right after the folder is made, so every later throw removes it too.
    FolderRemoval removal{folder};

    auto script = folder / "tolvane_viewdebug.py";
    auto hierarchyRequest = folder / "hierarchy.b64";
    auto basicHierarchyRequest = folder / "hierarchy-basic.b64";
    auto snapshots = folder / "snapshots";
    auto argumentsFile = folder / "arguments.json";
    auto hierarchyAnswer = folder / "hierarchy.bin";

    writeOwnerOnlyFile(script, viewDebuggerScript);
    writeOwnerOnlyFile(hierarchyRequest, base64Of(fullRequest()));
    writeOwnerOnlyFile(basicHierarchyRequest, base64Of(basicRequest()));
    makeOwnerOnlyFolders(snapshots);

    json arguments = {
        {"pids", pids},
        {"requests", json::array({{{"request", hierarchyRequest.string()},
                                   {"output", hierarchyAnswer.string()},
                                   {"timeout", 60},
                                   {"fallback", basicHierarchyRequest.string()}}})},
        {"support", supportLibrary},
    };
    // Without drawing the arguments carry no such entry, and the snapshots folder is still there
    // to be listed.
    if (drawing) {
        arguments["drawing"] = {{"template", snapshotTemplate()}, {"folder", snapshots.string()},
                                {"budget", drawingBudget},        {"batch", 24},
                                {"skip", slowToDraw()}};
    }
    // A device needs its CoreDevice identifier in the arguments. When none is found, this stops
    // before the debugger is started.
    if (target.kind == Target::Kind::device) {
        const auto identifier = coreDeviceIdentifierOf(target.udid);
        if (!identifier) {
            throw Failure::failed(localizable(
                "Linux's debugger reaches only simulators' apps, not a real device's."));
        }
        arguments["device"] = *identifier;
    }
    writeOwnerOnlyFile(argumentsFile, arguments.dump());

    // The options keep the user's own lldb settings out of the run and cut down on symbol loading.
    // lldb carries out the -o commands in order, so the script must be imported before the command
    // it defines is called. The quotes keep a path with spaces in one piece.
    std::vector<std::string> commandLine{
        "lldb",
        "--batch",
        "--no-lldbinit",
        "--no-use-colors",
        "-o",
        "settings set target.preload-symbols false",
        "-o",
        "settings set symbols.load-on-demand true",
        "-o",
        "settings set symbols.enable-external-lookup false",
        "-o",
        "command script import \"" + script.string() + "\"",
        "-o",
        "tolvane_viewdebug \"" + argumentsFile.string() + "\"",
    };

    std::mutex linesLock;
    std::vector<std::string> collected;
    auto onLine = [&](const std::string& line) {
        {
            // The lock covers only the list, and progress is reported after it is released, so a
            // slow callback doesn't hold up anyone waiting for the lines.
            std::lock_guard lock(linesLock);
            collected.push_back(line);
        }
        if (auto event = eventOf(line)) report(*event, progress);
    };

    Shell::Output output;
    try {
        output = Shell::run(ToolPaths::xcrun(), commandLine, std::nullopt, timeout.value_or(defaultTimeout(pids.size())),
                            std::nullopt, true, std::nullopt, onLine);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // If the task was cancelled, that takes precedence over the error, which would otherwise
        // be shown as a missing debugger.
        this_task::checkCancellation();
        throw Failure::noLLDB(error.what());
    }
    // A cancelled run may also return normally, and its partial output must not be judged as a
    // failure of the app.
    this_task::checkCancellation();

    Run run;
    {
        std::lock_guard lock(linesLock);
        run.lines = collected;
    }
    // Added after the collected lines, because captureOf searches backwards for the latest event
    // and a last line without a line feed may hold it.
    appendUnfinished(run.lines, output.stdoutText());
    appendUnfinished(run.lines, output.stderrText());
    run.status = output.status;
    run.timedOut = output.timedOut;
    // A missing file leaves the answer empty, which captureOf treats as no hierarchy.
    if (auto answer = readWhole(hierarchyAnswer)) run.hierarchyAnswer = std::move(*answer);

    std::vector<fs::path> answerFiles;
    std::error_code listing;
    // The error code forms are used throughout, so a folder that can't be listed ends the loop
    // instead of throwing.
    for (fs::directory_iterator it(snapshots, listing), end; !listing && it != end; it.increment(listing)) {
        answerFiles.push_back(it->path());
    }
    // Directory order is unspecified, so sorting makes the result repeatable. Names compare as
    // text, which puts "10" before "2".
    std::sort(answerFiles.begin(), answerFiles.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const auto& file : answerFiles) {
        if (auto bytes = readWhole(file)) run.snapshotAnswers.push_back(std::move(*bytes));
    }
    return captureOf(run, pids);
}

// Judges a finished run from its lines, answers and status, without touching the debugger or the
// folder. The checks go from a debugger that never got going, through errors the script reported,
// to a run that ended early; what remains becomes the Capture.
Capture captureOf(const Run& run, const std::vector<int>& pids) {
    const auto& lines = run.lines;
    bool anyEvent = std::any_of(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.find(eventMarker) != std::string::npos; });
    // A non-zero status alone doesn't prove that the debugger is missing: once an event was
    // printed the script did run, and a timeout has its own failure.
    if (!run.timedOut && run.status != 0 && !anyEvent) {
        auto last = std::span(lines).subspan(lines.size() - std::min<std::size_t>(3, lines.size()));
        throw Failure::noLLDB(trimmed(text::joined(last, " "), " \t"));
    }

    std::vector<json> events;
    for (const auto& line : lines) {
        if (auto event = eventOf(line)) events.push_back(std::move(*event));
    }
    // Both searches return pointers into events, so the vector must not change after this point.
    auto lastWith = [&](auto&& test) -> const json* {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (test(*it)) return &*it;
        }
        return nullptr;
    };
    auto firstWith = [&](auto&& test) -> const json* {
        for (const auto& event : events) {
            if (test(event)) return &event;
        }
        return nullptr;
    };

    // The latest error decides, even if other events report an answer or the end of the work.
    if (const auto* error = lastWith([](const json& e) { return e.contains("error"); })) throw scriptError(*error);

    bool answered = firstWith([](const json& e) {
                        return stringAt(e, "stage") == "answer" && integerAt(e, "index") == 0;
                    }) != nullptr;
    // Drawing events use the same key for a count, so the value has to be true and not merely
    // present.
    const auto* finished = lastWith([](const json& e) { return jsonmember::flag(e, "done") == true; });
    Capture result;
    // Without a final event, a run that wasn't timed out has failed. After a timeout it depends on
    // the hierarchy: if it was answered, the capture goes on with a note that some pictures are
    // missing; if not, there is nothing to show.
    if (!finished) {
        if (!run.timedOut) throw stopped(lines);
        if (!answered) throw Failure::timedOut();
        result.notes.push_back(localizable("The app took too long to draw its views, so some show their part of the screen."));
    }

    std::optional<std::vector<std::uint8_t>> hierarchy;
    if (!run.hierarchyAnswer.empty()) hierarchy = decompressed(run.hierarchyAnswer);
    if (!hierarchy) {
        // An answer can be missing or cut short because time ran out, and then the timeout is the
        // more useful reason.
        if (run.timedOut) throw Failure::timedOut();
        throw stopped(lines);
    }
    result.hierarchy = std::move(*hierarchy);

    if (const auto* fallback =
            firstWith([](const json& e) { return jsonmember::flag(e, "fallback") == true; })) {
        auto warning = stringAt(*fallback, "warning").value_or("unknown error");
        Log::error("View debugger: reading every property failed, read the basic ones instead: " + warning);
        result.notes.push_back(
            around("Some properties couldn't be read (%@), so only layout and constraints show.", reason(warning)));
    }

    for (const auto& bytes : run.snapshotAnswers) {
        // An answer that can't be unpacked is left out, and the others are kept.
        if (auto picture = decompressed(bytes)) result.snapshots.push_back(std::move(*picture));
    }

    auto listOf = [](const json& event, const char* key) {
        std::vector<std::string> ids;
        const auto* list = jsonmember::find(event, key);
        // A missing list and one of the wrong type both give no identifiers, and entries that
        // aren't strings are skipped.
        if (!list || !list->is_array()) return ids;
        for (const auto& id : *list) {
            if (id.is_string()) ids.push_back(id.get<std::string>());
        }
        return ids;
    };
    // The script's summary names the undrawn views itself. Without one, as after a timeout, they
    // are worked out from the drawing order and the last progress event: with 5 views in order and
    // 3 done, the last 2 are undrawn.
    if (const auto* summary = lastWith([](const json& e) { return e.contains("drawn"); })) {
        auto ids = listOf(*summary, "undrawn");
        result.undrawn.insert(ids.begin(), ids.end());
    } else if (const auto* order = firstWith([](const json& e) {
                   const auto* list = jsonmember::find(e, "order");
                   return list && list->is_array();
               })) {
        auto ids = listOf(*order, "order");
        const auto* progressEvent = lastWith([](const json& e) { return stringAt(e, "stage") == "drawing"; });
        // A negative count is raised to 0, since the cast below would make it huge. The minimum
        // then caps it at the list's length, so the iterator never passes the end.
        auto done = progressEvent ? std::max<long long>(0, integerAt(*progressEvent, "done").value_or(0)) : 0;
        auto skipped = std::min<std::size_t>(ids.size(), static_cast<std::size_t>(done));
        result.undrawn.insert(ids.begin() + static_cast<std::ptrdiff_t>(skipped), ids.end());
    }
    if (!result.undrawn.empty()) {
        Log::info("View debugger: the app left " + std::to_string(result.undrawn.size()) +
                  " views undrawn in the time allowed");
    }

    // Finds the process that was read, from the surest source to the weakest: the final event, the
    // only process asked for, the latest probe event, then the first of the list. With none of
    // these the result is 0.
    std::optional<long long> readPid = finished ? integerAt(*finished, "pid") : std::nullopt;
    if (!readPid && pids.size() == 1) readPid = pids.front();
    if (!readPid) {
        if (const auto* probe = lastWith([](const json& e) { return stringAt(e, "stage") == "probe"; })) {
            readPid = integerAt(*probe, "pid");
        }
    }
    if (!readPid && !pids.empty()) readPid = pids.front();
    result.pid = static_cast<int>(readPid.value_or(0));
    return result;
}

}  // namespace tolvane::ViewDebugger
