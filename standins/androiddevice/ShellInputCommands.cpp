// input: taps, swipes, keys and text on the phone's screen, from the
// touchscreen or the keyboard.
#include "PhoneScreen.h"
#include "PhoneShell.h"
#include "ShellCommand.h"

namespace tolvane::androiddevice {

namespace {

int invalidArguments(ShellCommand& command, const std::string& verb) {
    command.io.err("Error: Invalid arguments for command: " + verb + "\n");
    return 1;
}

// The numbers at `from` onwards, `count` of them; none unless all are.
std::optional<std::vector<double>> numbers(const ShellCommand& command, std::size_t from, std::size_t count) {
    std::vector<double> out;
    for (std::size_t k = from; k < from + count; ++k) {
        auto n = decimalWord(command.arg(k));
        if (!n) return std::nullopt;
        out.push_back(*n);
    }
    return out;
}

// keyevent [--longpress …] KEY…: each key a code's number, a KEYCODE_ name
// or a name without the prefix.
int keyEvents(ShellCommand& command, std::size_t at) {
    const auto& args = command.args;
    std::size_t k = at + 1;
    while (k < args.size() && args[k].rfind("--", 0) == 0) ++k;
    if (k >= args.size()) return invalidArguments(command, "keyevent");
    for (; k < args.size(); ++k) {
        std::string key = args[k];
        if (auto code = integerWord(key)) {
            for (auto& [keyName, c] : androidKeyCodes())
                if (c == *code) key = keyName;
        } else if (key.rfind("KEYCODE_", 0) != 0) {
            key = "KEYCODE_" + key;
        }
        if (!command.screen.key(key)) {
            command.io.err("Error: Unknown keycode: " + args[k] + "\n");
            return 1;
        }
    }
    return 0;
}

// text WORDS…: typed into the focused field, the words joined by blanks;
// "%s" stands for a blank, as on the phone.
int typeText(ShellCommand& command, std::size_t at) {
    if (at + 1 >= command.args.size()) return invalidArguments(command, "text");
    std::string text;
    for (std::size_t k = at + 1; k < command.args.size(); ++k) text += (k > at + 1 ? " " : "") + command.args[k];
    std::string typed;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '%' && k + 1 < text.size() && text[k + 1] == 's') typed += ' ', ++k;
        else typed += text[k];
    }
    command.screen.typeKeys(typed);
    return 0;
}

int input(ShellCommand& command) {
    std::size_t at = 1;
    if (command.arg(at) == "touchscreen" || command.arg(at) == "keyboard") ++at;
    const std::string verb = command.arg(at);
    if (verb == "tap") {
        auto p = numbers(command, at + 1, 2);
        if (!p) return invalidArguments(command, verb);
        command.screen.tap((*p)[0], (*p)[1]);
        return 0;
    }
    if (verb == "swipe" || verb == "draganddrop") {
        auto p = numbers(command, at + 1, 4);
        if (!p) return invalidArguments(command, verb);
        command.screen.swipe((*p)[0], (*p)[1], (*p)[2], (*p)[3]);
        return 0;
    }
    if (verb == "keyevent") return keyEvents(command, at);
    if (verb == "text") return typeText(command, at);
    command.io.err("Error: Unknown command: " + verb + "\n");
    return 1;
}

}  // namespace

void addInputCommands(ShellCommandTable& table) { table["input"] = input; }

}  // namespace tolvane::androiddevice
