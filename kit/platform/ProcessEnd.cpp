/*
 * Reduces a waitpid status once to a kind of end and one number, from which the exit codes and
 * texts are then derived without looking at the status again.
 */
#include "platform/ProcessEnd.h"

#include <sys/wait.h>

#include "platform/Shell.h"

namespace tolvane {

ProcessEnd ProcessEnd::ofWaitStatus(int status) {
    if (WIFEXITED(status)) return {How::exited, WEXITSTATUS(status)};
    if (WIFSIGNALED(status)) return {How::signalled, WTERMSIG(status)};
    // The field defaults stand: neither, with number 0.
    return {};
}

int ProcessEnd::shellCode() const {
    switch (how) {
    case How::exited: return number;
    case How::signalled: return 128 + number;
    case How::neither: break;
    }
    return 1;
}

int ProcessEnd::terminationStatus() const { return how == How::neither ? 1 : number; }

std::string ProcessEnd::signalName() const { return Shell::signalName(number); }

std::string ProcessEnd::described(std::string_view exited, std::string_view signalled,
                                  std::string_view neither) const {
    if (how == How::neither) return std::string(neither);
    const auto words = how == How::exited ? exited : signalled;
    std::string text(words);
    // The first "{}" alone is replaced; words without one come back unchanged. " (exit status {})"
    // with 64 gives " (exit status 64)".
    if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, std::to_string(number));
    return text;
}

}  // namespace tolvane
