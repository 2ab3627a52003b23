// The filters that the callers pipe other commands' output through: head,
// tail and grep.
#include <algorithm>

#include "PhoneShell.h"
#include "ShellCommand.h"
#include "foundation/Text.h"

namespace tolvane::androiddevice {

namespace {

// head and tail [-n COUNT | -COUNT]: the first or last lines of the input.
int headOrTail(ShellCommand& command) {
    long count = 10;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        const auto& a = command.args[k];
        if (a == "-n") count = integerWord(command.arg(++k)).value_or(10);
        else if (a.size() > 1 && a.front() == '-') count = integerWord(a.substr(1)).value_or(10);
    }
    auto all = textLines(allInput(command.io));
    const std::size_t n = std::min(all.size(), std::size_t(std::max(0L, count)));
    const std::size_t from = command.name() == "tail" ? all.size() - n : 0;
    for (std::size_t k = from; k < from + n; ++k) command.outLine(all[k]);
    return 0;
}

// grep [-m MOST] [-v] [-E|-e] PATTERN: the input's lines that match.
int grep(ShellCommand& command) {
    std::optional<long> most;
    bool invert = false;
    std::string pattern;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        const auto& a = command.args[k];
        if (a == "-m") most = integerWord(command.arg(++k));
        else if (a == "-v") invert = true;
        else if (a == "-E" || a == "-e") continue;
        else if (pattern.empty()) pattern = a;
    }
    // A pattern that is no regular expression here ("Info{" with a lone
    // brace) is matched as plain text, as grep takes such a brace.
    std::optional<text::Regex> re;
    try {
        re.emplace(pattern, text::Regex::Options{.timeLimit = 100000});
    } catch (const std::invalid_argument&) {
    }
    long found = 0;
    for (auto& l : textLines(allInput(command.io))) {
        if (most && found >= *most) break;
        bool hit = !re && l.find(pattern) != std::string::npos;
        try {
            hit = hit || (re && re->search(l));
        } catch (const text::RegexTimeOut&) {
        }
        if (hit != invert) {
            command.outLine(l);
            ++found;
        }
    }
    return found > 0 ? 0 : 1;
}

}  // namespace

void addTextCommands(ShellCommandTable& table) {
    table["head"] = headOrTail;
    table["tail"] = headOrTail;
    table["grep"] = grep;
}

}  // namespace tolvane::androiddevice
