#include "mcp/MCPActivity.h"

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/timezone.h>

#include "foundation/Hashing.h"
#include "foundation/Json.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "logging/Log.h"
#include "mcp/ArgumentTexts.h"
#include "mcp/MCPAgent.h"

namespace tolvane {

namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The number with at most `fractionDigits` decimals and no trailing zero, in
// the locale's digits and decimal separator.
std::string localizedNumber(double value, int fractionDigits, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const auto formatted = icu::number::NumberFormatter::withLocale(locale)
                               .precision(icu::number::Precision::minMaxFraction(0, fractionDigits))
                               .formatDouble(value, status);
    auto shown = formatted.toString(status);
    if (U_FAILURE(status)) return formatDouble(value);
    return utf8(shown);
}

// The locale people see numbers and dates in.
icu::Locale currentLocale() {
    return icu::Locale::getDefault();
}

// Abbreviated date and standard time in the current locale, in local time.
std::string startedText(Clock::WallTime date) {
    // The local time's fields are formatted as if they were UTC, so the
    // zone comes from the process's own local time rules (TZ) like the log's.
    const std::time_t seconds = Clock::WallTime::clock::to_time_t(date);
    std::tm local{};
    localtime_r(&seconds, &local);
    const double localMillis = static_cast<double>(timegm(&local)) * 1000.0;
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kMedium, currentLocale()));
    if (!format) return Log::timestamp(date);
    format->setTimeZone(*icu::TimeZone::getGMT());
    icu::UnicodeString shown;
    format->format(localMillis, shown);
    return utf8(shown);
}

}  // namespace

std::size_t MCPActivity::Argument::hashValue() const {
    return hashFields(name, value);
}

MCPActivity::MCPActivity(Uuid id, Clock::WallTime date, std::string tool, std::string summary,
                         std::int64_t durationMs, bool isError)
    : id(id),
      date(date),
      tool(std::move(tool)),
      summary(std::move(summary)),
      durationMs(durationMs),
      isError(isError) {}

std::string MCPActivity::argumentSummary() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(arguments.size());
    for (const auto& argument : arguments) pairs.emplace_back(argument.name, argument.value);
    return summaryLine(std::move(pairs), summaryValueLimit);
}

std::string MCPActivity::duration(std::int64_t milliseconds, std::string_view locale) {
    const icu::Locale shownIn(std::string(locale).c_str());
    if (milliseconds < 1000) {
        // Translator's note: a duration in milliseconds.
        return Localization::lookup(
            LocalizedString("%@ ms", {localizedNumber(static_cast<double>(milliseconds), 0, shownIn)}));
    }
    if (milliseconds < 60'000) {
        // Translator's note: a duration in seconds.
        return Localization::lookup(LocalizedString(
            "%@ s", {localizedNumber(static_cast<double>(milliseconds) / 1000.0, 1, shownIn)}));
    }
    const auto wholeSeconds = (milliseconds + 500) / 1000;
    const auto seconds = wholeSeconds % 60;
    const auto minutes = (milliseconds + 500) / 60'000;
    if (seconds != 0) {
        // Translator's note: a duration in minutes and seconds.
        return Localization::lookup(
            LocalizedString("%@ min %@ s", {std::to_string(minutes), std::to_string(seconds)}));
    }
    // Translator's note: a duration in minutes.
    return Localization::lookup(LocalizedString("%@ min", {std::to_string(minutes)}));
}

std::string MCPActivity::outcome() const {
    const auto took = duration(durationMs, currentLocale().getName());
    // Translator's note: an agent's tool call: how long it ran before it
    // failed, or how long it took.
    return Localization::lookup(isError ? LocalizedString("Failed after %@", {took})
                                        : LocalizedString("Succeeded in %@", {took}));
}

