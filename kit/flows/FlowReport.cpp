/*
 * Turns finished flow results into a JSON value, a JUnit XML document and the lines the console
 * prints. JSON keeps the tree of steps as it ran, through stepObject, while JUnit and the footer
 * work on leaves(), which flattens blocks into test cases. unchecked() is the one test for a pass
 * the tool could not confirm, and all three outputs rely on it. No state is kept between calls;
 * displayPath alone looks beyond its arguments, at the current directory and the file system. Text
 * bound for XML has to be escaped before openTag gets it.
 */
#include "flows/FlowReport.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "flows/FlowResult.h"
#include "flows/PreparedFlow.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"

namespace tolvane {
namespace {

using Status = FlowStepResult::Status;

// Appends the leaves under `step` in running order. A block that holds no results, such as one
// ended by a fatal failure, counts as a leaf itself, so it doesn't vanish from the totals.
void collectLeaves(const FlowStepResult& step, std::vector<FlowStepResult>& out) {
    if (step.steps.empty()) {
        out.push_back(step);
        return;
    }
    const std::size_t first = out.size();
    for (const auto& inner : step.steps) collectLeaves(inner, out);
    if (step.status != Status::failedOptional) return;
    // The block's own leaves start at `first`; those of earlier steps stay as they are. Under an
    // optional block that failed, leaves passed, failed, skipped become passed, failed_optional,
    // skipped, so the failure no longer counts against the flow.
    for (std::size_t i = first; i < out.size(); ++i)
        if (out[i].status == Status::failed) out[i].status = Status::failedOptional;
}

// Entities for the five markup characters; the control characters XML 1.0
// cannot hold (all below a blank but tab and line feed) are dropped.
std::string xmlEscaped(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative
    // there, compare below 0x20 and be dropped with the control characters.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') kept += c;
    return text::escapedMarkup(kept);
}

// JUnit gives times in seconds: 1234 ms becomes "1.234".
std::string seconds(std::int64_t ms) { return fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0); }

std::string internetDate(Clock::WallTime when) {
    // Floored to the whole second first, so a start at 14:05:09.9 reads 14:05:09 whichever way
    // to_time_t would round. gmtime gives UTC, which the trailing Z promises.
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", fmt::gmtime(t));
}

// `<tag a="1" b="2"` for the attributes in order; values as given.
std::string openTag(std::string_view indent, std::string_view tag,
                    std::initializer_list<std::pair<std::string_view, std::string>> attributes) {
    // No escaping happens here, so callers pass free text through xmlEscaped first. The tag is
    // left open for the caller to add to it and end it with ">" or "/>".
    std::string out = std::string(indent) + "<" + std::string(tag);
    for (const auto& [name, value] : attributes) out += fmt::format(" {}=\"{}\"", name, value);
    return out;
}

std::string attachmentsLine(const std::vector<std::string>& paths) {
    std::string content;
    for (const auto& path : paths) {
        // One marker a line, all within a single system-out element; the [[ATTACHMENT|path]] form
        // is a convention CI servers read to link files to a test case.
        if (!content.empty()) content += '\n';
        content += "[[ATTACHMENT|" + xmlEscaped(path) + "]]";
    }
    return "      <system-out>" + content + "</system-out>";
}

nlohmann::json stepObject(const FlowStepResult& step) {
    // The status goes through its own to_json and so appears as text such as "failed_optional".
    // The keys added further down are left out when there is nothing to say, rather than written
    // as null.
    nlohmann::json object = {
        {"step", step.number},         {"title", step.title},       {"kind", step.kind},
        {"status", step.status},       {"durationMs", step.durationMs}, {"attempts", step.attempts},
        {"place", step.place},
    };
    if (step.message) object["message"] = *step.message;
    if (!step.images.empty()) object["images"] = step.images;
    if (step.iteration) object["iteration"] = *step.iteration;
    // Passed, with the tool's word that it couldn't check it: the console's ⚠.
    if (FlowReport::unchecked(step)) object["notChecked"] = true;
    // Inner steps keep the status they ended with: a failure inside an optional block stays
    // "failed" here, though leaves() reports it as optional.
    if (!step.steps.empty()) {
        nlohmann::json inner = nlohmann::json::array();
        for (const auto& s : step.steps) inner.push_back(stepObject(s));
        object["steps"] = std::move(inner);
    }
    return object;
}

// What a tool adds to its answer when it did its work but couldn't see that
// it took (keys that reached no field, a screen it couldn't read back).
constexpr std::string_view uncheckedMark = "Not checked: ";

std::string glyph(const FlowStepResult& step) {
    // Asked ahead of the status, as an unchecked step has the status passed and would get the
    // plain ✓.
    if (FlowReport::unchecked(step)) return "⚠";
    switch (step.status) {
        case Status::passed: return "✓";
        case Status::failed: return "✗";
        case Status::skipped: return "-";
        case Status::failedOptional: return "!";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new status lacks its case.
    return "?";
}

}  // namespace

std::string FlowReport::stepCount(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " step" : " steps");
}

