#include "PhoneShell.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "AppLocalesAndVolume.h"
#include "PhoneScreen.h"
#include "PhoneState.h"
#include "foundation/Text.h"

namespace tolvane::androiddevice {

namespace fs = std::filesystem;

namespace {

// Output gathered for the next command of a pipe, or for a file.
class BufferIO : public ShellIO {
public:
    BufferIO(ShellIO& outer, std::string input, bool hasInput) : outer_(outer), input_(std::move(input)), hasInput_(hasInput) {}
    void out(std::string_view bytes) override { text += bytes; }
    void err(std::string_view bytes) override { outer_.err(bytes); }
    std::optional<std::string> input() override {
        if (!hasInput_) return outer_.input();
        if (inputTaken_) return std::nullopt;
        inputTaken_ = true;
        return input_;
    }
    bool hungUp() override { return outer_.hungUp(); }
    std::string text;

private:
    ShellIO& outer_;
    std::string input_;
    bool hasInput_;
    bool inputTaken_ = false;
};

// A command's own view: its input may come from a pipe, its output go to
// one or to a file, its errors be dropped.
class RedirectedIO : public ShellIO {
public:
    RedirectedIO(ShellIO& outer) : outer_(outer) {}
    void out(std::string_view bytes) override {
        if (capture) *capture += bytes;
        else outer_.out(bytes);
    }
    void err(std::string_view bytes) override {
        if (errToOut) out(bytes);
        else if (!dropErr) outer_.err(bytes);
    }
    std::optional<std::string> input() override {
        if (!pipedInput) return outer_.input();
        if (pipedTaken_) return std::nullopt;
        pipedTaken_ = true;
        return *pipedInput;
    }
    bool hungUp() override { return outer_.hungUp(); }