std::string MCPActivity::details(const std::vector<MCPActivity>& steps) const {
    std::vector<std::string> lines;
    lines.push_back(tool + ": " + outcome());
    lines.push_back("Started: " + startedText(date));
    if (client) lines.push_back("Agent: " + agentName(*client));
    if (deviceName) lines.push_back("Device: " + *deviceName);
    if (!arguments.empty()) {
        lines.push_back("Arguments:");
        for (const auto& argument : arguments) lines.push_back("  " + argument.name + ": " + argument.value);
    }
    if (error) lines.push_back("Error: " + *error);
    if (!steps.empty()) {
        lines.push_back("Steps:");
        const std::string locale = currentLocale().getName();
        std::size_t number = 0;
        for (const auto& step : steps) {
            std::string line = "  " + std::to_string(++number) + ". " + step.tool;
            const auto stepArguments = step.argumentSummary();
            if (!stepArguments.empty()) line += " " + stepArguments;
            line += ": ";
            line += step.error ? "failed: " + *step.error : std::string("ok");
            line += " (" + duration(step.durationMs, locale) + ")";
            lines.push_back(std::move(line));
        }
    } else if (result) {
        lines.push_back("Result:");
        std::size_t from = 0;
        for (;;) {
            const auto end = result->find('\n', from);
            lines.push_back("  " +
                            result->substr(from, end == std::string::npos ? std::string::npos : end - from));
            if (end == std::string::npos) break;
            from = end + 1;
        }
    } else if (hiddenResult) {
        lines.push_back("Result: " + *hiddenResult);
    }
    if (images.size() == 1) lines.push_back("1 image");
    if (images.size() > 1) lines.push_back(std::to_string(images.size()) + " images");

    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

std::optional<std::string> MCPActivity::agentName() const {
    if (!client) return std::nullopt;
    return agentName(*client);
}

std::string MCPActivity::agentName(std::string_view client) {
    std::vector<std::u32string> words;
    std::u32string word;
    for (char32_t c : text::toUTF32(text::lowercased(client))) {
        if (text::isLetterOrDigit(c)) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    const std::string w1 = words.size() > 0 ? text::fromUTF32(words[0]) : std::string();
    const std::string w2 = words.size() > 1 ? text::fromUTF32(words[1]) : std::string();

    if (w1 == "claude") return w2 == "code" ? "Claude Code" : "Claude";
    if ((w1 == "visual" && w2 == "studio") || w1 == "vscode") return "VS Code";
    if (w1 == "gemini") return "Gemini CLI";
    if (w1 == "opencode") return "OpenCode";
    if ((w1 == "github" && w2 == "copilot") || w1 == "copilot") return "GitHub Copilot";
    static const std::set<std::string> capitalised = {"codex", "cursor", "windsurf", "zed",
                                                      "cline", "goose",  "xcode"};
    if (capitalised.contains(w1)) return text::uppercased(w1.substr(0, 1)) + w1.substr(1);
    return cutToCharacters(text::trimmed(client), MCPAgent::shownNameLimit);
}

FlowRecordedCall MCPActivity::recordedCall() const {
    FlowRecordedCall call;
    call.date = date;
    call.tool = tool;
    call.arguments = argumentsJSON.value_or("{}");
    call.secrets = secretArguments;
    call.agent = agentName();
    call.deviceName = deviceName;
    call.deviceUDID = deviceUDID;
    call.failed = isError;
    call.isBatch = tool == "batch_commands";
    call.element = element;
    if (argumentsTooLong) call.argumentsTooLong = true;
    call.hidden = hiddenArguments;
    return call;
}

std::vector<MCPActivityGroup> MCPActivity::grouped(const std::vector<MCPActivity>& rows) {
    std::set<Uuid> ids;
    for (const auto& row : rows) ids.insert(row.id);
    auto isStep = [&](const MCPActivity& row) { return row.batchID && ids.contains(*row.batchID); };

    std::map<Uuid, std::vector<MCPActivity>> steps;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        if (isStep(*row)) steps[*row->batchID].push_back(*row);

    std::vector<MCPActivityGroup> groups;
    for (const auto& row : rows) {
        if (isStep(row)) continue;
        const auto found = steps.find(row.id);
        groups.push_back({row, found == steps.end() ? std::vector<MCPActivity>{} : found->second});
    }
    return groups;
}

}  // namespace tolvane
