#include "PhoneShell.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "PhoneState.h"
#include "ShellCommand.h"
#include "foundation/ThreadStart.h"

namespace tolvane::androiddevice {

namespace fs = std::filesystem;

namespace {
// A command's own view: its input may come from a pipe, its output go to
// one or to a file, its errors be dropped.
class RedirectedIO : public ShellIO {
public:
    RedirectedIO(ShellIO& outer) : outer_(outer) {}
    void out(std::string_view bytes) override {
        if (outToErr) return outer_.err(bytes);
        // A job the command started in the background may write here too.
        std::lock_guard lock(captureMutex_);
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
    bool outToErr = false;

private:
    ShellIO& outer_;
    bool pipedTaken_ = false;
    std::mutex captureMutex_;
};

}  // namespace

// One token of a command line: a word, or an operator between commands.
struct PhoneShell::Token {
    enum class Kind { word, sequence, background, andThen, orElse, pipe, redirectOut, appendOut, redirectErr, errToOut, outToErr, redirectIn };
    Kind kind = Kind::word;
    // A word's parameters ($NAME, ${NAME}, $?) stand in it between
    // expansionStart and expansionEnd until the command runs; a byte of the
    // line that is one of those marks (or expansionEscape) follows an
    // expansionEscape, so that it stays the text it is.
    std::string text;
    bool quoted = false;  // some of the word was quoted: it stays a word when it expands to nothing
};

namespace {

using Token = PhoneShell::Token;

constexpr char expansionStart = '\x01', expansionEnd = '\x02', expansionEscape = '\x03';

// A byte of the line, as the word holds it.
void addLiteral(std::string& word, char c) {
    if (c == expansionStart || c == expansionEnd || c == expansionEscape) word += expansionEscape;
    word += c;
}
// The shell's own process, which $$ names.
constexpr int shellPid = 5812;

bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The parameter that starts at the "$" at `i` ("?", a name, or one in
// braces), put in the word as its mark; false for a "$" that starts none,
// which stays a "$".
bool markParameter(std::string_view line, std::size_t& i, std::string& word) {
    std::size_t from = i + 1, to = from;
    if (to < line.size() && (line[to] == '?' || line[to] == '$' || line[to] == '#' || line[to] == '!' ||
                             std::isdigit(static_cast<unsigned char>(line[to])))) {
        ++to;
    } else if (to < line.size() && line[to] == '{') {
        const auto close = line.find('}', to);
        if (close == std::string_view::npos) return false;
        from = to + 1;
        to = close;
        if (from == to || !std::all_of(line.begin() + long(from), line.begin() + long(to), isNameCharacter)) return false;
        word += expansionStart;
        word += line.substr(from, to - from);
        word += expansionEnd;
        i = close;
        return true;
    } else {
        if (to >= line.size() || std::isdigit(static_cast<unsigned char>(line[to])) || !isNameCharacter(line[to])) return false;
        while (to < line.size() && isNameCharacter(line[to])) ++to;
    }
    word += expansionStart;
    word += line.substr(from, to - from);
    word += expansionEnd;
    i = to - 1;
    return true;
}

std::optional<std::vector<Token>> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    std::string word;
    bool inWord = false, quoted = false;
    auto finish = [&] {
        if (inWord) tokens.push_back({Token::Kind::word, word, quoted});
        word.clear();
        inWord = quoted = false;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '$' && markParameter(line, i, word)) {
            inWord = true;
        } else if (c == '\'') {
            const auto end = line.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            for (const char quotedByte : line.substr(i + 1, end - i - 1)) addLiteral(word, quotedByte);
            inWord = quoted = true;
            i = end;
        } else if (c == '"') {
            inWord = quoted = true;
            for (++i;; ++i) {
                if (i >= line.size()) return std::nullopt;
                if (line[i] == '"') break;
                if (line[i] == '$' && markParameter(line, i, word)) continue;
                if (line[i] == '\\' && i + 1 < line.size() && std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos)
                    ++i;
                addLiteral(word, line[i]);
            }
        } else if (c == '\\') {
            if (i + 1 < line.size()) addLiteral(word, line[++i]);
            inWord = true;
        } else if (c == '#' && !inWord) {
            // A comment, to the end of its line.
            const auto end = line.find('\n', i);
            i = end == std::string_view::npos ? line.size() : end - 1;
        } else if (c == ' ' || c == '\t') {
            finish();
        } else if (c == ';' || c == '&' || c == '|' || c == '\n') {
            finish();
            if (c == '&' && i + 1 < line.size() && line[i + 1] == '&') tokens.push_back({Token::Kind::andThen, "&&"}), ++i;
            else if (c == '|' && i + 1 < line.size() && line[i + 1] == '|') tokens.push_back({Token::Kind::orElse, "||"}), ++i;
            else if (c == '|') tokens.push_back({Token::Kind::pipe, "|"});
            else if (c == '&') tokens.push_back({Token::Kind::background, "&"});
            else tokens.push_back({Token::Kind::sequence, ";"});
        } else if (c == '>' || c == '<') {
            // "2>" and "2>&1" when the 2 stands alone before it, ">&2" (or
            // "1>&2") for the output into the errors.
            bool err = false;
            if (c == '>' && inWord && !quoted && (word == "2" || word == "1")) {
                err = word == "2";
                word.clear();
                inWord = false;
            }
            finish();
            if (c == '<') tokens.push_back({Token::Kind::redirectIn, "<"});
            else if (err && line.compare(i, 3, ">&1") == 0) tokens.push_back({Token::Kind::errToOut, "2>&1"}), i += 2;
            else if (!err && line.compare(i, 3, ">&2") == 0) tokens.push_back({Token::Kind::outToErr, ">&2"}), i += 2;
            else if (!err && line.compare(i, 3, ">&1") == 0) i += 2;
            else if (err) tokens.push_back({Token::Kind::redirectErr, "2>"});
            else if (i + 1 < line.size() && line[i + 1] == '>') tokens.push_back({Token::Kind::appendOut, ">>"}), ++i;
            else tokens.push_back({Token::Kind::redirectOut, ">"});
        } else {
            addLiteral(word, c);
            inWord = true;
        }
    }
    finish();
    return tokens;
}

}  // namespace

PhoneShell::PhoneShell(PhoneState& state, PhoneScreen& screen, AppProcess appProcess)
    : state_(state), screen_(screen), appProcess_(std::move(appProcess)) {
    // The environment adbd gives the shell user's shell.
    variables_ = {
        {"HOME", "/"},
        {"USER", "shell"},
        {"LOGNAME", "shell"},
        {"SHELL", "/bin/sh"},
        {"TERM", "dumb"},
        {"TMPDIR", "/data/local/tmp"},
        {"HOSTNAME", state.property("ro.product.device").value_or("localhost")},
        {"PATH", "/product/bin:/apex/com.android.runtime/bin:/apex/com.android.art/bin:/system_ext/bin:/system/bin:"
                 "/system/xbin:/odm/bin:/vendor/bin:/vendor/xbin"},
        {"ANDROID_DATA", "/data"},
        {"ANDROID_ROOT", "/system"},
        {"ANDROID_STORAGE", "/storage"},
        {"EXTERNAL_STORAGE", "/sdcard"},
    };
}

std::optional<std::vector<std::string>> PhoneShell::words(std::string_view line) {
    auto tokens = tokenize(line);
    if (!tokens) return std::nullopt;
    std::vector<std::string> out;
    for (auto& t : *tokens) {
        // Parameters as they were written.
        std::string text;
        for (std::size_t i = 0; i < t.text.size(); ++i) {
            const char c = t.text[i];
            if (c == expansionEscape && i + 1 < t.text.size()) text += t.text[++i];
            else if (c == expansionStart) text += "${";
            else if (c == expansionEnd) text += '}';
            else text += c;
        }
        out.push_back(text);
    }
    return out;
}

std::vector<PhoneShell::Token> PhoneShell::expanded(const std::vector<Token>& tokens) const {
    std::vector<Token> out;
    out.reserve(tokens.size());
    for (const auto& t : tokens) {
        if (t.kind != Token::Kind::word || t.text.find_first_of(std::string{expansionStart, expansionEscape}) == std::string::npos) {
            out.push_back(t);
            continue;
        }
        Token word{t.kind, {}, t.quoted};
        for (std::size_t i = 0; i < t.text.size(); ++i) {
            if (t.text[i] == expansionEscape && i + 1 < t.text.size()) {
                word.text += t.text[++i];
                continue;
            }
            if (t.text[i] != expansionStart) {
                word.text += t.text[i];
                continue;
            }
            const auto end = t.text.find(expansionEnd, i);
            const std::string name = t.text.substr(i + 1, end - i - 1);
            if (name == "?") word.text += std::to_string(lastStatus_);
            else if (name == "$") word.text += std::to_string(shellPid);
            else if (name == "!") word.text += lastJob_ ? std::to_string(lastJob_) : std::string();
            else if (name == "#") word.text += variables_.count("#") ? variables_.at("#") : "0";
            else if (auto value = variables_.find(name); value != variables_.end()) word.text += value->second;
            i = end;
        }
        // An unquoted word that comes to nothing is no word.
        if (!word.text.empty() || word.quoted) out.push_back(std::move(word));
    }
    return out;
}

int PhoneShell::run(std::string_view line, ShellIO& io) {
    auto tokens = tokenize(line);
    if (!tokens) {
        io.err("/system/bin/sh: syntax error: unterminated quoted string\n");
        return 1;
    }
    const int status = runTokens(*tokens, io);
    waitForJobs(0);
    return status;
}

// A pipeline run in the background, in a shell of its own (a copy of the
// one that started it), writing where that one writes; its input is none,
// as a job's is /dev/null. A signal kill sends it stops what it runs as a
// hang-up would.
struct PhoneShell::Job {
    int pid = 0;
    std::unique_ptr<PhoneShell> shell;
    std::atomic<int> signal{0};
    int status = 0;
    bool waited = false;
    OwnThread thread;
};

namespace {

class JobIO : public ShellIO {
public:
    JobIO(ShellIO& outer, std::mutex& writing, std::atomic<int>& signal)
        : outer_(outer), writing_(writing), signal_(signal) {}
    void out(std::string_view bytes) override {
        std::lock_guard lock(writing_);
        outer_.out(bytes);
    }
    void err(std::string_view bytes) override {
        std::lock_guard lock(writing_);
        outer_.err(bytes);
    }
    std::optional<std::string> input() override { return std::nullopt; }
    bool hungUp() override { return signal_ != 0 || outer_.hungUp(); }

private:
    ShellIO& outer_;
    std::mutex& writing_;
    std::atomic<int>& signal_;
};

// The process ids jobs take, after those of the phone's own processes.
std::atomic<int> nextJobPid{6101};
// Jobs' writes to the same output, one at a time.
std::mutex jobWriting;

}  // namespace

PhoneShell::~PhoneShell() { waitForJobs(0); }

int PhoneShell::waitForJobs(int pid) {
    int status = pid ? 127 : 0;
    for (auto& job : jobs_) {
        if (pid && job->pid != pid) continue;
        // Its status is the job's own: it has run once this returns.
        job->thread.wait();
        status = job->status;
    }
    return status;
}

bool PhoneShell::signalJob(int pid, int signal) {
    for (auto& job : jobs_)
        if (job->pid == pid && job->thread.joinable()) return job->signal = signal, true;
    return false;
}

namespace {

bool isSeparator(const Token& t) {
    return t.kind == Token::Kind::sequence || t.kind == Token::Kind::background || t.kind == Token::Kind::andThen ||
           t.kind == Token::Kind::orElse || t.kind == Token::Kind::pipe;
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

// One command of a pipeline: its words, and where its input comes from
// and its output and errors go.
struct PhoneShell::Stage {
    std::vector<std::string> args;
    std::optional<std::string> inFile;                  // "<": the file on the phone
    std::optional<std::pair<std::string, bool>> outFile;  // ">" or ">>": the file, and whether it appends
    bool dropErr = false;                               // "2>": errors go to files nobody reads here
    bool errToOut = false;                              // "2>&1"
    bool outToErr = false;                              // ">&2"

    // The stage's words and redirections, their files relative to `cwd`;
    // none when a redirection has no file.
    static std::optional<Stage> read(const std::vector<Token>& tokens, const std::string& cwd) {
        Stage stage;
        for (std::size_t k = 0; k < tokens.size(); ++k) {
            const auto& t = tokens[k];
            if (t.kind == Token::Kind::word) {
                stage.args.push_back(t.text);
                continue;
            }
            if (t.kind == Token::Kind::errToOut) {
                stage.errToOut = true;
                continue;
            }
            if (t.kind == Token::Kind::outToErr) {
                stage.outToErr = true;
                continue;
            }
            if (k + 1 >= tokens.size() || tokens[k + 1].kind != Token::Kind::word) return std::nullopt;
            std::string target = tokens[++k].text;
            if (!target.empty() && target.front() != '/') target = cwd + (cwd.back() == '/' ? "" : "/") + target;
            if (t.kind == Token::Kind::redirectErr) stage.dropErr = true;
            else if (t.kind == Token::Kind::redirectIn) stage.inFile = target;
            else stage.outFile = {target, t.kind == Token::Kind::appendOut};
        }
        return stage;
    }
};

int PhoneShell::runTokens(const std::vector<Token>& tokens, ShellIO& io) {
    int status = 0;
    std::size_t i = 0;
    Token::Kind joiner = Token::Kind::sequence;
    while (i < tokens.size() || joiner == Token::Kind::sequence) {
        const bool skip = (joiner == Token::Kind::andThen && status != 0) || (joiner == Token::Kind::orElse && status == 0);
        if (i < tokens.size() && tokens[i].kind == Token::Kind::word && tokens[i].text == "if") {
            auto block = ifBlock(tokens, i);
            if (!block) {
                io.err("/system/bin/sh: syntax error: 'if' unmatched\n");
                return 2;
            }
            if (!skip) {
                if (runTokens(block->condition, io) == 0) status = runTokens(block->then, io);
                else status = block->otherwise.empty() ? 0 : runTokens(block->otherwise, io);
                lastStatus_ = status;
            }
            i = block->end;
        } else {
            // One pipeline: commands joined by "|", up to ";", "&", "&&" or "||".
            std::vector<std::vector<Token>> stages(1);
            for (; i < tokens.size(); ++i) {
                const auto& t = tokens[i];
                if (t.kind == Token::Kind::sequence || t.kind == Token::Kind::background ||
                    t.kind == Token::Kind::andThen || t.kind == Token::Kind::orElse)
                    break;
                if (t.kind == Token::Kind::pipe) stages.emplace_back();
                else stages.back().push_back(t);
            }
            const bool empty = stages.size() == 1 && stages[0].empty();
            const bool background = i < tokens.size() && tokens[i].kind == Token::Kind::background;
            if (!skip && !empty) {
                // Each command's parameters take their values as it comes to run.
                for (auto& stage : stages) stage = expanded(stage);
                if (background) {
                    startJob(std::move(stages), io);
                    lastStatus_ = status = 0;
                } else {
                    lastStatus_ = status = runPipeline(stages, io);
                }
            }
        }
        if (i >= tokens.size()) break;
        joiner = tokens[i].kind;
        if (joiner == Token::Kind::background) joiner = Token::Kind::sequence;
        ++i;
        if (joiner == Token::Kind::sequence && i >= tokens.size()) break;
    }
    return status;
}

void PhoneShell::startJob(std::vector<std::vector<Token>> stages, ShellIO& io) {
    auto job = std::make_unique<Job>();
    job->pid = lastJob_ = nextJobPid++;
    job->shell = std::make_unique<PhoneShell>(state_, screen_, appProcess_);
    job->shell->cwd_ = cwd_;
    job->shell->variables_ = variables_;
    // What a signal leaves as the job's status: 128 and its number, unless
    // the program catches it (screenrecord ends its movie on an interrupt).
    const std::string program = stages.front().empty() ? std::string() : stages.front().front().text;
    auto* running = job.get();
    job->thread = OwnThread([running, &io, program, stages = std::move(stages)] {
        JobIO jobIO(io, jobWriting, running->signal);
        int status = running->shell->runPipeline(stages, jobIO);
        if (const int signal = running->signal; signal && !(signal == 2 && program == "screenrecord"))
            status = 128 + signal;
        running->status = status;
    });
    jobs_.push_back(std::move(job));
}

int PhoneShell::runPipeline(const std::vector<std::vector<Token>>& stages, ShellIO& io) {
    int status = 0;
    std::optional<std::string> piped;
    for (std::size_t s = 0; s < stages.size(); ++s) {
        const auto stage = Stage::read(stages[s], cwd_);
        if (!stage) {
            io.err("/system/bin/sh: syntax error: unexpected newline\n");
            return 1;
        }
        std::string captured;
        status = runStage(*stage, io, piped, s + 1 == stages.size() ? nullptr : &captured);
        piped = captured;
    }
    return status;
}

int PhoneShell::runStage(const Stage& stage, ShellIO& io, std::optional<std::string> input, std::string* output) {
    RedirectedIO stageIO(io);
    stageIO.pipedInput = std::move(input);
    stageIO.capture = output;
    stageIO.dropErr = stage.dropErr;
    stageIO.errToOut = stage.errToOut;
    stageIO.outToErr = stage.outToErr;
    if (stage.inFile) {
        auto path = state_.hostPath(*stage.inFile);
        std::ifstream in(path ? *path : fs::path(), std::ios::binary);
        std::stringstream text;
        if (in) text << in.rdbuf();
        stageIO.pipedInput = text.str();
    }
    std::string fileText;
    if (stage.outFile) stageIO.capture = &fileText;
    // Environment assignments before the command are the command's own.
    ShellCommand command{stage.args, stageIO, *this, state_, screen_, cwd_, {}};
    auto& args = command.args;
    while (!args.empty() && args.front().find('=') != std::string::npos && args.front().front() != '=' &&
           args.front().find_first_of("/-") > args.front().find('=')) {
        const auto equals = args.front().find('=');
        command.environment[args.front().substr(0, equals)] = args.front().substr(equals + 1);
        args.erase(args.begin());
    }
    // Assignments alone set the shell's own variables.
    if (args.empty()) {
        for (auto& [name, value] : command.environment) variables_[name] = value;
        return 0;
    }
    int status = runCommand(command);
    if (!stage.outFile || stage.outFile->first == "/dev/null") return status;
    const auto& [target, append] = *stage.outFile;
    if (target == "/dev/tty") return io.out(fileText), status;
    auto path = state_.hostPath(target);
    std::ofstream file;
    if (path) file.open(*path, append ? std::ios::app | std::ios::binary : std::ios::trunc | std::ios::binary);
    if (!file.is_open()) {
        io.err(fmt::format("/system/bin/sh: can't create {}: No such file or directory\n", target));
        return 1;
    }
    file << fileText;
    return status;
}

int PhoneShell::runCommand(ShellCommand& command) {
    const auto& table = shellCommands();
    const auto handler = table.find(command.name());
    return handler == table.end() ? command.notFound() : handler->second(command);
}

}  // namespace tolvane::androiddevice
