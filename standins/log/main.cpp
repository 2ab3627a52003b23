// The stand-in log: `log show` over the unified log's lines kept in the Mac
// state folder (macstate/MacState.h).
//
//   log show [--style compact] [--last <n>[s|m|h|d]] [--predicate <predicate>]
//
// The predicate is a chain of comparisons joined by AND: process,
// subsystem or eventMessage, then ==, CONTAINS or BEGINSWITH, then a text in
// double quotes (backslash escapes a quote or a backslash).
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "macstate/MacState.h"

using namespace tolvane::standin;

namespace {

// One comparison of the predicate, with the value already stripped of its quotes and escapes.
struct Comparison {
    std::string field;
    std::string op;
    std::string value;
};

// Reads field, operator and quoted value in turn, and returns the list only when the text ends
// right after a value. An empty text, a trailing AND or an unknown name gives nullopt.
std::optional<std::vector<Comparison>> parsePredicate(const std::string& text) {
    std::vector<Comparison> out;
    std::size_t at = 0;
    auto skip = [&] {
        while (at < text.size() && text[at] == ' ') ++at;
    };
    // A word also ends at a quote, so the space before a value may be missing: process =="x"
    // parses. The space between field and operator may not, since process== would be read as one
    // word.
    auto word = [&] {
        skip();
        auto start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '"') ++at;
        return text.substr(start, at - start);
    };
    for (;;) {
        Comparison c;
        c.field = word();
        c.op = word();
        if (c.field != "process" && c.field != "subsystem" && c.field != "eventMessage") return std::nullopt;
        if (c.op != "==" && c.op != "CONTAINS" && c.op != "BEGINSWITH") return std::nullopt;
        skip();
        if (at >= text.size() || text[at] != '"') return std::nullopt;
        ++at;
        bool closed = false;
        while (at < text.size()) {
            char ch = text[at++];
            // The character after a backslash is taken as it stands, so "a\"b" yields a"b and the
            // inner quote doesn't end the value.
            if (ch == '\\' && at < text.size()) {
                c.value += text[at++];
            } else if (ch == '"') {
                closed = true;
                break;
            } else {
                c.value += ch;
            }
        }
        // The text ran out before the closing quote.
        if (!closed) return std::nullopt;
        out.push_back(std::move(c));
        skip();
        // Spaces after the last value were skipped just above, so they don't count as a further
        // comparison.
        if (at == text.size()) return out;
        if (word() != "AND") return std::nullopt;
    }
}

// Fails at the first comparison that doesn't hold, so an empty predicate lets each line through.
// Comparisons are case-sensitive.
bool matches(const mac::LogLine& line, const std::vector<Comparison>& predicate) {
    for (const auto& c : predicate) {
        const std::string& field = c.field == "process" ? line.process : c.field == "subsystem" ? line.subsystem : line.message;
        if (c.op == "==" && field != c.value) return false;
        if (c.op == "CONTAINS" && field.find(c.value) == std::string::npos) return false;
        if (c.op == "BEGINSWITH" && !field.starts_with(c.value)) return false;
    }
    return true;
}

// "5m" → 300 seconds.
std::optional<double> window(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtod stops at the first character that isn't part of the number, and the rest must be
    // exactly one unit: "1.5h" gives 1.5 and "h", thus 5400 seconds, while "5min" is refused. A
    // bare number counts as seconds.
    double number = std::strtod(text.c_str(), &end);
    std::string unit = end;
    if (end == text.c_str() || number < 0) return std::nullopt;
    if (unit == "s" || unit.empty()) return number;
    if (unit == "m") return number * 60;
    if (unit == "h") return number * 3600;
    if (unit == "d") return number * 86400;
    return std::nullopt;
}

std::string timestamp(double seconds) {
    time_t whole = static_cast<time_t>(seconds);
    tm parts{};
    localtime_r(&whole, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    char full[80];
    std::snprintf(full, sizeof full, "%s.%03d", text, static_cast<int>((seconds - static_cast<double>(whole)) * 1000));
    return full;
}

int usage() {
    std::fprintf(stderr, "usage: log show [--style compact] [--last <n>[s|m|h|d]] [--predicate <predicate>]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty() || words[0] != "show") return usage();
    // Stays empty without --last, which means no limit on age, unlike a window of zero seconds.
    std::optional<double> last;
    std::vector<Comparison> predicate;
    for (std::size_t i = 1; i < words.size(); ++i) {
        // The options come in pairs with a value, so a last word standing alone is an error.
        if (i + 1 >= words.size()) return usage();
        const auto& option = words[i];
        const auto& value = words[++i];
        if (option == "--style") {
            if (value != "compact") return usage();
        } else if (option == "--last") {
            last = window(value);
            if (!last) return usage();
        } else if (option == "--predicate") {
            // A predicate that can't be parsed gets its own message, but the same status 64 as
            // wrong usage.
            auto parsed = parsePredicate(value);
            if (!parsed) {
                std::fprintf(stderr, "log: Couldn't parse predicate: %s\n", value.c_str());
                return 64;
            }
            predicate = std::move(*parsed);
        } else {
            return usage();
        }
    }
    // Taken once, so the lines are measured against the same moment.
    const double now = mac::now();
    std::string text = "Timestamp               Ty Process[PID:TID]\n";
    for (const auto& line : mac::logLines()) {
        // With --last 5m, a line stays when its time is at least now - 300.
        if (last && line.time < now - *last) continue;
        if (!matches(line, predicate)) continue;
        char head[160];
        // The log keeps no thread id, so one is computed from the pid and is the same for each
        // line of a process: pid 312 gives 312 * 7 + 7936 = 10120, printed as 2788 in hexadecimal.
        std::snprintf(head, sizeof head, "%s Df %s[%ld:%lx] ", timestamp(line.time).c_str(), line.process.c_str(),
                      line.pid, line.pid * 7 + 0x1f00);
        text += head;
        // A line without a subsystem gets no empty brackets.
        if (!line.subsystem.empty()) text += "[" + line.subsystem + "] ";
        text += line.message + "\n";
    }
    std::fputs(text.c_str(), stdout);
    return 0;
}