bool FlowReport::unchecked(const FlowStepResult& step) {
    // The mark may stand anywhere in the answer, not only at its start. Blocks are left out
    // because their inner steps carry the warning themselves. A true result also means that
    // `message` is set, which junit relies on.
    return step.status == Status::passed && step.steps.empty() && step.message &&
           step.message->find(uncheckedMark) != std::string::npos;
}

std::vector<FlowStepResult> FlowReport::leaves(const FlowResult& result) {
    std::vector<FlowStepResult> out;
    for (const auto& step : result.steps) collectLeaves(step, out);
    return out;
}

std::string FlowReport::durationText(std::int64_t d) {
    if (d < 1000) return fmt::format("{} ms", d);
    if (d <= 59999) return fmt::format("{:.1f} s", static_cast<double>(d) / 1000.0);
    // Both divisions start from d + 500, so seconds and minutes round together. 119600 ms gives s
    // = 120, m = 2, r = 0 and "2 min"; without the 500 in m it would read "1 min".
    const std::int64_t s = (d + 500) / 1000;
    const std::int64_t m = (d + 500) / 60000;
    const std::int64_t r = s % 60;
    return r == 0 ? fmt::format("{} min", m) : fmt::format("{} min {} s", m, r);
}

std::string FlowReport::shortMessage(std::string_view message) {
    std::string_view shown = message;
    // Leading line feeds are skipped so that a message starting with an empty line still shows its
    // text. An empty message, or one of nothing but line feeds, has no start and is used whole.
    const auto start = message.find_first_not_of('\n');
    if (start != std::string_view::npos) {
        const auto rest = message.substr(start);
        shown = rest.substr(0, rest.find('\n'));
    }
    // Counted in graphemes, so an accented letter or an emoji isn't cut in half. 300 pass
    // unchanged; 301 become 299 and the "…", 300 in all.
    if (text::graphemeCount(shown) > 300) return text::prefixGraphemes(shown, 299) + "…";
    return std::string(shown);
}

std::string FlowReport::displayPath(const std::string& path) {
    namespace fs = std::filesystem;
    // Errors land in `error` instead of being thrown: when a directory or path can't be resolved,
    // the report shows the path as it was given.
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (error) return path;
    // Both sides are resolved through symbolic links before they are compared, or a folder reached
    // by a link would not be recognised. weakly_canonical also accepts a path whose last parts
    // don't exist.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) return path;
    const fs::path resolvedCurrent = fs::weakly_canonical(current, error);
    if (error) return path;
    const std::string prefix = resolvedCurrent.string() + "/";
    const std::string full = resolved.string();
    if (full.size() > prefix.size() && full.compare(0, prefix.size(), prefix) == 0) return full.substr(prefix.size());
    return path;
}

nlohmann::json FlowReport::json(const std::vector<FlowResult>& results, std::int64_t durationMs) {
    nlohmann::json flows = nlohmann::json::array();
    int passed = 0;
    int skipped = 0;
    std::int64_t notChecked = 0;
    for (const auto& result : results) {
        if (result.passed) ++passed;
        if (result.notRun) ++skipped;
        const auto cases = leaves(result);
        // Counted over the leaves, so each unchecked step inside a block adds to the total.
        notChecked += std::count_if(cases.begin(), cases.end(), [](const FlowStepResult& s) { return unchecked(s); });
        nlohmann::json steps = nlohmann::json::array();
        for (const auto& step : result.steps) steps.push_back(stepObject(step));
        nlohmann::json flow = {
            {"name", result.name},
            {"passed", result.passed},
            {"durationMs", result.durationMs},
            {"steps", std::move(steps)},
        };
        if (result.path) flow["path"] = *result.path;
        if (result.device) flow["device"] = {{"name", result.device->name}, {"udid", result.device->udid}};
        // The step is the number of one of the flow's own steps, even when the failure lay deeper
        // inside a block; the message is then the inner step's.
        if (result.failure) {
            flow["failedStep"] = result.failure->step;
            flow["error"] = result.failure->message;
        }
        if (result.failureScreenshot) flow["failureScreenshot"] = *result.failureScreenshot;
        if (result.stopped) flow["stopped"] = true;
        if (result.notRun) {
            flow["skipped"] = true;
            flow["reason"] = *result.notRun;
        }
        flows.push_back(std::move(flow));
    }
    const int count = static_cast<int>(results.size());
    // A flow is passed, skipped or failed: with 5 flows, 3 passed and 1 not run, `failed` is 1.
    // The sum needs results with `notRun` to have `passed` false, as FlowRunner::notRun leaves
    // them.
    nlohmann::json totals = {{"flows", count}, {"passed", passed}, {"failed", count - passed - skipped}};
    if (skipped > 0) totals["skipped"] = skipped;
    if (notChecked > 0) totals["notChecked"] = notChecked;
    // Skipped flows also keep the run from passing, since `passed` must equal the number of flows.
    // An empty list passes, 0 being equal to 0.
    return {
        {"passed", passed == count},
        {"durationMs", durationMs},
        {"flows", std::move(flows)},
        {"totals", std::move(totals)},
    };
}

