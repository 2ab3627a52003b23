/*
 * Shows the end of the app's log in one of two ways. With --json this process reads the file and
 * prints its last lines as one object. Otherwise the tail program prints them straight to the same
 * terminal, and goes on following the file if asked. run checks first that the file exists, and
 * failures leave it as exceptions inside runReporting.
 */
#include "cli/LogsCommand.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <system_error>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "foundation/Text.h"
#include "logging/Log.h"
#include "logging/LogFile.h"

extern char** environ;

namespace tolvane {

std::filesystem::path Logs::logFile() {
    return Log::defaultDirectory() / LogFile::fileName(0);
}

std::vector<std::string> Logs::lastLines(std::string_view text, long long count) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The text after the last line feed is a piece too, even when empty: "a\nb" gives two pieces,
    // and an empty text gives one empty piece.
    for (;;) {
        const auto end = text.find('\n', start);
        pieces.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Made 0 before the cast, since a negative count would turn into a huge unsigned number and
    // keep everything.
    const std::size_t keep = count < 1 ? 0 : static_cast<std::size_t>(count);
    // With 5 pieces and 2 to keep, the first 3 go. The size test keeps the iterator from landing
    // before the beginning.
    if (pieces.size() > keep) pieces.erase(pieces.begin(), pieces.end() - static_cast<std::ptrdiff_t>(keep));
    return pieces;
}

std::string Logs::jsonLines(const std::filesystem::path& file, long long count) {
    auto shown = LogFile::shown(file);
    if (shown.state == StoredFile::State::refused) throw CLIFailure(shown.sentence(file));
    auto& contents = shown.bytes;
    // By default nlohmann's dump throws on a string that isn't UTF-8, so such contents are dropped
    // before they reach it.
    if (!text::isValidUTF8(contents)) contents.clear();
    return jsonText(nlohmann::json{{"path", file.string()}, {"lines", lastLines(contents, count)}});
}

std::vector<std::string> Logs::tailCommand(long long count, bool follow, const std::filesystem::path& file) {
    // tail reads -5 as 5 lines, so a negative count becomes 0 here to agree with lastLines.
    std::vector<std::string> command{tailProgram, "-n", std::to_string(count < 1 ? 0 : count)};
    // -F follows the name and not the open file, so the output goes on when the log is replaced by
    // a new one.
    if (follow) command.emplace_back("-F");
    command.push_back(file.string());
    return command;
}

void Logs::runAttached(const std::vector<std::string>& command) {
    std::vector<std::string> copies(command);
    std::vector<char*> argv;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Control-C is the child's to end on, as system() has it: this process
    // ignores the terminal's interrupt and quit while it waits, so it ends
    // normally once the child has gone; the child starts with the default
    // handling of both. Only the standard streams go to the child.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previousInterrupt {}, previousQuit {};
    // Done before the child starts, so a Control-C in between can't end this process and leave the
    // child behind.
    sigaction(SIGINT, &ignore, &previousInterrupt);
    sigaction(SIGQUIT, &ignore, &previousQuit);
    // Puts both handlers back on every way out, the throw after a failed start included.
    struct Restore {
        struct sigaction& interrupt;
        struct sigaction& quit;
        ~Restore() {
            sigaction(SIGINT, &interrupt, nullptr);
            sigaction(SIGQUIT, &quit, nullptr);
        }
    } restore{previousInterrupt, previousQuit};

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    // An ignored signal stays ignored across exec, so without this the child would not end on
    // Control-C.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = 0;
    const int error = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno isn't used here.
    if (error != 0) throw std::system_error(error, std::generic_category(), "couldn't start " + command.front());
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void Logs::declare(CommandArguments& arguments) {
    arguments.option("-n,--lines", "lines", "How many of the last lines (default 50).", lines);
    arguments.flag("-f,--follow", "Keep printing new lines (Control-C stops).", follow);
    output.declare(arguments);
}

void Logs::validate() {
    if (follow && output.json) throw ValidationError(followWithJSON);
}

void Logs::run() {
    runReporting(output.json, [&] {
        const auto file = logFile();
        std::error_code error;
        // The error_code form doesn't throw: a path that can't be examined is reported like a
        // missing log.
        if (!std::filesystem::exists(file, error))
            throw CLIFailure("No log yet: Tolvane writes it at " + file.string() + " once it has run.");
        if (output.json) {
            CLIConsole::out() << jsonLines(file, lines) << '\n';
            CLIConsole::out().flush();
            return;
        }
        // The child writes to the same output directly, so what is buffered here has to go first.
        CLIConsole::out().flush();
        runAttached(tailCommand(lines, follow, file));
    });
}

namespace {
const RegisterCommand logsCommand{[] {
    return CommandType{{"logs", Logs::abstract, "", std::nullopt, {}}, [] { return std::make_unique<Logs>(); }, {},
                       std::nullopt};
}};
}  // namespace

}  // namespace tolvane