    std::string* capture = nullptr;
    std::optional<std::string> pipedInput;
    bool dropErr = false;
    bool errToOut = false;

private:
    ShellIO& outer_;
    bool pipedTaken_ = false;
};

std::string allInput(ShellIO& io) {
    std::string all;
    while (auto bytes = io.input()) all += *bytes;
    return all;
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

std::optional<double> decimalNumber(const std::string& text) {
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used != text.size() || !std::isfinite(value)) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<long> integer(const std::string& text) {
    try {
        std::size_t used = 0;
        const long value = std::stol(text, &used, 0);
        if (used != text.size()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// One token of a command line: a word, or an operator between commands.
struct PhoneShell::Token {
    enum class Kind { word, sequence, andThen, orElse, pipe, redirectOut, appendOut, redirectErr, errToOut, redirectIn };
    Kind kind = Kind::word;
    std::string text;
};

namespace {

using Token = PhoneShell::Token;

std::optional<std::vector<Token>> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    std::string word;
    bool inWord = false;
    auto finish = [&] {
        if (inWord) tokens.push_back({Token::Kind::word, word});
        word.clear();
        inWord = false;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'') {
            const auto end = line.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word += line.substr(i + 1, end - i - 1);
            inWord = true;
            i = end;
        } else if (c == '"') {
            inWord = true;
            for (++i;; ++i) {
                if (i >= line.size()) return std::nullopt;
                if (line[i] == '"') break;
                if (line[i] == '\\' && i + 1 < line.size() && std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos)
                    ++i;
                word += line[i];
            }
        } else if (c == '\\') {
            if (i + 1 < line.size()) word += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            finish();
        } else if (c == ';' || c == '&' || c == '|') {
            finish();
            if (c == '&' && i + 1 < line.size() && line[i + 1] == '&') tokens.push_back({Token::Kind::andThen, "&&"}), ++i;
            else if (c == '|' && i + 1 < line.size() && line[i + 1] == '|') tokens.push_back({Token::Kind::orElse, "||"}), ++i;
            else if (c == '|') tokens.push_back({Token::Kind::pipe, "|"});
            else tokens.push_back({Token::Kind::sequence, ";"});
        } else if (c == '>' || c == '<') {
            // "2>" and "2>&1" when the 2 stands alone before it.
            bool err = false;
            if (c == '>' && inWord && word == "2") {
                word.clear();
                inWord = false;
                err = true;
            }
            finish();
            if (c == '<') tokens.push_back({Token::Kind::redirectIn, "<"});
            else if (err && line.substr(i, 4) == ">&1") tokens.push_back({Token::Kind::errToOut, "2>&1"}), i += 2;
            else if (err) tokens.push_back({Token::Kind::redirectErr, "2>"});
            else if (i + 1 < line.size() && line[i + 1] == '>') tokens.push_back({Token::Kind::appendOut, ">>"}), ++i;
            else tokens.push_back({Token::Kind::redirectOut, ">"});
        } else {
            word += c;
            inWord = true;
        }
    }
    finish();
    return tokens;
}

// The current time, as the phone's clock tells it.
std::tm now() {
    const auto t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

std::string modeText(mode_t mode) {
    std::string s = S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
    const char* letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) s += (mode & (0400 >> i)) ? letters[i] : '-';
    return s;
}

// The start that logcat's -t and -T take as a time, "<seconds>.<fraction>"
// since the epoch; none for a line count.
std::optional<double> logcatSince(const std::string& text) {
    if (text.find('.') == std::string::npos) return std::nullopt;
    return decimalNumber(text);
}

// logcat's uid column for a line of the process: the user's name when it
// has at most five letters, else its number, then a blank. The processes
// are those ps lists; the others are the shell's.
std::string logcatUidColumn(int pid) {
    std::string user = "shell";
    if (pid == 1) user = "root";
    else if (pid == 812) user = "1000";    // system
    else if (pid == 1430) user = "10150";  // u0_a150, the launcher
    else if (pid == 4242) user = "10200";  // u0_a200, the app in front
    return fmt::format("{:>5} ", user);
}

// date's format with %s, the seconds since the epoch, filled in first: the
// C library would read the phone's UTC time as local time.
std::string dateText(std::string format, const std::tm& utc, std::time_t now) {
    for (auto at = format.find("%s"); at != std::string::npos; at = format.find("%s", at))
        if (at == 0 || format[at - 1] != '%') format.replace(at, 2, std::to_string(now));
        else at += 2;
    char text[128];
    std::strftime(text, sizeof text, format.c_str(), &utc);
    return text;
}

// log [-p PRIORITY] [-t TAG] MESSAGE…: one line in the main buffer, as the
// shell's process.
int writeLogLine(PhoneState& state, const std::vector<std::string>& args, ShellIO& io) {
    char priority = 'I';
    std::string tag = "log";
    std::size_t at = 1;
    for (; at + 1 < args.size() && (args[at] == "-p" || args[at] == "-t"); at += 2) {
        if (args[at] == "-t") {
            tag = args[at + 1];
            continue;
        }
        const char letter = char(std::toupper(static_cast<unsigned char>(args[at + 1].empty() ? '?' : args[at + 1][0])));
        if (std::string_view("VDIWEF").find(letter) == std::string_view::npos)
            return io.err("log: unknown priority: " + args[at + 1] + "\n"), 1;
        priority = letter;
    }
    if (at >= args.size()) return io.err("usage: log [-p PRI] [-t TAG] MESSAGE...\n"), 1;
    std::string message;
    for (std::size_t k = at; k < args.size(); ++k) message += (k > at ? " " : "") + args[k];
    state.log({"main", priority, tag, message, PhoneState::now(), state.newPid()});
    return 0;
}

// stat's %F: what kind of file it is, in stat's words.
std::string fileTypeText(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "directory";
    if (S_ISLNK(st.st_mode)) return "symbolic link";
    if (S_ISREG(st.st_mode)) return st.st_size == 0 ? "regular empty file" : "regular file";
    return "special file";
}

// One entry of ls -l as toybox prints it: mode, links, owner, group, size,
// date, time, name, and a link's target after " -> ".
std::string listingLine(const fs::path& file, const std::string& shown) {
    struct stat st{};
    ::lstat(file.c_str(), &st);
    std::tm tm{};
    gmtime_r(&st.st_mtime, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
    std::string name = shown;
    std::error_code ec;
    if (S_ISLNK(st.st_mode)) name += " -> " + fs::read_symlink(file, ec).string();
    return fmt::format("{} {:>2} shell shell {:>5} {} {}", modeText(st.st_mode), st.st_nlink, st.st_size, when, name);
}

// ls -l's first line for a folder: the 1 KiB blocks its entries take.
std::string listingTotal(const std::vector<std::pair<fs::path, std::string>>& entries) {
    long long blocks = 0;
    for (auto& entry : entries) {
        struct stat st{};
        if (::lstat(entry.first.c_str(), &st) == 0) blocks += st.st_blocks / 2;
    }
    return "total " + std::to_string(blocks);
}

// UI Automator's and input's key names, to the codes the phone knows.
}  // namespace

struct PhoneShell::Context {
    RedirectedIO& io;
    std::string cwd;
    std::map<std::string, std::string> environment;  // the assignments before the command
};

PhoneShell::PhoneShell(PhoneState& state, PhoneScreen& screen, AppProcess appProcess)
    : state_(state), screen_(screen), appProcess_(std::move(appProcess)) {}

std::optional<std::vector<std::string>> PhoneShell::words(std::string_view line) {
    auto tokens = tokenize(line);
    if (!tokens) return std::nullopt;
    std::vector<std::string> out;
    for (auto& t : *tokens) out.push_back(t.text);
    return out;
}

int PhoneShell::run(std::string_view line, ShellIO& io) {
    auto tokens = tokenize(line);
    if (!tokens) {
        io.err("/system/bin/sh: syntax error: unterminated quoted string\n");
        return 1;
    }
    return runTokens(*tokens, io);
}

namespace {

bool isSeparator(const Token& t) {
    return t.kind == Token::Kind::sequence || t.kind == Token::Kind::andThen || t.kind == Token::Kind::orElse ||
           t.kind == Token::Kind::pipe;
}

// "if LIST; then LIST; [else LIST;] fi" from the "if" at `at`: the three
// lists and the position after "fi"; none when the block is not closed.
struct IfBlock {
    std::vector<Token> condition, then, otherwise;
    std::size_t end = 0;
};

std::optional<IfBlock> ifBlock(const std::vector<Token>& tokens, std::size_t at) {
    IfBlock block;
    std::vector<Token>* part = &block.condition;
    int depth = 0;
    bool commandStart = true;
    bool sawThen = false;
    for (std::size_t j = at + 1; j < tokens.size(); ++j) {
        const auto& t = tokens[j];
        const bool keyword = commandStart && t.kind == Token::Kind::word;
        if (keyword && t.text == "if") ++depth;
        if (keyword && depth == 0 && t.text == "then" && !sawThen) {
            part = &block.then;
            sawThen = true;
            continue;
        }
        if (keyword && depth == 0 && t.text == "else" && sawThen) {
            part = &block.otherwise;
            continue;
        }
        if (keyword && t.text == "fi") {
            if (depth == 0) {
                if (!sawThen) return std::nullopt;
                block.end = j + 1;
                return block;
            }
            --depth;
        }
        part->push_back(t);
        commandStart = isSeparator(t) || (keyword && (t.text == "if" || t.text == "then" || t.text == "else"));
    }
    return std::nullopt;
}

}  // namespace

int PhoneShell::runTokens(const std::vector<Token>& tokenList, ShellIO& io) {
    const auto* tokens = &tokenList;
    int status = 0;
    std::size_t i = 0;
    Token::Kind joiner = Token::Kind::sequence;
    while (i < tokens->size() || joiner == Token::Kind::sequence) {
        const bool skip = (joiner == Token::Kind::andThen && status != 0) || (joiner == Token::Kind::orElse && status == 0);
        if (i < tokens->size() && (*tokens)[i].kind == Token::Kind::word && (*tokens)[i].text == "if") {
            auto block = ifBlock(*tokens, i);
            if (!block) {
                io.err("/system/bin/sh: syntax error: 'if' unmatched\n");
                return 2;
            }
            if (!skip) {
                if (runTokens(block->condition, io) == 0) status = runTokens(block->then, io);
                else status = block->otherwise.empty() ? 0 : runTokens(block->otherwise, io);
            }
            i = block->end;
            if (i >= tokens->size()) break;
            joiner = (*tokens)[i].kind;
            ++i;
            if (joiner == Token::Kind::sequence && i >= tokens->size()) break;
            continue;
        }
        // One pipeline: commands joined by "|", up to ";", "&&" or "||".
        std::vector<std::vector<Token>> stages(1);
        while (i < tokens->size()) {
            const auto& t = (*tokens)[i];
            if (t.kind == Token::Kind::sequence || t.kind == Token::Kind::andThen || t.kind == Token::Kind::orElse) break;
            if (t.kind == Token::Kind::pipe) stages.emplace_back();
            else stages.back().push_back(t);
            ++i;
        }
        const bool empty = stages.size() == 1 && stages[0].empty();
        if (!skip && !empty) {
            std::optional<std::string> piped;
            for (std::size_t s = 0; s < stages.size(); ++s) {
                const bool last = s + 1 == stages.size();
                RedirectedIO stageIO(io);
                stageIO.pipedInput = piped;
                std::string captured;
                if (!last) stageIO.capture = &captured;
                std::vector<std::string> args;
                std::optional<std::pair<std::string, bool>> outFile;  // path, append
                bool badRedirect = false;
                for (std::size_t k = 0; k < stages[s].size(); ++k) {
                    const auto& t = stages[s][k];
                    if (t.kind == Token::Kind::word) {
                        args.push_back(t.text);
                        continue;
                    }
                    if (t.kind == Token::Kind::errToOut) {
                        stageIO.errToOut = true;
                        continue;
                    }
                    if (k + 1 >= stages[s].size() || stages[s][k + 1].kind != Token::Kind::word) {
                        badRedirect = true;
                        break;
                    }
                    std::string target = stages[s][++k].text;
                    if (!target.empty() && target.front() != '/') target = cwd_ + (cwd_.back() == '/' ? "" : "/") + target;
                    if (t.kind == Token::Kind::redirectErr) {
                        stageIO.dropErr = true;  // errors go to files nobody reads here
                    } else if (t.kind == Token::Kind::redirectIn) {
                        auto path = state_.hostPath(target);
                        std::ifstream in(path ? *path : fs::path(), std::ios::binary);
                        std::stringstream text;
                        if (in) text << in.rdbuf();
                        stageIO.pipedInput = text.str();
                    } else {
                        outFile = {target, t.kind == Token::Kind::appendOut};
                    }
                }
                if (badRedirect) {
                    io.err("/system/bin/sh: syntax error: unexpected newline\n");
                    status = 1;
                    break;
                }
                std::string fileText;
                if (outFile) stageIO.capture = &fileText;
                // Environment assignments before the command are the command's own.
                Context context{stageIO, cwd_, {}};
                while (!args.empty() && args.front().find('=') != std::string::npos && args.front().front() != '=' &&
                       args.front().find_first_of("/-") > args.front().find('=')) {
                    const auto equals = args.front().find('=');
                    context.environment[args.front().substr(0, equals)] = args.front().substr(equals + 1);
                    args.erase(args.begin());
                }
                status = args.empty() ? 0 : runCommand(args, context);
                if (outFile && outFile->first != "/dev/null" && outFile->first != "/dev/tty") {
                    auto path = state_.hostPath(outFile->first);
                    std::ofstream file;
                    if (path) file.open(*path, outFile->second ? std::ios::app | std::ios::binary : std::ios::trunc | std::ios::binary);
                    if (!file.is_open()) {
                        io.err(fmt::format("/system/bin/sh: can't create {}: No such file or directory\n", outFile->first));
                        status = 1;
                    } else {
                        file << fileText;
                    }
                } else if (outFile && outFile->first == "/dev/tty") {
                    io.out(fileText);
                }
                piped = captured;
            }
        }
        if (i >= tokens->size()) break;
        joiner = (*tokens)[i].kind;
        ++i;
        if (joiner == Token::Kind::sequence && i >= tokens->size()) break;
    }
    return status;
}

namespace {

// The trust service's line for the current user, as Android prints it
// (its flags as 1 and 0).
std::string trustLine(const PhoneScreen& screen) {
    return fmt::format(" User \"Owner\" (id=0, flags=0x13) (current): trusted=0, trustManaged=0, deviceLocked={}, "
                       "isActiveUnlockRunning=0, strongAuthRequired=0x0",
                       screen.locked() ? 1 : 0);
}

// locksettings set-pin [--old <pin>] <pin>, clear [--old <pin>]; the old
// PIN must be given while one is set.
int lockSettings(const std::vector<std::string>& args, PhoneScreen& screen, ShellIO& io) {
    const std::string verb = args.size() > 1 ? args[1] : "";
    std::size_t at = 2;
    std::optional<std::string> old;
    if (args.size() > at + 1 && args[at] == "--old") old = args[at + 1], at += 2;
    if (const auto pin = screen.lockPin(); pin && old != pin)
        return io.out("Old password '" + old.value_or("") + "' didn't match\n"), 255;
    if (verb == "set-pin" && at < args.size()) {
        screen.setLockPin(args[at]);
        io.out("Pin set to '" + args[at] + "'\n");
        return 0;
    }
    if (verb == "clear") {
        screen.setLockPin(std::nullopt);
        io.out("Lock credential cleared\n");
        return 0;
    }
    io.err("Unknown command: " + verb + "\n");
    return 255;
}

}  // namespace

int PhoneShell::runCommand(std::vector<std::string> args, Context& context) {
    auto& io = context.io;
    const std::string name = args[0];
    auto arg = [&](std::size_t n) { return n < args.size() ? args[n] : std::string(); };
    auto outLine = [&](const std::string& text) { io.out(text + "\n"); };

    if (name == "exec" || name == "nohup" || name == "command") {
        args.erase(args.begin());
        return args.empty() ? 0 : runCommand(args, context);
    }
    if (name == "true" || name == "export" || name == "cd" || name == ":") return 0;
    if (name == "false") return 1;
    if (name == "exit") return int(integer(arg(1)).value_or(0));
    if (name == "echo") {
        std::size_t from = 1;
        bool newline = true;
        if (arg(1) == "-n") newline = false, from = 2;
        std::string text;
        for (std::size_t k = from; k < args.size(); ++k) text += (k > from ? " " : "") + args[k];
        io.out(newline ? text + "\n" : text);
        return 0;
    }
    if (name == "sh" && arg(1) == "-c") return run(arg(2), io);
    if (name == "[" || name == "test") {
        std::vector<std::string> expression(args.begin() + 1, args.end());
        if (name == "[") {
            if (expression.empty() || expression.back() != "]") return io.err("[: missing ]\n"), 2;
            expression.pop_back();
        }
        auto fileIs = [&](const std::string& path, auto&& test) {
            auto host = state_.hostPath(path.empty() || path.front() == '/' ? path : context.cwd + "/" + path);
            std::error_code ec;
            return host && test(fs::status(*host, ec));
        };
        bool truth = false;
        if (expression.size() == 1) {
            truth = !expression[0].empty();
        } else if (expression.size() == 2) {
            const auto& op = expression[0];
            const auto& operand = expression[1];
            // The shell user reads every file it can see here.
            if (op == "-e" || op == "-r") truth = fileIs(operand, [](fs::file_status st) { return fs::exists(st); });
            else if (op == "-f") truth = fileIs(operand, [](fs::file_status st) { return fs::is_regular_file(st); });
            else if (op == "-d") truth = fileIs(operand, [](fs::file_status st) { return fs::is_directory(st); });
            else if (op == "-z") truth = operand.empty();
            else if (op == "-n") truth = !operand.empty();
            else return io.err(name + ": " + op + ": unknown operand\n"), 2;
        } else if (expression.size() == 3 && (expression[1] == "=" || expression[1] == "!=")) {
            truth = (expression[0] == expression[2]) == (expression[1] == "=");
        } else if (!expression.empty()) {
            return io.err(name + ": syntax error\n"), 2;
        }
        return truth ? 0 : 1;
    }
    if (name == "id") return outLine("uid=2000(shell) gid=2000(shell) groups=2000(shell) context=u:r:shell:s0"), 0;
    if (name == "whoami") return outLine("shell"), 0;
    if (name == "getprop") {
        const auto props = state_.properties();
        if (args.size() == 1) {
            for (auto& [k, v] : props) outLine(fmt::format("[{}]: [{}]", k, v));
            return 0;
        }
        auto it = props.find(arg(1));
        outLine(it != props.end() ? it->second : arg(2));
        return 0;
    }
    if (name == "setprop") {
        if (args.size() != 3) return io.err("usage: setprop NAME VALUE\n"), 1;
        state_.setProperty(arg(1), arg(2));
        return 0;
    }
    if (name == "settings") {
        std::size_t at = 1;
        if (arg(at) == "--user") at += 2;
        const std::string verb = arg(at), space = arg(at + 1), key = arg(at + 2);
        if (space != "system" && space != "secure" && space != "global") {
            io.err("Invalid namespace '" + space + "'\n");
            return 255;
        }
        if (verb == "get") return outLine(state_.setting(space, key).value_or("null")), 0;
        if (verb == "put" && args.size() >= at + 4) return state_.putSetting(space, key, arg(at + 3)), 0;
        if (verb == "delete") return outLine(state_.deleteSetting(space, key) ? "Deleted 1 rows" : "Deleted 0 rows"), 0;
        if (verb == "list") {
            for (auto& [k, v] : state_.settings(space)) outLine(k + "=" + v);
            return 0;
        }
        io.err("usage:  settings [--user <USER_ID> | current] get namespace key\n");
        return 255;
    }
    if (name == "wm") {
        if (arg(1) == "size") {
            if (arg(2) == "reset") return screen_.overrideSize(std::nullopt), 0;
            if (!arg(2).empty()) {
                const auto x = arg(2).find('x');
                auto w = integer(arg(2).substr(0, x)), h = x == std::string::npos ? std::nullopt : integer(arg(2).substr(x + 1));
                if (!w || !h || *w <= 0 || *h <= 0) return io.err("Error: bad size " + arg(2) + "\n"), 255;
                screen_.overrideSize(std::pair{int(*w), int(*h)});
                return 0;
            }
            outLine(fmt::format("Physical size: {}x{}", screen_.width(), screen_.height()));
            if (auto o = screen_.sizeOverride()) outLine(fmt::format("Override size: {}x{}", o->first, o->second));
            return 0;
        }
        if (arg(1) == "density") {
            if (arg(2) == "reset") return screen_.overrideDensity(std::nullopt), 0;
            if (!arg(2).empty()) {
                auto d = integer(arg(2));
                if (!d || *d <= 0) return io.err("Error: bad density " + arg(2) + "\n"), 255;
                screen_.overrideDensity(int(*d));
                return 0;
            }
            outLine(fmt::format("Physical density: {}", screen_.physicalDensity()));
            if (auto o = screen_.densityOverride()) outLine(fmt::format("Override density: {}", *o));
            return 0;
        }
        if (arg(1) == "dismiss-keyguard") return screen_.dismissKeyguard(), 0;
        io.err("Unknown command: " + arg(1) + "\n");
        return 255;
    }
    if (name == "locksettings" || (name == "cmd" && arg(1) == "lock_settings")) {
        if (name == "cmd") args.erase(args.begin());
        return lockSettings(args, screen_, io);
    }
    if (name == "dumpsys") {
        const std::string what = arg(1);
        if (what == "display") {
            outLine("DISPLAY MANAGER (dumpsys display)");
            outLine("  mOnlyCode=false");
            outLine("Display Devices: size=1");
            outLine(fmt::format(
                "  DisplayDeviceInfo{{\"Built-in Screen\": uniqueId=\"local:4619827259835644672\", {} x {}, modeId 1, "
                "renderFrameRate 120.00001, defaultModeId 1, userPreferredModeId -1, modeId 1, supportedModes "
                "[{{id=1, width={}, height={}, fps=120.00001, vsync=120.00001}}], supportedRefreshRates [60.000004, "
                "120.00001], density {}, 422.03 x 424.069 dpi, appVsyncOff 1000000, presDeadline 8333332, touch "
                "INTERNAL, rotation 0, type INTERNAL, address {{port=0, model=0x401cec6a7a2b7b}}, deviceProductInfo "
                "null, state {}, committedState {}, frameRateOverride , brightnessMinimum 0.0, brightnessMaximum 1.0, "
                "brightnessDefault 0.4, hdrSdrRatio NaN, roundedCorners RoundedCorners{{[RoundedCorner{{position=TopLeft, "
                "radius=118, center=Point(118, 118)}}, RoundedCorner{{position=TopRight, radius=118, center=Point(962, "
                "118)}}, RoundedCorner{{position=BottomRight, radius=118, center=Point(962, 2306)}}, "
                "RoundedCorner{{position=BottomLeft, radius=118, center=Point(118, 2306)}}]}}, cutout "
                "DisplayCutout{{insets=Rect(0, 130 - 0, 0) waterfall=Insets{{left=0, top=0, right=0, bottom=0}} "
                "boundingRect={{Bounds=[Rect(0, 0 - 0, 0), Rect(488, 38 - 592, 130), Rect(0, 0 - 0, 0), Rect(0, 0 - 0, "
                "0)]}} cutoutPathParserInfo={{CutoutPathParserInfo{{displayWidth={}, displayHeight={}}}}}}}, FLAG_DEFAULT_DISPLAY, "
                "FLAG_ROTATES_WITH_CONTENT, FLAG_SECURE, FLAG_SUPPORTS_PROTECTED_BUFFERS}}",
                screen_.width(), screen_.height(), screen_.width(), screen_.height(), screen_.physicalDensity(),
                screen_.awake() ? "ON" : "OFF", screen_.awake() ? "ON" : "OFF", screen_.width(), screen_.height()));
            return 0;
        }
        if (what == "location") {
            // The last fix of the GPS provider, as the host last set it.
            outLine("Location Manager State:");
            outLine("  gps provider:");
            const auto place = state_.location();
            if (!place) {
                outLine("    last location=null");
            } else {
                std::string altitude = place->altitude ? fmt::format(" alt={}", *place->altitude) : std::string();
                outLine(fmt::format("    last location=Location[gps {:.6f},{:.6f} hAcc=5.0{}]", place->latitude,
                                    place->longitude, altitude));
            }
            return 0;
        }
        if (what == "window") {
            // init is the panel's size; cur and app turn with the display.
            const int rotation = displayRotation(state_);
            outLine("WINDOW MANAGER DISPLAY CONTENTS (dumpsys window displays)");
            outLine("  Display: mDisplayId=0 rootTasks=1");
            outLine(fmt::format("    init={}x{} {}dpi cur={}x{} app={}x{} rng=1080x1017-2424x2361", screen_.width(),
                                screen_.height(), screen_.density(), screen_.shownWidth(), screen_.shownHeight(),
                                screen_.shownWidth(), screen_.shownHeight()));
            outLine(fmt::format("    mCurrentRotation=ROTATION_{}", rotation * 90));
            outLine(fmt::format("  mRotation={} mAltOrientation=false", rotation));
            outLine("  mPortraitRotation=0 mUpsideDownRotation=2");
            outLine(fmt::format("  mCurrentFocus=Window{{1a2b3c u0 {}}}", screen_.foregroundActivity()));
            outLine(fmt::format("  mFocusedApp=ActivityRecord{{4d5e6f u0 {} t12}}", screen_.foregroundActivity()));
            return 0;
        }
        if (what == "activity") {
            const auto top = screen_.foregroundActivity();
            outLine("ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)");
            outLine("Display #0 (activities from top to bottom):");
            outLine(fmt::format("  * Task{{7f1c2a #12 type=standard A={} U=0 visible=true}}", screen_.foregroundPackage()));
            outLine(fmt::format("    topResumedActivity=ActivityRecord{{4d5e6f u0 {} t12}}", top));
            outLine(fmt::format("  ResumedActivity: ActivityRecord{{4d5e6f u0 {} t12}}", top));
            outLine(fmt::format("  mResumedActivity: ActivityRecord{{4d5e6f u0 {} t12}}", top));
            return 0;
        }
        if (what == "battery") {
            const auto battery = state_.battery();
            auto yes = [](bool value) { return value ? "true" : "false"; };
            outLine("Current Battery Service state:");
            outLine(fmt::format("  AC powered: {}", yes(battery.acPowered)));
            outLine(fmt::format("  USB powered: {}", yes(battery.usbPowered)));
            for (auto l : {"  Wireless powered: false", "  Dock powered: false", "  Max charging current: 500000",
                           "  Max charging voltage: 5000000", "  Charge counter: 4012000"})
                outLine(l);
            outLine(fmt::format("  status: {}", battery.status));
            outLine(fmt::format("  health: {}", battery.health));
            outLine(fmt::format("  present: {}", yes(battery.present)));
            outLine(fmt::format("  level: {}", battery.level));
            for (auto l : {"  scale: 100", "  voltage: 4172", "  temperature: 262", "  technology: Li-ion"}) outLine(l);
            return 0;
        }
        // The keyboard shows while a text field has the focus.
        if (what == "input_method") return outLine(std::string("  mInputShown=") + (screen_.editing() ? "true" : "false")), 0;
        if (what == "trust") return outLine(trustLine(screen_)), 0;
        if (what.empty()) return outLine("Currently running services:"), 0;
        io.err("Can't find service: " + what + "\n");
        return 0;
    }
    if (name == "content" && arg(1) == "query") {
        // The messages provider's inbox: the texts the phone received.
        std::string uri;
        for (std::size_t k = 2; k + 1 < args.size(); ++k)
            if (args[k] == "--uri") uri = args[k + 1];
        if (uri != "content://sms/inbox" && uri != "content://sms") {
            io.err("Error while accessing provider:" + uri.substr(0, uri.find('/', 10)) + "\n");
            return 1;
        }
        const auto messages = state_.messages();
        if (messages.empty()) return outLine("No result found."), 0;
        for (std::size_t k = 0; k < messages.size(); ++k) {
            const auto& m = messages[k];
            const auto millis = std::int64_t(m.time * 1000);
            outLine(fmt::format("Row: {} _id={}, thread_id=1, address={}, person=NULL, date={}, date_sent={}, "
                                "protocol=0, read=0, status=-1, type=1, reply_path_present=0, subject=NULL, body={}, "
                                "service_center=NULL, locked=0, sub_id=1, error_code=0, creator=com.android.phone, seen=0",
                                k, k + 1, m.address, millis, millis, m.body));
        }
        return 0;
    }
    if (name == "input") {
        std::size_t at = 1;
        if (arg(at) == "touchscreen" || arg(at) == "keyboard") ++at;
        const std::string verb = arg(at);
        auto n = [&](std::size_t k) { return decimalNumber(arg(k)); };
        if (verb == "tap") {
            auto x = n(at + 1), y = n(at + 2);
            if (!x || !y) return io.err("Error: Invalid arguments for command: tap\n"), 1;
            screen_.tap(*x, *y);
            return 0;
        }
        if (verb == "swipe" || verb == "draganddrop") {
            auto x1 = n(at + 1), y1 = n(at + 2), x2 = n(at + 3), y2 = n(at + 4);
            if (!x1 || !y1 || !x2 || !y2) return io.err("Error: Invalid arguments for command: " + verb + "\n"), 1;
            screen_.swipe(*x1, *y1, *x2, *y2);
            return 0;
        }
        if (verb == "keyevent") {
            std::size_t k = at + 1;
            while (k < args.size() && args[k].rfind("--", 0) == 0) ++k;
            if (k >= args.size()) return io.err("Error: Invalid arguments for command: keyevent\n"), 1;
            for (; k < args.size(); ++k) {
                std::string key = args[k];
                if (auto code = integer(key)) {
                    for (auto& [keyName, c] : androidKeyCodes())
                        if (c == *code) key = keyName;
                } else if (key.rfind("KEYCODE_", 0) != 0) {
                    key = "KEYCODE_" + key;
                }
                if (!screen_.key(key)) {
                    io.err("Error: Unknown keycode: " + args[k] + "\n");
                    return 1;
                }
            }
            return 0;
        }
        if (verb == "text") {
            if (at + 1 >= args.size()) return io.err("Error: Invalid arguments for command: text\n"), 1;
            std::string text;
            for (std::size_t k = at + 1; k < args.size(); ++k) text += (k > at + 1 ? " " : "") + args[k];
            // input text takes %s for a blank, as on the phone.
            std::string typed;
            for (std::size_t k = 0; k < text.size(); ++k) {
                if (text[k] == '%' && k + 1 < text.size() && text[k + 1] == 's') typed += ' ', ++k;
                else typed += text[k];
            }
            screen_.typeText(typed);
            return 0;
        }
        io.err("Error: Unknown command: " + verb + "\n");
        return 1;
    }
    if (name == "am") {
        const std::string verb = arg(1);
        if (verb == "start" || verb == "start-activity") {
            std::string component, action, data;
            for (std::size_t k = 2; k < args.size(); ++k) {
                if (args[k] == "-n") component = arg(++k);
                else if (args[k] == "-a") action = arg(++k);
                else if (args[k] == "-d") data = arg(++k);
                else if (args[k] == "-c" || args[k] == "-f" || args[k] == "-t" || args[k] == "--user") ++k;
                else if (args[k] == "--es" || args[k] == "--ei" || args[k] == "--ez") k += 2;
            }
            std::string package = component.substr(0, component.find('/'));
            if (package.empty() && action == "android.intent.action.VIEW") {
                // A link opens in the browser.
                package = "com.android.chrome";
            }
            // The system's settings pages are the Settings app's.
            if (package.empty() && action.rfind("android.settings.", 0) == 0) package = "com.android.settings";
            const std::string shown = component.empty() ? (action.empty() ? "" : "act=" + action) : "cmp=" + component;
            outLine("Starting: Intent { " + shown + " }");
            if (package.empty() || !screen_.launch(package, data)) {
                io.err("Error: Activity not started, unable to resolve Intent { " + shown + " }\n");
                return 1;
            }
            state_.log({"main", 'I', "ActivityTaskManager", "START u0 {" + shown + " flg=0x10200000} from uid 2000",
                        double(std::time(nullptr)), 812});
            return 0;
        }
        if (verb == "force-stop" || verb == "kill") {
            if (arg(2).empty()) return io.err("Error: no package given\n"), 255;
            screen_.forceStop(arg(2));
            state_.log({"main", 'I', "ActivityManager", "Force stopping " + arg(2) + " appid=10200 user=0: from pid 4711",
                        double(std::time(nullptr)), 812});
            return 0;
        }
        if (verb == "crash") {
            // The app in front (the one process of an app here, pid 4242)
            // crashes as the system makes it crash for the shell.
            std::string package;
            for (std::size_t k = 2; k < args.size(); ++k) {
                if (args[k] == "--user") ++k;
                else package = args[k];
            }
            if (package.empty()) return io.err("Error: no package or pid given\n"), 255;
            if (package != screen_.foregroundPackage() && package != "4242") return 0;
            package = screen_.foregroundPackage();
            const double when = PhoneState::now();
            const std::string lines[] = {
                "FATAL EXCEPTION: main",
                "Process: " + package + ", PID: 4242",
                "android.app.RemoteServiceException$CrashedByAdbException: shell-induced crash",
                "\tat android.app.ActivityThread.throwRemoteServiceException(ActivityThread.java:2193)",
                "\tat android.app.ActivityThread$H.handleMessage(ActivityThread.java:2483)",
                "\tat android.os.Handler.dispatchMessage(Handler.java:107)",
                "\tat android.os.Looper.loopOnce(Looper.java:232)",
                "\tat android.os.Looper.loop(Looper.java:317)",
                "\tat android.app.ActivityThread.main(ActivityThread.java:8705)",
                "\tat java.lang.reflect.Method.invoke(Native Method)",
                "\tat com.android.internal.os.RuntimeInit$MethodAndArgsCaller.run(RuntimeInit.java:580)",
                "\tat com.android.internal.os.ZygoteInit.main(ZygoteInit.java:886)",
            };
            for (const auto& line : lines) state_.log({"crash", 'E', "AndroidRuntime", line, when, 4242});
            state_.log({"main", 'I', "ActivityManager", "Process " + package + " (pid 4242) has died: fg  TOP ", when, 812});
            screen_.forceStop(package);
            return 0;
        }
        if (verb == "broadcast") return outLine("Broadcast completed: result=0"), 0;
        io.err("Unknown command: " + verb + "\n");
        return 255;
    }
    if (name == "pm" || (name == "cmd" && arg(1) == "package")) {
        if (name == "cmd") args.erase(args.begin());
        const std::string verb = arg(1);
        if (verb == "list" && (arg(2) == "packages" || arg(2) == "package")) {
            bool third = false, system = false, paths = false;
            std::string filter;
            for (std::size_t k = 3; k < args.size(); ++k) {
                if (args[k] == "-3") third = true;
                else if (args[k] == "-s") system = true;
                else if (args[k] == "-f") paths = true;
                else if (args[k].front() != '-') filter = args[k];
            }
            for (auto& p : state_.packages()) {
                if ((third && p.system) || (system && !p.system)) continue;
                if (!filter.empty() && p.name.find(filter) == std::string::npos) continue;
                outLine("package:" + (paths ? p.apkPath + "=" : "") + p.name);
            }
            return 0;
        }
        if (verb == "path") {
            auto p = state_.package(arg(2));
            if (!p) return 1;
            return outLine("package:" + p->apkPath), 0;
        }
        if (verb == "install" || verb == "install-create") {
            // "-S size" streams the package on standard input; otherwise the
            // last word names a file on the phone.
            std::optional<long> streamed;
            std::string file;
            for (std::size_t k = 2; k < args.size(); ++k) {
                if (args[k] == "-S") streamed = integer(arg(++k));
                else if (args[k].front() != '-') file = args[k];
            }
            std::string apk;
            if (streamed) {
                // Exactly that many bytes come; the sender then waits for the answer.
                while (apk.size() < std::size_t(std::max(0L, *streamed))) {
                    auto bytes = io.input();
                    if (!bytes) break;
                    apk += *bytes;
                }
            } else {
                auto path = state_.hostPath(file);
                std::ifstream in(path ? *path : fs::path(), std::ios::binary);
                if (!in.is_open()) {
                    outLine("Failure [INSTALL_FAILED_INVALID_URI]");
                    return 1;
                }
                std::stringstream text;
                text << in.rdbuf();
                apk = text.str();
            }
            // A package here names itself on its first line ("package: NAME"),
            // optionally with "label: TEXT"; anything else is not an app.
            std::string package, label;
            for (auto& l : lines(apk)) {
                if (l.rfind("package: ", 0) == 0) package = l.substr(9);
                else if (l.rfind("label: ", 0) == 0) label = l.substr(7);
            }
            if (package.empty() || package.find('.') == std::string::npos) {
                outLine("Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse package]");
                return 1;
            }
            state_.install({package, "/data/app/~~tolvane==/" + package + "-1/base.apk", false,
                            label.empty() ? package : label, ".MainActivity"});
            fs::create_directories(state_.fsRoot() / "data/data" / package);
            outLine("Success");
            return 0;
        }
        if (verb == "uninstall") {
            std::string package = args.back();
            if (!state_.uninstall(package)) {
                outLine("Failure [DELETE_FAILED_INTERNAL_ERROR]");
                return 1;
            }
            screen_.forceStop(package);
            outLine("Success");
            return 0;
        }
        if (verb == "clear") {
            screen_.forceStop(arg(2));
            return outLine("Success"), 0;
        }
        if (verb == "query-activities" || verb == "resolve-activity") {
            std::string package;
            for (std::size_t k = 2; k < args.size(); ++k) {
                if (args[k] == "-a" || args[k] == "-c" || args[k] == "-d" || args[k] == "--user") ++k;
                else if (args[k].front() != '-') package = args[k];
            }
            bool brief = std::find(args.begin(), args.end(), "--brief") != args.end();
            bool any = false;
            for (auto& p : state_.packages()) {
                if (p.activity.empty() || (!package.empty() && p.name != package)) continue;
                any = true;
                const std::string activity = p.activity.front() == '.' ? p.name + p.activity : p.activity;
                if (brief) {
                    outLine("priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=false");
                    outLine(p.name + "/" + (p.activity.front() == '.' ? p.activity : activity));
                } else {
                    outLine("Activity #0:");
                    outLine("  priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=false");
                    outLine("  ActivityInfo:");
                    outLine("    name=" + activity);
                    outLine("    packageName=" + p.name);
                    outLine("    enabled=true exported=true directBootAware=false");
                }
                if (verb == "resolve-activity") break;
            }
            if (!any) outLine("No activity found");
            return 0;
        }
        io.err("Unknown command: " + verb + "\n");
        return 255;
    }
    if (name == "cmd") {
        const std::string service = arg(1);
        if (service == "uimode" && arg(2) == "night") {
            if (!arg(3).empty()) state_.putSetting("secure", "ui_night_mode", arg(3) == "yes" ? "2" : "1");
            return outLine(std::string("Night mode: ") + (state_.setting("secure", "ui_night_mode") == "2" ? "yes" : "no")), 0;
        }
        if (service == "locale") return localeCommand(state_, args, io);
        if (service == "media_session" && arg(2) == "volume") return volumeCommand(state_, args, io);
        if (service == "bluetooth_manager") {
            if (arg(2) == "enable" || arg(2) == "disable")
                state_.putSetting("global", "bluetooth_on", arg(2) == "enable" ? "1" : "0");
            return 0;
        }
        if (service == "wifi" && arg(2) == "set-wifi-enabled")
            return state_.putSetting("global", "wifi_on", arg(3) == "enabled" ? "1" : "0"), 0;
        if (service == "clipboard") {
            if (arg(2) == "get") return outLine(state_.clipboard()), 0;
            if (arg(2) == "set") return state_.setClipboard(arg(3)), 0;
        }
        io.err("cmd: Can't find service: " + service + "\n");
        return 20;
    }
    if (name == "media") {
        if (arg(1) == "volume") return volumeCommand(state_, args, io);
        return 1;
    }
    if (name == "svc") {
        const std::string radio = arg(1), verb = arg(2);
        const char* key = radio == "wifi" ? "wifi_on" : radio == "bluetooth" ? "bluetooth_on" : radio == "data" ? "mobile_data" : nullptr;
        if (!key || (verb != "enable" && verb != "disable")) {
            io.err("Unknown command '" + radio + "'\n");
            return 1;
        }
        state_.putSetting("global", key, verb == "enable" ? "1" : "0");
        return 0;
    }
    if (name == "ip") {
        const bool wifi = state_.setting("global", "wifi_on").value_or("1") == "1";
        if (arg(1) == "route") {
            if (wifi) outLine("10.0.2.0/24 dev wlan0 proto kernel scope link src 10.0.2.16");
            return 0;
        }
        if (arg(1) == "-4" && arg(2) == "addr") {
            if (wifi) {
                outLine("30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000");
                outLine("    inet 10.0.2.16/24 brd 10.0.2.255 scope global wlan0");
                outLine("       valid_lft forever preferred_lft forever");
            }
            return 0;
        }
        io.err("Object \"" + arg(1) + "\" is unknown, try \"ip help\".\n");
        return 1;
    }
    if (name == "date") {
        const auto tm = now();
        std::string format = arg(1).empty() ? "+%a %b %e %H:%M:%S %Z %Y" : arg(1);
        if (format.front() != '+') return io.err("date: bad date '" + format + "'\n"), 1;
        return outLine(dateText(format.substr(1), tm, std::time(nullptr))), 0;
    }
    if (name == "log") return writeLogLine(state_, args, io);
    if (name == "uiautomator") {
        if (arg(1) != "dump") {
            io.err("Usage: uiautomator <subcommand> [options]\n");
            return 1;
        }
        std::string target = "/sdcard/window_dump.xml";
        for (std::size_t k = 2; k < args.size(); ++k)
            if (args[k].front() != '-') target = args[k];
        const auto xml = screen_.uiAutomatorXml();
        if (target == "/dev/tty" || target == "/dev/stdout") {
            io.out(xml);
        } else {
            auto path = state_.hostPath(target);
            std::ofstream file;
            if (path) file.open(*path, std::ios::binary | std::ios::trunc);
            if (!file.is_open()) return io.err("ERROR: could not write to " + target + "\n"), 1;
            file << xml;
        }
        outLine("UI hierchary dumped to: " + target);
        return 0;
    }
    if (name == "screencap") {
        std::string target;
        for (std::size_t k = 1; k < args.size(); ++k) {
            if (args[k] == "-d") ++k;
            else if (args[k].front() != '-') target = args[k];
        }
        const auto png = screen_.png();
        const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
        if (target.empty()) {
            io.out(bytes);
            return 0;
        }
        auto path = state_.hostPath(target);
        std::ofstream file;
        if (path) file.open(*path, std::ios::binary | std::ios::trunc);
        if (!file.is_open()) return io.err("Error opening file: " + target + " (No such file or directory)\n"), 1;
        file << bytes;
        return 0;
    }
    if (name == "logcat") {
        bool dump = false, clear = false, year = false, uid = false;
        std::vector<std::string> buffers;
        std::optional<long> tail;
        std::optional<double> since;
        for (std::size_t k = 1; k < args.size(); ++k) {
            const auto& a = args[k];
            if (a == "-d") dump = true;
            else if (a == "-c") clear = true;
            else if (a == "-b") {
                const std::string b = arg(++k);
                if (b == "all" || b == "default") buffers.insert(buffers.end(), {"main", "system", "crash"});
                else buffers.push_back(b);
            } else if (a.rfind("-b", 0) == 0 && a.size() > 2) buffers.push_back(a.substr(2));
            else if (a == "-t" || a == "-T") {
                const std::string start = arg(++k);
                since = logcatSince(start);
                if (!since) tail = integer(start);
                dump = dump || a == "-t";
            } else if (a == "-v") {
                const std::string format = arg(++k);
                year = year || format == "year";
                uid = uid || format == "uid";
            }
            else if (a == "-s" || a == "-e" || a == "--pid") ++k;
        }
        if (buffers.empty()) buffers = {"main", "system", "crash"};
        for (auto& b : buffers)
            if (b != "main" && b != "system" && b != "crash" && b != "events" && b != "radio" && b != "kernel")
                return io.err("Unknown buffer '" + b + "'.\n"), 1;
        if (clear) return state_.clearLog(buffers), 0;
        // The threadtime format (with the year when asked), each buffer's
        // first line after a line that says it begins.
        std::vector<std::string> begun;
        auto print = [&](const LogLine& l) {
            if (std::find(begun.begin(), begun.end(), l.buffer) == begun.end()) {
                begun.push_back(l.buffer);
                io.out("--------- beginning of " + l.buffer + "\n");
            }
            std::time_t t = std::time_t(l.time);
            std::tm tm{};
            gmtime_r(&t, &tm);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, year ? "%Y-%m-%d %H:%M:%S" : "%m-%d %H:%M:%S", &tm);
            const int ms = int((l.time - std::floor(l.time)) * 1000);
            io.out(fmt::format("{}.{:03d} {}{:5d} {:5d} {} {:<8}: {}\n", stamp, ms, uid ? logcatUidColumn(l.pid) : "",
                               l.pid, l.pid, l.priority, l.tag, l.message));
        };
        auto shown = state_.logLines(buffers);
        if (since) std::erase_if(shown, [&](const LogLine& l) { return l.time < *since; });
        std::size_t from = 0;
        if (tail && *tail >= 0 && std::size_t(*tail) < shown.size()) from = shown.size() - std::size_t(*tail);
        for (std::size_t k = from; k < shown.size(); ++k) print(shown[k]);
        if (dump) return 0;
        // Following: new lines as they are logged, until the peer hangs up.
        std::size_t seen = state_.logCount();
        while (!io.hungUp()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto count = state_.logCount();
            if (count == seen) continue;
            auto all = state_.logLines(buffers);
            const std::size_t fresh = std::min(all.size(), count - seen);
            for (std::size_t k = all.size() - fresh; k < all.size(); ++k) print(all[k]);
            seen = count;
        }
        return 0;
    }
    if (name == "run-as") {
        const std::string package = arg(1);
        auto installed = state_.package(package);
        if (!installed) return io.err("run-as: unknown package: " + package + "\n"), 1;
        if (installed->system) return io.err("run-as: package not debuggable: " + package + "\n"), 1;
        std::vector<std::string> rest(args.begin() + std::min<std::ptrdiff_t>(2, std::ptrdiff_t(args.size())), args.end());
        if (rest.empty()) return 0;
        // Relative paths are the app's data folder's, in nested shells too.
        const auto outer = std::exchange(cwd_, "/data/data/" + package);
        Context inApp{io, cwd_, context.environment};
        const int status = runCommand(rest, inApp);
        cwd_ = outer;
        return status;
    }
    auto resolve = [&](const std::string& path) {
        return path.empty() || path.front() == '/' ? path : context.cwd + (context.cwd.back() == '/' ? "" : "/") + path;
    };
    if (name == "ls") {
        bool longForm = false, all = false;
        std::vector<std::string> paths;
        for (std::size_t k = 1; k < args.size(); ++k) {
            if (args[k].front() == '-' && args[k].size() > 1) {
                longForm = longForm || args[k].find('l') != std::string::npos;
                all = all || args[k].find('a') != std::string::npos;
            } else {
                paths.push_back(args[k]);
            }
        }
        if (paths.empty()) paths.push_back(context.cwd);
        int status = 0;
        for (auto& p : paths) {
            auto host = state_.hostPath(resolve(p));
            std::error_code ec;
            if (!host || !fs::exists(*host, ec)) {
                io.err("ls: " + p + ": No such file or directory\n");
                status = 1;
                continue;
            }
            std::vector<std::pair<fs::path, std::string>> entries;  // host path, name shown
            const bool folder = fs::is_directory(*host, ec);
            if (folder) {
                for (auto& e : fs::directory_iterator(*host, ec))
                    if (all || e.path().filename().string().front() != '.')
                        entries.emplace_back(e.path(), e.path().filename().string());
                std::sort(entries.begin(), entries.end());
                if (all) {
                    entries.insert(entries.begin(), {{*host / "..", ".."}});
                    entries.insert(entries.begin(), {{*host, "."}});
                }
            } else {
                entries.emplace_back(*host, p);
            }
            if (longForm && folder) outLine(listingTotal(entries));
            for (auto& [e, shown] : entries) outLine(longForm ? listingLine(e, shown) : shown);
        }
        return status;
    }
    if (name == "stat") {
        std::string format;
        std::vector<std::string> paths;
        for (std::size_t k = 1; k < args.size(); ++k) {
            if (args[k] == "-c") format = arg(++k);
            else paths.push_back(args[k]);
        }
        int status = 0;
        for (auto& p : paths) {
            auto host = state_.hostPath(resolve(p));
            struct stat st{};
            if (!host || ::lstat(host->c_str(), &st) != 0) {
                io.err("stat: '" + p + "': No such file or directory\n");
                status = 1;
                continue;
            }
            if (format.empty()) {
                outLine("  File: " + p);
                outLine(fmt::format("  Size: {}\t Blocks: {}\t IO Blocks: 4096\t{}", st.st_size, st.st_blocks,
                                    S_ISDIR(st.st_mode) ? "directory" : "regular file"));
                outLine(fmt::format("Access: (0{:o}/{})\tUid: ( 2000/   shell)\tGid: ( 2000/   shell)", st.st_mode & 07777,
                                    modeText(st.st_mode)));
                continue;
            }
            std::string text;
            for (std::size_t k = 0; k < format.size(); ++k) {
                if (format[k] != '%' || k + 1 >= format.size()) {
                    text += format[k];
                    continue;
                }
                switch (format[++k]) {
                    case 's': text += std::to_string(st.st_size); break;
                    case 'n': text += p; break;
                    case 'Y': text += std::to_string(st.st_mtime); break;
                    case 'a': text += fmt::format("{:o}", st.st_mode & 07777); break;
                    case 'A': text += modeText(st.st_mode); break;
                    case 'F': text += fileTypeText(st); break;
                    case 'U': text += "shell"; break;
                    case '%': text += '%'; break;
                    default: text += '%', text += format[k]; break;
                }
            }
            outLine(text);
        }
        return status;
    }
    if (name == "cat") {
        if (args.size() == 1) return io.out(allInput(io)), 0;
        int status = 0;
        for (std::size_t k = 1; k < args.size(); ++k) {
            auto host = state_.hostPath(resolve(args[k]));
            std::error_code ec;
            std::ifstream in;
            if (host && fs::is_regular_file(*host, ec)) in.open(*host, std::ios::binary);
            if (!in.is_open()) {
                io.err("cat: " + args[k] + ": No such file or directory\n");
                status = 1;
                continue;
            }
            std::stringstream text;
            text << in.rdbuf();
            io.out(text.str());
        }
        return status;
    }
    if (name == "rm") {
        bool force = false, recursive = false;
        int status = 0;
        for (std::size_t k = 1; k < args.size(); ++k) {
            if (args[k].front() == '-' && args[k].size() > 1) {
                force = force || args[k].find('f') != std::string::npos;
                recursive = recursive || args[k].find_first_of("rR") != std::string::npos;
                continue;
            }
            auto host = state_.hostPath(resolve(args[k]));
            std::error_code ec;
            if (!host || !fs::exists(*host, ec)) {
                if (!force) io.err("rm: " + args[k] + ": No such file or directory\n"), status = 1;
                continue;
            }
            if (fs::is_directory(*host, ec) && !recursive) {
                io.err("rm: " + args[k] + ": Is a directory\n");
                status = 1;
                continue;
            }
            fs::remove_all(*host, ec);
        }
        return status;
    }
    if (name == "mkdir") {
        int status = 0;
        for (std::size_t k = 1; k < args.size(); ++k) {
            if (args[k].front() == '-') continue;
            auto host = state_.hostPath(resolve(args[k]));
            std::error_code ec;
            if (!host) status = 1;
            else fs::create_directories(*host, ec);
        }
        return status;
    }
    if (name == "df") {
        outLine("Filesystem     1K-blocks    Used Available Use% Mounted on");
        outLine("/dev/block/dm-48 115164080 21375416  93657592  19% /data");
        return 0;
    }
    if (name == "tail" || name == "head") {
        long count = 10;
        for (std::size_t k = 1; k < args.size(); ++k) {
            if (args[k] == "-n") count = integer(arg(++k)).value_or(10);
            else if (args[k].size() > 1 && args[k].front() == '-') count = integer(args[k].substr(1)).value_or(10);
        }
        auto all = lines(allInput(io));
        const std::size_t n = std::min(all.size(), std::size_t(std::max(0L, count)));
        const std::size_t from = name == "tail" ? all.size() - n : 0;
        for (std::size_t k = from; k < from + n; ++k) outLine(all[k]);
        return 0;
    }
    if (name == "grep") {
        std::optional<long> most;
        bool invert = false;
        std::string pattern;
        for (std::size_t k = 1; k < args.size(); ++k) {
            if (args[k] == "-m") most = integer(arg(++k));
            else if (args[k] == "-v") invert = true;
            else if (args[k] == "-E" || args[k] == "-e") continue;
            else if (pattern.empty()) pattern = args[k];
        }
        // A pattern that is no regular expression here ("Info{" with a lone
        // brace) is matched as plain text, as grep takes such a brace.
        std::optional<text::Regex> re;
        try {
            re.emplace(pattern, text::Regex::Options{.timeLimit = 100000});
        } catch (const std::invalid_argument&) {
        }
        long found = 0;
        for (auto& l : lines(allInput(io))) {
            if (most && found >= *most) break;
            bool hit = !re && l.find(pattern) != std::string::npos;
            try {
                hit = hit || (re && re->search(l));
            } catch (const text::RegexTimeOut&) {
            }
            if (hit != invert) {
                outLine(l);
                ++found;
            }
        }
        return found > 0 ? 0 : 1;
    }
    if (name == "pidof") {
        if (screen_.foregroundPackage() == arg(1)) return outLine("4242"), 0;
        return 1;
    }
    if (name == "ps") {
        outLine("  PID USER           NAME");
        outLine("    1 root           init");
        outLine("  812 system         system_server");
        outLine(" 1430 u0_a150        com.google.android.apps.nexuslauncher");
        if (screen_.foregroundPackage() != "com.google.android.apps.nexuslauncher")
            outLine(" 4242 u0_a200        " + screen_.foregroundPackage());
        return 0;
    }
    if (name == "kill") return 0;
    if (name == "app_process" && appProcess_) {
        // app_process <parent dir> [options] <class> [arguments…]
        std::size_t at = 2;
        while (at < args.size() && args[at].rfind("-", 0) == 0) ++at;
        if (args.size() < 2 || at >= args.size()) {
            io.err("Usage: app_process [java-options] cmd-dir start-class-name [options]\n");
            return 1;
        }
        return appProcess_(context.environment, args[at], std::vector<std::string>(args.begin() + long(at) + 1, args.end()), io);
    }
    io.err("/system/bin/sh: " + name + ": inaccessible or not found\n");
    return 127;
}

}  // namespace tolvane::androiddevice