std::string FlowReport::junit(const std::vector<FlowResult>& results, std::int64_t durationMs) {
    // The root element carries totals, so the leaves of every flow are worked out before the first
    // line is written. leavesOf[i] belongs to results[i]. Failures under optional steps arrive as
    // failed_optional and don't count.
    std::vector<std::vector<FlowStepResult>> leavesOf;
    std::size_t tests = 0;
    std::size_t failures = 0;
    for (const auto& result : results) {
        leavesOf.push_back(leaves(result));
        tests += leavesOf.back().size();
        for (const auto& leaf : leavesOf.back())
            if (leaf.status == Status::failed) ++failures;
    }

    std::vector<std::string> lines;
    lines.emplace_back(R"(<?xml version="1.0" encoding="UTF-8"?>)");
    lines.push_back(openTag("", "testsuites",
                            {{"name", "tolvane-cli run"},
                             {"tests", std::to_string(tests)},
                             {"failures", std::to_string(failures)},
                             {"errors", "0"},
                             {"time", seconds(durationMs)}}) +
                    ">");
    for (std::size_t i = 0; i < results.size(); ++i) {
        const FlowResult& result = results[i];
        const auto& cases = leavesOf[i];
        std::size_t failed = 0;
        std::size_t skipped = 0;
        for (const auto& leaf : cases) {
            if (leaf.status == Status::failed) ++failed;
            if (leaf.status == Status::skipped) ++skipped;
        }
        const std::string name = xmlEscaped(result.name);
        std::string suite = openTag("  ", "testsuite",
                                    {{"name", name},
                                     {"tests", std::to_string(cases.size())},
                                     {"failures", std::to_string(failed)},
                                     {"errors", "0"},
                                     {"skipped", std::to_string(skipped)},
                                     {"time", seconds(result.durationMs)},
                                     {"timestamp", internetDate(result.startedAt)}});
        // openTag left the element open, so this optional attribute can still be added ahead of
        // the ">".
        if (result.path) suite += " file=\"" + xmlEscaped(*result.path) + "\"";
        lines.push_back(suite + ">");
        if (result.device) {
            lines.emplace_back("    <properties>");
            lines.push_back(openTag("      ", "property", {{"name", "device"}, {"value", xmlEscaped(result.device->name)}}) +
                            "/>");
            lines.push_back(openTag("      ", "property", {{"name", "udid"}, {"value", xmlEscaped(result.device->udid)}}) +
                            "/>");
            lines.emplace_back("    </properties>");
        }
        for (const auto& leaf : cases) {
            std::string caseName = leaf.number;
            // The rounds of a repeat share their step numbers; the round keeps the case names
            // apart, as in "2.1#3 Tap Login".
            if (leaf.iteration) caseName += "#" + std::to_string(*leaf.iteration);
            caseName += " " + leaf.title;
            const std::string testcase = openTag(
                "    ", "testcase", {{"classname", name}, {"name", xmlEscaped(caseName)}, {"time", seconds(leaf.durationMs)}});
            if (leaf.status == Status::passed && !unchecked(leaf)) {
                lines.push_back(testcase + "/>");
                continue;
            }
            if (leaf.status == Status::passed) {
                // Passed, with the tool's word that it couldn't check it:
                // marked so that CI can tell it from a plain pass.
                lines.push_back(testcase + ">");
                lines.emplace_back("      <properties>");
                lines.push_back(openTag("        ", "property", {{"name", "notChecked"}, {"value", "true"}}) + "/>");
                lines.emplace_back("      </properties>");
                // The status is passed and the plain passes are gone, so unchecked() held and the
                // message is present.
                lines.push_back("      <system-out>" + xmlEscaped(*leaf.message) + "</system-out>");
                if (!leaf.images.empty()) lines.push_back(attachmentsLine(leaf.images));
                lines.emplace_back("    </testcase>");
                continue;
            }
            lines.push_back(testcase + ">");
            const std::string message = leaf.message.value_or("Failed.");
            if (leaf.status == Status::skipped) {
                // A flow that never ran gives its own reason for all its cases; otherwise a
                // skipped case follows a failure. The reason is escaped because it lands in an
                // attribute.
                const std::string why = result.notRun ? xmlEscaped(*result.notRun) : "Not run: an earlier step failed.";
                lines.push_back("      <skipped message=\"" + why + "\"/>");
            } else if (leaf.status == Status::failed) {
                // The body has the whole message, then the place and, from the second attempt on,
                // the count, such as "login.yaml:12 (3 attempts)". The attribute gets only the
                // shortened first line.
                std::string content = xmlEscaped(message) + "\n" + xmlEscaped(leaf.place);
                if (leaf.attempts >= 2) content += " (" + std::to_string(leaf.attempts) + " attempts)";
                lines.push_back(
                    openTag("      ", "failure", {{"message", xmlEscaped(shortMessage(message))}, {"type", xmlEscaped(leaf.kind)}}) +
                    ">" + content + "</failure>");
                // The screenshot belongs to the flow, taken after it failed, and follows the
                // images of the failed step itself.
                std::vector<std::string> attachments = leaf.images;
                if (result.failureScreenshot) attachments.push_back(*result.failureScreenshot);
                if (!attachments.empty()) lines.push_back(attachmentsLine(attachments));
            } else {
                // Only failed_optional is left here. No failure element is written, so CI counts
                // the case as passed while the text still tells what went wrong.
                lines.push_back("      <system-out>Optional step failed: " + xmlEscaped(message) + "</system-out>");
                if (!leaf.images.empty()) lines.push_back(attachmentsLine(leaf.images));
            }
            lines.emplace_back("    </testcase>");
        }
        lines.emplace_back("  </testsuite>");
    }
    lines.emplace_back("</testsuites>");

    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

std::string FlowReport::header(const PreparedFlow& flow) {
    std::string out = "▶ " + flow.name;
    if (flow.path) out += " · " + displayPath(*flow.path);
    if (flow.device) out += " · " + *flow.device;
    return out;
}

std::string FlowReport::line(const FlowStepResult& step, int depth) {
    std::string indent;
    // The `<=` gives the flow's own steps, at depth 0, two blanks; a step at depth 2 gets six.
    for (int i = 0; i <= depth; ++i) indent += "  ";
    std::string out = indent + glyph(step) + " " + step.number;
    if (step.iteration) out += " (#" + std::to_string(*step.iteration) + ")";
    out += "  " + step.title + "  (";
    if (step.status == Status::skipped) {
        out += "not run";
    } else {
        out += durationText(step.durationMs);
        if (step.attempts >= 2) out += ", " + std::to_string(step.attempts) + " attempts";
    }
    out += ")";
    const bool failed = step.status == Status::failed || step.status == Status::failedOptional;
    // Blocks are excluded: their inner steps finish before them, so the messages that matter stand
    // on the lines above.
    if ((failed || unchecked(step)) && step.steps.empty() && step.message) {
        for (std::string_view piece : text::nonEmptyPieces(*step.message, '\n'))
            out += "\n" + indent + "    " + std::string(piece);
    }
    return out;
}

std::string FlowReport::footer(const FlowResult& result) {
    // Only `failure` is looked at, so this is for results of flows that ran: one made by
    // FlowRunner::notRun has no failure set.
    if (result.failure) {
        std::string out = "✗ " + result.name + " failed at step " + result.failure->step + " after " +
                          durationText(result.durationMs) + ": " + shortMessage(result.failure->message);
        if (result.failureScreenshot) out += "\n  Screenshot: " + displayPath(*result.failureScreenshot);
        return out;
    }
    const auto cases = leaves(result);
    // The count is of leaves: a repeat of 2 steps run 3 times adds 6. Optional failures, and steps
    // skipped after them in their block, are included.
    std::string out = "✓ " + result.name + " passed: " + stepCount(static_cast<std::int64_t>(cases.size())) +
                      " in " + durationText(result.durationMs);
    const auto notChecked = std::count_if(cases.begin(), cases.end(), [](const FlowStepResult& s) { return unchecked(s); });
    if (notChecked > 0) out += " (" + std::to_string(notChecked) + " not checked: ⚠ above)";
    return out;
}

}  // namespace tolvane
